// Text-form reader: header line, data and comment lines, number forms, time rounding, the line
// length limit, and how cut, compressed or unreadable data ends the record stream.
#include "fixtures.h"
#include "stream.h"
#include "trelvo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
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

// Construction writes exactly these three lines to stderr when the header line gives it no
// sampling frequency it takes. LAYOUTS expects them for T_HEADER, for no header at all and for a
// bare "!S512" marker.
constexpr char INVALID_HEADER[] =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
// Header lines differ only in the number after "!S". LAYOUTS pairs H512 with length 512 and H128
// with 128. H256 is expected to leave the length at 128 and to warn of a nonstandard length.
constexpr char H512[] =
    "!S512Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
constexpr char H128[] =
    "!S128Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
constexpr char H256[] =
    "!S256Tidserier sampfrek: 20.0 gain: 1 station: Q date: 2014-08-19 time: 10:00:00";
// This header has no "!S" marker. With it the reader is expected to take the old type, whose lines
// carry no time values, even when FT_NEW is asked, and construction writes INVALID_HEADER.
constexpr char T_HEADER[] = "Tidserier sampfrek: 20.0";

// Records whose time words (minutes 0, seconds 6 apart) follow each other without a gap, so
// look-ahead joins them and the reader never reports gaps.
std::vector<Record> records(std::size_t length, int count) {
    // The fourth argument steps by 6. For count 3 the records get 0, 6 and 12, and the second
    // argument counts from 1.
    std::vector<Record> out;
    for (int i = 0; i < count; ++i)
        out.push_back(fixture::make_record(length, i + 1, 0, 6 * i));
    return out;
}

// A file without time words leaves the time words at their initial 0.
std::vector<Record> without_time(std::vector<Record> rs) {
    // The vector is taken by value, so the caller's records keep their time words. Only the copy's
    // time0 and time1 are zeroed, to match what a reader of the old type delivers.
    for (Record &r : rs)
        r.time0 = r.time1 = 0;
    return rs;
}

// One line per component, in component order 0, 1, 2, which is the order a record's three data
// lines take in the file.
std::string record_lines(const Record &r, std::size_t length, bool with_time) {
    std::string out;
    for (std::size_t c = 0; c < 3; ++c)
        out += fixture::text_line(r, c, length, with_time);
    return out;
}

// Each line feed becomes a carriage return and a line feed, so "a\nb" becomes "a\r\nb". Carriage
// returns already in the text are kept as they are.
std::string with_crlf(const std::string &text) {
    std::string out;
    for (char ch : text)
        out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// "from from+1 ... from+count-1"
std::string numbers(int from, int count) {
    // A count of 0 gives the empty string. numbers(3, 4) gives "3 4 5 6".
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i == 0 ? "" : " ") + std::to_string(from + i);
    return out;
}

// m_quiet is set so construction does not announce the file on stderr.
// AnnouncesTheFileWhenNotQuiet shows that announcement with default arguments.
std::unique_ptr<Trelvo::AsciiTRELVO> make_text(const std::string &path, bool concat = false,
                                               TRELVO::TRELVO_FILETYPE asked = TRELVO::FT_NEW) {
    Trelvo::TRELVO_arguments a;
    a.m_concat = concat;
    a.m_filetype = asked;
    a.m_quiet = true;
    return std::make_unique<Trelvo::AsciiTRELVO>(path.c_str(), &a);
}

// Keeps apart what construction writes from what reading writes. The messages of getdata land in
// the Stream that drain returns, not here.
struct Opened {
    std::unique_ptr<Trelvo::AsciiTRELVO> reader;
    std::string err; // what construction wrote
};

