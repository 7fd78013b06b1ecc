// The record writer of combine_trelvo in its text form, which the tool itself never uses.
#include "record_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
    FILE *f = std::fopen(out_path.c_str(), "w");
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
    fixture::FileSpec layout;
    layout.header = fixture::header_line();
    layout.records = {fixture::make_record(512, 1)};
    fixture::write_file(path, fixture::file_bytes(layout));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    Trelvo::BinaryTRELVO reader(path.c_str(), &args);
    ASSERT_EQ(reader.getdata(), 0);
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(write_trelvo(BINARY, full, reader), -1);
    EXPECT_EQ(write_trelvo(ASCII, full, reader), -1);
    std::fclose(full);
}

} // namespace

namespace {

// The vector packing must give exactly the words of the portable one, for every kind of value.
TEST(WriteTrelvo, VectorPackingMatchesPortable) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here";
    std::vector<double> samples = {1.9,           -1.9,     40000,     -40000,   std::nan(""),
                                   -std::nan(""), INFINITY, -INFINITY, -32768.9, -32769,
                                   32767.9,       32768,    -0.0,      0.0,      2147483648.0,
                                   -2147483649.0, 1e300,    -1e-300,   65535,    65536,
                                   -65536,        0.5,      -0.5,      12.375};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> wide(-70000.0, 70000.0);
    for (int i = 0; i < 4000; ++i)
        samples.push_back(wide(rng));
    std::vector<std::uint16_t> fast(samples.size()), portable(samples.size());
    pack_samples_avx2(samples.data(), samples.size(), fast.data());
    pack_samples_portable(samples.data(), samples.size(), portable.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(fast[i], portable[i]) << "sample " << samples[i];
#else
    GTEST_SKIP() << "no vector packing on this processor family";
#endif
}

} // namespace
