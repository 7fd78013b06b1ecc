// Binary-form reader: record layouts, the header line, time words, component order, and how
// cut, compressed or damaged data ends the record stream.
#include "fixtures.h"
#include "stream.h"
#include "trelvo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using fixture::drain;
using fixture::packed;
using fixture::Packing;
using fixture::packing_name;
using fixture::PACKINGS;
using fixture::Record;
using fixture::recoverable;
using fixture::same_records;
using fixture::Stream;
using Trelvo::TRELVO;

// What construction is expected to print for a header line it cannot read in full.
constexpr char INVALID_HEADER[] =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
// Full header lines whose marker gives the time-word kind 'S' and a length of 512, 128 or 256
// samples.
constexpr char H512[] =
    "!S512Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
constexpr char H128[] =
    "!S128Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
constexpr char H256[] =
    "!S256Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";

// Records whose time words (minutes 0, seconds 6 apart) follow each other without a gap for
// both lengths, so look-ahead joins them and the reader never reports gaps.
std::vector<Record> records(std::size_t length, int count) {
    std::vector<Record> out;
    for (int i = 0; i < count; ++i)
        out.push_back(fixture::make_record(length, i + 1, 0, 6 * i));
    return out;
}

// A file without time words leaves the time words at their initial 0.
std::vector<Record> without_time(std::vector<Record> rs) {
    for (Record &r : rs)
        r.time0 = r.time1 = 0;
    return rs;
}

// One record as the file stores it: the blocks of components 0, 1 and 2 in turn, each from
// fixture::binary_block with or without its two time words.
std::string record_bytes(const Record &r, std::size_t length, bool with_time) {
    std::string out;
    for (std::size_t c = 0; c < 3; ++c)
        out += fixture::binary_block(r, c, length, with_time);
    return out;
}

// The reader together with what its construction wrote to stderr, so warnings are checked apart
// from what later reads print.
struct Opened {
    std::unique_ptr<Trelvo::BinaryTRELVO> reader;
    std::string err; // what construction wrote
};

std::unique_ptr<Trelvo::BinaryTRELVO> make_binary(const std::string &path, bool concat = false,
                                                  TRELVO::TRELVO_FILETYPE asked = TRELVO::FT_NEW) {
    // m_quiet keeps the "File: ... Type:binary" line out of stderr; AnnouncesTheFileWhenNotQuiet
    // shows that line appears with default arguments.
    Trelvo::TRELVO_arguments a;
    a.m_concat = concat;
    a.m_filetype = asked;
    a.m_quiet = true;
    return std::make_unique<Trelvo::BinaryTRELVO>(path.c_str(), &a);
}