Opened open_text(const std::string &path, bool concat = false,
                 TRELVO::TRELVO_FILETYPE asked = TRELVO::FT_NEW) {
    Opened o;
    // Capture covers only construction. GetCapturedStderr must follow CaptureStderr before
    // anything else captures.
    testing::internal::CaptureStderr();
    o.reader = make_text(path, concat, asked);
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// ---------------------------------------------------------------------------------------
// Layouts

struct LayoutCase {
    const char *name;
    // With an empty header the file's first line is already a data line, and firstline is then
    // expected to be empty as well.
    const char *header; // "" for a file without a header line
    TRELVO::TRELVO_FILETYPE asked;
    bool with_time;     // lines carry time values; also the type the reader must end up with
    std::size_t length; // samples per line in the file and the length the reader must use
    bool crlf;          // every line ends with a carriage return and a line feed
    // The exact stderr text construction must write, or "" when it must write nothing.
    const char *construct_err;
};

// Some rows say what the header alone decides. s512_old_asked asks FT_OLD, so its lines carry no
// time values. length_256 warns and keeps length 128. form1_no_marker has no "!S" and still gives
// the new type, length 128 and no message.
const LayoutCase LAYOUTS[] = {
    {"s512_new", H512, TRELVO::FT_NEW, true, 512, false, ""},
    {"s128_new", H128, TRELVO::FT_NEW, true, 128, false, ""},
    {"s128_new_crlf", H128, TRELVO::FT_NEW, true, 128, true, ""},
    {"s512_old_asked", H512, TRELVO::FT_OLD, false, 512, false, ""},
    {"t_header_forces_old", T_HEADER, TRELVO::FT_NEW, false, 128, false, INVALID_HEADER},
    {"t_header_forces_old_crlf", T_HEADER, TRELVO::FT_NEW, false, 128, true, INVALID_HEADER},
    {"no_header", "", TRELVO::FT_NEW, true, 128, false, INVALID_HEADER},
    {"no_header_old_asked", "", TRELVO::FT_OLD, false, 128, false, INVALID_HEADER},
    {"marker_only_512_crlf", "!S512", TRELVO::FT_NEW, true, 512, true, INVALID_HEADER},
    {"length_256", H256, TRELVO::FT_NEW, true, 128, false, "WARNING: nonstandard length: 256\n"},
    {"form1_no_marker", "!Tidserier 18.0 1", TRELVO::FT_NEW, true, 128, false, ""},
};

// Every layout is run with every packing. packed turns the plain text into the bytes of that
// packing.
class TextLayout : public testing::TestWithParam<std::tuple<LayoutCase, Packing>> {};

TEST_P(TextLayout, DeliversEveryRecordThenEndsCleanly) {
    const LayoutCase &c = std::get<0>(GetParam());
    const std::vector<Record> rs = records(c.length, 3);
    // The header gets its own line feed only when present. Otherwise the first record's lines
    // start the file.
    std::string text = c.header[0] != '\0' ? std::string(c.header) + "\n" : std::string();
    for (const Record &r : rs)
        text += record_lines(r, c.length, c.with_time);
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    // Carriage returns are added before packing, so in compressed packings they sit inside the
    // compressed content.
    fixture::write_file(path, packed(c.crlf ? with_crlf(text) : text, std::get<1>(GetParam())));

    Opened o = open_text(path, false, c.asked);
    EXPECT_EQ(o.err, c.construct_err);
    EXPECT_EQ(o.reader->firstline, c.header);
    EXPECT_EQ(o.reader->get_length(), c.length);
    // The type must follow the header or what was asked. For example, t_header_forces_old asks
    // FT_NEW yet must end up with no time words.
    EXPECT_EQ(o.reader->is_newfile(), c.with_time);

    const Stream s = drain(*o.reader);
    // A reader of the old type leaves the time words at 0, so the expected records are compared
    // with their time words zeroed.
    EXPECT_TRUE(same_records(s.records, c.with_time ? rs : without_time(rs)));
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(s.stays_ended);
    EXPECT_FALSE(o.reader->ended_on_damage());
}

// Test names join the layout name and the packing name with "_", for example "s128_new_crlf_"
// followed by packing_name of the packing.
INSTANTIATE_TEST_SUITE_P(Layouts, TextLayout,
                         testing::Combine(testing::ValuesIn(LAYOUTS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<TextLayout::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

// The file holds the header line alone. type() and is_binary() are asked right after construction,
// before any record is read.
TEST(TextReader, NamesItsForm) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, std::string(H128) + "\n");
    Opened o = open_text(path);
    EXPECT_STREQ(o.reader->type(), "text");
    EXPECT_FALSE(o.reader->is_binary());
}

// Only the binary form keeps words; text records are converted as always.
TEST(TextReader, KeepsNoWords) {
    // set_keep_words(true) changes nothing for this form. The records still come out converted,
    // and current_words(0) still yields nullptr after the stream ends.
    const std::vector<Record> rs = records(128, 2);
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, std::string(H128) + "\n" + record_lines(rs[0], 128, true) +
                                  record_lines(rs[1], 128, true));
    Opened o = open_text(path);
    o.reader->set_keep_words(true);
    EXPECT_TRUE(same_records(drain(*o.reader).records, rs));
    EXPECT_EQ(o.reader->current_words(0), nullptr);
}

// Default arguments are not quiet. The whole of stderr during construction must be exactly the
// "File: … Type:text" announcement, with no header message.
TEST(TextReader, AnnouncesTheFileWhenNotQuiet) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, std::string(H128) + "\n");
    Trelvo::TRELVO_arguments a;
    testing::internal::CaptureStderr();
    Trelvo::AsciiTRELVO r(path.c_str(), &a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File: " + path + " Type:text\n");
}

