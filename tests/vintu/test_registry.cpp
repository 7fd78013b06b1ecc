// Tests of the option registry, flag and string lookups, the positional walk with its
// unknown-option warnings, print_used, err__printf and the road by which the library ends the
// process.
#include "vintu.h"
#include "vintu_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using vintu_test::command_line;
using vintu_test::exactly;
using vintu_test::operator<<;
using vintu_test::row_name;
using vintu_test::split;
using vintu_test::stderr_of;

using prepare_fn = void (*)(int argc, char **argv);

// The registry --------------------------------------------------------------------------------

TEST(Registry, FreshRegistryMarksOnlyTheProgramName) {
    // print_used writes one digit per entry and then a newline. A registry made for a new count
    // has only argv[0] marked.
    command_line line{"prog", "a", "b"};
    testing::internal::CaptureStdout();
    print_used(line.argc(), line.argv());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100\n");
}

// The lookup uses a count of 3, but used() reads with 4; the mark made under count 3 is gone,
// which shows a new count resets the registry.
TEST(Registry, AnotherCountDiscardsEveryMark) {
    command_line line{"prog", "-x", "a", "b"};
    EXPECT_EQ(get_option(3, line.argv(), "x", 1, 0), 1);
    EXPECT_EQ(line.used(), "1000");
}

// The registry is keyed by count alone, so a different vector of the same length reports the first
// vector's marks.
TEST(Registry, VectorsOfOneCountShareTheRegistry) {
    command_line first{"prog", "-x", "a"};
    command_line second{"other", "b", "c"};
    ASSERT_EQ(get_option(first.argc(), first.argv(), "x", 1, 0), 1);
    EXPECT_EQ(second.used(), "110");
}

// argc below 1 is an empty command line; argv is null here, so any read of it would crash.
struct empty_count_row {
    const char *name;
    int argc;
};

// Zero, -1 and INT_MIN must all be treated the same as an empty command line.
const empty_count_row empty_count_rows[] = {
    {"zero", 0},
    {"negative", -1},
    {"most_negative", INT_MIN},
};

class EmptyCommandLine : public testing::TestWithParam<empty_count_row> {};

