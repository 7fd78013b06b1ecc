// Unit tests of trelvo_info's core: texts of instants and numbers, sample times, the gap rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "info_core.h"

namespace {

template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// ---------------------------------------------------------------------------------------
// Instants

struct InstantCase {
    const char *name;
    long long seconds;
    long micros;
    const char *iso;        // iso_instant
    const char *iso_micros; // iso_instant_micros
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

TEST_P(InstantText, IsIso8601InUtc) {
    const InstantCase &c = GetParam();
    EXPECT_EQ(info::iso_instant(c.seconds), c.iso);
    EXPECT_EQ(info::iso_instant_micros(c.seconds, c.micros), c.iso_micros);
    EXPECT_EQ(info::day_text(c.seconds), std::string(c.iso).substr(0, 10));
}

INSTANTIATE_TEST_SUITE_P(Cases, InstantText, testing::ValuesIn(instant_cases),
                         case_name<InstantCase>);

TEST(ClockText, CountsHoursMinutesSeconds) {
    EXPECT_EQ(info::clock_text(0), "00:00:00");
    EXPECT_EQ(info::clock_text(11 * 3600), "11:00:00");
    EXPECT_EQ(info::clock_text(23 * 3600 + 59 * 60 + 59), "23:59:59");
    EXPECT_EQ(info::clock_text(100 * 3600 + 61), "100:01:01");
    EXPECT_EQ(info::clock_text(-90), "-00:01:30");
}

// ---------------------------------------------------------------------------------------
// Numbers

struct DecimalCase {
    const char *name;
    double value;
    const char *text;
};

void PrintTo(const DecimalCase &c, std::ostream *os) { *os << c.name; }

const DecimalCase decimal_cases[] = {
    {"whole", 20.0, "20"},
    {"record_of_512_at_20_hz", 512.0 / 20.0, "25.6"},
    {"sum_with_rounding_noise", 179.0 + 512.0 / 20.0, "204.6"},
    {"record_of_128_at_18_hz", 128.0 / 18.0, "7.111111"},
    {"negative", -3.5, "-3.5"},
    {"negative_zero", -0.0, "0"},
    {"below_a_microsecond", 1e-9, "0"},
    {"infinite", std::numeric_limits<double>::infinity(), "-"},
    {"not_a_number", std::numeric_limits<double>::quiet_NaN(), "-"},
};

class DecimalText : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalText, HasAtMostSixDecimals) {
    EXPECT_EQ(info::decimal_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecimalText, testing::ValuesIn(decimal_cases),
                         case_name<DecimalCase>);

TEST(SampleText, ReadsBackToTheSameValue) {
    for (double v : {0.0, 111.0, -32768.0, 1.9, -0.1, 1e300, 5e-324}) {
        const std::string text = info::sample_text(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(info::sample_text(1.9), "1.9");
    EXPECT_EQ(info::sample_text(-2000.0), "-2000");
    EXPECT_EQ(info::sample_text(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(info::sample_text(-std::numeric_limits<double>::infinity()), "-inf");
}

struct FieldCase {
    const char *name;
    std::string text;
    const char *written;
};

void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

const FieldCase field_cases[] = {
    {"plain_path", "2014/08/20140819/Q4081920.dat", "2014/08/20140819/Q4081920.dat"},
    {"equals_sign_stays_plain", "a=b.dat", "a=b.dat"},
    {"non_ascii_stays_plain", "st\xc3\xa5tion.dat", "st\xc3\xa5tion.dat"},
    {"empty", "", "\"\""},
    {"blank", "my data/a.dat", "\"my data/a.dat\""},
    {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"line_feed_and_tab", "a\nb\tc", "\"a\\nb\\tc\""},
    {"other_control", std::string("a\x01", 2), "\"a\\x01\""},
};

class FieldValue : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldValue, IsQuotedOnlyWhenItWouldBreakTheLine) {
    EXPECT_EQ(info::field_value(GetParam().text), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldValue, testing::ValuesIn(field_cases), case_name<FieldCase>);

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
    const info::Instant at = info::sample_instant(c.start, c.offset, c.frequency);
    EXPECT_EQ(at.seconds, c.seconds);
    EXPECT_EQ(at.micros, c.micros);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleInstant, testing::ValuesIn(sample_cases),
                         case_name<SampleCase>);

TEST(RecordDuration, IsLengthOverFrequencyWhenTheFrequencyIsUsable) {
    EXPECT_DOUBLE_EQ(info::record_duration(512, 20.0), 25.6);
    EXPECT_DOUBLE_EQ(info::record_duration(128, 18.0), 128.0 / 18.0);
    EXPECT_FALSE(std::isfinite(info::record_duration(512, 0.0)));
    EXPECT_FALSE(std::isfinite(info::record_duration(512, -20.0)));
    EXPECT_FALSE(std::isfinite(info::record_duration(512, std::nan(""))));
}

// ---------------------------------------------------------------------------------------
// The gap rule

struct StepCase {
    const char *name;
    long long current;
    long long next;
    info::Step kind;
    long long step;
    double size;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

// Records of 512 samples at 20 Hz: 25.6 s each, tolerance 27.6 s.
constexpr double DURATION = 25.6;

const StepCase step_cases[] = {
    {"exactly_one_record_later", 1000, 1025, info::Step::REGULAR, 25, 0.6},
    {"late_by_two_seconds", 1000, 1027, info::Step::REGULAR, 27, 1.4},
    {"late_beyond_the_tolerance", 1000, 1028, info::Step::GAP, 28, 2.4},
    {"ten_minutes_later", 1000, 1600, info::Step::GAP, 600, 574.4},
    {"early_by_two_seconds", 1000, 1024, info::Step::REGULAR, 24, 1.6},
    {"early_by_more_than_two_seconds", 1000, 1023, info::Step::OVERLAP, 23, 2.6},
    {"same_instant_again", 1000, 1000, info::Step::OVERLAP, 0, 25.6},
    {"back_within_the_tolerance", 1000, 973, info::Step::OVERLAP, -27, 52.6},
    {"back_beyond_the_tolerance", 1000, 972, info::Step::BACKWARD, -28, 53.6},
    {"over_midnight_regular", 86390, 15, info::Step::REGULAR, 25, 0.6},
    {"over_midnight_with_a_gap", 86390, 100, info::Step::GAP, 110, 84.4},
    {"back_nearly_a_day_is_not_midnight", 86000, 0, info::Step::BACKWARD, -86000, 86025.6},
};

class GapRule : public testing::TestWithParam<StepCase> {};

TEST_P(GapRule, ClassifiesTheStep) {
    const StepCase &c = GetParam();
    const long long step = info::adjusted_step(c.current, c.next);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(info::classify(step, DURATION), c.kind)
        << info::step_name(info::classify(step, DURATION));
    EXPECT_NEAR(info::step_size(step, DURATION), c.size, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, GapRule, testing::ValuesIn(step_cases), case_name<StepCase>);

TEST(GapRule, ToleranceIsTwoSecondsOverOneRecord) {
    EXPECT_DOUBLE_EQ(info::tolerance(DURATION), 27.6);
}

TEST(GapWalk, ComparesEachRecordWithTheOneBeforeUnlessCut) {
    const char *a = "a.dat";
    const char *b = "b.dat";
    info::GapWalk walk;
    info::Event e;
    EXPECT_FALSE(walk.next({a, 0, 1000, DURATION}, e));
    EXPECT_FALSE(walk.next({a, 1, 1025, DURATION}, e));
    ASSERT_TRUE(walk.next({b, 0, 1100, 6.4}, e));
    EXPECT_EQ(e.kind, info::Step::GAP);
    EXPECT_STREQ(e.from.file, a);
    EXPECT_EQ(e.from.index, 1u);
    EXPECT_EQ(e.from.duration, DURATION); // the record before sets the expected step
    EXPECT_STREQ(e.to.file, b);
    EXPECT_EQ(e.to.index, 0u);
    EXPECT_EQ(e.step, 75);
    walk.cut();
    EXPECT_FALSE(walk.next({b, 1, 5000, 6.4}, e));
    ASSERT_TRUE(walk.next({b, 2, 4000, 6.4}, e));
    EXPECT_EQ(e.kind, info::Step::BACKWARD);
    EXPECT_EQ(e.from.instant, 5000);
}

} // namespace
