// Unit tests of trelvo_mseed's core: codes and their defaults, encodings, sample conversion,
// day splits and SDS paths, and channel streams packed in memory and parsed back by libmseed.
#include <gtest/gtest.h>

#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "mseed_engine.h"
#include "mseed_packer.h"
#include "mseed_readback.h"
#include "trelvo.h"

namespace {

// Gives googletest each row's own name as the test suffix, so every row's name must be unique and
// made only of letters, digits and underscores, which is why rates are spelled like "hz_79_9".
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// The value divides by 86400 exactly, so it is a midnight: AUG20_00H / 86400 is day number 16302,
// and the day that ends there is 16301.
constexpr long long AUG20_00H = 1408492800; // 2014-08-20T00:00:00Z
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------
// Codes

struct BandCase {
    const char *name;
    double frequency;
    char band;
};

// Lets googletest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const BandCase &c, std::ostream *os) { *os << c.name; }

// The rows sit on or just beside the rates where the expected letter changes. For example, 1000 Hz
// is still F while 999 Hz is C, 80 Hz is H while 79.9 Hz is B, and 10 Hz is B while 9.99 Hz is M.
const BandCase band_cases[] = {
    {"hz_5000", 5000, 'F'},     {"hz_1000", 1000, 'F'},      {"hz_999", 999, 'C'},
    {"hz_250", 250, 'C'},       {"hz_100", 100, 'H'},        {"hz_80", 80, 'H'},
    {"hz_79_9", 79.9, 'B'},     {"hz_20", 20, 'B'},          {"hz_10", 10, 'B'},
    {"hz_9_99", 9.99, 'M'},     {"hz_1_5", 1.5, 'M'},        {"hz_1", 1, 'L'},
    {"hz_0_5", 0.5, 'L'},       {"hz_0_1", 0.1, 'V'},        {"hz_0_01", 0.01, 'U'},
    {"hz_0_001", 0.001, 'U'},   {"hz_0_0005", 0.0005, 'R'},  {"hz_0_00005", 0.00005, 'P'},
    {"hz_5e_6", 0.000005, 'T'}, {"hz_1e_7", 0.0000001, 'Q'},
};

// The fixture is empty: each row carries both the rate and the letter it must give.
class BandCode : public testing::TestWithParam<BandCase> {};

TEST_P(BandCode, FollowsTheSamplingRate) {
    // The same letter must lead all three default channel codes, followed by H and then Z, N and E
    // in that order.
    EXPECT_EQ(mseed::band_code(GetParam().frequency), GetParam().band);
    const std::string b(1, GetParam().band);
    EXPECT_EQ(mseed::default_channels(GetParam().frequency),
              (std::array<std::string, 3>{b + "HZ", b + "HN", b + "HE"}));
}

INSTANTIATE_TEST_SUITE_P(Rates, BandCode, testing::ValuesIn(band_cases), case_name<BandCase>);

struct ChannelsCase {
    const char *name;
    const char *text;
    bool ok;
};

void PrintTo(const ChannelsCase &c, std::ostream *os) { *os << c.name; }

// Only two rows are expected to pass, each holding three distinct upper-case three-character codes
// with single commas and no spaces; every other row breaks exactly one of those rules.
const ChannelsCase channels_cases[] = {
    {"broadband", "BHZ,BHN,BHE", true},
    {"numbered", "HHZ,HH1,HH2", true},
    {"two", "BHZ,BHN", false},
    {"four", "BHZ,BHN,BHE,BHX", false},
    {"lower_case", "bhz,bhn,bhe", false},
    {"short_code", "BH,BHN,BHE", false},
    {"repeated", "BHZ,BHN,BHZ", false},
    {"empty_code", "BHZ,,BHE", false},
    {"blank", "BHZ, BHN,BHE", false},
};

class Channels : public testing::TestWithParam<ChannelsCase> {};

TEST_P(Channels, AreThreeDifferentCodes) {
    // These are sentinels. A rejected text must leave them as they are (see the "abc" check
    // below), so a failed parse writes nothing.
    std::array<std::string, 3> got{"a", "b", "c"};
    EXPECT_EQ(mseed::parse_channels(GetParam().text, got), GetParam().ok);
    // On success, joining the three parsed codes back with commas must give the input text
    // unchanged, so order and spelling are kept.
    if (GetParam().ok)
        EXPECT_EQ(got[0] + "," + got[1] + "," + got[2], GetParam().text);
    else
        EXPECT_EQ(got[0] + got[1] + got[2], "abc");
}

INSTANTIATE_TEST_SUITE_P(Cases, Channels, testing::ValuesIn(channels_cases),
                         case_name<ChannelsCase>);

TEST(Codes, AreUpperCaseLettersAndDigitsOfTheirSize) {
    // The middle argument acts as a least length: an empty location passes with 0, but an empty
    // network fails with 1. The last argument caps the length, and lower case or a hyphen fails.
    EXPECT_TRUE(mseed::is_code("XX", 1, mseed::NETWORK_MAX));
    EXPECT_TRUE(mseed::is_code("", 0, mseed::LOCATION_MAX));
    EXPECT_TRUE(mseed::is_code("00", 0, mseed::LOCATION_MAX));
    EXPECT_FALSE(mseed::is_code("", 1, mseed::NETWORK_MAX));
    EXPECT_FALSE(mseed::is_code("XXX", 1, mseed::NETWORK_MAX));
    EXPECT_FALSE(mseed::is_code("Xx", 1, mseed::NETWORK_MAX));
    EXPECT_FALSE(mseed::is_code("A-1", 1, mseed::STATION_MAX));
    // station_from_letter upper-cases a letter, keeps a digit as it is, and gives an empty string
    // for anything else, including the NUL character.
    EXPECT_EQ(mseed::station_from_letter('Q'), "Q");
    EXPECT_EQ(mseed::station_from_letter('q'), "Q");
    EXPECT_EQ(mseed::station_from_letter('7'), "7");
    EXPECT_EQ(mseed::station_from_letter('-'), "");
    EXPECT_EQ(mseed::station_from_letter('\0'), "");
}

TEST(Encodings, ByNameAndNumber) {
    // Each row ties a lower-case name, its enum value and the SEED data format number; the loop
    // checks all four mappings in both directions.
    const std::tuple<const char *, mseed::sample_encoding, int> known[] = {
        {"steim2", mseed::sample_encoding::STEIM2, 11},
        {"steim1", mseed::sample_encoding::STEIM1, 10},
        {"int32", mseed::sample_encoding::INT32, 3},
        {"int16", mseed::sample_encoding::INT16, 1}};
    for (const auto &[name, encoding, format] : known) {
        mseed::sample_encoding got = mseed::sample_encoding::INT16;
        EXPECT_TRUE(mseed::parse_encoding(name, got)) << name;
        EXPECT_EQ(got, encoding) << name;
        EXPECT_STREQ(mseed::encoding_name(encoding), name);
        EXPECT_EQ(mseed::seed_format(encoding), format) << name;
    }
    // Parsing is case sensitive ("STEIM2" fails), and a failed parse must leave the output at the
    // INT32 it held before.
    mseed::sample_encoding unchanged = mseed::sample_encoding::INT32;
    EXPECT_FALSE(mseed::parse_encoding("STEIM2", unchanged));
    EXPECT_FALSE(mseed::parse_encoding("float32", unchanged));
    EXPECT_EQ(unchanged, mseed::sample_encoding::INT32);
    int bytes = 0;
    // Of the lengths tried, only 512 and 4096 are accepted. A trailing space is rejected rather
    // than trimmed, and after both failures bytes still holds the last good value, 4096.
    EXPECT_TRUE(mseed::parse_record_length("512", bytes));
    EXPECT_EQ(bytes, 512);
    EXPECT_TRUE(mseed::parse_record_length("4096", bytes));
    EXPECT_EQ(bytes, 4096);
    EXPECT_FALSE(mseed::parse_record_length("1024", bytes));
    EXPECT_FALSE(mseed::parse_record_length("4096 ", bytes));
    EXPECT_EQ(bytes, 4096);
}

// ---------------------------------------------------------------------------------------
// Samples

struct ConvertCase {
    const char *name;
    mseed::sample_encoding encoding;
    double value;
    // want is the int32 the middle sample must become; rounded and replaced are how many times
    // that single value is counted as rounded or as replaced.
    std::int32_t want;
    std::uint64_t rounded;
    std::uint64_t replaced;
};

void PrintTo(const ConvertCase &c, std::ostream *os) { *os << c.name; }

// Every replaced row expects -32768, the same value "missing_marker_kept" shows passing through
// unchanged. 32767.5 rounds half away to 32768, which lies outside INT16, so it counts only as
// replaced, not as rounded. 268435455 is 2^28−1 and 2147483647 is 2^31−1, the top values kept for
// STEIM2 and INT32.
const ConvertCase convert_cases[] = {
    {"whole", mseed::sample_encoding::STEIM2, -1234, -1234, 0, 0},
    {"missing_marker_kept", mseed::sample_encoding::INT16, -32768, -32768, 0, 0},
    {"int16_top", mseed::sample_encoding::INT16, 32767, 32767, 0, 0},
    {"int16_beyond", mseed::sample_encoding::INT16, 32768, -32768, 0, 1},
    {"int16_rounds_into_range", mseed::sample_encoding::INT16, -32768.4, -32768, 1, 0},
    {"int16_rounds_out_of_range", mseed::sample_encoding::INT16, 32767.5, -32768, 0, 1},
    {"half_away_from_zero", mseed::sample_encoding::STEIM1, 2.5, 3, 1, 0},
    {"negative_half_away_from_zero", mseed::sample_encoding::STEIM1, -2.5, -3, 1, 0},
    {"below_half", mseed::sample_encoding::STEIM2, 0.49999999999999994, 0, 1, 0},
    {"not_a_number", mseed::sample_encoding::INT32, NaN, -32768, 0, 1},
    {"infinite", mseed::sample_encoding::INT32, std::numeric_limits<double>::infinity(), -32768, 0,
     1},
    {"int32_top", mseed::sample_encoding::INT32, 2147483647.0, 2147483647, 0, 0},
    {"int32_beyond", mseed::sample_encoding::INT32, 2147483648.0, -32768, 0, 1},
    {"steim2_top", mseed::sample_encoding::STEIM2, 268435455.0, 268435455, 0, 0},
    {"steim2_beyond", mseed::sample_encoding::STEIM2, -268435457.0, -32768, 0, 1},
    {"steim1_beyond", mseed::sample_encoding::STEIM1, 1073741824.0, -32768, 0, 1},
};

class ConvertSamples : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertSamples, RoundsAndReplacesWhatTheEncodingCannotCarry) {
    const ConvertCase &c = GetParam();
    // The value between whole numbers, so that the loop's fast and slow paths meet.
    const double in[] = {7.0, c.value, -7.0};
    std::int32_t out[3] = {};
    mseed::conversion_counts counts;
    // carried_range turns the encoding into the span of values it can hold; convert_samples rounds
    // each input into out and adds to counts.
    mseed::convert_samples(in, 3, mseed::carried_range(c.encoding), out, counts);
    // The whole neighbours must come through unchanged and uncounted whatever happens to the
    // middle value.
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], c.want);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(counts.rounded, c.rounded);
    EXPECT_EQ(counts.replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertSamples, testing::ValuesIn(convert_cases),
                         case_name<ConvertCase>);

