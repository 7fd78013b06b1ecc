// End-to-end tests of trelvo_archive on generated archives: outputs equal to combining each
// group by hand, incremental runs, interrupted runs, selection, usage errors, availability.
#include <cairo.h>
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive_layout.h"
#include "archive_runs.h"
#include "trelvo.h"

namespace {

using fixture::archive_entry;
using fixture::field;

// An archive below dir/archive and an output root dir/out.
struct standard_setup {
    // Members are built in declaration order, so dir exists before root and out are taken from it.
    // out is only named, not created, and the archive is written before any test body runs.
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    std::string out = dir.root() + "/out";
    std::vector<archive_entry> entries = fixture::standard_archive();
    standard_setup() { fixture::write_archive(root, entries, fixture::standard_misfits()); }
};

// The manifest beside an output: .NAME.manifest in its folder.
std::string archive_manifest_of(const std::string &output) {
    // For out/2014/08/20140819/Q140819.dat this yields out/2014/08/20140819/.Q140819.dat.manifest.
    // With no slash, npos plus one is 0, and the whole name gets the dot.
    const std::size_t slash = output.rfind('/');
    return output.substr(0, slash + 1) + "." + output.substr(slash + 1) + ".manifest";
}

// combine_trelvo's options for an archive run's: the archive keeps instants (--unix-time)
// unless told --no-unix-time.
std::vector<std::string> as_combine_options(const std::vector<std::string> &archive_options) {
    // {"--sort"} becomes {"--sort", "--unix-time"} and {"--sort", "--no-unix-time"} becomes
    // {"--sort"}. An explicit --unix-time is dropped and added back once, at the end.
    std::vector<std::string> options;
    bool plain = false;
    for (const std::string &o : archive_options) {
        if (o == "--no-unix-time")
            plain = true;
        else if (o != "--unix-time")
            options.push_back(o);
    }
    if (!plain)
        options.push_back("--unix-time");
    return options;
}

// Checks every group's output against combine_trelvo of the group's readable files.
void expect_outputs_by_hand(const standard_setup &s, const std::vector<std::string> &options) {
    // One by-hand file is overwritten for each group. combine_trelvo's exit status is not checked,
    // because groups with a damaged file are combined all the same; only bytes are compared. The
    // unreadable file is absent from its group's list.
    for (const auto &g : fixture::readable_by_group(s.root, s.entries)) {
        const std::string by_hand = s.dir.path("by-hand.dat");
        fixture::combine_by_hand(as_combine_options(options), g.second, by_hand);
        const std::string output = fixture::default_output(s.out, g.first);
        // ASSERT returns from this helper only, so a missing output ends the check of the
        // remaining groups but not the test.
        ASSERT_TRUE(std::filesystem::exists(output)) << g.first;
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(output), fixture::read_file(by_hand)))
            << g.first;
    }
}

struct options_case {
    const char *name;
    std::vector<std::string> options;
};

// A row prints as its name in test listings.
void PrintTo(const options_case &c, std::ostream *os) { *os << c.name; }

// Each row runs both ByHand tests. The three rows without --no-unix-time are compared against
// combine_trelvo with --unix-time.
const options_case OPTIONS_CASES[] = {
    {"as_named", {}},
    {"sorted", {"--sort"}},
    {"sorted_deduplicated_unix_time_said", {"--sort", "--dedupe", "--unix-time"}},
    {"combine_default_bytes", {"--no-unix-time"}},
    {"sorted_combine_default_bytes", {"--sort", "--no-unix-time"}},
};

class ByHand : public ::testing::TestWithParam<options_case> {};

TEST_P(ByHand, EachGroupsOutputIsWhatCombineTrelvoMakesOfIt) {
    standard_setup s;
    std::vector<std::string> args = GetParam().options;
    // The case's options come first and the archive root always comes last.
    args.insert(args.end(), {"--jobs", "2", "--out", s.out, s.root});
    const fixture::RunResult r = fixture::run_archive(args);
    // Two groups are damaged: exit status 1, and every other group is done all the same.
    EXPECT_EQ(r.status, 1) << r.err;
    expect_outputs_by_hand(s, GetParam().options);

    const auto lines = fixture::group_lines(r.out);
    // Six groups: Q, R and S on each of the two days, the two damaged ones included.
    ASSERT_EQ(lines.size(), 6U) << r.out;
    for (const auto &line : lines) {
        const bool damaged = line.first == "R 2014-08-19" || line.first == "S 2014-08-20";
        EXPECT_EQ(field(line.second, "status"), damaged ? "damaged" : "ok") << line.second;
        EXPECT_EQ(field(line.second, "action"), "written") << line.second;
    }
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "inputs"), "5");
    // Five files of six records each make 30.
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "records"), "30");
    // Five files apart from each other: four gaps.
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "gaps"), "4");
    // Four counts the unreadable R4081905.dat too, which readable_by_group leaves out.
    EXPECT_EQ(field(lines.at("R 2014-08-19"), "inputs"), "4");
    // Three files, slots 20 to 22, leave two gaps between them.
    EXPECT_EQ(field(lines.at("S 2014-08-19"), "gaps"), "2");
    // The unreadable file is named, and so is the damaged one.
    EXPECT_NE(r.err.find("R4081905.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("S4082021.dat.gz"), std::string::npos) << r.err;

    // Each expected line names a misfit by its full path and reason. Sorting only the expected
    // side requires the tool to print its skipped lines in sorted order.
    std::vector<std::string> skipped;
    for (const fixture::misfit_name &m : fixture::standard_misfits())
        skipped.push_back("skipped path=" + s.root + "/" + m.path + " reason=" + m.reason);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(fixture::lines_starting(r.out, "skipped "), skipped);
    const auto totals = fixture::lines_starting(r.out, "total ");
    ASSERT_EQ(totals.size(), 1U);
    // written counts the damaged groups as well; skipped counts the four misfit names.
    EXPECT_EQ(field(totals[0], "written"), "6");
    EXPECT_EQ(field(totals[0], "damaged"), "2");
    EXPECT_EQ(field(totals[0], "skipped"), "4");
}

INSTANTIATE_TEST_SUITE_P(Archive, ByHand, ::testing::ValuesIn(OPTIONS_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// text with every occurrence of root replaced by OUT.
std::string with_out_root(std::string text, const std::string &root) {
    // The search resumes three characters past the replacement, the length of "OUT", so inserted
    // text is never searched again.
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 3))
        text.replace(at, root.size(), "OUT");
    return text;
}

// A run's standard output without the seconds that each group and the totals took, and with its
// output root named OUT.
std::string comparable_lines(const std::string &out, const std::string &root) {
    std::string text = with_out_root(out, root);
    // " seconds=" is nine characters long. The erase removes what follows it up to the next space
    // or newline, leaving "seconds=" empty, so runs that differ only in timing compare equal.
    for (std::size_t at = text.find(" seconds="); at != std::string::npos;
         at = text.find(" seconds=", at + 1))
        text.erase(at + 9, text.find_first_of(" \n", at + 9) - (at + 9));
    return text;
}

// --jobs bounds the busy threads, the library's helpers included: whatever the count, every
// output, line and message is the same. Eight jobs for six groups leave the helpers room.
TEST_P(ByHand, EveryJobsCountGivesTheSameOutputsAndMessages) {
    standard_setup s;
    std::string first_lines;
    std::string first_messages;
    std::map<std::string, std::string> first_outputs;
    // Each jobs count writes to its own root, so no run finds another's outputs to keep. The first
    // run is the reference for the other two.
    for (const char *jobs : {"1", "2", "8"}) {
        const std::string out = s.dir.root() + "/out-" + jobs;
        std::vector<std::string> args = GetParam().options;
        args.insert(args.end(), {"--jobs", jobs, "--out", out, s.root});
        const fixture::RunResult r = fixture::run_archive(args);
        EXPECT_EQ(r.status, 1) << r.err;
        std::map<std::string, std::string> outputs;
        // Roots differ between runs, so each file's text has its own root replaced before
        // comparison.
        for (const auto &file : fixture::contents_below(out))
            outputs[file.first] = with_out_root(file.second, out);
        const std::string lines = comparable_lines(r.out, out);
        const std::string messages = with_out_root(r.err, out);
        // The first pass only records. Later passes must match it in lines, messages and every
        // file's bytes.
        if (first_outputs.empty()) {
            first_lines = lines;
            first_messages = messages;
            first_outputs = outputs;
            // Only names ending in .dat are counted, which excludes manifests ending in .manifest:
            // one output per group.
            EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(),
                                    [](const auto &file) {
                                        return file.first.size() > 4 &&
                                               file.first.compare(file.first.size() - 4, 4,
                                                                  ".dat") == 0;
                                    }),
                      6)
                << "six outputs";
            continue;
        }
        EXPECT_EQ(lines, first_lines) << "--jobs " << jobs;
        EXPECT_EQ(messages, first_messages) << "--jobs " << jobs;
        EXPECT_EQ(outputs, first_outputs) << "--jobs " << jobs;
    }
}