Opened open_binary(const std::string &path, bool concat = false,
                   TRELVO::TRELVO_FILETYPE asked = TRELVO::FT_NEW) {
    Opened o;
    // Only construction is captured here; what reading prints is checked through the Stream that
    // drain returns.
    testing::internal::CaptureStderr();
    o.reader = make_binary(path, concat, asked);
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// ---------------------------------------------------------------------------------------
// Layouts

struct LayoutCase {
    const char *name;
    const char *header; // "" for a file without a header line
    TRELVO::TRELVO_FILETYPE asked;
    bool with_time;     // blocks carry time words; also the type the reader must end up with
    std::size_t length; // samples per component in the file and the length the reader must use
    // Text expected on stderr during construction, "" for none.
    const char *construct_err;
};

// The rows show how the header decides the layout: asking FT_OLD drops the time words, a header
// starting with 'T' forces the old layout even when FT_NEW is asked, no header keeps FT_NEW's time
// words at length 128, a bare "!S512" or "!u128" marker still sets the length but prints the
// invalid-header text, a digit straight after '!' is not read as a length, and 256 is warned about
// and read as 128.
const LayoutCase LAYOUTS[] = {
    {"s512_new", H512, TRELVO::FT_NEW, true, 512, ""},
    {"s128_new", H128, TRELVO::FT_NEW, true, 128, ""},
    {"s512_old_asked", H512, TRELVO::FT_OLD, false, 512, ""},
    {"s128_old_asked", H128, TRELVO::FT_OLD, false, 128, ""},
    {"t_header_forces_old", "Tidserier sampfrek: 20.0", TRELVO::FT_NEW, false, 128, INVALID_HEADER},
    {"no_header", "", TRELVO::FT_NEW, true, 128, INVALID_HEADER},
    {"no_header_old_asked", "", TRELVO::FT_OLD, false, 128, INVALID_HEADER},
    {"marker_only_512", "!S512", TRELVO::FT_NEW, true, 512, INVALID_HEADER},
    {"marker_u_lower_128", "!u128", TRELVO::FT_NEW, true, 128, INVALID_HEADER},
    {"bang_alone", "!", TRELVO::FT_NEW, true, 128, INVALID_HEADER},
    {"bang_s_alone", "!S", TRELVO::FT_NEW, true, 128, INVALID_HEADER},
    {"digits_right_after_bang", "!512", TRELVO::FT_NEW, true, 128, INVALID_HEADER},
    {"length_256", H256, TRELVO::FT_NEW, true, 128, "WARNING: nonstandard length: 256\n"},
    {"form1_no_marker", "!Tidserier 18.0 1", TRELVO::FT_NEW, true, 128, ""},
};

// Each layout runs once for every packing in fixture::PACKINGS.
class BinaryLayout : public testing::TestWithParam<std::tuple<LayoutCase, Packing>> {};

TEST_P(BinaryLayout, DeliversEveryRecordThenEndsCleanly) {
    const LayoutCase &c = std::get<0>(GetParam());
    const std::vector<Record> rs = records(c.length, 3);
    // The carriage return ends the header line; with no header the file starts straight with
    // record data.
    std::string bytes = c.header[0] != '\0' ? std::string(c.header) + "\r" : std::string();
    for (const Record &r : rs)
        bytes += record_bytes(r, c.length, c.with_time);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, packed(bytes, std::get<1>(GetParam())));

    Opened o = open_binary(path, false, c.asked);
    EXPECT_EQ(o.err, c.construct_err);
    // firstline holds the header without its carriage return.
    EXPECT_EQ(o.reader->firstline, c.header);
    EXPECT_EQ(o.reader->get_length(), c.length);
    EXPECT_EQ(o.reader->is_newfile(), c.with_time);

    const Stream s = drain(*o.reader);
    // A file without time words yields records whose time words are 0.
    EXPECT_TRUE(same_records(s.records, c.with_time ? rs : without_time(rs)));
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(s.stays_ended);
    EXPECT_FALSE(o.reader->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Layouts, BinaryLayout,
                         testing::Combine(testing::ValuesIn(LAYOUTS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<BinaryLayout::ParamType> &p) {
                             // Instance names join the layout name and packing_name with an
                             // underscore.
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

TEST(BinaryReader, NamesItsForm) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, std::string(H128) + "\r");
    Opened o = open_binary(path);
    EXPECT_STREQ(o.reader->type(), "binary");
    EXPECT_TRUE(o.reader->is_binary());
}

TEST(BinaryReader, AnnouncesTheFileWhenNotQuiet) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, std::string(H128) + "\r");
    Trelvo::TRELVO_arguments a;
    testing::internal::CaptureStderr();
    Trelvo::BinaryTRELVO r(path.c_str(), &a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File: " + path + " Type:binary\n");
}

TEST(BinaryReader, SamplesAreSignedWords) {
    Record r = fixture::make_record(128, 1);
    // Extremes of a signed 16-bit word and values around a byte boundary, placed in component 1.
    const double extremes[] = {-32768.0, 32767.0, -1.0, 0.0, 1.0, -256.0, 255.0};
    for (std::size_t j = 0; j < std::size(extremes); ++j)
        r.samples[1][j] = extremes[j];
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    const std::string bytes = std::string(H128) + "\r" + record_bytes(r, 128, true);
    // The second block starts 260 bytes after the header line and its two 2-byte time words come
    // first, so -32768 and 32767 appear as the little-endian words 00 80 and ff 7f; this pins the
    // bytes the reader must turn back into those values.
    ASSERT_EQ(bytes.substr(std::string(H128).size() + 1 + 260 + 4, 4),
              std::string("\x00\x80\xff\x7f", 4));
    fixture::write_file(path, bytes);

    Opened o = open_binary(path);
    EXPECT_TRUE(same_records(drain(*o.reader).records, {r}));
}

// The header line ends at its first carriage return; a line feed before it is header text.
TEST(BinaryReader, LineFeedBeforeTheCarriageReturnStaysInTheHeader) {
    const std::string header = std::string(H128) + "\nsecond part\n";
    const std::vector<Record> rs = records(128, 2);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, header + "\r" + record_bytes(rs[0], 128, true) +
                                  record_bytes(rs[1], 128, true));
    Opened o = open_binary(path);
    EXPECT_EQ(o.reader->firstline, header);
    // The length still comes from the "!S128" at the start of the longer header.
    EXPECT_EQ(o.reader->get_length(), 128u);
    EXPECT_TRUE(same_records(drain(*o.reader).records, rs));
}

