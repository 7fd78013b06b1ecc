// Tests of the numeric, range and list lookups and of the reordering of the argument vector.
#include "vintu.h"
#include "vintu_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vintu_test::command_line;
using vintu_test::exactly;
using vintu_test::operator<<;
using vintu_test::row_name;
using vintu_test::split;
using vintu_test::stderr_of;

using prepare_fn = void (*)(int argc, char **argv);

// A twenty-digit decimal, larger than LONG_MAX whether long has 32 or 64 bits, so every row that
// uses it expects a range report.
const char *const beyond_long = "99999999999999999999";

// What perror writes for a value that is out of range.
std::string range_report(const char *text) {
    // Built from strerror(ERANGE) so the expected text matches the running C library's wording,
    // for example "99999999999999999999: <message>\n".
    return std::string(text) + ": " + std::strerror(ERANGE) + "\n";
}

// Integer lookup ------------------------------------------------------------------------------

struct long_row {
    // Test-name suffix, taken by row_name.
    const char *name;
    // Space-separated words that split turns into the argument vector.
    const char *words;
    // Expected return of get_option_long: 1 when a value was taken, 0 otherwise.
    int found;
    // Expected *value afterwards; 99 is the default the test passes, so 99 means the default was
    // stored.
    long value;
    // Expected marks, one digit per argv entry, with '1' for an entry the registry counts as used;
    // argv[0] is always '1'.
    const char *used;
    // When set, the stderr text must be exactly range_report of this string.
    const char *reported; // the text perror names, or null for no report
};

// Traces: "last_attached_wins" gives 2 and "101", so only the winning attached copy is marked.
// "first_separate_ends_search" gives 2 and "1110", so the later attached copy stays unmarked. A
// failing conversion stores the default 99 and prints a report, but an earlier good attached copy
// still makes the result 1 and keeps its mark ("110"). "trailing_text_ignored" and
// "no_digits_reads_zero" show that the conversion stops at the first non-digit.
const long_row long_rows[] = {
    {"separate", "prog -n 12", 1, 12, "111", nullptr},
    {"attached", "prog --n=12", 1, 12, "11", nullptr},
    {"hexadecimal", "prog -n=0x1f", 1, 31, "11", nullptr},
    {"octal", "prog -n 010", 1, 8, "111", nullptr},
    {"negative_separate_value", "prog -n -5", 1, -5, "111", nullptr},
    {"trailing_text_ignored", "prog -n 12abc", 1, 12, "111", nullptr},
    {"no_digits_reads_zero", "prog -n abc", 1, 0, "111", nullptr},
    {"last_attached_wins", "prog -n=1 -n=2", 1, 2, "101", nullptr},
    {"separate_after_attached_wins", "prog -n=1 -n 2", 1, 2, "1011", nullptr},
    {"first_separate_ends_search", "prog -n 2 -n=1", 1, 2, "1110", nullptr},
    {"failed_attached_keeps_earlier_copy", "prog -n=5 -n=99999999999999999999", 1, 99, "110",
     beyond_long},
    {"failed_separate_after_attached", "prog -n=5 -n 99999999999999999999", 1, 99, "1100",
     beyond_long},
    {"failed_separate", "prog -n 99999999999999999999", 0, 99, "100", beyond_long},
    {"failed_attached_alone", "prog -n=99999999999999999999", 0, 99, "10", beyond_long},
    {"option_is_last", "prog -n", 0, 99, "10", nullptr},
    {"longer_name", "prog -nx 5", 0, 99, "100", nullptr},
    {"not_an_option", "prog n 5", 0, 99, "100", nullptr},
};

class LongLookup : public testing::TestWithParam<long_row> {};

// found and value start at -1, so a call that writes neither is caught by the comparisons.
TEST_P(LongLookup, StoresValueAndMarks) {
    const long_row &row = GetParam();
    command_line line(split(row.words));
    long value = -1;
    int found = -1;
    // stderr_of runs the lookup and returns everything it wrote to stderr, so a report is checked
    // as exact text.
    const std::string written =
        stderr_of([&] { found = get_option_long(line.argc(), line.argv(), "n", &value, 99); });
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(line.used(), row.used);
    // Rows without a report require stderr to stay completely empty.
    EXPECT_EQ(written, row.reported != nullptr ? range_report(row.reported) : "");
}