// ---------------------------------------------------------------------------------------
// Days

// Every 16-bit word as a binary file stores it, widened straight to a sample, is the sample the
// converter makes of the value the reader gives for it, under every encoding's range.
TEST(WidenWords, GiveWhatConvertingTheReadValuesGives) {
    std::vector<char> words;
    std::vector<double> values;
    // All 65536 words are stored low byte first, as the byte pairs widen_words reads. Next to each
    // word is its two's-complement value as a double, so word 0xFFFF pairs with -1.0.
    for (std::uint32_t w = 0; w < 65536; ++w) {
        words.push_back(static_cast<char>(w & 0xFF));
        words.push_back(static_cast<char>(w >> 8));
        values.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(w)));
    }
    std::vector<std::int32_t> widened(values.size());
    // Widening reads the byte pairs directly, with no rounding or range check; the loop below
    // shows the converter reaches the same int32 values from the doubles.
    mseed::widen_words(words.data(), values.size(), widened.data());
    // INT16 is among the ranges, so its range must hold every value from -32768 to 32767; that is
    // why the total of rounded and replaced has to stay zero.
    for (mseed::sample_encoding e :
         {mseed::sample_encoding::STEIM2, mseed::sample_encoding::STEIM1,
          mseed::sample_encoding::INT32, mseed::sample_encoding::INT16}) {
        std::vector<std::int32_t> converted(values.size());
        mseed::conversion_counts counts;
        mseed::convert_samples(values.data(), values.size(), mseed::carried_range(e),
                               converted.data(), counts);
        EXPECT_EQ(widened, converted) << mseed::encoding_name(e);
        EXPECT_EQ(counts.rounded + counts.replaced, 0u);
    }
}