TEST_P(EmptyCommandLine, FindsNothingAndHandsOutNothing) {
    const int argc = GetParam().argc;
    char *value = nullptr;
    // Every call returns its not-found value (the default -1, 0, or an empty line from print_used)
    // and writes no warning.
    EXPECT_EQ(get_option(argc, nullptr, "x", 1, -1), -1);
    EXPECT_EQ(get_option_string(argc, nullptr, "x", &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(get_option_unused(argc, nullptr), 0);
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(get_first_unused(argc, nullptr, 0), 0); }), "");
    EXPECT_EQ(get_first_unused_mark(argc, nullptr, -5), 0);
    EXPECT_EQ(ca_reorganize(argc, nullptr), 0);
    testing::internal::CaptureStdout();
    print_used(argc, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST_P(EmptyCommandLine, DiscardsTheMarksOfAnotherCount) {
    command_line line{"prog", "-x"};
    ASSERT_EQ(get_option(line.argc(), line.argv(), "x", 1, 0), 1);
    // Even an empty count replaces the registry, so the mark made under count 2 is lost.
    get_option(GetParam().argc, nullptr, "x", 1, 0);
    EXPECT_EQ(line.used(), "10");
}

INSTANTIATE_TEST_SUITE_P(Registry, EmptyCommandLine, testing::ValuesIn(empty_count_rows),
                         row_name<empty_count_row>);

// Flag lookup ---------------------------------------------------------------------------------

struct flag_row {
    const char *name;
    const char *words;
    const char *option;
    int result;
    const char *used;
};

// Any number of leading dashes matches, and dashes in the caller's name are ignored. Only an
// exact, case-sensitive whole-word match counts, and only the first copy is marked. argv[0] is
// never a candidate.
const flag_row flag_rows[] = {
    {"one_dash", "prog -help", "help", 7, "11"},
    {"two_dashes", "prog --help", "help", 7, "11"},
    {"three_dashes", "prog ---help", "help", 7, "11"},
    {"caller_gives_dashes", "prog -help", "--help", 7, "11"},
    {"after_positional", "prog f1 --help", "help", 7, "101"},
    {"first_copy_only", "prog -help -help", "help", 7, "110"},
    {"prefix_of_name", "prog -h", "help", -3, "10"},
    {"longer_name", "prog --helpme", "help", -3, "10"},
    {"attached_text", "prog --help=1", "help", -3, "10"},
    {"other_case", "prog --Help", "help", -3, "10"},
    {"without_dash", "prog help", "help", -3, "10"},
    {"program_name_only", "--help", "help", -3, "1"},
};

class FlagLookup : public testing::TestWithParam<flag_row> {};

TEST_P(FlagLookup, ReturnsAndMarks) {
    const flag_row &row = GetParam();
    command_line line(split(row.words));
    // 7 and -3 are distinct found and not-found results, so a row can tell which was returned.
    EXPECT_EQ(get_option(line.argc(), line.argv(), row.option, 7, -3), row.result);
    EXPECT_EQ(line.used(), row.used);
}

INSTANTIATE_TEST_SUITE_P(Registry, FlagLookup, testing::ValuesIn(flag_rows), row_name<flag_row>);

// String lookup -------------------------------------------------------------------------------

struct string_row {
    const char *name;
    const char *words;
    int found;
    // When null, the lookup must not change the caller's pointer.
    const char *value; // null: *value must stay untouched
    const char *used;
};

// A separate value is taken as is, even if it starts with a dash or is another copy of the option.
// The attached value is everything after the first '=', and may be empty. Whichever form comes
// first wins and only it is marked.
const string_row string_rows[] = {
    {"separate_one_dash", "prog -out r", 1, "r", "111"},
    {"separate_two_dashes", "prog --out r", 1, "r", "111"},
    {"attached_one_dash", "prog -out=r", 1, "r", "11"},
    {"attached_two_dashes", "prog --out=r", 1, "r", "11"},
    {"attached_empty", "prog --out=", 1, "", "11"},
    {"attached_keeps_later_equals", "prog --out=a=b", 1, "a=b", "11"},
    {"separate_value_with_dash", "prog --out -x", 1, "-x", "111"},
    {"separate_value_is_option_copy", "prog --out --out=s", 1, "--out=s", "111"},
    {"first_separate_wins", "prog --out r --out=s", 1, "r", "1110"},
    {"first_attached_wins", "prog --out=s --out r", 1, "s", "1100"},
    {"option_is_last", "prog f1 --out", 0, nullptr, "100"},
    {"longer_name", "prog --output r", 0, nullptr, "100"},
    {"shorter_name", "prog --ou r", 0, nullptr, "100"},
    {"not_an_option", "prog out r", 0, nullptr, "100"},
};

class StringLookup : public testing::TestWithParam<string_row> {};

TEST_P(StringLookup, ReturnsValueAndMarks) {
    const string_row &row = GetParam();
    command_line line(split(row.words));
    // A local sentinel buffer, so pointer equality proves that no write happened.
    char untouched[] = "untouched";
    char *value = untouched;
    EXPECT_EQ(get_option_string(line.argc(), line.argv(), "out", &value), row.found);
    if (row.value != nullptr) {
        EXPECT_STREQ(value, row.value);
    } else {
        EXPECT_EQ(value, untouched);
    }
    EXPECT_EQ(line.used(), row.used);
}

INSTANTIATE_TEST_SUITE_P(Registry, StringLookup, testing::ValuesIn(string_rows),
                         row_name<string_row>);

// The result points into argv: argv[1]+6 skips the six characters of "--out=". The second call
// skips the marked first copy and points at argv[3] itself.
TEST(StringLookup, ValuePointsIntoTheVector) {
    command_line line{"prog", "--out=name", "--out", "file"};
    char *value = nullptr;
    ASSERT_EQ(get_option_string(line.argc(), line.argv(), "out", &value), 1);
    EXPECT_EQ(value, line.argv()[1] + 6);
    ASSERT_EQ(get_option_string(line.argc(), line.argv(), "out", &value), 1);
    EXPECT_EQ(value, line.argv()[3]);
}

// The first "--out" is passed over because its follower "-v" is already used, so "r" is taken and
// marks "101110".
TEST(StringLookup, CopyFollowedByUsedArgumentIsPassedOver) {
    command_line line{"prog", "--out", "-v", "--out", "r", "f"};
    ASSERT_EQ(get_option(line.argc(), line.argv(), "v", 1, 0), 1);
    char *value = nullptr;
    ASSERT_EQ(get_option_string(line.argc(), line.argv(), "out", &value), 1);
    EXPECT_STREQ(value, "r");
    EXPECT_EQ(line.used(), "101110");
}

// Positional walk -----------------------------------------------------------------------------

struct walk_outcome {
    // Warnings written during the first walk call.
    std::string first_call_warnings;
    // Warnings written by every later call; programs expect these to be empty.
    std::string later_warnings;
    std::vector<std::string> handed_out;
};

// Walks the positional arguments as a program does: start 1, then the previous result plus one.
walk_outcome walk(command_line &line) {
    walk_outcome outcome;
    int k = 0;
    outcome.first_call_warnings =
        stderr_of([&] { k = get_first_unused_mark(line.argc(), line.argv(), 1); });
    outcome.later_warnings = stderr_of([&] {
        // The calls bound stops a walk whose index never reaches 0; the EXPECT after the loop then
        // reports it.
        for (int calls = 0; k != 0 && calls <= line.argc(); ++calls) {
            outcome.handed_out.emplace_back(line.argv()[k]);
            k = get_first_unused_mark(line.argc(), line.argv(), k + 1);
        }
    });
    EXPECT_EQ(k, 0) << "the walk did not end";
    return outcome;
}

void look_up_out(int argc, char **argv) {
    char *value = nullptr;
    ASSERT_EQ(get_option_string(argc, argv, "out", &value), 1);
}

void look_up_help(int argc, char **argv) { ASSERT_EQ(get_option(argc, argv, "help", 1, 0), 1); }

struct walk_row {
    const char *name;
    const char *words;
    prepare_fn lookups;
    const char *warnings;
    const char *handed_out;
};

// Entries that look like options and are unused are warned about on the first call. Those with one
// dash, a lone "-", "--" or "-5" are warned about and never handed out. After a used two-dash
// option, the rest of the entries are handed out without warnings. An unused two-dash option is
// skipped silently.
const walk_row walk_rows[] = {
    {"plain_positionals", "prog a b c", nullptr, "", "a b c"},
    {"unknown_options_warned_first", "prog -out r -x f1 -- f2", look_up_out,
     "Unknown option: -x\nUnknown option: --\n", "f1 f2"},
    {"long_form_ends_the_scan", "prog --out r f1 -x f2", look_up_out, "", "f1 -x f2"},
    {"unused_long_form_consumed_silently", "prog --foo --out r f1", look_up_out, "", "f1"},
    {"lone_dash", "prog - f1", nullptr, "Unknown option: -\n", "f1"},
    {"negative_number", "prog f1 -5", nullptr, "Unknown option: -5\n", "f1"},
    {"negative_number_as_value", "prog --out -5 f1", look_up_out, "", "f1"},
    {"repeated_flag", "prog -help -help", look_up_help, "Unknown option: -help\n", ""},
    {"nothing_left", "prog --out r", look_up_out, "", ""},
};

class PositionalWalk : public testing::TestWithParam<walk_row> {};

TEST_P(PositionalWalk, WarnsOnceThenHandsOutInOrder) {
    const walk_row &row = GetParam();
    command_line line(split(row.words));
    if (row.lookups != nullptr) {
        row.lookups(line.argc(), line.argv());
    }
    const walk_outcome outcome = walk(line);
    EXPECT_EQ(outcome.first_call_warnings, row.warnings);
    EXPECT_EQ(outcome.later_warnings, "");
    EXPECT_EQ(outcome.handed_out, split(row.handed_out));
}

INSTANTIATE_TEST_SUITE_P(Registry, PositionalWalk, testing::ValuesIn(walk_rows),
                         row_name<walk_row>);

// A start beyond argc, including INT_MAX without overflow, still warns about unknown options and
// then returns 0.
TEST(PositionalWalk, StartPastTheEndStillWarns) {
    for (int start : {3, 4, INT_MAX}) {
        command_line line{"prog", "-x", "a"};
        int k = -1;
        EXPECT_EQ(stderr_of([&] { k = get_first_unused(line.argc(), line.argv(), start); }),
                  "Unknown option: -x\n");
        EXPECT_EQ(k, 0) << "start " << start;
    }
}

// A negative start behaves like 0. Index 0 is already marked, so the first result is 1, or 0 when
// only the program name exists.
TEST(PositionalWalk, NegativeStartCountsAsZero) {
    command_line line{"prog", "a", "b"};
    EXPECT_EQ(get_first_unused(line.argc(), line.argv(), -1), 1);
    EXPECT_EQ(get_first_unused(line.argc(), line.argv(), INT_MIN), 1);
    command_line bare{"prog"};
    EXPECT_EQ(get_first_unused(bare.argc(), bare.argv(), -1), 0);
}

// get_first_unused marks nothing, so it returns 1 again. Only the marking variant moves the walk
// on.
TEST(PositionalWalk, UnmarkedCallReturnsTheSameEntryAgain) {
    command_line line{"prog", "a", "b"};
    EXPECT_EQ(get_first_unused(line.argc(), line.argv(), 0), 1);
    EXPECT_EQ(get_first_unused(line.argc(), line.argv(), 0), 1);
    EXPECT_EQ(get_first_unused_mark(line.argc(), line.argv(), 0), 1);
    EXPECT_EQ(get_first_unused(line.argc(), line.argv(), 0), 2);
    EXPECT_EQ(line.used(), "110");
}

// The scan marks the options it meets, including "--late", which it passes without a warning, so
// later lookups for either option return 0.
TEST(PositionalWalk, ScannedOptionIsNoLongerFound) {
    command_line line{"prog", "-v", "--late", "f"};
    EXPECT_EQ(stderr_of([&] { get_first_unused(line.argc(), line.argv(), 1); }),
              "Unknown option: -v\n");
    EXPECT_EQ(get_option(line.argc(), line.argv(), "v", 1, 0), 0);
    EXPECT_EQ(get_option(line.argc(), line.argv(), "late", 1, 0), 0);
}

// get_option_unused returns the index of the first unknown option (2) and marks nothing. Once "-a"
// is used it marks "--long", returns 0 and never reports "-b".
TEST(UnknownOptionScan, ReportsFirstUnknownAndStopsAtLongForm) {
    command_line line{"prog", "f", "-a", "--long", "-b"};
    EXPECT_EQ(get_option_unused(line.argc(), line.argv()), 2);
    EXPECT_EQ(line.used(), "10000");
    ASSERT_EQ(get_option(line.argc(), line.argv(), "a", 1, 0), 1);
    EXPECT_EQ(get_option_unused(line.argc(), line.argv()), 0);
    EXPECT_EQ(line.used(), "10110");
}

// "--out" followed by null is not found. The unused scan then marks "--out" at index 3, so "-x" at
// 5 and "--out" are the only marked entries besides argv[0].
TEST(UnknownOptionScan, NullEntriesAreNeverReadThrough) {
    command_line line{"prog", nullptr, "f1", "--out", nullptr, "-x", nullptr, "f2"};
    char *value = nullptr;
    EXPECT_EQ(get_option_string(line.argc(), line.argv(), "out", &value), 0);
    EXPECT_EQ(get_option(line.argc(), line.argv(), "x", 1, 0), 1);
    EXPECT_EQ(get_option_unused(line.argc(), line.argv()), 0);
    EXPECT_EQ(line.used(), "10010100");
    command_line again{"prog", nullptr, "f1", "-y", nullptr, "f2"};
    const walk_outcome outcome = walk(again);
    EXPECT_EQ(outcome.first_call_warnings, "Unknown option: -y\n");
    EXPECT_EQ(outcome.handed_out, split("f1 f2"));
}

// A long-form argument gains a mark on every walk call; it must never come back as unused.
struct saturation_row {
    const char *name;
    int long_form_at;
    int positionals;
};

// The rows put the long form first, last, and at indices 256 and 257, with 320 positionals, so the
// walk makes more than 256 calls that pass over it.
const saturation_row saturation_rows[] = {
    {"long_form_first", 1, 320},
    {"long_form_at_index_256", 256, 320},
    {"long_form_at_index_257", 257, 320},
    {"long_form_last", 321, 320},
};

class SaturatingCounters : public testing::TestWithParam<saturation_row> {};

TEST_P(SaturatingCounters, WalkHandsOutEveryPositionalOnce) {
    const saturation_row &row = GetParam();
    std::vector<std::string> words{"prog"};
    std::vector<std::string> positionals;
    // The long form is inserted once words.size() reaches its index, so it lands exactly at
    // long_form_at; the ASSERT below checks that.
    for (int p = 1; p <= row.positionals; ++p) {
        if (static_cast<int>(words.size()) == row.long_form_at) {
            words.emplace_back("--long");
        }
        positionals.push_back("p" + std::to_string(p));
        words.push_back(positionals.back());
    }
    if (static_cast<int>(words.size()) == row.long_form_at) {
        words.emplace_back("--long");
    }
    ASSERT_EQ(words[static_cast<std::size_t>(row.long_form_at)], "--long");
    command_line line(words);
    const walk_outcome outcome = walk(line);
    EXPECT_EQ(outcome.first_call_warnings, "");
    EXPECT_EQ(outcome.handed_out, positionals);
}

INSTANTIATE_TEST_SUITE_P(Registry, SaturatingCounters, testing::ValuesIn(saturation_rows),
                         row_name<saturation_row>);

// err__printf ---------------------------------------------------------------------------------

TEST(ErrPrintf, FlushesStdoutFirstThenWritesLocatedMessage) {
    // Both streams share one descriptor in the child, so the order of the bytes shows the flush.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::printf("pending output ");
            err__printf("some/file.c", 42, "value %d and %s\n", 42, "text");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        exactly("pending output Error: some/file.c(42) value 42 and text\n"));
}

