// Time reference: dates from paths and header texts, record and sample instants, UTC text, and
// the gap test.
#include "trelvo_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fixtures.h"

namespace {

// `fits` and `start_of_day` are what `parse_path_date` returns and writes; `time_base` and
// `station` are what `parse_path_slot` writes.
struct PathCase {
    const char *name;
    const char *path;
    bool fits;
    std::time_t start_of_day;
    std::time_t time_base;
    char station;
};

// 1408406400 is 2014-08-19T00:00:00Z; "days_differ" and "year_digit_differs" fail the date check
// yet still give the slot's base, so the two parsers judge the path separately.
const PathCase path_cases[] = {
    {"canonical", "/2014/08/20140819/Q4081920.dat", true, 1408406400, 36000, 'Q'},
    {"dot_relative", "./2014/08/20140819/Q4081920.dat", true, 1408406400, 36000, 'Q'},
    {"deeper_prefix", "/data/2014/08/20140819/Q4081920.dat", true, 1408406400, 36000, 'Q'},
    {"relative_from_the_year_folder", "2014/08/20140819/Q4081920.dat", true, 1408406400, 36000,
     'Q'},
    {"backslashes_only", "C:\\data\\2014\\08\\20140819\\Q4081920.dat", false, 0, 0, 'C'},
    {"drive_with_slashes", "C:/data/2014/08/20140819/Q4081920.dat", true, 1408406400, 36000, 'Q'},
    {"no_extension", "/2014/08/20140819/Q4081920", true, 1408406400, 36000, 'Q'},
    {"last_slot", "/2014/08/20140819/Q4081947.dat", true, 1408406400, 82800, 'Q'},
    {"slot_1", "/2014/08/20140819/Q4081901.dat", true, 1408406400, 0, 'Q'},
    {"slot_48", "/2014/08/20140819/Q4081948.dat", false, 0, 0, 'Q'},
    {"days_differ", "/2014/08/20140820/Q4081920.dat", false, 0, 36000, 'Q'},
    {"year_digit_differs", "/2014/08/20140819/Q5081920.dat", false, 0, 36000, 'Q'},
    {"month_13_normalised", "/2014/13/20141319/Q4131920.dat", true, 1421625600, 36000, 'Q'},
    // Any character separates inside the pattern; the base name is then the whole suffix.
    {"hyphen_separators", "/2014-08-20140819-Q4081920.dat", true, 1408406400, 14400, '2'},
    {"extension_only", "dir/.dat", false, 0, 0, '\0'},
};

class PathConvention : public testing::TestWithParam<PathCase> {};

// Outputs start at 0, which is also the expected value where the date does not fit, so these cases
// pass whether the parser writes 0 or leaves the output alone; the zero station lets the path's
// letter be taken.
TEST_P(PathConvention, GivesDaySlotAndStation) {
    const PathCase &pc = GetParam();
    std::time_t start = 0;
    EXPECT_EQ(Trelvo::parse_path_date(pc.path, &start), pc.fits);
    EXPECT_EQ(start, pc.start_of_day);
    std::time_t base = 0;
    char station = 0;
    Trelvo::parse_path_slot(pc.path, &base, &station);
    EXPECT_EQ(base, pc.time_base);
    EXPECT_EQ(station, pc.station);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathConvention, testing::ValuesIn(path_cases),
                         [](const testing::TestParamInfo<PathCase> &i) { return i.param.name; });

// A station already set is kept, while the time base is still written from the slot.
TEST(PathConvention, StationAlreadySetIsKept) {
    std::time_t base = 0;
    char station = 'Z';
    Trelvo::parse_path_slot("/2014/08/20140819/Q4081920.dat", &base, &station);
    EXPECT_EQ(station, 'Z');
    EXPECT_EQ(base, 36000);
}

struct DateCase {
    const char *name;
    const char *text;
    std::time_t expected;
};

// 777 is the fallback that empty text returns; an impossible day rolls over (2014-02-31 gives
// 1393804800, 2014-03-03), while the forms rejected here return 0 instead of the fallback.
const DateCase date_cases[] = {
    {"empty_gives_path_day", "", 777},
    {"plain", "2014-08-19", 1408406400},
    {"day_beyond_month", "2014-02-31", 1393804800},
    {"before_1970", "1969-12-31", 0},
    {"month_13", "2014-13-01", 0},
    {"day_0", "2014-08-00", 0},
    {"other_order", "19/08/2014", 0},
};

class DateText : public testing::TestWithParam<DateCase> {};

TEST_P(DateText, GivesStartOfDay) {
    EXPECT_EQ(Trelvo::parse_date_text(GetParam().text, 777), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateText, testing::ValuesIn(date_cases),
                         [](const testing::TestParamInfo<DateCase> &i) { return i.param.name; });

// `w0`, `w1` are the current record's two time words and `n0`, `n1` the next record's; records
// hold 512 samples.
struct GapCase {
    const char *name;
    bool unixtime;
    long long time_base;
    int w0, w1, n0, n1;
    double frequency;
    bool gap;
};

// "contiguous_18hz": 36000 + 10 min gives 36600, the next 36628, a step of 28 s against 512 / 18 ≈
// 28.44 s of data, so no gap; at 20 Hz the record lasts 25.6 s and the same step is a gap.
// "over_midnight" steps from 86390 to 18 and is no gap, while the step from 86000 to 0 is;
// "minute_61" drops the base, so the next instant falls 35912 s behind.
const GapCase gap_cases[] = {
    {"contiguous_18hz", false, 36000, 10, 0, 10, 28, 18.0, false},
    {"same_at_20hz_is_gap", false, 36000, 10, 0, 10, 28, 20.0, true},
    {"small_step_back", false, 36000, 10, 0, 9, 35, 18.0, false},
    {"over_midnight", false, 0, 1439, 50, 0, 18, 18.0, false},
    {"minute_60_keeps_base", false, 36000, 59, 50, 60, 18, 18.0, false},
    {"minute_61_loses_base", false, 36000, 59, 50, 61, 18, 18.0, true},
    {"minus_86000_not_corrected", false, 0, 0, 86000, 0, 0, 18.0, true},
    {"unix_halves", true, 0, 0, 21400, 28, 21400, 18.0, false},
    {"frequency_0_never", false, 0, 0, 0, 30000, 0, 0.0, false},
    {"frequency_nan_never", false, 0, 0, 0, 30000, 0, std::nan(""), false},
    {"equal_to_bound_is_no_gap", false, 0, 0, 0, 0, 66, 8.0, false},
    {"extreme_words_no_overflow", false, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 18.0, true},
};

class GapTest : public testing::TestWithParam<GapCase> {};

// The shortcut `is_gap` and the chain of step, classification and gap test must agree with the
// table; a zero frequency makes the duration infinite and NaN makes it NaN.
TEST_P(GapTest, ComparesInstants) {
    const GapCase &g = GetParam();
    const long long current = Trelvo::record_instant(g.unixtime, 0, g.time_base, g.w0, g.w1);
    const long long next = Trelvo::record_instant(g.unixtime, 0, g.time_base, g.n0, g.n1);
    EXPECT_EQ(Trelvo::is_gap(current, next, 512, g.frequency), g.gap);
    const double duration = 512 / g.frequency;
    EXPECT_EQ(
        Trelvo::is_time_gap(Trelvo::classify_step(Trelvo::adjusted_step(current, next), duration)),
        g.gap);
}

// The same rows through a reader with look-ahead: its gap count follows the classification.
TEST_P(GapTest, ReaderCountsWhatTheStepRuleCalls) {
    const GapCase &g = GetParam();
    fixture::TempDir dir;
    char frequency[64];
    // `%.17g` prints the frequency so that the header's value reads back as the same double.
    std::snprintf(frequency, sizeof frequency, "%.17g", g.frequency);
    const std::string header = std::string("!") + (g.unixtime ? 'U' : 'S') +
                               "512Tidserier sampfrek: " + frequency + " gain: 1 station: Q";
    fixture::FileLayout layout;
    layout.form = fixture::Form::TEXT;
    layout.header = header;
    layout.records = {fixture::make_record(512, 1, g.w0, g.w1),
                      fixture::make_record(512, 2, g.n0, g.n1)};
    // The slot of the name gives the time base; no day in the path, so days count from 0.
    const std::string path = fixture::write_data_file(
        dir, g.time_base == 36000 ? "Q4081920.dat" : "Q4081900.dat", layout);
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    args.m_concat = true;
    std::unique_ptr<Trelvo::TRELVO> r(new Trelvo::AsciiTRELVO(path.c_str(), &args));
    ASSERT_EQ(r->get_time_base(), g.time_base);
    ASSERT_EQ(r->getdata(), 0);
    const long long current = static_cast<long long>(r->get_rectime(0));
    // After the first `getdata` the reader has looked ahead, so the next record's instant is
    // already known.
    const long long next = static_cast<long long>(r->get_rectimenext());
    const bool counted = r->get_timegaps() == 1;
    EXPECT_EQ(counted, Trelvo::is_time_gap(Trelvo::classify_step(
                           Trelvo::adjusted_step(current, next),
                           static_cast<double>(r->get_length()) / r->get_frequency())));
    EXPECT_EQ(counted, g.gap);
    // The reader reports a counted gap on stderr when it is destroyed, so stderr is captured
    // around `reset`.
    testing::internal::CaptureStderr();
    r.reset();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, g.gap ? "TIMEGAP in data\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GapTest, testing::ValuesIn(gap_cases),
                         [](const testing::TestParamInfo<GapCase> &i) { return i.param.name; });

TEST(RecordInstant, UnixHalvesAndMinutes) {
    // For the non-Unix form the instant is the day start plus the base plus minutes × 60 plus
    // seconds: 10 min 5 s gives 605; minute 61 drops the base, leaving 3660.
    EXPECT_EQ(Trelvo::record_instant(true, 5, 7, 0, 21400), 1402470400);
    EXPECT_EQ(Trelvo::record_instant(true, 0, 0, 65535, 65535), 65535LL * 65536 + 65535);
    EXPECT_EQ(Trelvo::record_instant(false, 1408406400, 36000, 10, 5), 1408406400 + 36000 + 605);
    EXPECT_EQ(Trelvo::record_instant(false, 1408406400, 36000, 61, 0), 1408406400 + 3660);
}

// Through a reader: the path's day and slot, the header's date, and the instants.
TEST(TimeReference, ReaderTakesDayFromPathAndHeader) {
    // The path gives the day 1408406400 and base 36000, while the header's 2014-08-20 gives
    // `get_start_of_day` 1408492800; the record's instant is still counted from the path's day.
    fixture::TempDir dir;
    const std::string path = dir.path("2014/08/20140819/Q4081920.dat");
    fixture::FileLayout layout;
    layout.header = fixture::header_line('S', 512, "20.0", 'R', "2014-08-20");
    layout.records = {fixture::make_record(512, 1, 10, 5)};
    fixture::write_file(path, fixture::file_bytes(layout));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    std::unique_ptr<Trelvo::TRELVO> r(new Trelvo::BinaryTRELVO(path.c_str(), &args));
    EXPECT_EQ(r->get_path_start_of_day(), 1408406400);
    EXPECT_EQ(r->get_time_base(), 36000);
    EXPECT_EQ(r->get_station(), 'R'); // the header's letter replaces the path's
    EXPECT_EQ(r->get_start_of_day(), 1408492800);
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(r->get_rectime(0), 1408406400 + 36000 + 605);
    // Indices 3 and -1 both give 0 here.
    EXPECT_EQ(r->get_rectime(3), 0);
    EXPECT_EQ(r->get_rectime(-1), 0);
}

// The path has no date pattern, so with `m_fail_parse_path` set the constructor exits with code 1
// and this exact text, and the missing file is never reported.
TEST(TimeReferenceDeathTest, FailParsePathEndsBeforeOpening) {
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    args.m_fail_parse_path = true;
    EXPECT_EXIT(Trelvo::BinaryTRELVO("/nonexistent/file.dat", &args), testing::ExitedWithCode(1),
                fixture::exact("Can't parse date & time from path (/nonexistent/file.dat) & "
                               "fail_parse_path == 1\n"));
}

// Shared name generator for the suites whose case structs carry a `name`.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// ---------------------------------------------------------------------------------------
// Instants

struct InstantCase {
    const char *name;
    long long seconds;
    long micros;
    const char *iso;        // utc_text
    const char *iso_micros; // utc_text_micros
};

// Test names and failure messages show the case by its name.
void PrintTo(const InstantCase &c, std::ostream *os) { *os << c.name; }

// Seconds since 1970 taken from an independent calendar.
const InstantCase instant_cases[] = {
    {"epoch", 0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000Z"},
    {"sample_day", 1408442400, 50000, "2014-08-19T10:00:00Z", "2014-08-19T10:00:00.050000Z"},
    {"second_before_1970", -1, 999999, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999Z"},
    {"long_before_1970", -2203845904, 1, "1900-03-01T12:34:56Z", "1900-03-01T12:34:56.000001Z"},
    {"leap_day_of_2000", 951782400, 0, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000000Z"},
    {"no_leap_day_in_2100", 4107542400, 0, "2100-03-01T00:00:00Z", "2100-03-01T00:00:00.000000Z"},
    {"last_second_of_9999", 253402300799, 0, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.000000Z"},
};

class InstantText : public testing::TestWithParam<InstantCase> {};

// The day text must be the first ten characters of the second-resolution text.
TEST_P(InstantText, IsIso8601InUtc) {
    const InstantCase &c = GetParam();
    EXPECT_EQ(Trelvo::utc_text(c.seconds), c.iso);
    EXPECT_EQ(Trelvo::utc_text_micros(c.seconds, c.micros), c.iso_micros);
    EXPECT_EQ(Trelvo::utc_day_text(c.seconds), std::string(c.iso).substr(0, 10));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstantText, testing::ValuesIn(instant_cases),
                         case_name<InstantCase>);

// ---------------------------------------------------------------------------------------
// Sample instants

struct SampleCase {
    const char *name;
    long long start;
    std::uint64_t offset;
    double frequency;
    long long seconds;
    long micros;
};

void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }

// 3 / 20 s is 150000 µs; 21 / 20 s carries into the next second as 1001 s and 50000 µs; 1 / 18 s ≈
// 55555.6 µs rounds up to 55556; offset 1728001 at 20 Hz is 86400.05 s.
const SampleCase sample_cases[] = {
    {"first_sample", 1000, 0, 20.0, 1000, 0},
    {"within_the_first_second", 1000, 3, 20.0, 1000, 150000},
    {"carries_into_the_next_second", 1000, 21, 20.0, 1001, 50000},
    {"rounded_to_the_microsecond", 0, 1, 18.0, 0, 55556},
    {"far_into_a_long_file", 0, 20 * 86400 + 1, 20.0, 86400, 50000},
    {"zero_frequency_keeps_the_start", 1000, 7, 0.0, 1000, 0},
    {"negative_frequency_keeps_the_start", 1000, 7, -1.0, 1000, 0},
};

class SampleInstant : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleInstant, IsTheStartPlusOffsetOverFrequency) {
    const SampleCase &c = GetParam();
    // `fraction` holds microseconds and stays in [0, 999999] even before 1970, as the
    // "second_before_1970" text case shows for the UTC texts.
    const Trelvo::sub_instant at = Trelvo::sample_instant(c.start, c.offset, c.frequency);
    EXPECT_EQ(at.seconds, c.seconds);
    EXPECT_EQ(at.fraction, c.micros);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleInstant, testing::ValuesIn(sample_cases),
                         case_name<SampleCase>);

// A zero, negative or NaN frequency gives a non-finite duration, as the gap test relies on.
TEST(RecordDuration, IsLengthOverFrequencyWhenTheFrequencyIsUsable) {
    EXPECT_DOUBLE_EQ(Trelvo::record_duration(512, 20.0), 25.6);
    EXPECT_DOUBLE_EQ(Trelvo::record_duration(128, 18.0), 128.0 / 18.0);
    EXPECT_FALSE(std::isfinite(Trelvo::record_duration(512, 0.0)));
    EXPECT_FALSE(std::isfinite(Trelvo::record_duration(512, -20.0)));
    EXPECT_FALSE(std::isfinite(Trelvo::record_duration(512, std::nan(""))));
}

} // namespace
