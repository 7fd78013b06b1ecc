// The record writer of combine_trelvo: its text form, which the tool itself never uses, and the
// binary record packed from samples or from the words a binary reader kept.
#include "record_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "fixtures.h"

namespace {

// Reads a text file through AsciiTRELVO and writes it back with write_trelvo in ASCII form; each
// of the three data lines must come out the same except for how numbers are formatted.
TEST(WriteTrelvo, TextFormWritesTimeWordsAndSamples) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat");
    // Each line holds 130 numbers: six values of differing forms (a large integer, negatives, a
    // fraction, an exponent, a value with more than six significant digits), then the integers 4
    // to 127.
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
    // Closing flushes the stream, so reading out_path after this sees all of the written output.
    std::fclose(f);
    // Every value is followed by one space, including the last before the newline; 1e7 and
    // 0.000123456789 come back as 1e+07 and 0.000123457, six significant digits in the style of
    // printf's %g.
    std::string want_line = "70000 -1 1.5 -2 1e+07 0.000123457 ";
    for (int i = 4; i < 128; ++i)
        want_line += std::to_string(i) + " ";
    want_line += "\n";
    EXPECT_EQ(fixture::read_file(out_path), want_line + want_line + want_line);
}

// Both forms must return -1 when writes fail. The reader is first filled from one binary record so
// that there is data to write.
TEST(WriteTrelvo, FailedWriteIsReported) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat");
    fixture::FileLayout layout;
    layout.header = fixture::header_line();
    layout.records = {fixture::make_record(512, 1)};
    fixture::write_file(path, fixture::file_bytes(layout));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    Trelvo::BinaryTRELVO reader(path.c_str(), &args);
    ASSERT_EQ(reader.getdata(), 0);
    // /dev/full is a Linux device that can be opened for writing but fails every write with
    // ENOSPC.
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Unbuffered, each write fails at once. With a buffer, the small writes could land in memory,
    // write_trelvo would return 0, and the error would only surface at fclose.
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
    // The build targets x86-64 with a GCC-compatible compiler, but the processor running the test
    // may still lack AVX2, where pack_samples_avx2 would hit an illegal instruction.
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 here";
    // Hand-picked values sit where packings can differ: fractions of both signs, values at and
    // just past the 16-bit limits, NaNs of both signs, infinities, both zeros, values beyond
    // 32-bit integers, and extreme magnitudes.
    std::vector<double> samples = {1.9,           -1.9,     40000,     -40000,   std::nan(""),
                                   -std::nan(""), INFINITY, -INFINITY, -32768.9, -32769,
                                   32767.9,       32768,    -0.0,      0.0,      2147483648.0,
                                   -2147483649.0, 1e300,    -1e-300,   65535,    65536,
                                   -65536,        0.5,      -0.5,      12.375};
    // A fixed seed gives the same 4000 extra samples on each run, so a mismatch can be reproduced;
    // the range ±70000 lies beyond 16 bits on both sides.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> wide(-70000.0, 70000.0);
    for (int i = 0; i < 4000; ++i)
        samples.push_back(wide(rng));
    std::vector<std::uint16_t> fast(samples.size()), portable(samples.size());
    pack_samples_avx2(samples.data(), samples.size(), fast.data());
    pack_samples_portable(samples.data(), samples.size(), portable.data());
    // ASSERT stops at the first differing word and names its sample.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(fast[i], portable[i]) << "sample " << samples[i];
#else
    GTEST_SKIP() << "no vector packing on this processor family";
#endif
}

// Packed from the words a binary reader kept, a record is byte for byte the one packed from the
// converted samples: every word value, both lengths, with and without time words.
struct WordsCase {
    // name becomes the test's suffix; length is the samples per channel in each record; new_type
    // picks FT_NEW over FT_OLD and, per the table, whether records carry time words.
    const char *name;
    std::size_t length;
    bool new_type;
};

const WordsCase WORDS_CASES[] = {
    {"length_512", 512, true},
    {"length_128", 128, true},
    {"no_time_words", 128, false},
};

class PackRecordWords : public testing::TestWithParam<WordsCase> {};

TEST_P(PackRecordWords, EqualsThePackedSamples) {
    const WordsCase &c = GetParam();
    // At length 512, the 43 × 3 × 512 = 66048 words pass 65536. At 128 the index is multiplied by
    // 4, so 43 × 3 × 128 × 4 = 66048 covers the same range in steps of four.
    constexpr int RECORDS = 43; // 43 x 3 x 512 words reach every 16-bit value
    fixture::TempDir dir;
    fixture::FileLayout layout;
    layout.header = fixture::header_line('S', static_cast<int>(c.length));
    layout.length = c.length;
    layout.new_type = c.new_type;
    for (int i = 0; i < RECORDS; ++i)
        layout.records.push_back(fixture::make_record(c.length, i, -32768 + 1000 * i, 65535 - i));
    // The word index n = i·3·length + k·length + j (times 4 at length 128) is cast to int16 and
    // wraps: at 512, record 21, channel 1, sample 171 gives n = 32939, stored as 32939 − 65536 =
    // −32597.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < c.length; ++j) // every word at length 512, every fourth at 128
            for (int i = 0; i < RECORDS; ++i)
                layout.records[static_cast<std::size_t>(i)].samples[k][j] =
                    static_cast<double>(static_cast<std::int16_t>(
                        (i * 3 * static_cast<int>(c.length) + static_cast<int>(k * c.length + j)) *
                        (c.length == 512 ? 1 : 4)));
    const std::string path = dir.path("in.dat");
    fixture::write_file(path, fixture::file_bytes(layout));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    args.m_concat = true;
    args.m_filetype = c.new_type ? Trelvo::TRELVO::FT_NEW : Trelvo::TRELVO::FT_OLD;
    // Two readers of the same file advance in step: converting turns words into double samples,
    // while keeping, switched by set_keep_words, keeps the words for pack_record_words.
    Trelvo::BinaryTRELVO converting(path.c_str(), &args);
    Trelvo::BinaryTRELVO keeping(path.c_str(), &args);
    keeping.set_keep_words(true);
    for (int i = 0; i < RECORDS; ++i) {
        ASSERT_EQ(converting.getdata(), 0);
        ASSERT_EQ(keeping.getdata(), 0);
        record_image image;
        pack_record(converting, converting.time[0], converting.time[1], image);
        // One spare byte lets the words be written from an odd address, so pack_record_words must
        // not depend on the destination's alignment.
        char words[sizeof image.words + 1];
        pack_record_words(keeping, keeping.time[0], keeping.time[1], words + 1); // unaligned
        ASSERT_EQ(std::memcmp(words + 1, image.words, sizeof image.words), 0) << "record " << i;
    }
}

// The lambda names each instance after its row, as in
// Forms/PackRecordWords.EqualsThePackedSamples/length_512.
INSTANTIATE_TEST_SUITE_P(Forms, PackRecordWords, testing::ValuesIn(WORDS_CASES),
                         [](const testing::TestParamInfo<WordsCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