// With an empty message only the located prefix is written, with no newline, and control returns
// to the caller.
TEST(ErrPrintf, DoesNotEndTheProcess) {
    const std::string written = stderr_of([] { err__printf("f.c", 0, "%s", ""); });
    EXPECT_EQ(written, "Error: f.c(0) ");
}

// The fatal road ------------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define VINTU_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINTU_TEST_SANITIZED 1
#endif
#endif

// Lowers the soft address-space limit to what the process maps now plus some headroom, so that
// a registry for a huge count cannot be allocated while small allocations still succeed.
class address_space_cap {
public:
    // If the current limits cannot be read, the object stays not applied.
    address_space_cap() {
        if (getrlimit(RLIMIT_AS, &saved_) != 0) {
            return;
        }
        unsigned long long pages = 0;
        // The first field of /proc/self/statm is the process's total mapped size in pages; a
        // failed read leaves 0, which blocks the cap.
        std::ifstream("/proc/self/statm") >> pages;
        const auto page_size = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
        rlimit capped = saved_;
        // Adds 256 MiB of headroom: for example, 100000 pages of 4096 bytes plus 256 MiB is about
        // 666 MB.
        capped.rlim_cur = static_cast<rlim_t>(pages * page_size + (256ULL << 20));
        // Applied only if the size was read, the new soft limit does not exceed the hard limit,
        // and setrlimit succeeded; the destructor restores only in that case.
        applied_ = pages != 0 &&
                   (saved_.rlim_max == RLIM_INFINITY || capped.rlim_cur <= saved_.rlim_max) &&
                   setrlimit(RLIMIT_AS, &capped) == 0;
    }
    ~address_space_cap() {
        if (applied_) {
            setrlimit(RLIMIT_AS, &saved_);
        }
    }
    // Copying would restore the saved limit twice, so copies are deleted.
    address_space_cap(const address_space_cap &) = delete;
    address_space_cap &operator=(const address_space_cap &) = delete;

    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

TEST(FatalRoad, AllocationFailureInBothModes) {
#ifdef VINTU_TEST_SANITIZED
    // This test must fail the library's own allocation, which cannot happen here.
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself when memory runs out";
#else
    command_line line{"prog", "-x"};
    std::string thrown;
    {
        vintu_test::fatal_errors_throw throwing;
        address_space_cap cap;
        ASSERT_TRUE(cap.applied());
        try {
            // A count of INT_MAX makes the registry far larger than the capped address space
            // allows, so allocation fails and throwing mode turns that into vintu::fatal_error.
            get_option(INT_MAX, line.argv(), "x", 1, 0);
        } catch (const vintu::fatal_error &error) {
            thrown = error.what();
        }
    }
    // The report names the source file and line of the failed allocation and ends with a newline.
    EXPECT_TRUE(std::regex_match(
        thrown,
        std::regex("Error: .*common_args\\.cpp\\([0-9]+\\) vintu: Can't allocate memory\n")))
        << thrown;

    // The library goes on after the throw with a registry of its own.
    EXPECT_EQ(get_option(line.argc(), line.argv(), "x", 1, 0), 1);
    // After the throw, a normal count allocates a fresh registry and marks as usual.
    EXPECT_EQ(line.used(), "11");

    // Written, the report is the same text, and the process ends with status 1.
    EXPECT_EXIT(
        {
            address_space_cap cap;
            get_option(INT_MAX, line.argv(), "x", 1, 0);
        },
        testing::ExitedWithCode(1), exactly(thrown));
#endif
}

// Inside the block the bad range throws; outside it the same call ends the process with status 1
// and the same message.
TEST(FatalRoad, ThrowingModeIsOptInAndCanBeLeft) {
    command_line line{"prog", "-r", "bad"};
    {
        vintu_test::fatal_errors_throw throwing;
        EXPECT_THROW(get_option_int_range(line.argc(), line.argv(), "r", nullptr, nullptr, nullptr),
                     vintu::fatal_error);
    }
    EXPECT_EXIT(get_option_int_range(line.argc(), line.argv(), "r", nullptr, nullptr, nullptr),
                testing::ExitedWithCode(1),
                exactly("Something bad happened during scan of -r argument (bad)."));
}

} // namespace