// Carriage returns anywhere in the header line are dropped; the line feed ends it.
TEST(TextReader, HeaderLineDropsEveryCarriageReturn) {
    // "!S128Tidserier\r sampfrek: 20.0\r\r\n" is kept as "!S128Tidserier sampfrek: 20.0". The
    // "!S128" marker still sets the length to 128, and the record after it is read normally.
    const std::vector<Record> rs = records(128, 1);
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path,
                        "!S128Tidserier\r sampfrek: 20.0\r\r\n" + record_lines(rs[0], 128, true));
    Opened o = open_text(path);
    EXPECT_EQ(o.reader->firstline, "!S128Tidserier sampfrek: 20.0");
    EXPECT_EQ(o.reader->get_length(), 128u);
    EXPECT_TRUE(same_records(drain(*o.reader).records, rs));
}

TEST(TextReader, EachLineGoesToItsComponent) {
    const std::vector<Record> rs = records(128, 2);
    std::string text = std::string(H128) + "\n";
    for (const Record &r : rs)
        text += record_lines(r, 128, true);
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, text);
    Opened o = open_text(path);
    o.reader->set_micorder(1, 2, 0);
    std::vector<Record> want = rs;
    for (std::size_t i = 0; i < rs.size(); ++i) {
        want[i].samples[1] = rs[i].samples[0];
        want[i].samples[2] = rs[i].samples[1];
        want[i].samples[0] = rs[i].samples[2];
    }
    EXPECT_TRUE(same_records(drain(*o.reader).records, want));
}

// ---------------------------------------------------------------------------------------
// Lines that are not data lines

struct SkippedCase {
    const char *name;
    const char *line;
};

// Each entry is a line that must not count as a data line: a line starting with '!' or with a
// capital or small letter, an empty line, or a line holding only blanks, tabs, carriage return,
// vertical tab or form feed.
const SkippedCase SKIPPED[] = {
    {"bang_comment", "!note 1 2 3\n"},
    {"capital_letter", "Note 1 2 3\n"},
    {"small_letter", "x\n"},
    {"empty", "\n"},
    {"blanks", "   \n"},
    {"tabs_and_blanks", "\t \t\n"},
    {"lone_carriage_return", "\r\n"},
    {"blanks_and_carriage_return", " \t\r\n"},
    {"vertical_tab_and_form_feed", "\v\f\n"},
};

class TextSkippedLine : public testing::TestWithParam<SkippedCase> {};

