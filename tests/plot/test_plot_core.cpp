// Unit tests of trelvo_plot's core: instants on the command line, axis ticks, amplitude ranges,
// and the per-column envelope, coverage and gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "plot_core.h"

namespace {

// Table-driven tests of the plot core. They cover parse_instant reading UTC instants, time_ticks
// and value_ticks choosing round labelled ticks, padded_range widening an amplitude range, and
// time_columns. time_columns sorts samples into equal-width columns that keep min, max, first and
// last, and marks coverage, gaps and damage per column. Each parameterised suite runs over a
// constant case array and names every generated test after the case's name through case_name. Most
// case types also print only that name through PrintTo. Rules that must hold over many inputs,
// such as tick counts staying within the maximum, run as plain loops instead.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// Seconds since 1970 of a few instants, from an independent calendar (date -u +%s).
constexpr double AUG19_10H = 1408442400.0; // 2014-08-19T10:00:00Z
// Two midnights exactly 86400 s apart, so the day-long cases start and end on date boundaries.
constexpr double AUG19 = 1408406400.0;     // 2014-08-19T00:00:00Z
constexpr double AUG20 = 1408492800.0;     // 2014-08-20T00:00:00Z

// ---------------------------------------------------------------------------------------
// Instants

struct InstantCase {
    // Becomes the generated test's name through case_name, so it has to be unique in its array and
    // use only letters, digits and underscores, as googletest requires of parameter names.
    const char *name;
    const char *text;
    bool ok;
    double seconds; // when ok
};

// googletest finds this overload by argument lookup, so failure messages show the case name
// instead of the struct's raw bytes.
void PrintTo(const InstantCase &c, std::ostream *os) { *os << c.name; }

// Accepted forms are an ISO instant ending in an upper-case Z with an optional fraction of any
// length, a bare date read as its midnight, and plain decimal seconds that may be negative or
// fractional. Anything else is refused, including offsets, a lower-case z, a space for T,
// out-of-range fields, an empty fraction, surrounding characters and an empty string.
const InstantCase instant_cases[] = {
    {"iso_whole_second", "2014-08-19T10:00:00Z", true, AUG19_10H},
    {"iso_fraction", "2014-08-19T10:00:00.25Z", true, AUG19_10H + 0.25},
    {"iso_long_fraction", "2014-08-19T10:00:07.123456Z", true, AUG19_10H + 7.123456},
    {"date_is_its_midnight", "2014-08-19", true, AUG19},
    {"leap_day", "2000-02-29T00:00:00Z", true, 951782400.0},
    {"before_1970", "1969-12-31T23:59:59Z", true, -1.0},
    {"seconds_since_1970", "1408442400", true, AUG19_10H},
    {"seconds_with_fraction", "1408442400.5", true, AUG19_10H + 0.5},
    {"negative_seconds", "-1.5", true, -1.5},
    {"no_zone", "2014-08-19T10:00:00", false, 0},
    {"offset_instead_of_z", "2014-08-19T10:00:00+02:00", false, 0},
    {"lower_case_z", "2014-08-19T10:00:00z", false, 0},
    {"space_for_t", "2014-08-19 10:00:00Z", false, 0},
    {"no_leap_day_in_2100", "2100-02-29", false, 0},
    {"month_13", "2014-13-01", false, 0},
    {"day_31_of_april", "2014-04-31", false, 0},
    {"hour_24", "2014-08-19T24:00:00Z", false, 0},
    {"second_60", "2014-08-19T10:00:60Z", false, 0},
    {"empty_fraction", "2014-08-19T10:00:00.Z", false, 0},
    {"short_month", "2014-8-19", false, 0},
    {"unit_after_seconds", "1408442400s", false, 0},
    {"dot_without_digits", "1408442400.", false, 0},
    {"leading_blank", " 1408442400", false, 0},
    {"empty", "", false, 0},
    {"beyond_year_9999", "300000000000", false, 0},
};

class Instant : public testing::TestWithParam<InstantCase> {};

TEST_P(Instant, IsReadAsUtcOrRefused) {
    const InstantCase &c = GetParam();
    // Sentinel that no case expects, so a refused parse can be seen to leave the output untouched.
    double got = -12345.0;
    EXPECT_EQ(plot::parse_instant(c.text, got), c.ok);
    // The 1e-6 tolerance still tells apart the six-digit fraction in iso_long_fraction.
    if (c.ok)
        EXPECT_NEAR(got, c.seconds, 1e-6);
    else
        EXPECT_EQ(got, -12345.0) << "left alone when refused";
}

INSTANTIATE_TEST_SUITE_P(Cases, Instant, testing::ValuesIn(instant_cases), case_name<InstantCase>);

// ---------------------------------------------------------------------------------------
// Time ticks

struct TimeTickCase {
    const char *name;
    double t0;
    double t1;
    int max_ticks;
    std::vector<std::string> labels;
    double first; // instant of the first tick
    double step;  // between ticks
};

void PrintTo(const TimeTickCase &c, std::ostream *os) { *os << c.name; }

// Labels are HH:MM for minute steps and HH:MM:SS for second steps, with a decimal for tenths, and
// a tick at midnight shows the date instead. In the first case, 5604.6 s with at most 9 ticks gets
// 900 s steps: ticks at 0 to 5400 s, which is 7 ticks. A range starting 7 s after the hour puts
// its first tick on the next hour, and ending 7 s before one leaves that hour out, giving only 2
// ticks though 4 are allowed.
const TimeTickCase time_tick_cases[] = {
    {"sample_files_quarter_hours",
     AUG19_10H,
     AUG19_10H + 5604.6,
     9,
     {"10:00", "10:15", "10:30", "10:45", "11:00", "11:15", "11:30"},
     AUG19_10H,
     900},
    {"half_a_minute_in_seconds",
     AUG19_10H + 3640,
     AUG19_10H + 3670,
     9,
     {"11:00:40", "11:00:45", "11:00:50", "11:00:55", "11:01:00", "11:01:05", "11:01:10"},
     AUG19_10H + 3640,
     5},
    {"one_second_in_tenths",
     AUG19_10H,
     AUG19_10H + 1,
     6,
     {"10:00:00.0", "10:00:00.2", "10:00:00.4", "10:00:00.6", "10:00:00.8", "10:00:01.0"},
     AUG19_10H,
     0.2},
    {"ticks_fall_on_round_times_inside_the_range",
     AUG19_10H + 7,
     AUG19_10H + 3 * 3600 - 7,
     4,
     {"11:00", "12:00"},
     AUG19_10H + 3600,
     3600},
    {"a_day_ends_with_the_next_date",
     AUG19,
     AUG20,
     10,
     {"00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00", "21:00", "2014-08-20"},
     AUG19,
     3 * 3600},
    {"midnight_inside_is_dated",
     AUG19 + 18 * 3600,
     AUG20 + 6 * 3600,
     7,
     {"18:00", "20:00", "22:00", "2014-08-20", "02:00", "04:00", "06:00"},
     AUG19 + 18 * 3600,
     2 * 3600},
    {"days",
     AUG19 - 86400,
     AUG20 + 86400,
     6,
     {"2014-08-18", "2014-08-19", "2014-08-20", "2014-08-21"},
     AUG19 - 86400,
     86400},
};

class TimeTicks : public testing::TestWithParam<TimeTickCase> {};

// Checks the labels exactly and that the instants form the even sequence first + i * step.
TEST_P(TimeTicks, AreRoundEvenAndLabelled) {
    const TimeTickCase &c = GetParam();
    const std::vector<plot::axis_tick> ticks = plot::time_ticks(c.t0, c.t1, c.max_ticks);
    std::vector<std::string> labels;
    for (const plot::axis_tick &t : ticks)
        labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].at, c.first + static_cast<double>(i) * c.step, 1e-6) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeTicks, testing::ValuesIn(time_tick_cases),
                         case_name<TimeTickCase>);