// ---------------------------------------------------------------------------------------
// Time words

struct TimeWordCase {
    const char *name;
    char kind; // time-kind letter of the header
    // Raw 16-bit time words written into block 2; expect0 and expect1 are what the reader must
    // give for them.
    int word0, word1;
    int expect0, expect1;
};

// Under 'S' the words read as signed, 0xFFFF as -1 and 0x8000 as -32768; under 'U' the same words
// read as 65535 and 32768.
const TimeWordCase TIME_WORDS[] = {
    {"signed_all_ones", 'S', 0xFFFF, 0x8000, -1, -32768},
    {"signed_largest", 'S', 0x7FFF, 0x0001, 32767, 1},
    {"unsigned_all_ones", 'U', 0xFFFF, 0x8000, 65535, 32768},
    {"unsigned_largest_signed", 'U', 0x7FFF, 0x0000, 32767, 0},
};

class BinaryTimeWords : public testing::TestWithParam<TimeWordCase> {};

// Blocks 0 and 1 carry other time words than block 2: the record's come from block 2.
TEST_P(BinaryTimeWords, ComeFromTheThirdBlock) {
    const TimeWordCase &c = GetParam();
    const Record r = fixture::make_record(512, 3);
    // Blocks 0 and 1 get time words 11, 12 and 21, 22, which must not reach the record.
    const int blocks[3][2] = {{11, 12}, {21, 22}, {c.word0, c.word1}};
    std::string bytes = fixture::header_line(c.kind, 512) + "\r";
    for (std::size_t k = 0; k < 3; ++k) {
        Record rk = r;
        rk.time0 = blocks[k][0];
        rk.time1 = blocks[k][1];
        bytes += fixture::binary_block(rk, k, 512, true);
    }
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, bytes);

    Opened o = open_binary(path);
    // A 'U' header makes is_unixtime true, an 'S' header false.
    EXPECT_EQ(o.reader->is_unixtime(), c.kind == 'U');
    Record want = r;
    want.time0 = c.expect0;
    want.time1 = c.expect1;
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(s.records, {want}));
    EXPECT_EQ(s.err, "");
}