// Every output and manifest below out with its modification time.
std::map<std::string, long long> times_below(const std::string &out) {
    std::map<std::string, long long> times;
    // Only regular files are kept, keyed by full path. The time is in nanoseconds, so a rewrite
    // within the same second still shows.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(out)) {
        struct stat st {};
        if (entry.is_regular_file() && stat(entry.path().c_str(), &st) == 0)
            times[entry.path().string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return times;
}

TEST(Incremental, ASecondRunDoesNothing) {
    standard_setup s;
    // Status 1 comes from the two damaged groups.
    ASSERT_EQ(fixture::run_archive({"--out", s.out, s.root}).status, 1);
    const auto before = times_below(s.out);
    const auto bytes = fixture::contents_below(s.out);
    const fixture::RunResult again = fixture::run_archive({"--out", s.out, s.root});
    // Nothing was done, so nothing went wrong: the damaged groups keep their status.
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto &line : fixture::group_lines(again.out))
        EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
    // Status and counts come from the first run, since nothing was combined again.
    EXPECT_EQ(field(fixture::group_lines(again.out).at("R 2014-08-19"), "status"), "damaged");
    EXPECT_EQ(field(fixture::group_lines(again.out).at("Q 2014-08-19"), "records"), "30");
    // Neither times nor bytes change: kept outputs and manifests are not rewritten.
    EXPECT_EQ(times_below(s.out), before);
    EXPECT_EQ(fixture::contents_below(s.out), bytes);
}

void set_mtime(const std::string &path, long long seconds_from_now) {
    struct timespec times[2];
    // Access and modification times are both set to now plus the offset.
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds_from_now;
    times[1] = times[0];
    // Flags 0 follow a symbolic link. A failed ASSERT returns from this void helper only.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct change_case {
    const char *name;
    std::vector<std::string> redone; // group keys written by the second run; empty: all
    void (*change)(standard_setup &s);
    std::vector<std::string> options; // of the second run
};

void PrintTo(const change_case &c, std::ostream *os) { *os << c.name; }

// Entry 2 is Q's slot 20 of the 19th, entry 11 is S's slot 22 of the 19th, and entry 14 is Q's
// slot 3 of the 20th. Each case's redone list names the group of the file it touches.
const change_case CHANGE_CASES[] = {
    {"touched_input",
     {"Q 2014-08-19"},
     [](standard_setup &s) {
         // Ten seconds ahead of now changes the modification time but not the content.
         set_mtime(s.root + "/" + fixture::half_hour_path(s.entries[2].h), 10);
     },
     {}},
    {"late_file",
     {"R 2014-08-20"},
     [](standard_setup &s) {
         // All other fields keep their defaults: a plain binary file of six records in slot 12 of
         // R's 20th, after slots 10 and 11.
         archive_entry late;
         late.h.station = 'R';
         late.h.day = 20;
         late.h.slot = 12;
         s.entries.push_back(late);
         fixture::write_entry(s.root, late);
     },
     {}},
    {"replaced_with_an_older_time",
     {"S 2014-08-19"},
     [](standard_setup &s) {
         // What rsync -t does: new content, the sender's older modification time.
         archive_entry &e = s.entries[11];
         // Two more records change size and content, while the time set below is older than the
         // first run's.
         e.h.records += 2;
         fixture::write_entry(s.root, e);
         set_mtime(s.root + "/" + fixture::half_hour_path(e.h), -100000);
     },
     {}},
    {"removed_input",
     {"Q 2014-08-20"},
     [](standard_setup &s) {
         // The entry is also erased from the list, so the by-hand combine uses the remaining two
         // files, slots 0 and 1.
         std::filesystem::remove(s.root + "/" + fixture::half_hour_path(s.entries[14].h));
         s.entries.erase(s.entries.begin() + 14);
     },
     {}},
    {"other_options", {}, [](standard_setup &) {}, {"--sort"}},
    {"combine_default_bytes", {}, [](standard_setup &) {}, {"--no-unix-time"}},
    {"unix_time_said_is_the_default", {"none"}, [](standard_setup &) {}, {"--unix-time"}},
};

class Change : public ::testing::TestWithParam<change_case> {};

TEST_P(Change, RedoesOnlyTheGroupsItConcerns) {
    const change_case &c = GetParam();
    standard_setup s;
    // The first run always uses the default options; only the second run takes the case's options.
    ASSERT_EQ(fixture::run_archive({"--out", s.out, s.root}).status, 1);
    c.change(s);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--out", s.out, s.root});
    const fixture::RunResult r = fixture::run_archive(args);
    for (const auto &line : fixture::group_lines(r.out)) {
        // An empty list means every group. "none" matches no group key, so that case expects every
        // group kept.
        const bool redone = c.redone.empty() || std::find(c.redone.begin(), c.redone.end(),
                                                          line.first) != c.redone.end();
        EXPECT_EQ(field(line.second, "action"), redone ? "written" : "kept") << line.second;
    }
    // Outputs are checked against combine_trelvo with the second run's options, so changed options
    // must have rewritten every group.
    expect_outputs_by_hand(s, c.options);
}