struct WithinDayCase {
    const char *name;
    // start is the run's first time word in seconds, offset is the index within the run of the
    // first sample counted, and want is how many of the count samples fall before midnight.
    long long start;
    std::uint64_t offset;
    double frequency;
    std::size_t count;
    std::size_t want;
};

void PrintTo(const WithinDayCase &c, std::ostream *os) { *os << c.name; }

// Offset 1800 at 20 Hz is 90 s into a run starting 100 s before midnight, so the first sample
// again lies 10 s before midnight and 200 are counted. Offset 200 puts the first sample on
// midnight itself, so none are counted. 512 samples at 20 Hz span 25.6 s, so a run starting 100 s
// early stays wholly before midnight.
const WithinDayCase within_day_cases[] = {
    // 10 s before midnight at 20 Hz: 200 samples.
    {"crosses", AUG20_00H - 10, 0, 20.0, 512, 200},
    {"crosses_later_in_segment", AUG20_00H - 100, 1800, 20.0, 512, 200},
    {"all_before", AUG20_00H - 100, 0, 20.0, 512, 512},
    {"ends_on_last_sample_before", AUG20_00H - 10, 0, 20.0, 200, 200},
    // Sample 200, the last, lies on midnight exactly: the next day's.
    {"last_sample_on_midnight", AUG20_00H - 10, 0, 20.0, 201, 200},
    {"first_already_after", AUG20_00H - 10, 200, 20.0, 128, 0},
    // 18 Hz: sample 179 at 9.944 s, sample 180 at 10 s exactly.
    {"uneven_rate", AUG20_00H - 10, 0, 18.0, 512, 180},
    {"one_sample", AUG20_00H - 1, 0, 1.0, 1, 1},
};

class WithinDay : public testing::TestWithParam<WithinDayCase> {};