INSTANTIATE_TEST_SUITE_P(Words, BinaryTimeWords, testing::ValuesIn(TIME_WORDS),
                         [](const testing::TestParamInfo<TimeWordCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Component order

struct OrderCase {
    const char *name;
    // Up to two argument triples for set_micorder, applied in order; ncalls says how many are
    // used.
    unsigned calls[2][3];
    int ncalls;
    unsigned expect[3]; // component that file block k fills
};

// A triple holding an index above two is ignored as a whole: after {2, 0, 1}, the call {3, 0, 1}
// leaves {2, 0, 1} in place, and {0, 1, 7} alone leaves the default {0, 1, 2}.
const OrderCase ORDERS[] = {
    {"rotated", {{2, 0, 1}}, 1, {2, 0, 1}},
    {"reversed", {{2, 1, 0}}, 1, {2, 1, 0}},
    {"index_above_two_keeps_previous", {{2, 0, 1}, {3, 0, 1}}, 2, {2, 0, 1}},
    {"index_above_two_keeps_default", {{0, 1, 7}}, 1, {0, 1, 2}},
};

class BinaryOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(BinaryOrder, FileBlockGoesToItsComponent) {
    const OrderCase &c = GetParam();
    const std::vector<Record> rs = records(128, 2);
    std::string bytes = std::string(H128) + "\r";
    for (const Record &r : rs) {
        for (std::size_t k = 0; k < 3; ++k) {
            Record rk = r;
            rk.time0 = k == 2 ? r.time0 : 99; // only block 2 carries the record's time
            rk.time1 = k == 2 ? r.time1 : 99;
            bytes += fixture::binary_block(rk, k, 128, true);
        }
    }
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, bytes);

    Opened o = open_binary(path);
    for (int i = 0; i < c.ncalls; ++i)
        o.reader->set_micorder(c.calls[i][0], c.calls[i][1], c.calls[i][2]);
    std::vector<Record> want = rs;
    for (std::size_t i = 0; i < rs.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            want[i].samples[c.expect[k]] = rs[i].samples[k];
    // The times expected are those of rs, so under every order they must come from file block 2; a
    // time taken from any other block would read 99.
    EXPECT_TRUE(same_records(drain(*o.reader).records, want));
}

INSTANTIATE_TEST_SUITE_P(Orders, BinaryOrder, testing::ValuesIn(ORDERS),
                         [](const testing::TestParamInfo<OrderCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Kept words

struct KeptWordsCase {
    const char *name;
    const char *header;
    std::size_t length;
    bool with_time;
    bool concat;
    unsigned order[3]; // component that file block k fills
};

const KeptWordsCase KEPT_WORDS[] = {
    {"s512_new_look_ahead", H512, 512, true, true, {0, 1, 2}},
    {"s128_new", H128, 128, true, false, {0, 1, 2}},
    {"s512_old", H512, 512, false, false, {0, 1, 2}},
    {"rotated_look_ahead", H128, 128, true, true, {2, 0, 1}},
};

class BinaryKeptWords : public testing::TestWithParam<std::tuple<KeptWordsCase, Packing>> {};

// Each component's words are its file block's samples as stored, record after record (also
// across the swap of the look-ahead); the time words stay those of the third block.
TEST_P(BinaryKeptWords, AreTheFileBlocksOfEachRecord) {
    const KeptWordsCase &c = std::get<0>(GetParam());
    std::vector<Record> rs = records(c.length, 4);
    rs[2].time1 += 120; // a gap, so that look-ahead also meets a record it does not join
    rs[3].time1 += 120;
    // Extremes at the first word of component 0 and the last word of component 2 show the kept
    // words cover each block from end to end.
    rs[1].samples[0][0] = -32768;
    rs[1].samples[2][c.length - 1] = 32767;
    std::string bytes = std::string(c.header) + "\r";
    for (const Record &r : rs)
        bytes += record_bytes(r, c.length, c.with_time);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, packed(bytes, std::get<1>(GetParam())));

    const auto reader = make_binary(path, c.concat, c.with_time ? TRELVO::FT_NEW : TRELVO::FT_OLD);
    reader->set_micorder(c.order[0], c.order[1], c.order[2]);
    reader->set_keep_words(true);
    for (const Record &r : rs) {
        // getdata returns 0 for each record delivered.
        ASSERT_EQ(reader->getdata(), 0);
        for (std::size_t k = 0; k < 3; ++k) {
            // current_words takes a component, so order[k] finds where file block k went.
            const char *words = reader->current_words(c.order[k]);
            ASSERT_NE(words, nullptr);
            // The kept words are 2 * length bytes and equal the file block built without time
            // words, so the time words are not among them.
            EXPECT_EQ(std::string(words, 2 * c.length),
                      fixture::binary_block(r, k, c.length, false))
                << "file block " << k;
        }
        // time holds block 2's words in a file with time words and 0 otherwise.
        EXPECT_EQ(reader->time[0], c.with_time ? r.time0 : 0);
        EXPECT_EQ(reader->time[1], c.with_time ? r.time1 : 0);
    }
    // -1 after the last record marks the end of the stream.
    EXPECT_EQ(reader->getdata(), -1);
    EXPECT_FALSE(reader->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Words, BinaryKeptWords,
                         testing::Combine(testing::ValuesIn(KEPT_WORDS),
                                          testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<BinaryKeptWords::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

// Words are kept only when asked, and then the samples are not converted.
TEST(BinaryReader, KeepsWordsOnlyWhenAsked) {
    const std::vector<Record> rs = records(128, 2);
    std::string bytes = std::string(H128) + "\r";
    for (const Record &r : rs)
        bytes += record_bytes(r, 128, true);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, bytes);

    const auto converting = make_binary(path);
    ASSERT_EQ(converting->getdata(), 0);
    // Without set_keep_words no words are kept and current holds the converted samples.
    EXPECT_EQ(converting->current_words(0), nullptr);
    EXPECT_EQ(converting->current[1][5], rs[0].samples[1][5]);

    const auto keeping = make_binary(path, true);
    keeping->set_keep_words(true);
    ASSERT_EQ(keeping->getdata(), 0);
    // A component index of 3 gives nullptr rather than words.
    EXPECT_EQ(keeping->current_words(3), nullptr);
    ASSERT_NE(keeping->current_words(1), nullptr);
    EXPECT_EQ(std::string(keeping->current_words(1), 256),
              fixture::binary_block(rs[0], 1, 128, false));
    EXPECT_EQ(keeping->current[1][5], 0.0) << "converted although words are kept";
}

// ---------------------------------------------------------------------------------------
// Where the data ends

struct CutCase {
    const char *name;
    std::size_t length;
    bool with_time;
    int whole;         // complete records before the cut
    std::size_t extra; // bytes of the next record that are present
    bool concat;
};

// Sizes behind the rows: a 128-sample block with time words is 2 * 130 = 260 bytes and a record
// 780, so 260 and 520 stop between blocks, 744 is two blocks and 224 bytes of the third, and 779
// is one byte short of a record; with 512 samples a record is 3084 bytes, and without time words a
// 128-sample block is 256 bytes, so 300 lies inside the second block.
const CutCase CUTS[] = {
    {"clean_end", 128, true, 3, 0, false},
    {"clean_end_lookahead", 512, true, 3, 0, true},
    {"header_only", 512, true, 0, 0, false},
    {"header_only_lookahead", 128, true, 0, 0, true},
    {"between_blocks", 128, true, 2, 260, false},
    {"after_two_blocks_and_part", 128, true, 3, 744, false},
    {"inside_first_block", 512, true, 1, 100, false},
    {"one_byte", 512, false, 2, 1, false},
    {"inside_first_record", 128, true, 0, 5, false},
    {"between_blocks_lookahead", 128, true, 2, 520, true},
    {"inside_block_lookahead", 512, true, 1, 3000, true},
    {"old_inside_block_lookahead", 128, false, 3, 300, true},
    {"inside_first_record_lookahead", 128, true, 0, 779, true},
};

class BinaryCut : public testing::TestWithParam<std::tuple<CutCase, Packing>> {};

TEST_P(BinaryCut, DeliversCompleteRecordsAndReportsTheRest) {
    const CutCase &c = std::get<0>(GetParam());
    const std::string header = c.length == 512 ? H512 : H128;
    // One record more than whole is built so the cut leaves real bytes of the next record.
    const std::vector<Record> rs = records(c.length, c.whole + 1);
    std::string bytes = header + "\r";
    for (const Record &r : rs)
        bytes += record_bytes(r, c.length, c.with_time);
    // Bytes per record: three blocks of 2-byte words, length samples plus two time words when
    // present; 780 for 128 with time words, 3072 for 512 without.
    const std::size_t record_size = 3 * 2 * (c.length + (c.with_time ? 2 : 0));
    // The file keeps the header line, its carriage return, the whole records and extra bytes of
    // the next one.
    bytes.resize(header.size() + 1 + static_cast<std::size_t>(c.whole) * record_size + c.extra);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, packed(bytes, std::get<1>(GetParam())));

    Opened o = open_binary(path, c.concat, c.with_time ? TRELVO::FT_NEW : TRELVO::FT_OLD);
    const Stream s = drain(*o.reader);
    std::vector<Record> want(rs.begin(), rs.begin() + c.whole);
    EXPECT_TRUE(same_records(s.records, c.with_time ? want : without_time(want)));
    // A clean end prints nothing; a cut prints the path and the count of bytes that did not form a
    // record.
    EXPECT_EQ(s.err, c.extra == 0 ? std::string()
                                  : "Error: " + path + ": ends inside a record (" +
                                        std::to_string(c.extra) + " bytes left over)\n");
    // ended_on_damage is true exactly when bytes were left over.
    EXPECT_EQ(o.reader->ended_on_damage(), c.extra != 0);
    EXPECT_TRUE(s.stays_ended);
}

INSTANTIATE_TEST_SUITE_P(Cuts, BinaryCut,
                         testing::Combine(testing::ValuesIn(CUTS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<BinaryCut::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

struct TruncationCase {
    const char *name;
    std::size_t cut; // bytes removed from the end of the gzip stream
    bool half;       // keep only the first half of the stream instead
    bool concat;
};

const TruncationCase TRUNCATIONS[] = {
    // The content is complete and ends on a record boundary; the trailer is missing.
    {"trailer_missing", 8, false, false},         {"trailer_missing_lookahead", 8, false, true},
    {"part_of_trailer_missing", 3, false, false}, {"half_the_stream", 0, true, false},
    {"half_the_stream_lookahead", 0, true, true},
};

class BinaryTruncatedGzip : public testing::TestWithParam<TruncationCase> {};

TEST_P(BinaryTruncatedGzip, IsDamageAfterTheRecordsItHolds) {
    const TruncationCase &c = GetParam();
    const std::vector<Record> rs = records(128, 20);
    const std::string header = std::string(H128) + "\r";
    std::string bytes = header;
    for (const Record &r : rs)
        bytes += record_bytes(r, 128, true);
    std::string gz = fixture::gzip_bytes(bytes);
    // A gzip member ends in an 8-byte trailer of CRC-32 and length, so cutting 8 bytes removes the
    // whole trailer and cutting 3 only part of it; the half cases lose content as well.
    gz.resize(c.half ? gz.size() / 2 : gz.size() - c.cut);
    // recoverable gives how many bytes of content the cut stream still yields, from which the
    // records the reader can deliver are counted.
    const std::size_t content = recoverable(gz);
    ASSERT_GT(content, header.size());
    // header includes its carriage return; with only the trailer lost, content is the header plus
    // 20 * 780 = 15600 bytes, so whole is 20.
    const std::size_t whole = (content - header.size()) / 780;
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin.gz");
    fixture::write_file(path, gz);

    Opened o = open_binary(path, c.concat);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(
        s.records, std::vector<Record>(rs.begin(), rs.begin() + static_cast<long>(whole))));
    // A cut gzip stream is reported as an unexpected end of file, even when its content ends
    // exactly on a record boundary.
    EXPECT_EQ(s.err, "Error: " + path + ": unexpected end of file\n");
    EXPECT_TRUE(o.reader->ended_on_damage());
    EXPECT_TRUE(s.stays_ended);
}

INSTANTIATE_TEST_SUITE_P(Truncations, BinaryTruncatedGzip, testing::ValuesIn(TRUNCATIONS),
                         [](const testing::TestParamInfo<TruncationCase> &p) {
                             return std::string(p.param.name);
                         });

struct SplitCase {
    const char *name;
    bool after_header; // at counts from the first record byte rather than the first byte
    std::size_t at;    // where the second gzip member starts
};

// Split points: 10 bytes into the header line, 300 bytes into the second record, and exactly at
// the end of the first record.
const SplitCase SPLITS[] = {
    {"inside_header", false, 10},
    {"inside_second_record", true, 780 + 300},
    {"on_record_boundary", true, 780},
};

class BinaryMultiMember : public testing::TestWithParam<SplitCase> {};

TEST_P(BinaryMultiMember, ReadsAsTheConcatenation) {
    const std::vector<Record> rs = records(128, 3);
    std::string bytes = std::string(H128) + "\r";
    for (const Record &r : rs)
        bytes += record_bytes(r, 128, true);
    const std::size_t split =
        (GetParam().after_header ? std::string(H128).size() + 1 : 0) + GetParam().at;
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin.gz");
    // Each part is compressed as its own gzip member and the members are written one after the
    // other.
    fixture::write_file(path, fixture::gzip_bytes(bytes.substr(0, split)) +
                                  fixture::gzip_bytes(bytes.substr(split)));

    Opened o = open_binary(path);
    // The header line is read whole even when its bytes span two members.
    EXPECT_EQ(o.reader->firstline, H128);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(s.records, rs));
    // No error and no damage: a member boundary is not an end of data.
    EXPECT_EQ(s.err, "");
    EXPECT_FALSE(o.reader->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Splits, BinaryMultiMember, testing::ValuesIn(SPLITS),
                         [](const testing::TestParamInfo<SplitCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Broken header lines

constexpr std::size_t HEADER_LIMIT = 51198;

// Each broken-header case runs for every packing.
class BinaryHeaderLine : public testing::TestWithParam<Packing> {};

TEST_P(BinaryHeaderLine, WithoutCarriageReturnEndsTheProcess) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    // A line feed does not end the header line, so the file ends while the header is still being
    // read.
    fixture::write_file(path, packed(std::string(H128) + "\n" + std::string(400, 'a'), GetParam()));
    // EXPECT_EXIT runs the construction in a child process and checks that it exits with code 1
    // and that its stderr matches fixture::exact of the message.
    EXPECT_EXIT(make_binary(path), testing::ExitedWithCode(1),
                fixture::exact("Error: " + path + ": ends inside the header line\n"));
}

TEST_P(BinaryHeaderLine, OfTheLongestLengthIsRead) {
    // '!' plus 51197 characters is exactly HEADER_LIMIT bytes, the longest header line accepted.
    const std::string header = "!" + std::string(HEADER_LIMIT - 1, 'x');
    const std::vector<Record> rs = records(128, 1);
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    fixture::write_file(path, packed(header + "\r" + record_bytes(rs[0], 128, true), GetParam()));
    Opened o = open_binary(path);
    EXPECT_EQ(o.reader->firstline, header);
    EXPECT_TRUE(same_records(drain(*o.reader).records, rs));
}

TEST_P(BinaryHeaderLine, OneByteLongerEndsTheProcess) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    // One character more, HEADER_LIMIT + 1 bytes before the carriage return, is rejected although
    // the carriage return follows.
    fixture::write_file(path, packed("!" + std::string(HEADER_LIMIT, 'x') + "\r" +
                                         record_bytes(records(128, 1)[0], 128, true),
                                     GetParam()));
    EXPECT_EXIT(make_binary(path), testing::ExitedWithCode(1),
                fixture::exact("Error: " + path + ": header line longer than 51198 bytes\n"));
}

TEST_P(BinaryHeaderLine, MuchLongerWithoutTerminatorEndsTheProcess) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.bin");
    // With no carriage return and three times the limit, the length error is given rather than the
    // end-of-header one, so the limit is reached before the end of the file.
    fixture::write_file(path, packed("T" + std::string(3 * HEADER_LIMIT, 'x'), GetParam()));
    EXPECT_EXIT(make_binary(path), testing::ExitedWithCode(1),
                fixture::exact("Error: " + path + ": header line longer than 51198 bytes\n"));
}

INSTANTIATE_TEST_SUITE_P(Packings, BinaryHeaderLine, testing::ValuesIn(PACKINGS),
                         [](const testing::TestParamInfo<Packing> &p) {
                             return std::string(packing_name(p.param));
                         });

} // namespace