// The line stands before the first record, between the lines of a record, between records
// and after the last one.
TEST_P(TextSkippedLine, IsPassedOverWhereverItStands) {
    const std::string extra = GetParam().line;
    const std::vector<Record> rs = records(128, 2);
    const std::string text =
        std::string(H128) + "\n" + extra + fixture::text_line(rs[0], 0, 128, true) + extra + extra +
        fixture::text_line(rs[0], 1, 128, true) + fixture::text_line(rs[0], 2, 128, true) + extra +
        fixture::text_line(rs[1], 0, 128, true) + fixture::text_line(rs[1], 1, 128, true) + extra +
        fixture::text_line(rs[1], 2, 128, true) + extra;
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, text);

    Opened o = open_text(path);
    const Stream s = drain(*o.reader);
    // Passing over the lines must neither move samples between components nor leave a message or
    // damage.
    EXPECT_TRUE(same_records(s.records, rs));
    EXPECT_EQ(s.err, "");
    EXPECT_FALSE(o.reader->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Lines, TextSkippedLine, testing::ValuesIn(SKIPPED),
                         [](const testing::TestParamInfo<SkippedCase> &p) {
                             return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Values on a data line

// One record of length 128 whose third line starts with the given time values and whose first
// sample of component 0 is the given token; other values are small integers.
struct ScannedRecord {
    // With the defaults every sample j of component c equals 100*c+j, as expected_sample gives.
    // The first sample of component 0 is the exception: its default token is "0", which also
    // matches.
    std::string time_values = "5 6";
    std::string first_sample = "0";
    std::string separator = " ";
};

std::string record_text(const ScannedRecord &shape) {
    std::string text = std::string(H128) + "\n";
    // times[2] is never read, because c < 2 picks shape.time_values for the third line.
    const char *times[3] = {"1 2", "3 4", nullptr};
    for (int c = 0; c < 3; ++c) {
        text += c < 2 ? times[c] : shape.time_values;
        for (int j = 0; j < 128; ++j) {
            text += shape.separator;
            text += c == 0 && j == 0 ? shape.first_sample : std::to_string(100 * c + j);
        }
        text += "\n";
    }
    return text;
}

// For example, component 2 sample 127 is 327.
double expected_sample(std::size_t c, std::size_t j) { return static_cast<double>(100 * c + j); }

struct NumberCase {
    const char *name;
    const char *token;
    double value;
};

// Both tables use INF, and the reader must give exactly infinity for "inf", "-Infinity" and
// overflow.
const double INF = std::numeric_limits<double>::infinity();

// Each token is the first sample, after the time values, so a leading letter does not make the
// line a comment here. "0x10" must read as 16, and "1e999" overflows to infinity rather than
// failing the line.
const NumberCase NUMBERS[] = {
    {"integer", "-17", -17.0},
    {"exponent", "1e3", 1000.0},
    {"capital_exponent", "2.5E-1", 0.25},
    {"leading_dot", ".5", 0.5},
    {"negative_decimal", "-0.25", -0.25},
    {"negative_leading_dot", "-.75", -0.75},
    {"plus_sign", "+4", 4.0},
    {"hexadecimal", "0x10", 16.0},
    {"infinity", "inf", INF},
    {"minus_infinity", "-Infinity", -INF},
    {"not_a_number", "nan", std::numeric_limits<double>::quiet_NaN()},
    {"beyond_double", "1e999", INF},
};

class TextNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(TextNumber, ReadsAsARealNumber) {
    ScannedRecord shape;
    shape.first_sample = GetParam().token;
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, record_text(shape));

    Opened o = open_text(path);
    ASSERT_EQ(o.reader->getdata(), 0);
    const double got = o.reader->current[0][0];
    // NaN never compares equal, so a NaN case checks only that the value is NaN.
    if (std::isnan(GetParam().value))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_EQ(got, GetParam().value);
    // The scan went on right after the token.
    EXPECT_EQ(o.reader->current[0][1], expected_sample(0, 1));
    EXPECT_EQ(o.reader->current[2][127], expected_sample(2, 127));
}

INSTANTIATE_TEST_SUITE_P(Numbers, TextNumber, testing::ValuesIn(NUMBERS),
                         [](const testing::TestParamInfo<NumberCase> &p) {
                             return std::string(p.param.name);
                         });

struct TimeCase {
    const char *name;
    const char *values; // time values of the record's third line
    // The time words expected after rounding the third line's two values to int.
    int time0, time1;
};

// A line that begins with a letter is a comment line: "nan" and "inf" come second here.
const TimeCase TIMES[] = {
    {"whole", "5 6", 5, 6},
    {"half_away_from_zero", "10.5 -10.5", 11, -11},
    {"below_half", "10.49 -10.49", 10, -10},
    {"small_halves", "0.5 -0.5", 1, -1},
    {"exponent", "1.5e2 -2e1", 150, -20},
    {"not_a_number", "-nan nan", 0, 0},
    {"int_limits", "2147483647 -2147483648", INT_MAX, INT_MIN},
    {"beyond_int", "2147483648 -2147483649", INT_MAX, INT_MIN},
    {"far_beyond_int", "1e300 -1e300", INT_MAX, INT_MIN},
    {"infinities", "-inf inf", INT_MIN, INT_MAX},
    {"just_inside_int", "2147483646.4 -2147483647.4", 2147483646, -2147483647},
};

// Each case checks the rounding shown in TIMES. 10.5 gives 11 and -10.5 gives -11, 10.49 gives 10.
// Values past the int range clamp, so 2147483648 gives INT_MAX and -1e300 gives INT_MIN. NaN gives
// 0.
class TextTimeValues : public testing::TestWithParam<TimeCase> {};

// The first two lines carry other time values: the record's come from its third line.
TEST_P(TextTimeValues, RoundFromTheThirdLine) {
    ScannedRecord shape;
    shape.time_values = GetParam().values;
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, record_text(shape));

    Opened o = open_text(path);
    ASSERT_EQ(o.reader->getdata(), 0);
    EXPECT_EQ(o.reader->time[0], GetParam().time0);
    EXPECT_EQ(o.reader->time[1], GetParam().time1);
    // Component 1's first sample, 100, shows that a failed or clamped time value did not stop the
    // scan of the samples.
    EXPECT_EQ(o.reader->current[1][0], expected_sample(1, 0));
}

