// Unit tests of trelvo_info's core: texts of numbers and fields, the gap rule as the walk over
// neighbouring records applies it, and the lines it prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "info_core.h"

namespace {

// Gives each parameterised case its own name field as the test name, so names within one suite
// must be distinct and made only of letters, digits and underscores.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// Hours are not wrapped at 24 (100 h 1 min 1 s gives "100:01:01"), and a negative count prints a
// leading minus before the text of its magnitude (-90 gives "-00:01:30").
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

// Makes gtest print only the case name in failure messages instead of a byte dump of the struct.
void PrintTo(const DecimalCase &c, std::ostream *os) { *os << c.name; }

// Texts keep at most six decimals and drop trailing zeros: 128/18 = 7.1111111… stops at
// "7.111111", and 179 + 25.6, which is not exactly 204.6 in binary, still prints "204.6". Negative
// zero and values below the sixth decimal print "0", and infinities and NaN print "-".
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

// The loop checks that strtod of the text gives back exactly the value, including 1e300 and the
// smallest subnormal 5e-324. NaN stays out of the loop because it never compares equal to itself,
// so its text is checked directly below.
TEST(SampleText, ReadsBackToTheSameValue) {
    for (double v : {0.0, 111.0, -32768.0, 1.9, -0.1, 1e300, 5e-324}) {
        const std::string text = info::sample_text(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    // Round-tripping does not force full precision: 1.9 prints as "1.9" and a whole value has no
    // decimal point.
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

// A field is written plain unless it is empty or holds a blank, quote, backslash or control byte,
// so '=' and UTF-8 bytes stay as they are. Inside quotes, quote and backslash get a backslash,
// line feed and tab become \n and \t, and any other control byte becomes \x followed by two hex
// digits.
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
// The gap rule

struct StepCase {
    const char *name;
    long long current;
    long long next;
    info::step_kind kind;
    long long step;
    double size;
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

// Records of 512 samples at 20 Hz: 25.6 s each, tolerance 27.6 s.
constexpr double DURATION = 25.6;

// Worked through the rule with a 25.6 s record and a 27.6 s tolerance. 1027 is 27 s later, only
// 1.4 s off one record, so it is continuous, while 1028 is 2.4 s off, a gap. 1023 is 2.6 s early,
// an overlap. -27 lies within the tolerance backwards, an overlap, while -28 is backward. 86390 to
// 15 is taken as crossing midnight (step 25), but 86000 to 0 is not: the step stays -86000, size
// |−86000 − 25.6| = 86025.6.
const StepCase step_cases[] = {
    {"exactly_one_record_later", 1000, 1025, info::step_kind::CONTINUOUS, 25, 0.6},
    {"late_by_two_seconds", 1000, 1027, info::step_kind::CONTINUOUS, 27, 1.4},
    {"late_beyond_the_tolerance", 1000, 1028, info::step_kind::GAP, 28, 2.4},
    {"ten_minutes_later", 1000, 1600, info::step_kind::GAP, 600, 574.4},
    {"early_by_two_seconds", 1000, 1024, info::step_kind::CONTINUOUS, 24, 1.6},
    {"early_by_more_than_two_seconds", 1000, 1023, info::step_kind::OVERLAP, 23, 2.6},
    {"same_instant_again", 1000, 1000, info::step_kind::OVERLAP, 0, 25.6},
    {"back_within_the_tolerance", 1000, 973, info::step_kind::OVERLAP, -27, 52.6},
    {"back_beyond_the_tolerance", 1000, 972, info::step_kind::BACKWARD, -28, 53.6},
    {"over_midnight_regular", 86390, 15, info::step_kind::CONTINUOUS, 25, 0.6},
    {"over_midnight_with_a_gap", 86390, 100, info::step_kind::GAP, 110, 84.4},
    {"back_nearly_a_day_is_not_midnight", 86000, 0, info::step_kind::BACKWARD, -86000, 86025.6},
};

class GapRule : public testing::TestWithParam<StepCase> {};

TEST_P(GapRule, ClassifiesTheStep) {
    const StepCase &c = GetParam();
    const long long step = Trelvo::adjusted_step(c.current, c.next);
    EXPECT_EQ(step, c.step);
    // On failure, the kind actually returned is printed by name.
    EXPECT_EQ(Trelvo::classify_step(step, DURATION), c.kind)
        << info::step_name(Trelvo::classify_step(step, DURATION));
    EXPECT_NEAR(info::step_size(step, DURATION), c.size, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, GapRule, testing::ValuesIn(step_cases), case_name<StepCase>);

// 25.6 s for one record plus two seconds of allowed jitter.
TEST(GapRule, ToleranceIsTwoSecondsOverOneRecord) {
    EXPECT_DOUBLE_EQ(Trelvo::step_tolerance(DURATION), 27.6);
}

// The first record has no predecessor, so it yields nothing, and a.dat#1 at 1025 follows a.dat#0
// at 1000 continuously. b.dat#0 at 1100 is 75 s after a.dat#1, judged against a.dat#1's 25.6 s, so
// it is a gap. After cut() the record at 5000 has no predecessor, so only the step from 5000 back
// to 4000 (-1000) is reported, as backward.
TEST(gap_walk, ComparesEachRecordWithTheOneBeforeUnlessCut) {
    const char *a = "a.dat";
    const char *b = "b.dat";
    info::gap_walk walk;
    info::irregular_step e;
    EXPECT_FALSE(walk.next({a, 0, 1000, DURATION}, e));
    EXPECT_FALSE(walk.next({a, 1, 1025, DURATION}, e));
    ASSERT_TRUE(walk.next({b, 0, 1100, 6.4}, e));
    EXPECT_EQ(e.kind, info::step_kind::GAP);
    EXPECT_STREQ(e.from.file, a);
    EXPECT_EQ(e.from.index, 1u);
    EXPECT_EQ(e.from.duration, DURATION); // the record before sets the expected step
    EXPECT_STREQ(e.to.file, b);
    EXPECT_EQ(e.to.index, 0u);
    EXPECT_EQ(e.step, 75);
    walk.cut();
    EXPECT_FALSE(walk.next({b, 1, 5000, 6.4}, e));
    ASSERT_TRUE(walk.next({b, 2, 4000, 6.4}, e));
    EXPECT_EQ(e.kind, info::step_kind::BACKWARD);
    EXPECT_EQ(e.from.instant, 5000);
}

// Twenty thousand files of one 204.8 s record each: the total is summed from whole sample
// counts, not from rounded durations that add up to an error in the sixth decimal.
TEST(info_totals, RecordedSecondsAreExactOverManyFiles) {
    info::info_totals totals;
    for (int i = 0; i < 20000; ++i) {
        info::info_summary f;
        f.opened = true;
        f.length = 512;
        // With 512 samples, 2.5 Hz gives 204.8 s and 20 Hz gives 25.6 s, so 10000 × (204.8 + 25.6)
        // = 2304000 s exactly.
        f.frequency = i % 2 == 0 ? 2.5 : 20.0; // 204.8 s and 25.6 s records
        f.records = 1;
        totals.add(f);
    }
    const std::string line = info::total_line(totals);
    // The blanks on both sides require the whole value with no decimals, set between other fields
    // of the line.
    EXPECT_NE(line.find(" recorded=2304000 "), std::string::npos) << line;
}

} // namespace