INSTANTIATE_TEST_SUITE_P(Archive, Change, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

struct currency_case {
    const char *name;
    std::vector<std::string> output_option; // --out or --sds, the root to follow
    bool remove_output;                     // Q 2014-08-19's output removed before the rerun
};

void PrintTo(const currency_case &c, std::ostream *os) { *os << c.name; }

const currency_case CURRENCY_CASES[] = {
    {"future_input_stays_current", {"--out"}, false},
    {"future_input_stays_current_sds", {"--sds"}, false},
    {"removed_output_is_redone", {"--out"}, true},
    {"removed_day_files_are_redone", {"--sds"}, true},
};

class Currency : public ::testing::TestWithParam<currency_case> {};

// An input stamped a year ahead (a logger with a wrong clock): the manifest decides, not the
// clock.
TEST_P(Currency, TheManifestAndTheOutputDecideNotTheClock) {
    const currency_case &c = GetParam();
    standard_setup s;
    // Entry 2 is Q's slot 20 of the 19th. Its modification time stays ahead of both runs, yet the
    // second run must keep the group.
    set_mtime(s.root + "/" + fixture::half_hour_path(s.entries[2].h), 365LL * 86400);
    // The case's flag takes the output root, and both runs use the same arguments.
    const std::vector<std::string> args{c.output_option[0], s.out, s.root};
    const fixture::RunResult first = fixture::run_archive(args);
    ASSERT_EQ(first.status, 1) << first.err; // the damaged groups
    // The group line's output field is expanded with glob, which returns 0 only when something
    // matches. Every match is then removed.
    const std::string output = field(fixture::group_lines(first.out).at("Q 2014-08-19"), "output");
    if (c.remove_output) {
        glob_t found{};
        ASSERT_EQ(glob(output.c_str(), 0, nullptr, &found), 0) << output;
        for (std::size_t i = 0; i < found.gl_pathc; ++i)
            std::filesystem::remove(found.gl_pathv[i]);
        globfree(&found);
    }
    const fixture::RunResult again = fixture::run_archive(args);
    // Zero, because the second run combines no damaged group again.
    EXPECT_EQ(again.status, 0) << again.err;
    const auto lines = fixture::group_lines(again.out);
    EXPECT_EQ(lines.size(), 6U) << again.out;
    for (const auto &line : lines)
        EXPECT_EQ(field(line.second, "action"),
                  c.remove_output && line.first == "Q 2014-08-19" ? "written" : "kept")
            << line.second;
}

INSTANTIATE_TEST_SUITE_P(Archive, Currency, ::testing::ValuesIn(CURRENCY_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Orphans, AnOutputWhoseInputsAreGoneIsReportedAndPrunedOnRequest) {
    standard_setup s;
    ASSERT_EQ(fixture::run_archive({"--out", s.out, s.root}).status, 1);
    // Q's group of the 20th, whose output is out/2014/08/20140820/Q140820.dat.
    const std::string output = fixture::default_output(s.out, "Q 2014-08-20");
    const std::string manifest = archive_manifest_of(output);
    // All three files of that group are removed from disk; the entries stay in the list.
    for (const archive_entry &e : s.entries)
        if (fixture::group_key(e.h) == "Q 2014-08-20")
            std::filesystem::remove(s.root + "/" + fixture::half_hour_path(e.h));

    // Outside the selection, an orphan is not looked at.
    const fixture::RunResult other =
        fixture::run_archive({"--out", s.out, "--stations", "R", s.root});
    EXPECT_EQ(fixture::lines_starting(other.out, "group station=Q").size(), 0U) << other.out;

    // Inputs that are gone are no failure: status 0, and the output and its manifest stay.
    const fixture::RunResult reported = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(reported.status, 0) << reported.err;
    const auto lines = fixture::group_lines(reported.out);
    ASSERT_EQ(lines.count("Q 2014-08-20"), 1U) << reported.out;
    const std::string &line = lines.at("Q 2014-08-20");
    EXPECT_EQ(field(line, "action"), "orphaned") << line;
    EXPECT_EQ(field(line, "reason"), "inputs-gone") << line;
    EXPECT_EQ(field(line, "inputs"), "0") << line;
    EXPECT_EQ(field(line, "output"), output) << line;
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_TRUE(std::filesystem::exists(manifest));

    // A plan says so too, and leaves it.
    const fixture::RunResult planned = fixture::run_archive(
        {"--out", s.out, "--plan", s.dir.path("plan"), "--tools", COMBINE_TRELVO_FOLDER, s.root});
    EXPECT_EQ(planned.status, 0) << planned.err;
    const auto plan_lines = fixture::group_lines(planned.out);
    ASSERT_EQ(plan_lines.count("Q 2014-08-20"), 1U) << planned.out;
    EXPECT_EQ(field(plan_lines.at("Q 2014-08-20"), "action"), "orphaned");
    EXPECT_EQ(field(plan_lines.at("Q 2014-08-20"), "reason"), "inputs-gone");
    // Q140820 is the orphan's output name, so the plan holds no step for it.
    EXPECT_EQ(fixture::read_file(s.dir.path("plan")).find("Q140820"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(output));

    // --prune removes the orphan's output and manifest; every other group is kept.
    const fixture::RunResult pruned = fixture::run_archive({"--out", s.out, "--prune", s.root});
    EXPECT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_EQ(field(fixture::group_lines(pruned.out).at("Q 2014-08-20"), "action"), "pruned");
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(manifest));
    for (const auto &kept : fixture::group_lines(pruned.out)) {
        if (kept.first != "Q 2014-08-20") {
            EXPECT_EQ(field(kept.second, "action"), "kept") << kept.second;
        }
    }

    // With its output and manifest gone, the group is no longer reported at all.
    const fixture::RunResult after = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(fixture::group_lines(after.out).count("Q 2014-08-20"), 0U) << after.out;
}

// The index of the first line at or after from that holds every one of parts; lines.size()
// when none does.
std::size_t line_with(const std::vector<std::string> &lines, std::size_t from,
                      const std::vector<std::string> &parts) {
    // A line matches when it contains every part, in any order within the line.
    for (std::size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string &part : parts)
            all = all && lines[i].find(part) != std::string::npos;
        if (all)
            return i;
    }
    return lines.size();
}

// The output and its manifest reach the disk before their renames, and their folder after.
TEST(Durability, ARunSyncsEachFileBeforeItsRenameAndTheFolderAfter) {
    // strace is looked up through the shell's command -v, and the test is skipped without it.
    if (fixture::run_tool({"sh", "-c", "command -v strace"}).status != 0)
        GTEST_SKIP() << "strace not installed";
    standard_setup s;
    const std::string log = s.dir.path("strace.log");
    // -f follows every thread, -y prints the path of each descriptor in angle brackets, -qq quiets
    // strace's own notes, and only syncs and renames go to the log file.
    const fixture::RunResult r = fixture::run_tool(
        {"strace", "-f", "-y", "-qq", "-e", "trace=fsync,rename,renameat,renameat2", "-o", log,
         TRELVO_ARCHIVE, "--jobs", "1", "--out", s.out, s.root});
    // A failed run with a ptrace message means tracing is not allowed here, not that the tool
    // failed.
    if (r.status != 1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_EQ(r.status, 1) << r.err; // the damaged groups
    std::vector<std::string> calls;
    const std::string text = fixture::read_file(log);
    // Splits the log into lines; a last line without a newline is left out.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        calls.push_back(text.substr(at, end - at));
    const std::string folder = s.out + "/2014/08/20140819";
    // Temporary names are hidden in the output's own folder. The manifest's name already starts
    // with a dot, so its part name gets a second one.
    const std::string part = folder + "/.Q140819.dat.trelvo-part";
    const std::string manifest_part = folder + "/..Q140819.dat.manifest.trelvo-part";
    // Each search starts where the previous one matched, so the five calls must come in this
    // order. A miss gives calls.size(), and every later search from it misses too.
    const std::size_t synced = line_with(calls, 0, {"fsync(", "<" + part + ">"});
    const std::size_t renamed =
        line_with(calls, synced, {"rename", "\"" + part + "\"", "\"" + folder + "/Q140819.dat\""});
    const std::size_t manifest_synced =
        line_with(calls, renamed, {"fsync(", "<" + manifest_part + ">"});
    const std::size_t manifest_renamed = line_with(
        calls, manifest_synced,
        {"rename", "\"" + manifest_part + "\"", "\"" + folder + "/.Q140819.dat.manifest\""});
    const std::size_t folder_synced =
        line_with(calls, manifest_renamed, {"fsync(", "<" + folder + ">"});
    EXPECT_LT(synced, calls.size()) << text;
    EXPECT_LT(renamed, calls.size()) << text;
    EXPECT_LT(manifest_synced, calls.size()) << text;
    EXPECT_LT(manifest_renamed, calls.size()) << text;
    EXPECT_LT(folder_synced, calls.size()) << text;
}

// An SDS run: each day file reaches the disk before its rename, and its folder (as the folder
// of a day file removed) after it, before the manifest that vouches for them; the manifest as
// for combined outputs.
TEST(Durability, AnSdsRunSyncsTheDayFilesAndTheirFoldersBeforeTheManifest) {
    if (fixture::run_tool({"sh", "-c", "command -v strace"}).status != 0)
        GTEST_SKIP() << "strace not installed";
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string sds = dir.root() + "/sds";
    archive_entry e;
    // One default entry: Q's slot 20 of the 19th, a single group and day.
    fixture::write_archive(root, {e}, {});
    // An earlier run's channel that this one writes no more.
    const std::string old_folder = sds + "/2014/XX/Q/HHZ.D";
    std::filesystem::create_directories(old_folder);
    // Day 231 is 19 August 2014: 212 days to the end of July, plus 19.
    fixture::write_file(old_folder + "/XX.Q..HHZ.D.2014.231", "old");
    const std::string log = dir.path("strace.log");
    const fixture::RunResult r = fixture::run_tool(
        {"strace", "-f", "-y", "-qq", "-e", "trace=fsync,rename,renameat,renameat2", "-o", log,
         TRELVO_ARCHIVE, "--jobs", "1", "--sds", sds, root});
    if (r.status != 0 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // The run removes the stale day file of the channel it no longer writes.
    EXPECT_FALSE(std::filesystem::exists(old_folder + "/XX.Q..HHZ.D.2014.231"));
    std::vector<std::string> calls;
    const std::string text = fixture::read_file(log);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        calls.push_back(text.substr(at, end - at));
    const std::string station = sds + "/2014/XX/Q";
    const std::string folder = station + "/BHZ.D";
    // The temporary name continues after .tmp, so it is matched as a prefix, without the closing
    // angle bracket.
    const std::string part = folder + "/.XX.Q..BHZ.D.2014.231.tmp";
    const std::size_t synced = line_with(calls, 0, {"fsync(", "<" + part});
    const std::size_t renamed = line_with(
        calls, synced, {"rename", "\"" + part, "\"" + folder + "/XX.Q..BHZ.D.2014.231\""});
    const std::size_t folder_synced = line_with(calls, renamed, {"fsync(", "<" + folder + ">"});
    // Both the new channel's folder and the folder of the removed file must be synced after the
    // rename and before the manifest's rename.
    const std::size_t old_synced = line_with(calls, renamed, {"fsync(", "<" + old_folder + ">"});
    const std::string manifest = station + "/.XX.Q..2014.231.manifest";
    const std::size_t manifest_renamed =
        line_with(calls, synced, {"rename", "\"" + manifest + "\""});
    // The station folder that holds the manifest is synced after the manifest is renamed into it.
    const std::size_t station_synced =
        line_with(calls, manifest_renamed, {"fsync(", "<" + station + ">"});
    EXPECT_LT(synced, calls.size()) << text;
    EXPECT_LT(renamed, calls.size()) << text;
    EXPECT_LT(folder_synced, manifest_renamed) << text;
    EXPECT_LT(old_synced, manifest_renamed) << text;
    EXPECT_LT(manifest_renamed, calls.size()) << text;
    EXPECT_LT(station_synced, calls.size()) << text;
}

// Renames of groups done close together share their folder's sync, but each group's line comes
// only after it: for every file of every group, its sync, its rename, a sync of its folder and
// then the group's line on standard output, whichever thread combined it.
struct batched_case {
    const char *name;
    const char *jobs;
    bool sds;
};

void PrintTo(const batched_case &c, std::ostream *os) { *os << c.name; }

const batched_case BATCHED_CASES[] = {
    {"out_one_job", "1", false},
    {"out_three_jobs", "3", false},
    {"sds_three_jobs", "3", true},
};

class DurableBatches : public testing::TestWithParam<batched_case> {};

TEST_P(DurableBatches, EachRenameFollowsItsSyncAndPrecedesAFolderSyncBeforeItsLine) {
    const batched_case &c = GetParam();
    if (fixture::run_tool({"sh", "-c", "command -v strace"}).status != 0)
        GTEST_SKIP() << "strace not installed";
    standard_setup s;
    const std::string log = s.dir.path("strace.log");
    const fixture::RunResult r =
        fixture::run_tool({"strace", "-f", "-y", "-qq", "-s", "512", "-e",
                           "trace=fsync,rename,renameat,renameat2,write", "-o", log, TRELVO_ARCHIVE,
                           "--jobs", c.jobs, c.sds ? "--sds" : "--out", s.out, s.root});
    if (r.status != 1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_EQ(r.status, 1) << r.err; // the damaged groups
    std::vector<std::string> calls;
    const std::string text = fixture::read_file(log);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        calls.push_back(text.substr(at, end - at));
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 6U) << r.out;
    for (const auto &g : lines) {
        // The station is the key's first character and the day its last two, "19" or "20".
        const std::string station = g.first.substr(0, 1);
        const std::string day = g.first.substr(g.first.size() - 2);
        // The group's files, each by its folder and final name; an SDS day file's temporary
        // name is the one its rename names.
        std::vector<std::pair<std::string, std::string>> files;
        if (c.sds) {
            const std::string sta = s.out + "/2014/XX/" + station;
            // Day of year: 231 for 19 August 2014, 232 for the 20th.
            const std::string doy = day == "19" ? "231" : "232";
            // Each station and day has three channel day files. The manifest comes last in the
            // list and lies in the station folder.
            for (const char *channel : {"BHZ", "BHN", "BHE"})
                files.push_back({sta + "/" + channel + ".D",
                                 "XX." + station + ".." + channel + ".D.2014." + doy});
            files.push_back({sta, ".XX." + station + "..2014." + doy + ".manifest"});
        } else {
            // Without --sds, the group line gives the output path, and the manifest lies beside
            // it.
            const std::string output = fixture::field(g.second, "output");
            const std::string folder = output.substr(0, output.rfind('/'));
            const std::string name = output.substr(output.rfind('/') + 1);
            files = {{folder, name}, {folder, "." + name + ".manifest"}};
        }
        // The write to descriptor 1 that carries this group's line; strace shows the descriptor as
        // 1<...>.
        const std::size_t said =
            line_with(calls, 0, {"write(1<", "group station=" + station + " day=2014-08-" + day});
        ASSERT_LT(said, calls.size()) << g.second;
        for (const auto &file : files) {
            const std::string &folder = file.first;
            const std::string &name = file.second;
            const std::size_t renamed =
                line_with(calls, 0, {"rename", ", \"" + folder + "/" + name + "\""});
            ASSERT_LT(renamed, calls.size()) << name << "\n" << text;
            const std::size_t quote = calls[renamed].find('"');
            const std::string part =
                calls[renamed].substr(quote + 1, calls[renamed].find('"', quote + 1) - quote - 1);
            // The temporary file is hidden in the same folder as the final one.
            EXPECT_EQ(part.rfind(folder + "/.", 0), 0U) << part;
            // The temporary file's sync must precede its rename. The folder's sync is searched
            // from the rename on and may be shared with other groups, but it must come before the
            // group's line.
            const std::size_t synced = line_with(calls, 0, {"fsync(", "<" + part + ">"});
            const std::size_t folder_synced =
                line_with(calls, renamed, {"fsync(", "<" + folder + ">"});
            EXPECT_LT(synced, renamed) << name << "\n" << text;
            EXPECT_LT(folder_synced, said) << name << "\n" << text;
        }
        // The manifest is put in place after the group's other files, and after the folders of
        // those that lie in another folder reached the disk.
        const std::size_t manifest_renamed = line_with(
            calls, 0, {"rename", ", \"" + files.back().first + "/" + files.back().second + "\""});
        // Every other file's rename precedes the manifest's. For a file in another folder, such as
        // an SDS channel folder, a sync of that folder after its rename must also precede the
        // manifest's rename.
        for (std::size_t k = 0; k + 1 < files.size(); ++k) {
            const std::size_t renamed = line_with(
                calls, 0, {"rename", ", \"" + files[k].first + "/" + files[k].second + "\""});
            EXPECT_LT(renamed, manifest_renamed) << files[k].second;
            if (files[k].first != files.back().first) {
                EXPECT_LT(line_with(calls, renamed, {"fsync(", "<" + files[k].first + ">"}),
                          manifest_renamed)
                    << files[k].second;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DurableBatches, testing::ValuesIn(BATCHED_CASES),
                         [](const testing::TestParamInfo<batched_case> &i) {
                             return i.param.name;
                         });

TEST(Interrupted, AKilledRunLeavesNoPartialOutputAndTheNextFinishes) {
    // Groups large enough that the kill lands while one is being written.
    standard_setup s;
    // The standard archive is replaced by eight groups (four stations, two days) of twelve gzip
    // files with 70 records each, so a group takes long enough to be caught mid-write.
    std::filesystem::remove_all(s.root);
    s.entries.clear();
    for (char station : {'A', 'B', 'C', 'D'})
        for (int day : {19, 20})
            for (int slot = 0; slot < 12; ++slot) {
                archive_entry e;
                e.h.station = station;
                e.h.day = day;
                e.h.slot = slot;
                e.h.records = 70;
                e.h.gz = true;
                s.entries.push_back(e);
            }
    fixture::write_archive(s.root, s.entries, {});

    const std::string log = s.dir.path("run.out");
    // The child sends standard output, where its group lines appear, to the log and discards
    // standard error. 127 marks a failed exec.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(null, 2);
        execl(TRELVO_ARCHIVE, TRELVO_ARCHIVE, "--jobs", "1", "--out", s.out.c_str(), s.root.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Kill it once a group is done and the next one's temporary file is being written.
    bool killed = false;
    // Polls every half millisecond, at most 60000 times (30 s of sleeping). A child that ends on
    // its own leaves killed false, and the test fails below.
    for (int polls = 0; polls < 60000 && !killed; ++polls) {
        // WNOHANG returns at once; getting the child's pid back means it has exited and is now
        // reaped.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        bool writing = false;
        if (std::filesystem::exists(s.out))
            for (const auto &entry : std::filesystem::recursive_directory_iterator(s.out))
                writing = writing || entry.path().filename().string().find(".trelvo-part") !=
                                         std::string::npos;
        // The kill comes only once a group is reported done and some .trelvo-part file exists, so
        // a finished output and a half-written one are both on disk.
        if (writing && !fixture::lines_starting(fixture::read_file(log), "group ").empty()) {
            kill(pid, SIGKILL);
            // Reaps the killed child.
            waitpid(pid, nullptr, 0);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(killed) << "the run ended before it could be interrupted";
    // Groups reported before the kill; the next run must keep at least this many.
    const std::size_t done = fixture::lines_starting(fixture::read_file(log), "group ").size();

    // Whatever lies under a final name is whole.
    const auto by_group = fixture::readable_by_group(s.root, s.entries);
    // Only outputs under their final names are checked, and each must equal a full combine of its
    // group.
    for (const auto &g : by_group) {
        const std::string output = fixture::default_output(s.out, g.first);
        if (!std::filesystem::exists(output))
            continue;
        fixture::combine_by_hand(as_combine_options({}), g.second, s.dir.path("by-hand.dat"));
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(output),
                                        fixture::read_file(s.dir.path("by-hand.dat"))))
            << g.first;
    }

    // This archive has no damaged file, so a complete run returns 0.
    const fixture::RunResult next = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(next.status, 0) << next.err;
    std::size_t kept = 0;
    for (const auto &line : fixture::group_lines(next.out))
        kept += field(line.second, "action") == "kept" ? 1 : 0;
    // The groups done before the kill are not done again.
    EXPECT_GE(kept, done);
    // After the next run, every group's output is whole and no temporary file remains.
    expect_outputs_by_hand(s, {});
    for (const std::string &name : fixture::files_below(s.out))
        EXPECT_EQ(name.find(".trelvo-part"), std::string::npos) << name;
}

struct lock_case {
    const char *name;
    int operation; // how the other process holds the lock: LOCK_EX (a run) or LOCK_SH (a plan)
};

void PrintTo(const lock_case &c, std::ostream *os) { *os << c.name; }

const lock_case LOCK_CASES[] = {
    {"held_by_a_run", LOCK_EX},
    {"held_by_a_plan_command", LOCK_SH},
};

class Lock : public ::testing::TestWithParam<lock_case> {};

TEST_P(Lock, ASecondRunOnTheSameOutputRootIsRefused) {
    standard_setup s;
    std::filesystem::create_directories(s.out);
    // The test process holds the flock through this descriptor until the close below.
    const int fd = open((s.out + "/.trelvo_archive.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, GetParam().operation), 0);
    // A leftover of an interrupted run stays while another run holds the root.
    fixture::write_file(s.out + "/.Q140819.dat.trelvo-part", "partial");
    const fixture::RunResult r = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another trelvo_archive run holds"), std::string::npos) << r.err;
    // The root holds only the leftover and the lock file: the refused run created nothing and
    // removed nothing.
    EXPECT_EQ(fixture::files_below(s.out),
              (std::vector<std::string>{".Q140819.dat.trelvo-part", ".trelvo_archive.lock"}));
    // Closing the descriptor releases the flock.
    close(fd);
    // Once it is free, the run removes the leftover and does everything.
    const fixture::RunResult next = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(next.status, 1) << next.err; // the damaged groups
    // The leftover part file is reported as removed.
    EXPECT_NE(next.err.find("removed 1 temporary file"), std::string::npos) << next.err;
    EXPECT_FALSE(std::filesystem::exists(s.out + "/.Q140819.dat.trelvo-part"));
    EXPECT_EQ(fixture::group_lines(next.out).size(), 6U);
}

INSTANTIATE_TEST_SUITE_P(Archive, Lock, ::testing::ValuesIn(LOCK_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Lock, ALockFileThatCannotBeUsedIsNamedWithItsReason) {
    standard_setup s;
    // A folder where the lock file belongs: no run holds anything.
    std::filesystem::create_directories(s.out + "/.trelvo_archive.lock");
    const fixture::RunResult r = fixture::run_archive({"--out", s.out, s.root});
    EXPECT_EQ(r.status, 1);
    // Standard error is exactly this one line, ending with the system's reason.
    EXPECT_EQ(r.err, "Error: can't use lock file " + s.out +
                         "/.trelvo_archive.lock: Is a directory; nothing done\n");
    EXPECT_TRUE(fixture::group_lines(r.out).empty()) << r.out;
}

TEST(Lock, ALockFileThatThisUserMayNotWriteStillLocks) {
    standard_setup s;
    std::filesystem::create_directories(s.out);
    const std::string lock = s.out + "/.trelvo_archive.lock";
    fixture::write_file(lock, "");
    // Another user's lock file (root's, for a run as nobody), or one this user made read-only.
    uid_t other = 0;
    gid_t other_group = 0;
    if (geteuid() == 0) {
        const struct passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr)
            GTEST_SKIP() << "no user nobody to run as";
        other = nobody->pw_uid;
        other_group = nobody->pw_gid;
        // Everything the run reads or writes, but the lock file, open to it.
        for (const std::string &folder : {s.dir.root(), s.out})
            chmod(folder.c_str(), 0777);
        // The lock file stays root's, so nobody can read it but not write it.
        ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(chmod(lock.c_str(), 0444), 0);
    }
    const std::string log = s.dir.path("run.out");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Standard output and error both go to one log, so any refusal would show in it.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, 1);
        dup2(fd, 2);
        // The group is set before the user, because a process that has dropped root can no longer
        // change its group. 126 marks a failed switch.
        if (geteuid() == 0 && (setgid(other_group) != 0 || setuid(other) != 0))
            _exit(126);
        execl(TRELVO_ARCHIVE, TRELVO_ARCHIVE, "--out", s.out.c_str(), s.root.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = fixture::read_file(log);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << out; // the damaged groups
    // An unwritable lock file is not read as another run: the run goes on and does all six groups.
    EXPECT_EQ(out.find("another trelvo_archive run holds"), std::string::npos) << out;
    EXPECT_EQ(fixture::group_lines(out).size(), 6U) << out;
}

// trelvo_mseed --sds writing into the same archive keeps its temporary day files; those of a
// process that has ended are leftovers.
TEST(Leftovers, TemporaryDayFilesOfARunningProcessStay) {
    standard_setup s;
    // A child that exits at once and is reaped gives the id of a process that has ended.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string folder = s.out + "/2014/XX/Q/BHZ.D/";
    std::filesystem::create_directories(folder);
    // The two names differ only in the process id, the running one being the test's own.
    const std::string running =
        folder + ".XX.Q..BHZ.D.2014.231.tmp" + std::to_string(getpid()) + "-1";
    const std::string left = folder + ".XX.Q..BHZ.D.2014.231.tmp" + std::to_string(ended) + "-1";
    fixture::write_file(running, "being written");
    fixture::write_file(left, "left over");
    const fixture::RunResult r = fixture::run_archive({"--sds", s.out, s.root});
    EXPECT_EQ(r.status, 1) << r.err; // the damaged groups
    // Only the ended process's file is removed.
    EXPECT_NE(r.err.find("removed 1 temporary file"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_FALSE(std::filesystem::exists(left));
}

struct usage_case {
    const char *name;
    std::vector<std::string> args; // ROOT and OUT stand for the archive and the output root
    const char *complaint;
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

// Each complaint must appear somewhere in standard error. A control character in a value is shown
// escaped, a newline as \n.
const usage_case USAGE_CASES[] = {
    {"no_root", {"--out", "OUT"}, "give one archive root"},
    {"two_roots", {"--out", "OUT", "ROOT", "ROOT"}, "give one archive root"},
    {"no_out", {"ROOT"}, "give --out DIR"},
    {"unknown_option", {"--out", "OUT", "--sorted", "ROOT"}, "unknown option --sorted"},
    {"bad_template", {"--out", "OUT", "--template", "{year}/{hour}", "ROOT"}, "{hour}"},
    {"bad_day", {"--out", "OUT", "--from", "2014-02-30", "ROOT"}, "--from takes a day"},
    {"backward_range",
     {"--out", "OUT", "--from", "2014-08-20", "--to", "2014-08-19", "ROOT"},
     "--from must not come after --to"},
    {"no_jobs", {"--out", "OUT", "--jobs", "0", "ROOT"}, "--jobs takes a number"},
    {"bad_stations", {"--out", "OUT", "--stations", "Q,,R", "ROOT"}, "--stations"},
    {"slurm_without_plan", {"--out", "OUT", "--plan-slurm", "x.sh", "ROOT"}, "needs --plan"},
    {"survey_with_out", {"--availability-lines", "--out", "OUT", "ROOT"}, "read the archive"},
    {"picture_format", {"--availability", "a.gif", "ROOT"}, ".png, .svg or .pdf"},
    {"out_twice", {"--out", "OUT", "--out", "OUT", "ROOT"}, "--out given more than once"},
    {"sds", {"--out", "OUT", "--sds", "OUT", "ROOT"}, "--sds"},
    {"sds_with_sort", {"--sds", "OUT", "--sort", "ROOT"}, "they go without --sds"},
    {"sds_with_plain_time", {"--sds", "OUT", "--no-unix-time", "ROOT"}, "they go without --sds"},
    {"both_time_forms",
     {"--out", "OUT", "--unix-time", "--no-unix-time", "ROOT"},
     "--unix-time and --no-unix-time exclude each other"},
    {"codes_without_sds", {"--out", "OUT", "--network", "NO", "ROOT"}, "--network names miniSEED"},
    {"bad_encoding", {"--sds", "OUT", "--encoding", "steim3", "ROOT"}, "--encoding must be"},
    {"slurm_option_with_a_newline",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-option",
      "--time=1:00\nrm -rf ~", "ROOT"},
     "--slurm-option takes one line of text, without control characters: --time=1:00\\nrm -rf ~"},
    {"slurm_option_with_a_tab",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-option=--a\tb",
      "ROOT"},
     "without control characters: --a\\tb"},
    {"second_slurm_option_with_a_return",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-option=--nice=1",
      "--slurm-option=--a\r", "ROOT"},
     "without control characters: --a\\r"},
    {"slurm_option_empty",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-option=", "ROOT"},
     "--slurm-option needs a value"},
    {"slurm_option_last",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "ROOT", "--slurm-option"},
     "--slurm-option needs a value"},
    {"slurm_option_without_script",
     {"--out", "OUT", "--plan", "OUT.plan", "--slurm-option=--nice=1", "ROOT"},
     "--slurm-option, --slurm-throttle and --slurm-array-max go with --plan-slurm"},
    {"throttle_zero",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-throttle", "0",
      "ROOT"},
     "--slurm-throttle takes a whole number from 1 to 1000000: 0"},
    {"array_max_not_a_number",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-array-max", "1e3",
      "ROOT"},
     "--slurm-array-max takes a whole number from 1 to 1000000: 1e3"},
    {"throttle_twice",
     {"--out", "OUT", "--plan", "OUT.plan", "--plan-slurm", "x.sh", "--slurm-throttle", "2",
      "--slurm-throttle", "3", "ROOT"},
     "--slurm-throttle given more than once"},
};

class Usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(Usage, IsRefusedBeforeAnythingIsWritten) {
    standard_setup s;
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "ROOT" ? s.root : a == "OUT" ? s.out : a);
    const fixture::RunResult r = fixture::run_archive(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().complaint), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
    // The output root must not even be created, and nothing goes to standard output.
    EXPECT_FALSE(std::filesystem::exists(s.out));
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Archive, Usage, ::testing::ValuesIn(USAGE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A logger that wrote other samples at slot 20's instants into slot 21's file (the same hour):
// with --dedupe the group's status is conflicts and the run's exit status 1; the output is
// combine_trelvo's, and the manifest keeps the status for the runs that keep the group.
TEST(Dedupe, ConflictsAreTheGroupsStatus) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string out = dir.root() + "/out";
    archive_entry first, again;
    // The slot 20 file is written by the archive code. The second file, at slot 21's path, is
    // written below from slot 20's layout.
    first.h.slot = 20;
    again.h.slot = 21;
    fixture::write_archive(root, {first}, {});
    fixture::FileLayout layout = fixture::half_hour_layout(first.h);
    // Every record keeps its time words but gets samples from make_record with other arguments, so
    // the two files disagree at the same instants.
    for (fixture::Record &r : layout.records)
        r = fixture::make_record(512, 4242, r.time0, r.time1);
    const std::string copy = root + "/" + fixture::half_hour_path(again.h);
    fixture::write_file(copy, fixture::file_bytes(layout));
    const fixture::RunResult r = fixture::run_archive({"--dedupe", "--out", out, root});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "status"), "conflicts");
    EXPECT_EQ(field(fixture::lines_starting(r.out, "total ").at(0), "conflicts"), "1");
    const std::string by_hand = dir.path("by-hand.dat");
    // combine_trelvo with the same options also exits 1 on these two files, and its bytes must
    // equal the tool's output.
    EXPECT_EQ(fixture::combine_by_hand({"--dedupe", "--unix-time"},
                                       {root + "/" + fixture::half_hour_path(first.h), copy},
                                       by_hand),
              1);
    const std::string output = fixture::default_output(out, "Q 2014-08-19");
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(output), fixture::read_file(by_hand)));
    // The rerun keeps the group and reports conflicts again, a status it did not recompute.
    const fixture::RunResult again_run = fixture::run_archive({"--dedupe", "--out", out, root});
    EXPECT_EQ(field(fixture::group_lines(again_run.out).at("Q 2014-08-19"), "action"), "kept");
    EXPECT_EQ(field(fixture::group_lines(again_run.out).at("Q 2014-08-19"), "status"), "conflicts");
}

// A slot held twice (a plain file beside its gzip copy, with other records) is taken once, by
// the plain name; the copy is named as skipped, and neither the output nor the day files hold
// its records.
class DuplicateSlotRun : public ::testing::TestWithParam<const char *> {};

TEST_P(DuplicateSlotRun, TakesOneFileAndNamesTheOther) {
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string out = dir.root() + "/out";
    archive_entry plain, copy;
    // Both entries name slot 20. The gzip copy has three records to the plain file's six, so the
    // record count shows which file was taken.
    plain.h.slot = copy.h.slot = 20;
    copy.h.gz = true;
    copy.h.records = 3;
    fixture::write_archive(root, {plain, copy}, {});
    const std::string mode = GetParam();
    // The flag takes the output root: --out writes a combined file, --sds day files.
    const fixture::RunResult r = fixture::run_archive({mode, out, root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::lines_starting(r.out, "skipped "),
              std::vector<std::string>{"skipped path=" + root + "/" +
                                       fixture::half_hour_path(copy.h) + " reason=duplicate-slot"});
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 1U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "inputs"), "1");
    // Six records: the plain file only.
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "records"), "6");
}