INSTANTIATE_TEST_SUITE_P(Times, TextTimeValues, testing::ValuesIn(TIMES),
                         [](const testing::TestParamInfo<TimeCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(TextReader, ValuesMaySitBetweenAnyWhiteSpace) {
    ScannedRecord shape;
    // Blank, tab, two blanks go before every value, the first sample included.
    shape.separator = " \t  ";
    std::string text = record_text(shape);
    // Leading white space on a line and blanks before its line feed change nothing either.
    text.insert(std::string(H128).size() + 1, "\t ");
    // The index just before the final character puts " \t" ahead of the last line feed of the
    // third data line.
    text.insert(text.size() - 1, " \t");
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, text);

    Opened o = open_text(path);
    ASSERT_EQ(o.reader->getdata(), 0);
    EXPECT_EQ(o.reader->time[0], 5);
    EXPECT_EQ(o.reader->time[1], 6);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t j = 0; j < 128; ++j)
            ASSERT_EQ(o.reader->current[c][j], expected_sample(c, j)) << c << " " << j;
    // The text holds one record, so the second getdata ends the stream, and it ends without
    // damage.
    EXPECT_EQ(o.reader->getdata(), -1);
    EXPECT_FALSE(o.reader->ended_on_damage());
}

// With length 128, lines of 131 numbers: two time values, 128 samples, one value ignored.
TEST(TextReader, ValuesBeyondTheLengthAreIgnored) {
    // Each line reads "1 2 … 131". Values 1 and 2 are time values, sample j is j+3 (3 up to 130),
    // and 131 is left over.
    const std::vector<Record> rs = records(128, 1);
    const std::string line = numbers(1, 131) + "\n";
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, std::string(H128) + "\n" + line + line + line +
                                  record_lines(rs[0], 128, true));

    Opened o = open_text(path);
    // The arguments follow the same order as in records(), so the time words are 1 and 2, the
    // first two values of the third line. Every sample is then set to j+3 as scanned.
    Record first = fixture::make_record(128, 0, 1, 2);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t j = 0; j < 128; ++j)
            first.samples[c][j] = static_cast<double>(j + 3);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(s.records, {first, rs[0]}));
    EXPECT_EQ(s.err, "");
}

// ---------------------------------------------------------------------------------------
// Lines that do not scan

struct BadLineCase {
    const char *name;
    bool with_time;
    std::string (*line)(); // the bad line, as the second line of the second record
    bool last;             // the bad line ends the file, without a line feed
    // The count of values read before the failure. "1 2 3 4 5 x" fails at 5 and "-" at 0. In
    // old-type lines the count starts at 2, so 50 numbers give 52 and "*" gives 2.
    int value;             // the value reported as failing
};

// Unlike the letters in SKIPPED, a line starting with '#' or with the non-ASCII bytes \xc3\xa9 is
// a data line that fails at value 0. The carriage return case shows that the "\r" stays in the
// quoted line.
const BadLineCase BAD_LINES[] = {
    {"too_few_samples", true, [] { return "1 2 " + numbers(3, 100) + "\n"; }, false, 102},
    {"text_in_place_of_a_sample", true, [] { return "1 2 3 4 5 x " + numbers(7, 130) + "\n"; },
     false, 5},
    {"only_one_time_value", true, [] { return std::string("7\n"); }, false, 1},
    {"sign_alone", true, [] { return std::string("-\n"); }, false, 0},
    {"hash_first", true, [] { return std::string("# 1 2 3\n"); }, false, 0},
    {"non_ascii_letter_first", true, [] { return "\xc3\xa9 " + numbers(1, 130) + "\n"; }, false, 0},
    {"carriage_return_kept", true, [] { return std::string("1 2 3 zz\r\n"); }, false, 3},
    {"last_line_cut", true, [] { return std::string("1 2 3"); }, true, 3},
    {"old_too_few_samples", false, [] { return numbers(1, 50) + "\n"; }, false, 52},
    {"old_mark_first", false, [] { return std::string("*\n"); }, false, 2},
};

