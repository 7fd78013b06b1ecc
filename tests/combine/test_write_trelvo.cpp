// The record writer of combine_trelvo in its text form, which the tool itself never uses.
#define main combine_trelvo_main
#include "combine_trelvo_main.cpp"
#undef main
#include "combine_trelvo_version.cpp"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

TEST(WriteTrelvo, TextFormWritesTimeWordsAndSamples) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat");
    std::string line = "70000 -1 1.5 -2 1e7 0.000123456789";
    for (int i = 4; i < 128; ++i)
        line += " " + std::to_string(i);
    fixture::write_file(path, "!Tidserier 20 1\n" + line + "\n" + line + "\n" + line + "\n");
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    Trelvo::AsciiTRELVO reader(path.c_str(), &args);
    ASSERT_EQ(reader.getdata(), 0);
    const std::string out_path = dir.path("out.txt");
    FILE* f = std::fopen(out_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_trelvo(ASCII, f, reader), 0);
    std::fclose(f);
    std::string want_line = "70000 -1 1.5 -2 1e+07 0.000123457 ";
    for (int i = 4; i < 128; ++i)
        want_line += std::to_string(i) + " ";
    want_line += "\n";
    EXPECT_EQ(fixture::read_file(out_path), want_line + want_line + want_line);
}

TEST(WriteTrelvo, FailedWriteIsReported) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat");
    fixture::FileSpec spec;
    spec.header = fixture::header_line();
    spec.records = {fixture::make_record(512, 1)};
    fixture::write_file(path, fixture::file_bytes(spec));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    Trelvo::BinaryTRELVO reader(path.c_str(), &args);
    ASSERT_EQ(reader.getdata(), 0);
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_trelvo(BINARY, full, reader), -1);
    EXPECT_EQ(write_trelvo(ASCII, full, reader), -1);
    std::fclose(full);
}

} // namespace
