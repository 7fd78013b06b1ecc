// Tests of the group runner every mode of trelvo_archive stands on: reports in group order with
// each group's own messages whatever order the work finishes in, a work that throws, which
// groups are current, and which messages are shown.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "archive_manifest.h"
#include "archive_runner.h"
#include "archive_work.h"
#include "fixtures.h"

namespace {

using runner_of_days = archive::group_runner<int>;
using day_state = archive::group_state<int>;

// One station's file on each of days days from 2014-08-19 below root: a group a day.
std::vector<fixture::half_hour> write_days(const std::string &root, int days) {
    // Each file differs only in its day and holds a single record, so each day forms one group.
    // The day stays in August only while days is at most 13 (19 + 12 = 31); these tests pass 2 or
    // 8.
    std::vector<fixture::half_hour> files;
    for (int d = 0; d < days; ++d) {
        fixture::half_hour h;
        h.day = 19 + d;
        h.records = 1;
        fixture::write_half_hour(root, h);
        files.push_back(h);
    }
    return files;
}

// The group's place in the run: days since the first group's day.
int index_of(const day_state &g, long long first_day) {
    // The heading built from day * 86400 shows that day counts whole days, so the first group maps
    // to 0. Example: with the first group on 2014-08-19, the group of the 21st maps to 2.
    return static_cast<int>(g.day - first_day);
}

TEST(GroupRunner, ReportsEachGroupInOrderWithItsOwnMessages) {
    // Eight groups on three threads, so the work of several groups overlaps and finishes out of
    // order.
    constexpr int GROUPS = 8;
    fixture::TempDir dir;
    write_days(dir.root(), GROUPS);
    runner_of_days runner;
    // Default selection and naming with an empty fourth argument; every later call needs prepare
    // to succeed first.
    ASSERT_TRUE(runner.prepare(dir.root(), archive::selection(), archive::output_naming(), {}));
    ASSERT_EQ(runner.groups().size(), static_cast<std::size_t>(GROUPS));
    // The first group's day turns each group's day into its index for both callbacks.
    const long long first = runner.groups().front().day;

    std::string want_out;
    std::string want_err;
    // Odd groups only announce their file: hidden, so without a heading.
    for (int i = 0; i < GROUPS; ++i) {
        // Every group's report line reaches stdout, in index order, whatever order the work ends
        // in.
        want_out += "line " + std::to_string(i) + "\n";
        // Only even groups add a shown message, so only they get a heading line on stderr. The
        // heading's day is (first + i) days turned into seconds.
        if (i % 2 == 0)
            want_err += "group station=Q day=" + Trelvo::utc_day_text((first + i) * 86400) +
                        "\nWarning: group " + std::to_string(i) + "\n";
    }
    std::vector<int> reported;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The work callback runs on worker threads. The report callback receives each group with its
    // outcome and messages and returns its stdout text.
    runner.run(
        3, false,
        [first](const day_state &g, archive::kept_messages &messages) {
            const int i = index_of(g, first);
            // Early groups take longest, so that later ones finish first.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (GROUPS - i)));
            messages.add(Trelvo::message_kind::INFO, g.inputs.front(),
                         "File: " + g.inputs.front() + "\n");
            if (i % 2 == 0)
                messages.add(Trelvo::message_kind::WARNING, std::string(),
                             "Warning: group " + std::to_string(i) + "\n");
            // The returned value becomes g.outcome, which is checked in the report against the
            // index.
            return i;
        },
        [&](day_state &g) {
            const int i = index_of(g, first);
            reported.push_back(i);
            EXPECT_EQ(g.outcome, i);
            // With true, shown_text keeps every message, so this checks that each group received
            // only its own messages, in the order added.
            EXPECT_EQ(archive::shown_text(g.messages, true),
                      "File: " + g.inputs.front() + "\n" +
                          (i % 2 == 0 ? "Warning: group " + std::to_string(i) + "\n" : ""));
            return "line " + std::to_string(i) + "\n";
        });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(GROUPS));
    for (int i = 0; i < GROUPS; ++i)
        EXPECT_EQ(reported[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(out, want_out);
    // The announcements stay out unless verbose.
    EXPECT_EQ(err, want_err);
    // What is reported is let go.
    for (const day_state &g : runner.groups()) {
        // After reporting, a group's messages are emptied and its outcome goes back to int's
        // default of 0.
        EXPECT_TRUE(g.messages.empty());
        EXPECT_EQ(g.outcome, 0);
    }
}

// Group 2 throws; the four other groups return normally.
TEST(GroupRunner, AWorkThatThrowsEndsTheRunAfterTheGroupsBeforeIt) {
    constexpr int GROUPS = 6;
    constexpr int THROWING = 2;
    fixture::TempDir dir;
    write_days(dir.root(), GROUPS);
    runner_of_days runner;
    ASSERT_TRUE(runner.prepare(dir.root(), archive::selection(), archive::output_naming(), {}));
    const long long first = runner.groups().front().day;

    // Atomic because the report callback increments it while group 2's worker thread polls it.
    std::atomic<int> reports{0};
    std::vector<int> reported;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(
        runner.run(
            3, true,
            [&](const day_state &g, archive::kept_messages &messages) {
                const int i = index_of(g, first);
                messages.add(Trelvo::message_kind::WARNING, std::string(),
                             "Warning: group " + std::to_string(i) + "\n");
                if (i != THROWING)
                    return i;
                // Throws once the groups before it are reported, so that which ones are is
                // not left to the threads.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                // The ten-second limit keeps the test from hanging if the runner never reports
                // groups 0 and 1 before the throw.
                while (reports.load() < THROWING && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The exception leaves run(), so groups 3 to 5 are never reported even if their
                // work has already finished.
                throw std::runtime_error("group 2");
            },
            [&](day_state &g) {
                const int i = index_of(g, first);
                reported.push_back(i);
                ++reports;
                return "line " + std::to_string(i) + "\n";
            }),
        std::runtime_error);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the groups before the thrower are reported, in order.
    EXPECT_EQ(reported, (std::vector<int>{0, 1}));
    EXPECT_EQ(out, "line 0\nline 1\n");
    // The first two groups' headings and warnings, dated from 2014-08-19; nothing from group 2 or
    // later appears.
    EXPECT_EQ(err, "group station=Q day=2014-08-19\nWarning: group 0\n"
                   "group station=Q day=2014-08-20\nWarning: group 1\n");
}

// Each row describes group 0's output and manifest, and whether that group should then count as
// current.
struct current_case {
    const char *name;
    bool force;
    bool same_options;      // the manifest was written with the run's options
    bool output_written;    // the output lies beside its manifest
    bool output_is_pattern; // the output is a pattern of day files (SDS)
    bool current;
};

// Makes gtest print a row by its name instead of its bytes.
void PrintTo(const current_case &c, std::ostream *os) { *os << c.name; }

// Only rows that are not forced, have the same options and have the output present come out
// current, whether or not the output is a pattern.
const current_case CURRENT_CASES[] = {
    {"manifest_of_the_same_inputs", false, true, true, false, true},
    {"forced", true, true, true, false, false},
    {"other_options", false, false, true, false, false},
    {"output_missing", false, true, false, false, false},
    {"day_files_there", false, true, true, true, true},
    {"day_files_removed", false, true, false, true, false},
};

class CurrentGroups : public ::testing::TestWithParam<current_case> {};

// Group 0 gets an output and a manifest as the row says; group 1 has none and always runs.
TEST_P(CurrentGroups, RunOnlyWhenTheirManifestDoesNotLetThemStay) {
    const current_case &c = GetParam();
    fixture::TempDir dir;
    // Archive and outputs live in sibling folders under the temporary directory.
    const std::string root = dir.path("archive");
    const std::vector<fixture::half_hour> files = write_days(root, 2);
    archive::output_naming naming;
    naming.root = dir.path("out");
    naming.name_template = archive::DEFAULT_TEMPLATE;
    runner_of_days runner;
    ASSERT_TRUE(runner.prepare(root, archive::selection(), naming, {naming.root}));
    ASSERT_EQ(runner.groups().size(), 2U);
    const day_state &subject = runner.groups()[0];

    archive::current_rule rule;
    // The rule's options differ from options_text(false, false, false), which the other_options
    // row writes into the manifest.
    rule.options = archive::options_text(true, false, false);
    rule.force = c.force;
    rule.output_is_pattern = c.output_is_pattern;
    const std::string input = fixture::half_hour_path(files[0]);
    struct stat st {};
    // Size and nanosecond modification time of the real input, so the manifest's stamps match what
    // the runner takes from the file.
    ASSERT_EQ(stat((root + "/" + input).c_str(), &st), 0);
    archive::manifest m;
    m.options = c.same_options ? rule.options : archive::options_text(false, false, false);
    m.inputs = {{input, static_cast<long long>(st.st_size),
                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec}};
    m.status = "damaged";
    if (c.output_written)
        fixture::write_file(dir.path("out/" + subject.output.substr(naming.root.size() + 1)), "");
    fixture::write_file(dir.path("out/" + subject.manifest_path.substr(naming.root.size() + 1)),
                        archive::manifest_text(m));
    // Must come after the manifest and output are written and before run(), which uses g.current.
    runner.find_current(rule);

    const long long first = subject.day;
    std::vector<int> worked;
    std::vector<bool> reported_current;
    testing::internal::CaptureStdout();
    runner.run(
        2, false,
        [first](const day_state &g, archive::kept_messages &) { return index_of(g, first); },
        [&](day_state &g) {
            // Only non-current groups' outcomes are collected, so a current group 0 shows up as
            // worked == {1}.
            if (!g.current)
                worked.push_back(g.outcome);
            reported_current.push_back(g.current);
            if (g.current) {
                EXPECT_EQ(g.recorded.status, "damaged");
            }
            return std::string();
        });
    // Every report returns an empty string, so nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Group 1 has no manifest, so it is never current.
    EXPECT_EQ(reported_current, (std::vector<bool>{c.current, false}));
    EXPECT_EQ(worked, c.current ? std::vector<int>({1}) : std::vector<int>({0, 1}));
    // The stamps that the manifest is compared with, as a plan's pending manifest gets them.
    EXPECT_EQ(runner.groups()[0].stamps, m.inputs);
}

INSTANTIATE_TEST_SUITE_P(GroupRunner, CurrentGroups, ::testing::ValuesIn(CURRENT_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

struct shown_case {
    const char *name;
    std::vector<Trelvo::message> messages;
    bool verbose;
    const char *shown;
};

void PrintTo(const shown_case &c, std::ostream *os) { *os << c.name; }

using Trelvo::message_kind;

const Trelvo::message ANNOUNCE_A{message_kind::INFO, "a", "File: a Type:binary\n"};
const Trelvo::message DAMAGE_A{message_kind::DAMAGE, "a", "Error: a: cut\n"};
const Trelvo::message ANNOUNCE_B{message_kind::INFO, "b", "File: b Type:text\n"};
const Trelvo::message SUMMARY{message_kind::INFO, "", "Summary: 3 records written\n"};
const Trelvo::message NOTE_B{message_kind::WARNING, "b", "Note: b: rounded\n"};

// Only an INFO message tied to an input is hidden without verbose. INFO about no input, WARNING
// and ERROR stay, whatever their text says.
const shown_case SHOWN_CASES[] = {
    {"announcements_left_out", {ANNOUNCE_A, DAMAGE_A, ANNOUNCE_B}, false, "Error: a: cut\n"},
    {"verbose_keeps_every_message",
     {ANNOUNCE_A, DAMAGE_A, ANNOUNCE_B},
     true,
     "File: a Type:binary\nError: a: cut\nFile: b Type:text\n"},
    {"information_about_no_input_kept",
     {ANNOUNCE_A, SUMMARY},
     false,
     "Summary: 3 records written\n"},
    {"warnings_about_an_input_kept", {ANNOUNCE_B, NOTE_B}, false, "Note: b: rounded\n"},
    {"kind_decides_not_the_text",
     {{message_kind::ERROR, "c", "File: c is the output; not read\n"}},
     false,
     "File: c is the output; not read\n"},
    {"nothing", {}, false, ""},
};

class ShownMessages : public ::testing::TestWithParam<shown_case> {};

TEST_P(ShownMessages, LeaveOutTheAnnouncementsUnlessVerbose) {
    const shown_case &c = GetParam();
    // Checks only the joined text; message order is kept as given.
    EXPECT_EQ(archive::shown_text(c.messages, c.verbose), c.shown);
}

INSTANTIATE_TEST_SUITE_P(GroupRunner, ShownMessages, ::testing::ValuesIn(SHOWN_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace

namespace {

// Each station's days chain their carries on their own, the stations side by side: the same
// carries, first records and next days' carries on one thread as on several.
TEST(ChainCarries, AreTheSameOnOneThreadAsOnSeveral) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    // Four stations, three days, four slots each: 48 files, including the last two slots of each
    // day.
    for (char station : {'Q', 'R', 'S', 'T'})
        for (int day = 19; day <= 21; ++day)
            for (int slot : {0, 20, 46, 47}) {
                fixture::half_hour h;
                h.station = station;
                h.day = day;
                h.slot = slot;
                // Record counts vary by station and slot, e.g. station R at slot 20 gives 3 + 1 +
                // 2 = 6, so the carries differ between groups.
                h.records = 3 + (station - 'Q') + slot % 3;
                h.first = station - 'Q';
                fixture::write_half_hour(root, h);
            }
    archive::output_naming naming;
    naming.root = dir.path("sds");
    naming.sds = true;
    archive::current_rule rule;
    // Matches naming.sds, where the output is a pattern of day files.
    rule.output_is_pattern = true;
    std::vector<std::vector<std::string>> chained;
    for (unsigned threads : {1U, 4U}) {
        Trelvo::set_thread_budget(threads);
        archive::group_runner<int> runner;
        ASSERT_TRUE(runner.prepare(root, archive::selection(), naming, {naming.root}));
        runner.find_current(rule);
        // Runs after prepare and find_current, the order this test keeps for each budget.
        runner.chain_carries(naming, rule, true);
        std::vector<std::string> words;
        // One word per group: station, day, carry in, first record and carry made, in group order.
        for (const archive::group_state<int> &g : runner.groups())
            words.push_back(std::string(1, g.station) + " " + std::to_string(g.day) + " " +
                            mseed::carry_text(g.carry_in) + " " +
                            mseed::carry_text(g.first_record) + " " +
                            mseed::carry_text(g.carry_made));
        chained.push_back(words);
    }
    Trelvo::set_thread_budget(0);
    // The last day of each station gets a group of the borrowed files alone.
    ASSERT_EQ(chained[0].size(), 16U);
    // The one-thread and four-thread runs must chain identical carries for every group.
    EXPECT_EQ(chained[1], chained[0]);
    // Days after the first take the day before's carry.
    std::size_t carried = 0;
    // A word containing " - " is counted as not carried.
    for (const std::string &w : chained[0])
        carried += w.find(" - ") == std::string::npos ? 1 : 0;
    // At least 4 stations × 2 later days = 8 groups must show carries.
    EXPECT_GE(carried, 8U) << testing::PrintToString(chained[0]);
}

} // namespace