// row_name gives each instance the row's name field, so a failure names the row.
INSTANTIATE_TEST_SUITE_P(NumericLookups, LongLookup, testing::ValuesIn(long_rows),
                         row_name<long_row>);

// 4294967297 is 2^32+1, so the long result truncated to int gives 1 when long is wider than int.
TEST(IntegerFamily, IntKeepsTheLowBits) {
    command_line line{"prog", "-n", "4294967297", "-m", "-2"};
    int value = 0;
    EXPECT_EQ(get_option_int(line.argc(), line.argv(), "m", &value, 5), 1);
    EXPECT_EQ(value, -2);
    // With a 32-bit long, 4294967297 would overflow the long conversion itself, so this check only
    // runs where long is wider.
    if (sizeof(long) > sizeof(int)) {
        EXPECT_EQ(get_option_int(line.argc(), line.argv(), "n", &value, 5), 1);
        EXPECT_EQ(value, 1);
    }
    // No "-k" is present, so the result is 0 and the default 5 is written into value.
    EXPECT_EQ(get_option_int(line.argc(), line.argv(), "k", &value, 5), 0);
    EXPECT_EQ(value, 5);
}

// "-1" is read as a signed long and converted, so it becomes ULONG_MAX rather than being rejected.
TEST(IntegerFamily, UnsignedLongReadsTheSignedConversion) {
    command_line line{"prog", "-n", "-1", "-m=0x10"};
    unsigned long value = 0;
    EXPECT_EQ(get_option_ulong(line.argc(), line.argv(), "n", &value, 5UL), 1UL);
    EXPECT_EQ(value, ULONG_MAX);
    EXPECT_EQ(get_option_ulong(line.argc(), line.argv(), "m", &value, 5UL), 1UL);
    EXPECT_EQ(value, 16UL);
    EXPECT_EQ(get_option_ulong(line.argc(), line.argv(), "k", &value, ULONG_MAX), 0UL);
    EXPECT_EQ(value, ULONG_MAX);

    // 9223372036854775808 is LONG_MAX+1 when long has 64 bits. It fits in unsigned long, but the
    // signed conversion overflows, so it gets a report, a result of 0 and the default 7.
    command_line above{"prog", "-n", "9223372036854775808"};
    if (LONG_MAX == 9223372036854775807L) {
        unsigned long result = 0;
        EXPECT_EQ(stderr_of([&] {
                      result = get_option_ulong(above.argc(), above.argv(), "n", &value, 7UL);
                  }),
                  range_report("9223372036854775808"));
        EXPECT_EQ(result, 0UL);
        EXPECT_EQ(value, 7UL);
    }
}

// -1 becomes UINT_MAX, and 4294967298 (2^32+2) keeps its low 32 bits, giving 2.
TEST(IntegerFamily, UnsignedIntKeepsTheLowBits) {
    command_line line{"prog", "-n", "-1", "-m=4294967298"};
    unsigned int value = 0;
    EXPECT_EQ(get_option_uint(line.argc(), line.argv(), "n", &value, 5U), 1U);
    EXPECT_EQ(value, UINT_MAX);
    if (sizeof(long) > sizeof(int)) {
        EXPECT_EQ(get_option_uint(line.argc(), line.argv(), "m", &value, 5U), 1U);
        EXPECT_EQ(value, 2U);
    }
    EXPECT_EQ(get_option_uint(line.argc(), line.argv(), "k", &value, 9U), 0U);
    EXPECT_EQ(value, 9U);
}