// The bool runs each case with m_concat off and on, and on adds "_lookahead" to the test name.
class TextBadLine : public testing::TestWithParam<std::tuple<BadLineCase, bool>> {};

TEST_P(TextBadLine, EndsTheStreamAfterTheRecordsBeforeIt) {
    const BadLineCase &c = std::get<0>(GetParam());
    const bool concat = std::get<1>(GetParam());
    const std::vector<Record> rs = records(128, 3);
    const std::string bad = c.line();
    std::string text = std::string(c.with_time ? H128 : T_HEADER) + "\n" +
                       record_lines(rs[0], 128, c.with_time) +
                       fixture::text_line(rs[1], 0, 128, c.with_time) + bad;
    if (!c.last) // a good record after the bad line must not be delivered
        text +=
            fixture::text_line(rs[1], 2, 128, c.with_time) + record_lines(rs[2], 128, c.with_time);
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, text);

    Opened o = open_text(path, concat);
    const Stream s = drain(*o.reader);
    const std::vector<Record> want(rs.begin(), rs.begin() + 1);
    EXPECT_TRUE(same_records(s.records, c.with_time ? want : without_time(want)));
    // The message quotes the bad line as it stands in the file, its own line feed or "\r\n"
    // included, and then adds one line feed.
    EXPECT_EQ(s.err, "Error: " + path + ": bad data line\nFailed to read value " +
                         std::to_string(c.value) + " of line:\n" + bad + "\n");
    EXPECT_TRUE(o.reader->ended_on_damage());
    EXPECT_TRUE(s.stays_ended);
}

INSTANTIATE_TEST_SUITE_P(Lines, TextBadLine,
                         testing::Combine(testing::ValuesIn(BAD_LINES), testing::Bool()),
                         [](const testing::TestParamInfo<TextBadLine::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_lookahead" : "");
                         });

// ---------------------------------------------------------------------------------------
// Where the data ends

struct CutCase {
    const char *name;
    int whole;         // complete records before the end
    int lines;         // data lines of the next record that are present
    // Comment or empty lines after the last data line. They do not change the count of data lines
    // read.
    const char *tail;  // what follows the last data line
    bool drop_last_lf; // the last data line has no line feed
    bool concat;
};

// "two_lines_left_then_comments" expects "2 of its 3" even with comments after. In
// "last_line_without_line_feed" the missing feed on a complete record's last line is no damage. In
// "two_lines_left_the_second_cut" a cut second line still counts as read.
const CutCase CUTS[] = {
    {"clean_end", 3, 0, "", false, false},
    {"clean_end_lookahead", 3, 0, "", false, true},
    {"clean_end_after_comments", 2, 0, "!end\n\n  \nTrailer\n", false, false},
    {"last_line_without_line_feed", 2, 0, "", true, false},
    {"last_line_without_line_feed_lookahead", 2, 0, "", true, true},
    {"header_only", 0, 0, "", false, false},
    {"one_line_left", 2, 1, "", false, false},
    {"two_lines_left", 2, 2, "", false, false},
    {"two_lines_left_then_comments", 1, 2, "!c\n\n", false, false},
    {"two_lines_left_the_second_cut", 2, 2, "", true, false},
    {"one_line_left_lookahead", 2, 1, "", false, true},
    {"two_lines_left_lookahead", 1, 2, "\n", false, true},
    {"inside_first_record", 0, 1, "", false, false},
    {"inside_first_record_lookahead", 0, 2, "", false, true},
};

class TextCut : public testing::TestWithParam<std::tuple<CutCase, Packing>> {};

TEST_P(TextCut, DeliversCompleteRecordsAndReportsTheRest) {
    const CutCase &c = std::get<0>(GetParam());
    // One more record than whole is made, so rs.back() is the partial record whose first lines are
    // written. With whole 0 that is rs[0].
    const std::vector<Record> rs = records(128, c.whole + 1);
    std::string text = std::string(H128) + "\n";
    for (int i = 0; i < c.whole; ++i)
        text += record_lines(rs[static_cast<std::size_t>(i)], 128, true);
    for (int k = 0; k < c.lines; ++k)
        text += fixture::text_line(rs.back(), static_cast<std::size_t>(k), 128, true);
    if (c.drop_last_lf)
        text.pop_back();
    text += c.tail;
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, packed(text, std::get<1>(GetParam())));

    Opened o = open_text(path, c.concat);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(s.records, std::vector<Record>(rs.begin(), rs.begin() + c.whole)));
    // No lines of a partial record means a clean end with no message. Otherwise the message gives
    // how many of the three lines came before the end.
    EXPECT_EQ(s.err, c.lines == 0 ? std::string()
                                  : "Error: " + path + ": ends inside a record (" +
                                        std::to_string(c.lines) + " of its 3 data lines read)\n");
    EXPECT_EQ(o.reader->ended_on_damage(), c.lines != 0);
    EXPECT_TRUE(s.stays_ended);
}