TEST_P(WithinDay, CountsTheSamplesBeforeMidnight) {
    const WithinDayCase &c = GetParam();
    // floor_div of the last second before midnight by 86400 gives day 16301, the day whose end the
    // counts are measured against.
    const long long day = Trelvo::floor_div(AUG20_00H - 1, 86400);
    EXPECT_EQ(mseed::samples_within_day(c.start, c.offset, c.frequency, c.count, day), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, WithinDay, testing::ValuesIn(within_day_cases),
                         case_name<WithinDayCase>);

struct WindowCase {
    const char *name;
    long long start;
    std::uint64_t offset;
    double frequency;
    std::size_t count;
    // The window is half-open in microseconds, from ≤ t < to, as the loop in the test checks. A
    // default-built window keeps every sample, as the "whole_window" row expects.
    mseed::time_window window;
    // first and end mark a half-open span of sample indices into the count samples.
    std::size_t first;
    std::size_t end;
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

constexpr long long MIDNIGHT_MICROS = AUG20_00H * 1000000;
// The two extremes of long long stand for a window with no lower or no upper bound.
constexpr long long NO_BOUND_BELOW = std::numeric_limits<long long>::min();
constexpr long long NO_BOUND_ABOVE = std::numeric_limits<long long>::max();

// In "both_bounds_inside", sample 20 lies at exactly 1 s and is kept by the inclusive lower bound;
// sample 40 at 2 s is below 2.000001 s, while sample 41 at 2.05 s is not, so the span ends at 41.
// In "wholly_inside", offset 100 puts the first sample 5 s after midnight, and the 25.6 s run fits
// inside the day.
const WindowCase window_cases[] = {
    {"whole_window", AUG20_00H - 10, 0, 20.0, 512, {}, 0, 512},
    // 10 s before midnight at 20 Hz: 200 samples before it.
    {"from_midnight", AUG20_00H - 10, 0, 20.0, 512, {MIDNIGHT_MICROS, NO_BOUND_ABOVE}, 200, 512},
    {"until_midnight", AUG20_00H - 10, 0, 20.0, 512, {NO_BOUND_BELOW, MIDNIGHT_MICROS}, 0, 200},
    {"both_bounds_inside",
     AUG20_00H,
     0,
     20.0,
     512,
     {MIDNIGHT_MICROS + 1000000, MIDNIGHT_MICROS + 2000001},
     20,
     41},
    {"wholly_inside",
     AUG20_00H,
     100,
     20.0,
     512,
     {MIDNIGHT_MICROS, MIDNIGHT_MICROS + 86400000000LL},
     0,
     512},
    {"later_in_segment",
     AUG20_00H - 100,
     1800,
     20.0,
     512,
     {MIDNIGHT_MICROS, NO_BOUND_ABOVE},
     200,
     512},
    {"all_before", AUG20_00H - 100, 0, 20.0, 512, {MIDNIGHT_MICROS, NO_BOUND_ABOVE}, 512, 512},
    {"all_after", AUG20_00H, 0, 20.0, 512, {NO_BOUND_BELOW, MIDNIGHT_MICROS}, 0, 0},
    // The run's last sample lies on the end exactly: left out, the run cut before it.
    {"last_sample_on_the_end",
     AUG20_00H - 10,
     0,
     20.0,
     201,
     {NO_BOUND_BELOW, MIDNIGHT_MICROS},
     0,
     200},
    // 18 Hz: sample 180 lies at 10 s exactly, the end bound leaves it out.
    {"uneven_rate", AUG20_00H - 10, 0, 18.0, 512, {NO_BOUND_BELOW, MIDNIGHT_MICROS}, 0, 180},
    {"nothing_to_keep", AUG20_00H, 0, 20.0, 0, {MIDNIGHT_MICROS, NO_BOUND_ABOVE}, 0, 0},
};

class Window : public testing::TestWithParam<WindowCase> {};

TEST_P(Window, KeepsTheSamplesWhoseInstantsLieInIt) {
    const WindowCase &c = GetParam();
    const mseed::sample_span span =
        mseed::samples_in_window(c.start, c.offset, c.frequency, c.count, c.window);
    EXPECT_EQ(span.first, c.first);
    EXPECT_EQ(span.end, c.end);
    // Every sample kept lies in the window, and its neighbours outside the span do not.
    for (std::size_t i = span.first; i < span.end; ++i) {
        const mseed::micro_instant at = mseed::sample_micros(c.start, c.offset + i, c.frequency);
        EXPECT_TRUE(at >= c.window.from && at < c.window.to) << i;
    }
    // The sample just before the span must fall below the window; this is checked only when the
    // span starts inside the run.
    if (span.first > 0 && span.first < c.count) {
        EXPECT_LT(mseed::sample_micros(c.start, c.offset + span.first - 1, c.frequency),
                  c.window.from);
    }
    // The sample just after the span must reach the upper bound; this is checked only when the
    // span is non-empty and stops short of the run's end.
    if (span.end < c.count && span.end > span.first) {
        EXPECT_GE(mseed::sample_micros(c.start, c.offset + span.end, c.frequency), c.window.to);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Window, testing::ValuesIn(window_cases), case_name<WindowCase>);

TEST(SampleMicros, IsTheLibrarysSampleInstant) {
    // Sample 3 at 20 Hz lies 150000 µs in. Sample 1 at 3 Hz lies at a third of a second, which is
    // 333333 µs on the microsecond grid.
    EXPECT_EQ(mseed::sample_micros(AUG20_00H, 3, 20.0), AUG20_00H * 1000000 + 150000);
    EXPECT_EQ(mseed::sample_micros(AUG20_00H, 1, 3.0), AUG20_00H * 1000000 + 333333);
    // day_of floors rather than truncating, so one microsecond before midnight still belongs to
    // the earlier day, and -1 µs gives day -1 rather than day 0.
    EXPECT_EQ(mseed::day_of(AUG20_00H * 1000000 - 1), AUG20_00H / 86400 - 1);
    EXPECT_EQ(mseed::day_of(AUG20_00H * 1000000), AUG20_00H / 86400);
    EXPECT_EQ(mseed::day_of(-1), -1);
}

// ---------------------------------------------------------------------------------------
// SDS paths

TEST(SdsDayPath, NamesYearCodesAndDayOfYear) {
    // The path is year / network / station / channel.D / a file name built from the dotted codes,
    // D, the year and the three-digit day of year. The empty location leaves two dots together in
    // the file name.
    const mseed::stream_codes q{"XX", "Q", "", "BHZ"};
    EXPECT_EQ(mseed::sds_day_path(q, AUG20_00H / 86400 - 1),
              "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231");
    const mseed::stream_codes k{"NO", "KEV01", "10", "HH1"};
    // The first day of a year is padded to 001, the last day of a leap year gives 366, and a
    // negative day number before the epoch still yields its own year and 365.
    EXPECT_EQ(mseed::sds_day_path(k, Trelvo::days_from_civil(2016, 1, 1)),
              "2016/NO/KEV01/HH1.D/NO.KEV01.10.HH1.D.2016.001");
    EXPECT_EQ(mseed::sds_day_path(k, Trelvo::days_from_civil(2016, 12, 31)),
              "2016/NO/KEV01/HH1.D/NO.KEV01.10.HH1.D.2016.366");
    EXPECT_EQ(mseed::sds_day_path(k, Trelvo::days_from_civil(1969, 12, 31)),
              "1969/NO/KEV01/HH1.D/NO.KEV01.10.HH1.D.1969.365");
}

struct ArchivePathCase {
    const char *name;
    const char *path;
    bool day_file;
};

void PrintTo(const ArchivePathCase &c, std::ostream *os) { *os << c.name; }

// A path counts as a day file only if it has exactly five components and the file name repeats the
// directory's year and codes. The day must have three digits, and the writer's temporary names
// must not pass.
const ArchivePathCase archive_path_cases[] = {
    {"day_file", "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", true},
    {"with_location", "2016/NO/KEV01/HH1.D/NO.KEV01.10.HH1.D.2016.001", true},
    {"year_differs", "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2015.231", false},
    {"station_differs", "2014/XX/Q/BHZ.D/XX.R..BHZ.D.2014.231", false},
    {"channel_differs", "2014/XX/Q/BHZ.D/XX.Q..BHN.D.2014.231", false},
    {"two_digit_day", "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.31", false},
    {"not_deep_enough", "XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", false},
    {"too_deep", "a/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", false},
    {"temporary_name", "2014/XX/Q/BHZ.D/.XX.Q..BHZ.D.2014.231.tmp1-1", false},
    {"input_file", "2014/08/20140819/Q4081920.dat", false},
};

class ArchivePath : public testing::TestWithParam<ArchivePathCase> {};

TEST_P(ArchivePath, TellsDayFiles) {
    EXPECT_EQ(mseed::is_sds_day_path(GetParam().path), GetParam().day_file);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchivePath, testing::ValuesIn(archive_path_cases),
                         case_name<ArchivePathCase>);

// ---------------------------------------------------------------------------------------
// Carries between conversions

mseed::segment_carry carry_at(long long instant, long long start, std::uint64_t offset) {
    mseed::segment_carry c;
    c.has_record = true;
    c.instant = instant;
    c.duration = 25.6;
    c.frequency = 20.0;
    c.start = start;
    c.offset = offset;
    return c;
}

TEST(CarryText, ReadsBackToTheLastBit) {
    // 18.7 Hz makes a duration of 512 / 18.7 that has no short decimal form, so the text must keep
    // every bit of both doubles for the equality check to hold.
    mseed::segment_carry odd = carry_at(1408492799, 1408406400, 1728000);
    odd.duration = 512.0 / 18.7;
    odd.frequency = 18.7;
    for (const mseed::segment_carry &c : {mseed::segment_carry(), odd}) {
        // back is seeded with other values, so that equality afterwards shows the parse set every
        // field.
        mseed::segment_carry back = carry_at(1, 1, 1);
        ASSERT_TRUE(mseed::parse_carry(mseed::carry_text(c), back)) << mseed::carry_text(c);
        EXPECT_EQ(back, c) << mseed::carry_text(c);
    }
    EXPECT_EQ(mseed::carry_text(mseed::segment_carry()), "-");
    const mseed::segment_carry before = carry_at(5, 6, 7);
    // The rejects show the text has five slash-separated fields. Too few or too many fields fail,
    // as do trailing junk, a leading space, and a zero or negative value in the second or third
    // field; each failure must leave the carry unchanged.
    for (const char *bad : {"", "--", "1/2/3/4", "1/0x1p+0/0x1p+0/4/5x", " 1/0x1p+0/0x1p+0/4/5",
                            "1/0/0x1p+0/4/5", "1/0x1p+0/-0x1p+0/4/5", "1/0x1p+0/0x1p+0/4/5/6"}) {
        mseed::segment_carry c = before;
        EXPECT_FALSE(mseed::parse_carry(bad, c)) << bad;
        EXPECT_EQ(c, before) << bad;
    }
}

struct TakenCase {
    const char *name;
    // The time word is whole seconds, so a record that is due 0.4 s before midnight may bear
    // AUG20_00H - 1 or AUG20_00H. The rows expect both to be taken, while 30 s late, 20 s early or
    // a different rate are not.
    long long first_instant; // the first record's time word; 0: no first record
    double first_frequency;
    bool taken;
};

void PrintTo(const TakenCase &c, std::ostream *os) { *os << c.name; }

// The carried record: time word AUG20_00H - 26, 25.6 s long, so the next one is due at - 0.4 s.
const TakenCase taken_cases[] = {
    {"next_record_on_time", AUG20_00H - 1, 20.0, true},
    {"next_record_a_second_late", AUG20_00H, 20.0, true},
    {"gap", AUG20_00H + 30, 20.0, false},
    {"overlap", AUG20_00H - 20, 20.0, false},
    {"other_rate", AUG20_00H - 1, 40.0, false},
    {"no_first_record", 0, 20.0, true},
};

class CarryTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(CarryTaken, OnlyByARecordThatContinuesIt) {
    // start and offset are arbitrary; the test only checks whether the carry comes back whole or
    // empty.
    const mseed::segment_carry carry = carry_at(AUG20_00H - 26, AUG20_00H - 3600, 1234);
    mseed::segment_carry first;
    if (GetParam().first_instant != 0) {
        first.has_record = true;
        first.instant = GetParam().first_instant;
        first.frequency = GetParam().first_frequency;
        // The duration is set to what 512 samples at the row's rate last, matching the carried
        // record's own 25.6 s at 20 Hz.
        first.duration = 512.0 / first.frequency;
    }
    const mseed::segment_carry taken = mseed::carry_taken(carry, first);
    // carry_taken either returns the carry unchanged or returns an empty one; it never returns a
    // blend of the two.
    EXPECT_EQ(taken, GetParam().taken ? carry : mseed::segment_carry());
    // Nothing to take, nothing taken.
    EXPECT_EQ(mseed::carry_taken(mseed::segment_carry(), first), mseed::segment_carry());
}

INSTANTIATE_TEST_SUITE_P(Cases, CarryTaken, ::testing::ValuesIn(taken_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// Three files of one continuous run whose records begin 0.8 s after their whole-second time
// words (a 25.6 s grid): a conversion of the first two up to a cut inside the second, and one
// of the last two from the cut on that takes the first's carry, give together what one
// conversion of all three gives, sample for sample and instant for instant.
TEST(CarryAcrossConversions, TwoConversionsJoinedGiveOneConversion) {
    fixture::TempDir dir;
    std::vector<std::string> files;
    for (int f = 0; f < 3; ++f) {
        fixture::FileLayout layout;
        layout.header = fixture::header_line('U', 512, "20.0", 'Q');
        // 11, 10 and 9 records: the second file's first record is no whole 25.6 s step on.
        for (int k = f == 0 ? 0 : 10 * f + 1; k < 10 * f + 11 && k < 30; ++k) {
            // Record k begins 0.8 + 25.6·k s after the run's time word, and the integer division
            // truncates that to its whole second. For k = 11, (8 + 2816) / 10 = 282, although the
            // record begins at 282.4 s.
            const long long t = AUG20_00H - 400 + (8 + 256LL * k) / 10;
            // The time word is passed as its low and high 16-bit halves.
            layout.records.push_back(fixture::make_record(512, k, static_cast<int>(t & 0xFFFF),
                                                          static_cast<int>(t >> 16)));
        }
        files.push_back(fixture::write_data_file(dir, "f" + std::to_string(f) + ".dat", layout));
    }
    // libmseed is set up once before any conversion in this test.
    mseed::prepare_libmseed();
    mseed::convert_options options;
    options.pack.record_length = 512;
    const auto convert = [&](const std::vector<std::string> &inputs, const std::string &name,
                             const mseed::convert_options &o) {
        const mseed::convert_report r = mseed::convert_files(inputs, dir.path(name), false, o);
        EXPECT_EQ(r.outcome, mseed::convert_outcome::OK) << name;
        return r;
    };
    convert(files, "one.mseed", options);
    // The single conversion of all three files is the reference: three segments, the first holding
    // 30 × 512 = 15360 samples.
    const std::vector<msfix::Segment> want =
        msfix::join_records(msfix::read_records(dir.path("one.mseed")));
    ASSERT_EQ(want.size(), 3U);
    ASSERT_EQ(want[0].samples.size(), 30U * 512U);

    // The cut lies between two samples of the second file, by their instants in the run.
    const mseed::micro_instant cut = want[0].start + (15 * 512 + 7) * 50000 + 20000;
    mseed::convert_options first = options;
    first.window.to = cut;
    first.carry_before = 1;
    const mseed::convert_report r1 = convert({files[0], files[1]}, "first.mseed", first);
    ASSERT_TRUE(r1.carry.has_record);
    EXPECT_EQ(r1.carry.start, AUG20_00H - 400);
    // The carry counts from the run's first time word, and its offset of 5632 is the first file's
    // 11 records of 512 samples each, so the second file's first sample keeps its index in the
    // whole run.
    EXPECT_EQ(r1.carry.offset, 11U * 512U);
    // follow_carry must reach the same carry from the same inputs and options as the first
    // conversion reported.
    EXPECT_EQ(mseed::follow_carry({files[0], files[1]}, first).carry, r1.carry);
    EXPECT_EQ(r1.first_record.instant, AUG20_00H - 400);

    mseed::convert_options second = options;
    second.window.from = cut;
    second.carry_in = r1.carry;
    // The second conversion starts at the cut and takes the first one's carry, so the second
    // file's samples are placed on the run's 25.6 s grid.
    const mseed::convert_report r2 = convert({files[1], files[2]}, "second.mseed", second);
    // The two sample counts must add up to the reference, so no sample is lost or repeated at the
    // cut.
    EXPECT_EQ(r1.samples + r2.samples, 30U * 512U);
    std::vector<msfix::MsRecord> both = msfix::read_records(dir.path("first.mseed"));
    for (const msfix::MsRecord &r : msfix::read_records(dir.path("second.mseed")))
        both.push_back(r);
    EXPECT_TRUE(
        msfix::same_segments(msfix::sorted(msfix::join_records(both)), msfix::sorted(want)));

    // Without the carry, the second file's run counts from its own first time word.
    second.carry_in = mseed::segment_carry();
    convert({files[1], files[2]}, "alone.mseed", second);
    std::vector<msfix::MsRecord> apart = msfix::read_records(dir.path("first.mseed"));
    for (const msfix::MsRecord &r : msfix::read_records(dir.path("alone.mseed")))
        apart.push_back(r);
    EXPECT_FALSE(
        msfix::same_segments(msfix::sorted(msfix::join_records(apart)), msfix::sorted(want)));
}

TEST(SdsTemporaryName, IsTheWritersAndOnlyThat) {
    // The temporary name is a dot, the day file's name, ".tmp", and the two numbers joined by a
    // hyphen.
    const std::string name = mseed::sds_temporary_name("XX.Q..BHZ.D.2014.231", 4242, 7);
    EXPECT_EQ(name, ".XX.Q..BHZ.D.2014.231.tmp4242-7");
    EXPECT_TRUE(mseed::is_sds_temporary_name(name));
    EXPECT_TRUE(mseed::is_sds_temporary_name(".NO.KEV.00.HHZ.D.2015.001.tmp1-1"));
    // The rejects show that the leading dot, ".tmp", both numbers, the hyphen and digits only are
    // all required.
    for (const char *other :
         {"XX.Q..BHZ.D.2014.231", "XX.Q..BHZ.D.2014.231.tmp4242-7", ".XX.Q..BHZ.D.2014.231.tmp",
          ".XX.Q..BHZ.D.2014.231.tmp42", ".XX.Q..BHZ.D.2014.231.tmp-7",
          ".XX.Q..BHZ.D.2014.231.tmp4-", ".XX.Q..BHZ.D.2014.231.tmp4x-7",
          ".XX.Q..2014.231.manifest", ".Q140819.dat.trelvo-part", ".notes.tmp1-2"})
        EXPECT_FALSE(mseed::is_sds_temporary_name(other)) << other;
}

// ---------------------------------------------------------------------------------------
// Channel streams in memory

// Keeps every record with the day it was routed to.
class MemoryRouter : public mseed::record_router {
public:
    // split is fixed for the router's whole life and is what splits_days reports to the stream.
    explicit MemoryRouter(bool split) : split_(split) {}
    // One sink serves every request, and each call overwrites its day and id. A record is
    // therefore filed under the day of the most recent routing, and its parsed codes are checked
    // against the most recent id.
    mseed::record_sink *sink_for(std::size_t, const mseed::stream_codes &codes,
                                 long long day) override {
        sink_.day = day;
        sink_.id = codes.network + "." + codes.station + "." + codes.location + "." + codes.channel;
        return &sink_;
    }
    bool splits_days() const override { return split_; }

    struct Kept {
        long long day;
        msfix::MsRecord record;
    };
    const std::vector<Kept> &kept() const { return sink_.kept; }

private:
    struct Sink : mseed::record_sink {
        bool take(const char *record, std::size_t size) override {
            // The record is copied because msr_parse takes a non-const buffer. It is parsed with
            // the record length set to the buffer size and data unpacking on, so the samples are
            // decoded.
            std::string bytes(record, size);
            MSRecord *msr = nullptr;
            EXPECT_EQ(
                msr_parse(&bytes[0], static_cast<int>(size), &msr, static_cast<int>(size), 1, 0),
                MS_NOERROR);
            if (msr != nullptr) {
                msfix::MsRecord r;
                r.id = std::string(msr->network) + "." + msr->station + "." + msr->location + "." +
                       msr->channel;
                EXPECT_EQ(r.id, id);
                r.quality = msr->dataquality;
                r.length = msr->reclen;
                r.encoding = msr->encoding;
                // In this parsed record starttime is in microseconds, which is why the tests
                // compare it directly with sample_micros.
                r.start = msr->starttime;
                r.rate = msr_samprate(msr);
                // The decoded samples are read as int32, which holds for the STEIM2 and INT32
                // records these tests pack.
                const auto *s = static_cast<const std::int32_t *>(msr->datasamples);
                r.samples.assign(s, s + msr->numsamples);
                kept.push_back({day, r});
                // The parsed record and its samples are released once they have been copied into
                // r.
                msr_free(&msr);
            }
            // It always accepts, so packing never stops on the sink's account; parse failures
            // surface only as failed EXPECTs.
            return true;
        }
        long long day = 0;
        std::string id;
        std::vector<Kept> kept;
    };
    bool split_;
    Sink sink_;
};

// This produces n values that vary from sample to sample within -1500..1500, so compressed and
// plain encodings both have real differences to carry.
std::vector<std::int32_t> ramp(std::size_t n) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int32_t>((i * 7919) % 3001) - 1500;
    return v;
}

TEST(channel_stream, FillsRecordsAndKeepsMicrosecondStartsAtAnUnevenRate) {
    MemoryRouter router(false);
    mseed::pack_settings settings;
    settings.encoding = mseed::sample_encoding::STEIM2;
    settings.record_length = 512;
    // Pieces of 128 do not line up with record boundaries, so the stream has to join pieces across
    // records itself.
    mseed::channel_stream stream(0, settings, router);
    const std::vector<std::int32_t> samples = ramp(5000);
    ASSERT_TRUE(stream.start_segment({"XX", "Q", "", "BHZ"}, 18.0, AUG20_00H));
    // Fed in pieces of 128, as records arrive.
    for (std::size_t at = 0; at < samples.size(); at += 128)
        ASSERT_TRUE(
            stream.add(samples.data() + at, std::min<std::size_t>(128, samples.size() - at)));
    ASSERT_TRUE(stream.finish());
    std::vector<std::int32_t> got;
    for (const auto &k : router.kept()) {
        // 1/18 s does not divide a microsecond grid evenly: the start is the library's sample
        // instant of the record's first sample, to the microsecond.
        EXPECT_EQ(k.record.start, mseed::sample_micros(AUG20_00H, got.size(), 18.0))
            << "record starting at sample " << got.size();
        EXPECT_EQ(k.record.rate, 18.0);
        EXPECT_EQ(k.record.length, 512);
        got.insert(got.end(), k.record.samples.begin(), k.record.samples.end());
    }
    EXPECT_EQ(got, samples);
    // 5000 STEIM2 samples in 512-byte records must fill more than three records, so several
    // boundaries are checked.
    ASSERT_GT(router.kept().size(), 3U);
    // Records are packed as they fill: only the last one may be short of a full one's count.
    const std::size_t first = router.kept().front().record.samples.size();
    EXPECT_GT(first, router.kept().back().record.samples.size() / 2);
}

TEST(channel_stream, SplitsAtMidnightOnlyWhenTheRouterKeepsDaysApart) {
    for (const bool split : {false, true}) {
        MemoryRouter router(split);
        mseed::pack_settings settings;
        settings.encoding = mseed::sample_encoding::INT32;
        settings.record_length = 4096;
        mseed::channel_stream stream(1, settings, router);
        const std::vector<std::int32_t> samples = ramp(1000);
        // Starting 30 s before midnight at 20 Hz, the first 600 of the 1000 samples fall before
        // midnight and the last 400 after it.
        ASSERT_TRUE(stream.start_segment({"XX", "Q", "", "BHN"}, 20.0, AUG20_00H - 30));
        ASSERT_TRUE(stream.add(samples.data(), samples.size()));
        ASSERT_TRUE(stream.finish());
        std::map<long long, std::size_t> per_day;
        std::vector<std::int32_t> got;
        for (const auto &k : router.kept()) {
            per_day[k.day] += k.record.samples.size();
            // The last sample's instant is the start plus (n − 1) steps of 50000 µs, the sample
            // period at 20 Hz.
            const long long last =
                k.record.start + static_cast<long long>((k.record.samples.size() - 1) * 50000);
            if (split) {
                // When days are split, both the first and the last sample of every record must lie
                // on the day the record was routed to.
                EXPECT_EQ(mseed::day_of(k.record.start), k.day);
                EXPECT_EQ(mseed::day_of(last), k.day);
            }
            got.insert(got.end(), k.record.samples.begin(), k.record.samples.end());
        }
        EXPECT_EQ(got, samples);
        if (split)
            EXPECT_EQ(per_day, (std::map<long long, std::size_t>{{AUG20_00H / 86400 - 1, 600},
                                                                 {AUG20_00H / 86400, 400}}));
        else
            EXPECT_EQ(router.kept().size(), 1U);
    }
}

} // namespace

namespace {

TEST(SdsDays, OptionsKeepTheCodesAndSetTheDayAndItsCarry) {
    mseed::convert_options options;
    options.network = "NO";
    options.pack.record_length = 512;
    mseed::segment_carry carry;
    carry.has_record = true;
    carry.start = 1408406400;
    carry.offset = 512;
    // The day 16301 sets the window to that day's microseconds, from 16301·86400 s up to
    // 16302·86400 s (AUG20_00H), excluding the end. The other options pass through unchanged.
    const mseed::convert_options o = mseed::sds_day_options(options, "Q", 16301, carry, 3);
    EXPECT_EQ(o.network, "NO");
    EXPECT_EQ(o.pack.record_length, 512);
    EXPECT_EQ(o.station, "Q");
    EXPECT_EQ(o.window.from, 16301LL * 86400 * mseed::MICROS);
    EXPECT_EQ(o.window.to, 16302LL * 86400 * mseed::MICROS);
    EXPECT_EQ(o.carry_in, carry);
    EXPECT_EQ(o.carry_before, 3U);
}

TEST(SdsDays, TheNextDayTakesTheCarryAndADayAfterOneWithoutFilesNone) {
    mseed::sds_day before;
    before.day = 16301;
    mseed::segment_carry made;
    made.has_record = true;
    made.instant = 1408492700;
    // A carry passes only to the day right after the one that made it. Day 16303 skips a day, so
    // the carry arrives empty.
    EXPECT_EQ(mseed::carry_into(before, 16302, made), made);
    EXPECT_FALSE(mseed::carry_into(before, 16303, made).has_record);
}

} // namespace