// A null entry after "-n" is not taken as a value. The first copy stays unmarked ('0' for both it
// and the null), and the second copy supplies 3.
TEST(IntegerFamily, NullSeparateValueIsNotAValue) {
    command_line line{"prog", "-n", nullptr, "-n", "3"};
    long value = 0;
    EXPECT_EQ(get_option_long(line.argc(), line.argv(), "n", &value, 99), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(line.used(), "10011");
}

// Real lookup ---------------------------------------------------------------------------------

struct double_row {
    const char *name;
    const char *words;
    int found;
    double value;
    const char *used;
    const char *reported;
};

const double_row double_rows[] = {
    {"separate", "prog -x 0.5", 1, 0.5, "111", nullptr},
    {"attached_exponent", "prog --x=1e3", 1, 1000.0, "11", nullptr},
    {"hexadecimal", "prog -x 0x10", 1, 16.0, "111", nullptr},
    {"negative", "prog -x -2.25", 1, -2.25, "111", nullptr},
    {"last_attached_wins", "prog -x=1 -x=2.5", 1, 2.5, "101", nullptr},
    {"overflow_separate", "prog -x 1e999", 0, 4.5, "100", "1e999"},
    {"underflow_attached", "prog -x=1e-999", 0, 4.5, "10", "1e-999"},
    {"overflow_after_good_attached", "prog -x=1 -x=1e999", 1, 4.5, "110", "1e999"},
    {"not_found", "prog -y 1", 0, 4.5, "100", nullptr},
};

class DoubleLookup : public testing::TestWithParam<double_row> {};

// Same scheme as LongLookup, with 4.5 as the default and -1.0 as the untouched marker.
TEST_P(DoubleLookup, StoresValueAndMarks) {
    const double_row &row = GetParam();
    command_line line(split(row.words));
    double value = -1.0;
    int found = -1;
    const std::string written =
        stderr_of([&] { found = get_option_double(line.argc(), line.argv(), "x", &value, 4.5); });
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(line.used(), row.used);
    EXPECT_EQ(written, row.reported != nullptr ? range_report(row.reported) : "");
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, DoubleLookup, testing::ValuesIn(double_rows),
                         row_name<double_row>);

// The float must equal static_cast<float>(0.1), meaning the text is converted as a double and then
// rounded, not parsed as a float directly.
TEST(RealFamily, FloatIsTheDoubleRounded) {
    command_line line{"prog", "-x", "0.1"};
    float value = 0.0F;
    EXPECT_EQ(get_option_float(line.argc(), line.argv(), "x", &value, 2.0F), 1);
    EXPECT_EQ(value, static_cast<float>(0.1));
    // The first call marked both entries, so the same lookup now finds nothing and stores the
    // default 2.0.
    EXPECT_EQ(get_option_float(line.argc(), line.argv(), "x", &value, 2.0F), 0);
    EXPECT_EQ(value, 2.0F);
}

// Range lookup --------------------------------------------------------------------------------

struct range_row {
    const char *name;
    const char *words;
    int found;
    int start;
    int step;
    int stop;
    const char *used;
};

// A dash form "a-b" gives step 1. The colon form gives start, step and stop. When both could
// apply, the dash form is taken ("1-2:3:4" gives 1,1,2). "-r=3-7" is not matched at all, and
// trailing text after a good scan is ignored. Only the first copy is used and marked ("11100").
const range_row range_rows[] = {
    {"range", "prog -r 3-7", 1, 3, 1, 7, "111"},
    {"triple", "prog --r 0:2:10", 1, 0, 2, 10, "111"},
    {"negative_triple", "prog -r -3:1:5", 1, -3, 1, 5, "111"},
    {"trailing_text_ignored", "prog -r 3-7x f", 1, 3, 1, 7, "1110"},
    {"range_wins_over_triple", "prog -r 1-2:3:4", 1, 1, 1, 2, "111"},
    {"attached_is_another_name", "prog -r=3-7", 0, -1, -1, -1, "10"},
    {"option_is_last", "prog f -r", 0, -1, -1, -1, "100"},
    {"first_copy_wins", "prog -r 1-2 -r 5-6", 1, 1, 1, 2, "11100"},
};

class RangeLookup : public testing::TestWithParam<range_row> {};

TEST_P(RangeLookup, StoresStartStepStop) {
    const range_row &row = GetParam();
    command_line line(split(row.words));
    // All three outputs start at -1 so that rows which find nothing can require them untouched.
    int start = -1;
    int step = -1;
    int stop = -1;
    EXPECT_EQ(get_option_int_range(line.argc(), line.argv(), "r", &start, &step, &stop), row.found);
    EXPECT_EQ(start, row.start);
    EXPECT_EQ(step, row.step);
    EXPECT_EQ(stop, row.stop);
    EXPECT_EQ(line.used(), row.used);
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, RangeLookup, testing::ValuesIn(range_rows),
                         row_name<range_row>);

// A null step pointer is skipped while start and stop are still written.
TEST(RangeLookup, NullPointersAreSkipped) {
    command_line line{"prog", "-r", "0:2:10"};
    int start = -1;
    int stop = -1;
    EXPECT_EQ(get_option_int_range(line.argc(), line.argv(), "r", &start, nullptr, &stop), 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 10);
}

// get_option marks "-v" first. The first "-r" is passed over because its follower is used, and the
// second because its follower is null; only the third copy and "4-8" get marks, giving "1010011".
TEST(RangeLookup, CopyFollowedByUsedOrNullArgumentIsPassedOver) {
    command_line line{"prog", "-r", "-v", "-r", nullptr, "-r", "4-8"};
    ASSERT_EQ(get_option(line.argc(), line.argv(), "v", 1, 0), 1);
    int start = -1;
    EXPECT_EQ(get_option_int_range(line.argc(), line.argv(), "r", &start, nullptr, nullptr), 1);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(line.used(), "1010011");
}

// Rows whose value cannot be scanned; message is the exact fatal text.
struct bad_scan_row {
    const char *name;
    const char *words;
    const char *message;
};

// A single number, a two-part colon form, a word and an option-like word all fail, and the message
// repeats the option as typed, with its dashes.
const bad_scan_row bad_range_rows[] = {
    {"single_number", "prog -r 5", "Something bad happened during scan of -r argument (5)."},
    {"pair_of_colon", "prog --r 1:2", "Something bad happened during scan of --r argument (1:2)."},
    {"word", "prog -r x", "Something bad happened during scan of -r argument (x)."},
    {"option_like_value", "prog -r -q", "Something bad happened during scan of -r argument (-q)."},
};

class BadRange : public testing::TestWithParam<bad_scan_row> {};

// EXPECT_EXIT runs the call in a child, which must exit with status 1 and write exactly the
// message. Null outputs are fine because the scan fails before it would store anything.
TEST_P(BadRange, EndsTheProcess) {
    const bad_scan_row &row = GetParam();
    command_line line(split(row.words));
    EXPECT_EXIT(get_option_int_range(line.argc(), line.argv(), "r", nullptr, nullptr, nullptr),
                testing::ExitedWithCode(1), exactly(row.message));
}

TEST_P(BadRange, ThrowsInThrowingModeAndLeavesNothingBehind) {
    const bad_scan_row &row = GetParam();
    command_line line(split(row.words));
    int start = -1;
    {
        // Throwing mode lasts only as long as this guard's block; FatalRoad shows that the
        // process-ending path returns once the block is left.
        vintu_test::fatal_errors_throw throwing;
        try {
            get_option_int_range(line.argc(), line.argv(), "r", &start, nullptr, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const vintu::fatal_error &error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    // The failed scan wrote no output, and the option entry stays unmarked ("100").
    EXPECT_EQ(start, -1);
    EXPECT_EQ(line.used(), "100");
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, BadRange, testing::ValuesIn(bad_range_rows),
                         row_name<bad_scan_row>);

// List lookup ---------------------------------------------------------------------------------

struct ints_row {
    const char *name;
    const char *words;
    int count;
    int found;
    // Filled with -1 before the call, so the row lists exactly what the lookup writes.
    std::vector<int> values; // what the array holds afterwards; it starts as all -1
    const char *used;
};

// Conversion reads base ten: "0x10" gives 0 and "+7" gives 7. Values may look like options. Too
// few followers give 0 with no writes and no marks. A count of zero or below marks the option
// alone and returns 1. An INT_MAX count finds too few followers rather than overflowing, and the
// attached form is another name.
const ints_row ints_rows[] = {
    {"three", "prog -p 1 2 3 x", 3, 1, {1, 2, 3}, "111110"},
    {"signs_and_prefixes", "prog --p -4 0x10 +7", 3, 1, {-4, 0, 7}, "11111"},
    {"values_may_look_like_options", "prog -p -5 -6", 2, 1, {-5, -6}, "1111"},
    {"too_few_after", "prog -p 1 2", 3, 0, {-1, -1, -1}, "1000"},
    {"count_zero", "prog -p", 0, 1, {}, "11"},
    {"count_zero_with_followers", "prog -p 1", 0, 1, {}, "110"},
    {"negative_count_takes_option_alone", "prog -p 1", -2, 1, {}, "110"},
    {"count_beyond_int_range", "prog -p 1 2", INT_MAX, 0, {}, "1000"},
    {"attached_is_another_name", "prog -p=1 2 3", 2, 0, {-1, -1}, "1000"},
};

class IntsLookup : public testing::TestWithParam<ints_row> {};

TEST_P(IntsLookup, StoresCountIntegers) {
    const ints_row &row = GetParam();
    command_line line(split(row.words));
    // The array has exactly as many slots as the row expects. When none are expected, spare is
    // passed instead so the pointer is valid, and any stray write shows up as spare changing.
    std::vector<int> values(row.values.size(), -1);
    int spare = -1;
    int *array = values.empty() ? &spare : values.data();
    EXPECT_EQ(get_option_ints(line.argc(), line.argv(), "p", array, row.count), row.found);
    EXPECT_EQ(values, row.values);
    EXPECT_EQ(spare, -1);
    EXPECT_EQ(line.used(), row.used);
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, IntsLookup, testing::ValuesIn(ints_rows),
                         row_name<ints_row>);

// The first copy's followers include the already-used "-v", and the second copy's follower is
// null, so both are passed over. The third copy takes 7 and 8 and is the only one marked with its
// values: "10010001110".
TEST(IntsLookup, CopyWithUsedOrNullFollowersIsPassedOver) {
    command_line line{"prog", "-p", "1", "-v", "2", "-p", nullptr, "-p", "7", "8", "9"};
    ASSERT_EQ(get_option(line.argc(), line.argv(), "v", 1, 0), 1);
    std::vector<int> values(2, -1);
    EXPECT_EQ(get_option_ints(line.argc(), line.argv(), "p", values.data(), 2), 1);
    EXPECT_EQ(values, (std::vector<int>{7, 8}));
    EXPECT_EQ(line.used(), "10010001110");
}

// A word among the values, or a value that is a copy of the option, ends the scan with the fatal
// message naming that entry.
const bad_scan_row bad_ints_rows[] = {
    {"word_in_the_middle", "prog -p 1 y 3",
     "Something bad happened during scan of -p argument (y)."},
    {"option_copy_as_value", "prog --p -p 1 2",
     "Something bad happened during scan of --p argument (-p)."},
};

class BadInts : public testing::TestWithParam<bad_scan_row> {};

TEST_P(BadInts, EndsTheProcess) {
    const bad_scan_row &row = GetParam();
    command_line line(split(row.words));
    // The child process exits before the array could matter, so plain zeros are enough.
    int values[3] = {0, 0, 0};
    EXPECT_EXIT(get_option_ints(line.argc(), line.argv(), "p", values, 3),
                testing::ExitedWithCode(1), exactly(row.message));
}

TEST_P(BadInts, ThrowsInThrowingModeAndLeavesNothingBehind) {
    const bad_scan_row &row = GetParam();
    command_line line(split(row.words));
    std::vector<int> values(3, -1);
    {
        vintu_test::fatal_errors_throw throwing;
        try {
            get_option_ints(line.argc(), line.argv(), "p", values.data(), 3);
            ADD_FAILURE() << "no exception";
        } catch (const vintu::fatal_error &error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    // On failure no value was written and no entry was marked, not even the option itself.
    EXPECT_EQ(values, (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(line.used(), "10000");
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, BadInts, testing::ValuesIn(bad_ints_rows),
                         row_name<bad_scan_row>);

// Reordering ----------------------------------------------------------------------------------

void look_up_x_and_y(int argc, char **argv) {
    // value is only a destination; the point is the marks the two string lookups leave.
    char *value = nullptr;
    get_option_string(argc, argv, "x", &value);
    get_option_string(argc, argv, "y", &value);
}

// Marks argv[3] and asserts that it was the entry handed out.
void hand_out_third(int argc, char **argv) { ASSERT_EQ(get_first_unused_mark(argc, argv, 3), 3); }

struct reorganize_row {
    const char *name;
    const char *words;
    prepare_fn lookups;
    // Expected argument words after ca_reorganize; the marks in used move with their entries.
    const char *after;
    const char *used;
};

// In "interleaved" the used entries gather right after the program name, the unused entries they
// displaced come after them in reverse order (f3 f2 f1), and f4 stays last.
// "unused_then_used_stays" and the other rows leave the order unchanged.
const reorganize_row reorganize_rows[] = {
    {"interleaved", "prog f1 -x 1 f2 f3 -y 2 f4", look_up_x_and_y, "prog -x 1 -y 2 f3 f2 f1 f4",
     "111110000"},
    {"used_then_unused_already", "prog -x 1 f1 f2", look_up_x_and_y, "prog -x 1 f1 f2", "11100"},
    {"unused_then_used_stays", "prog f1 -x 1", look_up_x_and_y, "prog f1 -x 1", "1011"},
    {"one_used_in_the_middle", "prog f1 f2 f3 f4", hand_out_third, "prog f3 f2 f1 f4", "11000"},
    {"nothing_used", "prog a b", nullptr, "prog a b", "100"},
    {"everything_used", "prog -x 1", look_up_x_and_y, "prog -x 1", "111"},
};

class Reorganize : public testing::TestWithParam<reorganize_row> {};

TEST_P(Reorganize, GathersUnusedEntriesIntoOneRun) {
    const reorganize_row &row = GetParam();
    command_line line(split(row.words));
    if (row.lookups != nullptr) {
        row.lookups(line.argc(), line.argv());
    }
    // A return of 0 is expected in every row.
    EXPECT_EQ(ca_reorganize(line.argc(), line.argv()), 0);
    EXPECT_EQ(line.words(), split(row.after));
    EXPECT_EQ(line.used(), row.used);
}

INSTANTIATE_TEST_SUITE_P(NumericLookups, Reorganize, testing::ValuesIn(reorganize_rows),
                         row_name<reorganize_row>);

// Looking up with a count of 3 builds a registry for that count. Reorganizing with a count of 5
// discards those marks, so nothing moves and only argv[0] is marked.
TEST(Reorganize, SetsUpARegistryForAnotherCountFirst) {
    command_line line{"prog", "-x", "1", "f1", "f2"};
    // Marks made for a shorter count must neither move entries nor be read past their block.
    look_up_x_and_y(3, line.argv());
    EXPECT_EQ(ca_reorganize(line.argc(), line.argv()), 0);
    EXPECT_EQ(line.words(), split("prog -x 1 f1 f2"));
    EXPECT_EQ(line.used(), "10000");
}

// After "-x 1" moves to the front, walking from index 1 with marking must hand out f1 then f2, so
// the marks moved with their entries instead of staying at their old indices.
TEST(Reorganize, MovedEntriesKeepTheirMarks) {
    command_line line{"prog", "f1", "-x", "1", "f2"};
    look_up_x_and_y(line.argc(), line.argv());
    ASSERT_EQ(ca_reorganize(line.argc(), line.argv()), 0);
    ASSERT_EQ(line.words(), split("prog -x 1 f1 f2"));
    std::vector<std::string> handed_out;
    for (int k = get_first_unused_mark(line.argc(), line.argv(), 1); k != 0;
         k = get_first_unused_mark(line.argc(), line.argv(), k + 1)) {
        handed_out.emplace_back(line.argv()[k]);
    }
    EXPECT_EQ(handed_out, split("f1 f2"));
}

} // namespace