INSTANTIATE_TEST_SUITE_P(Cuts, TextCut,
                         testing::Combine(testing::ValuesIn(CUTS), testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<TextCut::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

struct TruncationCase {
    const char *name;
    std::size_t cut; // bytes removed from the end of the gzip stream
    bool half;       // keep only the first half of the stream instead
    bool concat;
};

// A gzip stream ends in an 8-byte trailer. Cutting 8 removes it whole, and cutting 3 leaves 5 of
// its bytes.
const TruncationCase TRUNCATIONS[] = {
    // The content is complete and ends after a record's last line feed; the trailer is missing.
    {"trailer_missing", 8, false, false},         {"trailer_missing_lookahead", 8, false, true},
    {"part_of_trailer_missing", 3, false, false}, {"half_the_stream", 0, true, false},
    {"half_the_stream_lookahead", 0, true, true},
};

class TextTruncatedGzip : public testing::TestWithParam<TruncationCase> {};

TEST_P(TextTruncatedGzip, IsDamageAfterTheRecordsItHolds) {
    const TruncationCase &c = GetParam();
    const std::vector<Record> rs = records(128, 20);
    std::string text = std::string(H128) + "\n";
    std::vector<std::size_t> ends; // content offset just past each record
    for (const Record &r : rs) {
        text += record_lines(r, 128, true);
        ends.push_back(text.size());
    }
    std::string gz = fixture::gzip_bytes(text);
    gz.resize(c.half ? gz.size() / 2 : gz.size() - c.cut);
    // recoverable gives how many content bytes the cut stream still yields. Records whose end
    // offset is at or below it are complete: if that count reaches past ends[6] but not ends[7],
    // whole is 7.
    const std::size_t content = recoverable(gz);
    std::size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= content)
        ++whole;
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt.gz");
    fixture::write_file(path, gz);

    Opened o = open_text(path, c.concat);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(
        s.records, std::vector<Record>(rs.begin(), rs.begin() + static_cast<long>(whole))));
    // The same message is expected even when all 20 records are recoverable and only trailer bytes
    // are gone.
    EXPECT_EQ(s.err, "Error: " + path + ": unexpected end of file\n");
    EXPECT_TRUE(o.reader->ended_on_damage());
    EXPECT_TRUE(s.stays_ended);
}

INSTANTIATE_TEST_SUITE_P(Truncations, TextTruncatedGzip, testing::ValuesIn(TRUNCATIONS),
                         [](const testing::TestParamInfo<TruncationCase> &p) {
                             return std::string(p.param.name);
                         });

TEST(TextReader, MultiMemberGzipReadsAsTheConcatenation) {
    const std::vector<Record> rs = records(128, 3);
    std::string text = std::string(H128) + "\n";
    for (const Record &r : rs)
        text += record_lines(r, 128, true);
    const std::size_t split = text.size() / 2; // inside a line of the second record
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt.gz");
    // Each half is compressed on its own and the two members are joined byte after byte. The split
    // line must still read as one line.
    fixture::write_file(path, fixture::gzip_bytes(text.substr(0, split)) +
                                  fixture::gzip_bytes(text.substr(split)));

    Opened o = open_text(path);
    const Stream s = drain(*o.reader);
    EXPECT_TRUE(same_records(s.records, rs));
    EXPECT_EQ(s.err, "");
    EXPECT_FALSE(o.reader->ended_on_damage());
}

// ---------------------------------------------------------------------------------------
// Line length and the header line

constexpr std::size_t LONGEST_LINE = 51198; // characters before the line feed

// The long line is either the second record's third data line, padded with blanks, or a comment
// line just before it.
struct LongLineCase {
    const char *name;
    std::size_t chars;  // characters of the long line, line feed not counted
    bool comment;       // the long line is a comment line rather than a data line
    bool line_feed;     // the long line ends with a line feed (otherwise it ends the file)
    std::size_t before; // bytes of short comment lines before the first data line
    bool damage;        // the line is over the limit: the record holding it is lost
};