TEST(TimeTicks, StayInsideTheRangeAndWithinTheCountForEveryLength) {
    // From a tenth of a second to three months, at odd starting points.
    for (double length = 0.13; length < 1e7; length *= 1.7) {
        for (const int max_ticks : {3, 8, 15}) {
            // Starting 0.37 of a length past a round hour keeps the range's ends off round times
            // for most lengths.
            const double t0 = AUG19_10H + 0.37 * length;
            const std::vector<plot::axis_tick> ticks = plot::time_ticks(t0, t0 + length, max_ticks);
            SCOPED_TRACE("length " + std::to_string(length) + " max " + std::to_string(max_ticks));
            // ASSERT rather than EXPECT, so front() and back() below are never read on an empty
            // result.
            ASSERT_FALSE(ticks.empty());
            EXPECT_LE(static_cast<int>(ticks.size()), max_ticks);
            EXPECT_GE(ticks.front().at, t0 - 1e-6);
            EXPECT_LE(ticks.back().at, t0 + length + 1e-6);
            // Strictly rising instants also rule out duplicate ticks.
            for (std::size_t i = 1; i < ticks.size(); ++i)
                EXPECT_GT(ticks[i].at, ticks[i - 1].at);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Amplitude axis

struct ValueTickCase {
    const char *name;
    double lo;
    double hi;
    int max_ticks;
    std::vector<std::string> labels;
};

void PrintTo(const ValueTickCase &c, std::ostream *os) { *os << c.name; }

const ValueTickCase value_tick_cases[] = {
    {"symmetric", -1100, 1100, 5, {"-1000", "-500", "0", "500", "1000"}},
    {"full_sixteen_bits", -32768, 32767, 6, {"-20000", "0", "20000"}},
    {"constant_100", 99, 101, 5, {"99.0", "99.5", "100.0", "100.5", "101.0"}},
    {"small_fractions", 0.01, 0.09, 5, {"0.02", "0.04", "0.06", "0.08"}},
    {"negative_only", -7.5, -2.2, 3, {"-6", "-4"}},
};

class ValueTicks : public testing::TestWithParam<ValueTickCase> {};

TEST_P(ValueTicks, AreOneTwoOrFiveTimesAPowerOfTen) {
    const ValueTickCase &c = GetParam();
    const std::vector<plot::axis_tick> ticks = plot::value_ticks(c.lo, c.hi, c.max_ticks);
    std::vector<std::string> labels;
    for (const plot::axis_tick &t : ticks) {
        labels.push_back(t.label);
        // The label has to read back as the tick's value, so formatting may not round away digits
        // the step needs.
        EXPECT_NEAR(t.at, std::stod(t.label), 1e-9);
        // Ticks never reach past the given range; the axis range is widened separately by
        // padded_range.
        EXPECT_GE(t.at, c.lo);
        EXPECT_LE(t.at, c.hi);
    }
    EXPECT_EQ(labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueTicks, testing::ValuesIn(value_tick_cases),
                         case_name<ValueTickCase>);

struct RangeCase {
    const char *name;
    double lo, hi;
    double want_lo, want_hi;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

// Each side gains 5 % of the span: -1000 .. 1000 spans 2000, so 100 is added and gives -1100 ..
// 1100, and 0 .. 10 gains 0.5 each side. A zero span instead gets 1 on each side.
const RangeCase range_cases[] = {
    {"symmetric", -1000, 1000, -1100, 1100},
    {"positive", 0, 10, -0.5, 10.5},
    {"constant_gets_one_either_side", 5, 5, 4, 6},
    {"constant_zero", 0, 0, -1, 1},
};

class PaddedRange : public testing::TestWithParam<RangeCase> {};

TEST_P(PaddedRange, LeavesRoomAroundTheExtremes) {
    const RangeCase &c = GetParam();
    const plot::axis_range r = plot::padded_range(c.lo, c.hi);
    EXPECT_DOUBLE_EQ(r.lo, c.want_lo);
    EXPECT_DOUBLE_EQ(r.hi, c.want_hi);
}

INSTANTIATE_TEST_SUITE_P(Cases, PaddedRange, testing::ValuesIn(range_cases), case_name<RangeCase>);

// ---------------------------------------------------------------------------------------
// Columns

TEST(time_columns, MapInstantsToEqualColumns) {
    // Ten columns over 100 .. 110 s, so column k covers the half-open second [100 + k, 101 + k).
    const plot::time_columns cols(10, 100.0, 110.0);
    EXPECT_DOUBLE_EQ(cols.seconds_per_column(), 1.0);
    EXPECT_EQ(cols.column_of(100.0), 0);
    EXPECT_EQ(cols.column_of(105.0), 5);
    EXPECT_EQ(cols.column_of(109.999), 9);
    // The end instant is outside, like anything before the start and NaN, and all of them give -1.
    EXPECT_EQ(cols.column_of(110.0), -1);
    EXPECT_EQ(cols.column_of(99.999), -1);
    EXPECT_EQ(cols.column_of(std::nan("")), -1);
}

TEST(time_columns, KeepTheEnvelopeAndTheFirstAndLastSampleOfEachColumn) {
    // 4 columns of one second, 10 samples per second: sample i is i - 10 at instant
    // -1 + i / 10, so column k holds the values 10k .. 10k + 9 in rising order, then a
    // falling run of the same values is added on top.
    plot::time_columns cols(4, 0.0, 4.0);
    std::vector<double> rising(60);
    for (std::size_t i = 0; i < rising.size(); ++i)
        rising[i] = static_cast<double>(i) - 10.0;
    // Sample i lies at -1 + i / 10, so samples 0 to 9 fall before the axis and 50 to 59 fall at
    // 4.0 s or later, beyond its end; only samples 10 to 49 land, ten in each column.
    cols.add_samples(1, -1.0, 0.1, rising.data(), rising.size());
    for (std::size_t k = 0; k < 4; ++k) {
        // at takes the component first, then the column.
        const plot::time_column &col = cols.at(1, k);
        SCOPED_TRACE(k);
        ASSERT_TRUE(col.any);
        EXPECT_FALSE(col.marked);
        EXPECT_EQ(col.min, 10.0 * static_cast<double>(k));
        EXPECT_EQ(col.max, 10.0 * static_cast<double>(k) + 9);
        EXPECT_EQ(col.first, 10.0 * static_cast<double>(k));
        EXPECT_EQ(col.last, 10.0 * static_cast<double>(k) + 9);
        EXPECT_FALSE(cols.at(0, k).any) << "other components untouched";
    }
    const std::vector<double> spike{-500.0, 700.0};
    // Both spike samples, at 2.25 and 2.75 s, land in column 2 after its rising run. last becomes
    // 700 even though the rising sample 29 lies later, at 2.9 s, so last follows the order of
    // adding, not time; first keeps 20 from the first add.
    cols.add_samples(1, 2.25, 0.5, spike.data(), spike.size());
    EXPECT_EQ(cols.at(1, 2).min, -500.0);
    EXPECT_EQ(cols.at(1, 2).last, 700.0);
    EXPECT_EQ(cols.at(1, 2).first, 20.0);
    double lo = 0, hi = 0;
    ASSERT_TRUE(cols.value_range(1, lo, hi));
    EXPECT_EQ(lo, -500.0);
    EXPECT_EQ(hi, 700.0);
    // A component that never received samples has no range, and the call returns false.
    EXPECT_FALSE(cols.value_range(2, lo, hi));
}

TEST(time_columns, MarkValuesNotStoredWithoutDrawingThem) {
    plot::time_columns cols(4, 0.0, 4.0);
    const std::vector<double> values{3.0,
                                     plot::NOT_STORED,
                                     5.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     plot::NOT_STORED};
    // One sample per column from column 0; the last two go to columns 4 and 5: outside.
    cols.add_samples(0, 0.5, 1.0, values.data(), values.size());
    EXPECT_FALSE(cols.at(0, 0).marked);
    EXPECT_TRUE(cols.at(0, 1).marked);
    EXPECT_FALSE(cols.at(0, 1).any);
    EXPECT_FALSE(cols.at(0, 2).marked);
    // A NaN marks its column the same way NOT_STORED does.
    EXPECT_TRUE(cols.at(0, 3).marked);
    double lo = 0, hi = 0;
    // Only the stored finite values 3 and 5 count towards the range.
    ASSERT_TRUE(cols.value_range(0, lo, hi));
    EXPECT_EQ(lo, 3.0);
    EXPECT_EQ(hi, 5.0);
}

struct ShadeCase {
    const char *name;
    std::vector<std::pair<double, double>> covered; // cover(a, b)
    std::vector<std::pair<double, double>> gaps;    // mark_gap(a, b)
    std::string shaded;                             // per column: '#' shaded, '.' not
};

void PrintTo(const ShadeCase &c, std::ostream *os) { *os << c.name; }

// Ten columns of one second from 0 to 10.
const ShadeCase shade_cases[] = {
    {"nothing_covered", {}, {}, "##########"},
    {"all_covered", {{0, 10}}, {}, ".........."},
    {"partly_covered_columns_count_as_covered", {{2.5, 4.2}}, {}, "##...#####"},
    {"cover_ending_on_a_boundary", {{0, 4}}, {}, "....######"},
    {"cover_outside", {{-5, 0}, {10, 12}}, {}, "##########"},
    {"gap_narrower_than_a_column_still_shows", {{0, 10}}, {{3.5, 3.6}}, "...#......"},
    {"gap_on_boundaries", {{0, 10}}, {{3, 5}}, "...##....."},
    {"gap_across_columns", {{0, 10}}, {{2.5, 5.5}}, "..####...."},
    {"gap_beyond_the_end", {{0, 10}}, {{9.5, 20}}, ".........#"},
};

class Shading : public testing::TestWithParam<ShadeCase> {};

// A column is shaded when no cover reaches into it or a gap reaches into it. A partly covered
// column counts as covered. A cover ending at 4 leaves column 4 bare, and a cover ending at 0
// doesn't reach column 0. A gap from 3 to 5 shades only columns 3 and 4, while one narrower than a
// column still shades its column, and gaps past the end are cut off at the last column.
TEST_P(Shading, ShowsEveryColumnWithoutDataOrTouchedByAGap) {
    const ShadeCase &c = GetParam();
    plot::time_columns cols(10, 0.0, 10.0);
    for (const auto &[a, b] : c.covered)
        cols.cover(a, b);
    for (const auto &[a, b] : c.gaps)
        cols.mark_gap(a, b);
    std::string got;
    for (std::size_t k = 0; k < cols.width(); ++k)
        got += cols.shaded(k) ? '#' : '.';
    EXPECT_EQ(got, c.shaded);
}

INSTANTIATE_TEST_SUITE_P(Cases, Shading, testing::ValuesIn(shade_cases), case_name<ShadeCase>);

// The damage mark: ten columns of 1 s from 0 to 10.
struct DamageCase {
    const char *name;
    std::vector<std::pair<double, double>> damaged; // mark_damaged(a, b)
    const char *expected;                           // one character per column: D marked
};

// A damaged span marks every column it touches. 2.99 .. 3.01 marks columns 2 and 3, and a
// zero-width span at 4.5 marks column 4. A span ending on a column boundary doesn't mark the next
// column, as 2.5 .. 5.0 stops at column 4. The axis end itself, 10.0, marks the last column,
// though column_of gives -1 there.
const DamageCase damage_cases[] = {
    {"none", {}, ".........."},
    {"between_two_records", {{2.5, 5.0}}, "..DDD....."},
    {"touching_a_column_however_little", {{2.99, 3.01}}, "..DD......"},
    {"records_that_meet_mark_the_column_where", {{4.5, 4.5}}, "....D....."},
    {"to_the_end_of_the_axis", {{7.2, 10.0}}, ".......DDD"},
    {"at_the_end_itself", {{10.0, 10.0}}, ".........D"},
    {"before_the_axis_not_shown", {{-5.0, -1.0}}, ".........."},
    {"two_inputs", {{0.0, 1.0}, {8.0, 9.0}}, "D.......D."},
};

class Damage : public testing::TestWithParam<DamageCase> {};

TEST_P(Damage, MarksTheColumnsWhereAnInputLeftItsRecordsOut) {
    const DamageCase &c = GetParam();
    plot::time_columns cols(10, 0.0, 10.0);
    for (const auto &d : c.damaged)
        cols.mark_damaged(d.first, d.second);
    std::string got;
    for (std::size_t k = 0; k < cols.width(); ++k)
        got += cols.damaged(k) ? 'D' : '.';
    EXPECT_EQ(got, c.expected);
    // any_damaged has to agree with the marks of the single columns.
    EXPECT_EQ(cols.any_damaged(), got.find('D') != std::string::npos);
    // The mark is no gap: shading stays the coverage's.
    for (std::size_t k = 0; k < cols.width(); ++k)
        EXPECT_TRUE(cols.shaded(k));
}

INSTANTIATE_TEST_SUITE_P(Cases, Damage, testing::ValuesIn(damage_cases), case_name<DamageCase>);

} // namespace