// Test names drop the two leading dashes: out and sds.
INSTANTIATE_TEST_SUITE_P(Archive, DuplicateSlotRun, ::testing::Values("--out", "--sds"),
                         [](const auto &row) { return std::string(row.param + 2); });

// A group whose files disagree on what one header says is refused by the engine under the time
// options (--unix-time is the default): the group fails and no output is written, while the
// other groups are done.
struct mixed_group_case {
    const char *name;
    const char *frequency; // of Q's second file of the 19th
    char station;          // its header's station
    std::vector<std::string> options;
    const char *refusal; // what the engine says, after the second file's name
};

void PrintTo(const mixed_group_case &c, std::ostream *os) { *os << c.name; }

const mixed_group_case MIXED_GROUP_CASES[] = {
    {"another_frequency_by_default",
     "40.0",
     'Q',
     {},
     ": 40 Hz, but ROOT/2014/08/20140819/Q4081920.dat has 20 Hz"},
    {"another_station_sorted",
     "20.0",
     'R',
     {"--sort", "--no-unix-time"},
     ": station R, but ROOT/2014/08/20140819/Q4081920.dat has station Q"},
};

class MixedGroup : public ::testing::TestWithParam<mixed_group_case> {};

TEST_P(MixedGroup, FailsWithoutAnOutputUnderTheTimeOptions) {
    const mixed_group_case &c = GetParam();
    fixture::TempDir dir;
    const std::string root = dir.path("archive");
    const std::string out = dir.root() + "/out";
    archive_entry first, second, other;
    first.h.slot = 20;
    second.h.slot = 21;
    other.h.station = 'S';
    // Q's first file and S's file are written normally; Q's second file gets a hand-made header.
    fixture::write_archive(root, {first, other}, {});
    fixture::FileLayout layout = fixture::half_hour_layout(second.h);
    // Slot 21 begins 21 half hours into the day, at 10:30. Per case, the frequency or the station
    // differs from the first file's 20 Hz and station Q.
    layout.header =
        fixture::header_line('S', 512, c.frequency, c.station, "2014-08-19", "10:30:00");
    const std::string odd = root + "/" + fixture::half_hour_path(second.h);
    fixture::write_file(odd, fixture::file_bytes(layout));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--out", out, root});
    const fixture::RunResult r = fixture::run_archive(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(field(lines.at("Q 2014-08-19"), "status"), "failed");
    EXPECT_EQ(field(lines.at("S 2014-08-19"), "status"), "ok");
    std::string refusal = c.refusal;
    // ROOT stands for the archive root in the expected text, and the message follows the odd
    // file's path.
    refusal.replace(refusal.find("ROOT"), 4, root);
    EXPECT_NE(r.err.find(odd + refusal), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(fixture::default_output(out, "Q 2014-08-19")));
    EXPECT_TRUE(std::filesystem::exists(fixture::default_output(out, "S 2014-08-19")));
    // Not even a temporary file or a manifest of Q's group is left under out.
    for (const std::string &name : fixture::files_below(out))
        EXPECT_EQ(name.find("Q140819"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Archive, MixedGroup, ::testing::ValuesIn(MIXED_GROUP_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Report, OpensWithThePlanAndHeadsEachGroupsMessagesWithItsGroup) {
    standard_setup s;
    // The sum of every entry's size, the unreadable one included; misfits are not counted.
    std::uint64_t bytes = 0;
    for (const archive_entry &e : s.entries)
        bytes += std::filesystem::file_size(s.root + "/" + fixture::half_hour_path(e.h));
    // The folder two levels above the tool, with /combine_trelvo appended, is what --tools gets.
    const std::string tools =
        std::filesystem::path(TRELVO_ARCHIVE).parent_path().parent_path().string() +
        "/combine_trelvo";
    // The same arguments run for real and as a plan; only the real run combines, so only it exits
    // 1.
    for (const std::string mode : {"run", "plan"}) {
        std::vector<std::string> args = {"--out", s.out, "--jobs", "3"};
        if (mode == "plan")
            args.insert(args.end(), {"--plan", s.dir.path("plan"), "--tools", tools});
        args.push_back(s.root);
        const fixture::RunResult r = fixture::run_archive(args);
        EXPECT_EQ(r.status, mode == "run" ? 1 : 0) << r.err;
        const auto groups = fixture::lines_starting(r.out, "group ");
        std::size_t inputs = 0;
        for (const std::string &g : groups)
            inputs += std::stoul(field(g, "inputs"));
        // The group lines account for every entry, the unreadable one too: 20 files.
        EXPECT_EQ(inputs, s.entries.size());
        // Standard output opens with the plan line: groups, inputs and bytes.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  "plan groups=" + std::to_string(groups.size()) +
                      " inputs=" + std::to_string(inputs) + " bytes=" + std::to_string(bytes))
            << mode;
        if (mode == "plan")
            continue;
        // Every message follows the heading of its group, in the groups' order, and a
        // heading is there only for a group with messages: here, the damaged ones.
        std::vector<std::string> headings;
        const std::string err = r.err;
        // Standard error must open with a heading.
        ASSERT_EQ(err.rfind("group station=", 0), 0U) << err;
        for (const std::string &line : fixture::lines_starting(err, "group "))
            headings.push_back(line);
        std::vector<std::string> with_messages;
        for (const std::string &g : groups)
            if (field(g, "status") == "damaged")
                with_messages.push_back("group station=" + field(g, "station") +
                                        " day=" + field(g, "day"));
        EXPECT_EQ(headings, with_messages) << err;
        EXPECT_EQ(headings.size(), 2U);
        // Four lines in all: two headings, each for a group that has a message, so exactly one
        // message each.
        EXPECT_EQ(fixture::lines_starting(err, "").size(), 4U) << err;
    }
}

// --progress adds its line on standard error after every group's messages; the rest stays.
TEST(Report, ProgressAddsItsLineAndChangesNothingElse) {
    standard_setup s;
    const fixture::RunResult plain = fixture::run_archive({"--out", s.out, s.root});
    // --force rewrites every group, so once the seconds are blanked, the lines match those of the
    // first run.
    const fixture::RunResult watched =
        fixture::run_archive({"--out", s.out, "--force", "--progress", s.root});
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(comparable_lines(watched.out, s.out), comparable_lines(plain.out, s.out));
    ASSERT_GT(watched.err.size(), plain.err.size()) << watched.err;
    // What the plain run wrote to standard error comes first, unchanged.
    EXPECT_EQ(watched.err.substr(0, plain.err.size()), plain.err);
    const std::string last = watched.err.substr(plain.err.size());
    EXPECT_EQ(last.rfind("progress 6/6 groups 100.0% ", 0), 0U) << last;
    // " left 0:00:00\n" is the last 14 characters.
    EXPECT_EQ(last.substr(last.size() - 14), " left 0:00:00\n") << last;
    // The availability too.
    const fixture::RunResult survey =
        fixture::run_archive({"--availability-lines", "--progress", s.root});
    EXPECT_NE(survey.err.find("progress 6/6 groups 100.0% "), std::string::npos) << survey.err;
}

TEST(Selection, OnlyTheChosenStationsAndDaysAreDone) {
    standard_setup s;
    // Stations Q and S, on the 20th only: two of the six groups.
    const fixture::RunResult r =
        fixture::run_archive({"--stations", "Q,S", "--from", "2014-08-20", "--to", "2014-08-20",
                              "--out", s.out, s.root});
    EXPECT_EQ(r.status, 1) << r.err; // S on the 20th is damaged
    const auto lines = fixture::group_lines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines.count("Q 2014-08-20"), 1U);
    EXPECT_EQ(lines.count("S 2014-08-20"), 1U);
    EXPECT_FALSE(std::filesystem::exists(fixture::default_output(s.out, "Q 2014-08-19")));
}

TEST(Templates, OutputsGoWhereTheTemplateSaysAndClashesAreRefused) {
    standard_setup s;
    fixture::RunResult r = fixture::run_archive(
        {"--template", "{station}/{date}.{yday}.dat", "--stations", "Q", "--out", s.out, s.root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(s.out + "/Q/2014-08-19.231.dat"));
    EXPECT_TRUE(std::filesystem::exists(s.out + "/Q/2014-08-20.232.dat"));
    // {station}.dat sends both days of a station to one file, so the run is refused with status 2.
    // A fresh root is used.
    r = fixture::run_archive({"--template", "{station}.dat", "--out", s.out + "2", s.root});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the same output"), std::string::npos) << r.err;
}

TEST(OutputsInTheArchive, AreNeitherInputsNorMisfits) {
    // Outputs go first to a folder inside the archive, then to the archive root itself.
    for (const char *below : {"/combined", ""}) {
        standard_setup s;
        const std::string out = s.root + below;
        ASSERT_EQ(fixture::run_archive({"--out", out, s.root}).status, 1);
        const fixture::RunResult again = fixture::run_archive({"--out", out, s.root});
        EXPECT_EQ(again.status, 0) << again.err;
        // Only the four misfits are skipped on the second run: outputs and manifests now lying in
        // the archive are neither misfits nor inputs, and every group is kept.
        EXPECT_EQ(fixture::lines_starting(again.out, "skipped ").size(),
                  fixture::standard_misfits().size())
            << again.out;
        for (const auto &line : fixture::group_lines(again.out))
            EXPECT_EQ(field(line.second, "action"), "kept") << line.second;
    }
}

// A day of A fully covered, one partly with a gap, a damaged day of B and one without files:
// records of 128 samples at 0.01 Hz (12800 s each) with Unix-time words.
struct availability_setup {
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    // Days from 1970 to 19 August 2014; times 86400, it gives that midnight in seconds.
    long long day19 = Trelvo::days_from_civil(2014, 8, 19);

    // A file's records start at first and follow every 12800 s, the length of 128 samples at 0.01
    // Hz, so they abut.
    void add(char station, int day, int slot, long long first, int records, bool cut = false) {
        fixture::half_hour h;
        h.station = station;
        h.day = day;
        h.slot = slot;
        fixture::FileLayout layout;
        layout.length = 128;
        layout.header = fixture::header_line('U', 128, "0.01", station, "2014-08-19", "00:00:00");
        for (int k = 0; k < records; ++k) {
            // Each record's instant is split into two 16-bit words, low bits first.
            const long long t = first + k * 12800LL;
            layout.records.push_back(fixture::make_record(128, k, static_cast<int>(t & 0xFFFF),
                                                          static_cast<int>((t >> 16) & 0xFFFF)));
        }
        const std::string path = root + "/" + fixture::half_hour_path(h);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string bytes = fixture::file_bytes(layout);
        // A cut file keeps its name but holds gzip bytes cut mid-stream.
        fixture::write_file(path, cut ? fixture::cut_gzip(bytes) : bytes);
    }

    availability_setup() {
        const long long m19 = day19 * 86400;
        const long long m20 = m19 + 86400;
        // Seven records of 12800 s make 89600 s, more than the day's 86400 s: full cover.
        add('A', 19, 0, m19, 7);
        add('A', 20, 0, m20, 3);
        // Slot 24 holds one record starting at 43200 s, noon.
        add('A', 20, 24, m20 + 43200, 1);
        add('B', 19, 0, m19, 7, true);
        // B's file of the 21st starts at its midnight; B has no file of the 20th.
        add('B', 21, 0, m20 + 86400, 1);
    }
};

TEST(Availability, LinesGiveEachDaysShareAndGaps) {
    availability_setup a;
    const fixture::RunResult r = fixture::run_archive({"--availability-lines", a.root});
    EXPECT_EQ(r.status, 1) << r.err; // B's first day is damaged
    const auto days = fixture::lines_starting(r.out, "day ");
    ASSERT_EQ(days.size(), 4U) << r.out;
    // Day lines come by day, then by station: A and B on the 19th, A on the 20th, B on the 21st.
    // A's last record starts 6 × 12800 = 76800 s after midnight, at 21:20:00.
    EXPECT_EQ(days[0], "day station=A day=2014-08-19 inputs=1 records=7 untimed=0 covered=1.0000 "
                       "gaps=0 status=ok first=2014-08-19T00:00:00Z last=2014-08-19T21:20:00Z");
    EXPECT_EQ(field(days[1], "station"), "B");
    EXPECT_EQ(field(days[1], "status"), "damaged");
    // 3 records from midnight and one from noon: 4 x 12800 s of the day.
    EXPECT_EQ(field(days[2], "covered"), "0.5926");
    EXPECT_EQ(field(days[2], "gaps"), "1");
    const auto gaps = fixture::lines_starting(r.out, "gap ");
    ASSERT_EQ(gaps.size(), 1U);
    // from is the third record's start, 25600 s (07:06:40), and to is the noon record's start,
    // 43200 s. step is their difference, 17600, and size is 17600 minus one record's 12800: 4800 s
    // uncovered.
    EXPECT_EQ(gaps[0], "gap station=A day=2014-08-20 from=2014-08-20T07:06:40Z "
                       "to=2014-08-20T12:00:00Z step=17600 size=4800");
    const auto totals = fixture::lines_starting(r.out, "total ");
    ASSERT_EQ(totals.size(), 1U);
    // Four days with files, of which only B's first is damaged.
    EXPECT_EQ(field(totals[0], "days"), "4");
    EXPECT_EQ(field(totals[0], "damaged"), "1");
}

// The colour of a PNG's pixel, 0xRRGGBB.
std::uint32_t pixel_at(cairo_surface_t *png, int x, int y) {
    // Each pixel is 32 bits, and stride is the bytes per row. The copy avoids an unaligned read,
    // and the mask drops the top byte, leaving 0xRRGGBB.
    const unsigned char *data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    return argb & 0xFFFFFF;
}

std::uint32_t packed(const archive::rgb &c) {
    // Packed the same way pixel_at returns colours, so the two compare as numbers.
    return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

TEST(Availability, ThePictureShadesEachCellByItsShare) {
    availability_setup a;
    const std::string picture = a.dir.path("availability.png");
    const fixture::RunResult r =
        fixture::run_archive({"--availability", picture, "--to", "2014-08-22", a.root});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    cairo_surface_t *png = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    // Stations A and B over four days, 2014-08-19 to 2014-08-22 (--to).
    const archive::layout l = archive::picture_layout(2, 4);
    EXPECT_EQ(cairo_image_surface_get_width(png), l.width);
    EXPECT_EQ(cairo_image_surface_get_height(png), l.height);
    // middle samples two pixels below the cell's centre; top samples just below the cell's top
    // edge, where the damage mark is looked for.
    auto middle = [&](std::size_t row, std::size_t day) {
        return pixel_at(png, l.x_of(day) + l.cell_w / 2, l.y_of(row) + l.cell_h / 2 + 2);
    };
    auto top = [&](std::size_t row, std::size_t day) {
        return pixel_at(png, l.x_of(day) + l.cell_w / 2, l.y_of(row) + 1);
    };
    // A's 19th is fully covered, A's 20th has 51200 of 86400 s, and A's 21st has no files.
    EXPECT_EQ(middle(0, 0), packed(archive::share_colour(1.0)));
    EXPECT_EQ(middle(0, 1), packed(archive::share_colour(51200.0 / 86400)));
    EXPECT_EQ(middle(0, 2), packed(archive::NO_FILES));
    // B's damaged 19th shows the mark at the top, while A's undamaged 19th shows its share colour
    // there.
    EXPECT_EQ(top(1, 0), packed(archive::DAMAGE_MARK));
    EXPECT_EQ(top(0, 0), packed(archive::share_colour(1.0)));
    EXPECT_EQ(middle(1, 1), packed(archive::NO_FILES));
    // B's 21st holds one record: 12800 of 86400 s.
    EXPECT_EQ(middle(1, 2), packed(archive::share_colour(12800.0 / 86400)));
    cairo_surface_destroy(png);

    for (const char *name : {"availability.svg", "availability.pdf"}) {
        const fixture::RunResult other =
            fixture::run_archive({"--availability", a.dir.path(name), a.root});
        EXPECT_EQ(other.status, 1) << other.err;
        // The first five bytes tell the format: a PDF header, or an XML declaration for SVG.
        const std::string head = fixture::read_file(a.dir.path(name)).substr(0, 5);
        EXPECT_EQ(head, std::string(name).find(".pdf") != std::string::npos ? "%PDF-" : "<?xml");
    }
}

} // namespace