// LONGEST_LINE characters are read in every position and form. One more is damage, as a data line,
// a comment line, a last line without feed, or past 300000 bytes of comments that place it deep in
// the stream.
const LongLineCase LONG_LINES[] = {
    {"longest_data_line", LONGEST_LINE, false, true, 0, false},
    {"longest_comment_line", LONGEST_LINE, true, true, 0, false},
    {"longest_last_line_without_line_feed", LONGEST_LINE, false, false, 0, false},
    {"longest_data_line_far_into_the_file", LONGEST_LINE, false, true, 300000, false},
    {"data_line_one_too_long", LONGEST_LINE + 1, false, true, 0, true},
    {"comment_line_one_too_long", LONGEST_LINE + 1, true, true, 0, true},
    {"last_line_one_too_long_without_line_feed", LONGEST_LINE + 1, false, false, 0, true},
    {"data_line_one_too_long_far_into_the_file", LONGEST_LINE + 1, false, true, 300000, true},
    {"much_too_long", 4 * LONGEST_LINE, false, true, 0, true},
};

class TextLongLine : public testing::TestWithParam<std::tuple<LongLineCase, Packing>> {};

// The long line is the third data line of the second record (padded with blanks), or a
// comment line right before it. Over the limit it is damage: the first record is kept.
TEST_P(TextLongLine, IsReadUpToTheLimit) {
    const LongLineCase &c = std::get<0>(GetParam());
    const std::vector<Record> rs = records(128, 2);
    std::string text = std::string(H128) + "\n";
    // Each comment line is 100 bytes: '!', 98 'c' and a line feed. They are added until the text
    // reaches before, so the first data line starts at or just past that offset.
    while (text.size() < c.before)
        text += "!" + std::string(98, 'c') + "\n";
    text += record_lines(rs[0], 128, true);
    text += fixture::text_line(rs[1], 0, 128, true) + fixture::text_line(rs[1], 1, 128, true);
    std::string third = fixture::text_line(rs[1], 2, 128, true);
    // The line feed is removed so the line can be padded to exactly c.chars characters. The feed
    // is added back only when line_feed is set.
    third.pop_back();
    if (c.comment) {
        // The comment line is c.chars characters plus its line feed: '!' and c.chars - 1 'c'. It
        // comes before the third line, which keeps its normal length.
        text += "!" + std::string(c.chars - 1, 'c') + "\n";
    } else {
        third.resize(c.chars, ' ');
    }
    text += third;
    if (c.line_feed)
        text += "\n";
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    fixture::write_file(path, packed(text, std::get<1>(GetParam())));

    Opened o = open_text(path);
    const Stream s = drain(*o.reader);
    // Over the limit, the record holding the line is lost. Only the first record comes out, with
    // one message, and the stream stays ended.
    if (c.damage) {
        EXPECT_TRUE(same_records(s.records, {rs[0]}));
        EXPECT_EQ(s.err, "Error: " + path + ": Line to long\n");
        EXPECT_TRUE(o.reader->ended_on_damage());
        EXPECT_TRUE(s.stays_ended);
        return;
    }
    EXPECT_TRUE(same_records(s.records, rs));
    EXPECT_EQ(s.err, "");
    EXPECT_FALSE(o.reader->ended_on_damage());
}

INSTANTIATE_TEST_SUITE_P(Lines, TextLongLine,
                         testing::Combine(testing::ValuesIn(LONG_LINES),
                                          testing::ValuesIn(PACKINGS)),
                         [](const testing::TestParamInfo<TextLongLine::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    packing_name(std::get<1>(p.param));
                         });

class TextHeaderLine : public testing::TestWithParam<Packing> {};

TEST_P(TextHeaderLine, WithoutLineFeedEndsTheProcess) {
    fixture::TempDir dir;
    const std::string path = dir.path("data.txt");
    // The content holds carriage returns but no line feed, so the header line never ends.
    fixture::write_file(path,
                        packed(std::string(H128) + "\r" + numbers(1, 130) + "\r", GetParam()));
    // Construction exits the process with code 1, so it runs as a death test. The child's stderr
    // must be this message and nothing else.
    EXPECT_EXIT(make_text(path), testing::ExitedWithCode(1),
                fixture::exact("Error: " + path + ": ends inside the header line\n"));
}

INSTANTIATE_TEST_SUITE_P(Packings, TextHeaderLine, testing::ValuesIn(PACKINGS),
                         [](const testing::TestParamInfo<Packing> &p) {
                             return std::string(packing_name(p.param));
                         });

} // namespace
