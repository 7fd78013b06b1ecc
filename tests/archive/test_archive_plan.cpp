// Tests of the plan's text: shell quoting, and each command line run by sh with a stand-in for
// combine_trelvo (or trelvo_mseed), so that every way the engine can end is seen to leave the
// output right.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "archive_paths.h"
#include "archive_plan.h"
#include "fixtures.h"
#include "run_tool.h"

namespace {

TEST(ShellQuote, GivesBackEveryWordAsItWas) {
    fixture::TempDir dir;
    for (const std::string word :
         {"plain", "with blanks", "it's", "'", "$HOME `x` \"q\" \\n", "a\nb", "-n", ""}) {
        const fixture::RunResult r =
            fixture::run_tool({"sh", "-c", "printf %s " + archive::shell_quote(word)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, word);
    }
}

// A stand-in for combine_trelvo: writes ENGINE_OUTPUT to the file after --out, ENGINE_MESSAGES
// to standard error, its word for the run (ENGINE_OUTCOME, when not empty) to the outcome file
// the environment names, and exits with ENGINE_STATUS.
const char ENGINE[] = "#!/bin/sh\n"
                      "while [ $# -gt 0 ]; do\n"
                      "    [ \"$1\" = --out ] && out=$2\n"
                      "    shift\n"
                      "done\n"
                      "printf %s \"$ENGINE_OUTPUT\" >\"$out\"\n"
                      "printf %b \"$ENGINE_MESSAGES\" >&2\n"
                      "[ -z \"$ENGINE_OUTCOME\" ] || echo \"$ENGINE_OUTCOME\" "
                      ">\"$TRELVO_OUTCOME_FILE\"\n"
                      "[ \"$ENGINE_STATUS\" = killed ] && kill -9 $$\n"
                      "exit \"$ENGINE_STATUS\"\n";

struct line_case {
    const char *name;
    const char *status;   // the engine's exit status, or "killed"
    const char *messages; // its standard error (printf %b); OUT stands for the temporary file
    const char *outcome;  // its word for the run; empty: none (a fatal error, killed)
    bool stale_outcome;   // an earlier run's "damaged" lies in the outcome file beforehand
    bool unreadable_inputs;
    int want_status;     // of the line
    const char *written; // the status in the manifest; empty: nothing renamed
};

// A row prints as its name in test listings.
void PrintTo(const line_case &c, std::ostream *os) { *os << c.name; }

const line_case LINE_CASES[] = {
    {"clean", "0", "File: a Type:binary\\nFile: b Type:text\\n", "ok", false, false, 0, "ok"},
    {"damage", "1", "File: a Type:binary\\nError: a: ends inside a record\\nFile: b Type:text\\n",
     "damaged", false, false, 1, "damaged"},
    {"conflicts", "1",
     "File: a Type:binary\\nFile: b Type:text\\nWarning: a record 0 and b record 0 both start "
     "at 2014-08-19T10:00:00Z with different samples; the first is kept\\n",
     "conflicts", false, false, 1, "conflicts"},
    {"stopped_at_an_input", "1", "File: a Type:binary\\nError: b: shorter than 256 bytes\\n", "",
     false, false, 1, ""},
    {"stale_word_of_an_earlier_run", "1",
     "File: a Type:binary\\nError: b: shorter than 256 bytes\\n", "", true, false, 1, ""},
    {"write_failure", "1",
     "File: a Type:binary\\nFile: b Type:text\\nError: can't write OUT: No space left on "
     "device\\n",
     "failed", false, false, 1, ""},
    {"write_failure_after_damage", "1",
     "File: a Type:binary\\nError: a: ends inside a record\\nFile: b Type:text\\nError: can't "
     "write OUT: No space left on device\\n",
     "failed", false, false, 1, ""},
    {"refused", "2", "Error: a: its records carry no time words\\n", "failed", false, false, 2, ""},
    {"killed", "killed", "File: a Type:binary\\n", "", false, false, 137, ""},
    {"inputs_left_out_of_the_list", "0", "File: a Type:binary\\nFile: b Type:text\\n", "ok", false,
     true, 1, "damaged"},
};

class PlanLine : public ::testing::TestWithParam<line_case> {};

TEST_P(PlanLine, RenamesOnlyAnOutputThatGotThroughEveryInput) {
    const line_case &c = GetParam();
    fixture::TempDir dir;
    const std::string engine = dir.path("bin/combine_trelvo");
    fixture::write_file(engine, ENGINE);
    chmod(engine.c_str(), 0755);
    archive::plan_command cmd;
    cmd.engine = engine;
    cmd.options = {"--sort"};
    cmd.output = dir.path("out/2014/08/20140819/Q140819.dat");
    cmd.list = dir.path("plan.d/1.list");
    cmd.log = dir.path("plan.d/1.log");
    cmd.outcome = dir.path("plan.d/1.outcome");
    if (c.stale_outcome)
        fixture::write_file(cmd.outcome, "damaged\n");
    cmd.pending_manifest = dir.path("plan.d/1.manifest");
    cmd.unreadable_inputs = c.unreadable_inputs;
    cmd.lock = dir.path("out.lock");
    fixture::write_file(cmd.lock, "");
    fixture::write_file(cmd.list, archive::list_text({"a", "b"}));
    fixture::write_file(cmd.pending_manifest, "pending\n");
    fixture::write_file(cmd.output, "earlier output");

    std::string messages = c.messages;
    const std::string part = archive::temporary_name(cmd.output);
    for (std::size_t at = messages.find("OUT"); at != std::string::npos; at = messages.find("OUT"))
        messages.replace(at, 3, part);
    setenv("ENGINE_OUTPUT", "new output", 1);
    setenv("ENGINE_MESSAGES", messages.c_str(), 1);
    setenv("ENGINE_STATUS", c.status, 1);
    setenv("ENGINE_OUTCOME", c.outcome, 1);
    const fixture::RunResult r = fixture::run_tool({"sh", "-c", archive::plan_line(cmd)});
    EXPECT_EQ(r.status, c.want_status) << r.err;
    const std::vector<std::string> left = fixture::files_below(dir.path("out"));
    if (c.written[0] != '\0') {
        EXPECT_EQ(fixture::read_file(cmd.output), "new output");
        EXPECT_EQ(fixture::read_file(archive::manifest_name(cmd.output)),
                  std::string("pending\nstatus ") + c.written + "\n");
        EXPECT_EQ(left.size(), 2U); // the output and its manifest, no temporary file
    } else {
        EXPECT_EQ(fixture::read_file(cmd.output), "earlier output");
        EXPECT_EQ(left, std::vector<std::string>{"2014/08/20140819/Q140819.dat"});
    }
    // The engine's messages reach the runner.
    const std::string first_message = messages.substr(0, messages.find("\\n"));
    EXPECT_NE(r.err.find(first_message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanLine, ::testing::ValuesIn(LINE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// A stand-in for trelvo_mseed: checks that it got --sds and its list, writes the day files that
// ENGINE_DAY_FILES names below its --sds folder, ENGINE_MESSAGES to standard error and its word
// for the run (ENGINE_OUTCOME) to the outcome file, and exits with ENGINE_STATUS.
const char MSEED_ENGINE[] = "#!/bin/sh\n"
                            "case \" $* \" in *' --sds '*' --files-from '*) ;; *) exit 9 ;; esac\n"
                            "for f in $ENGINE_DAY_FILES; do mkdir -p \"$2/${f%/*}\" && echo new "
                            ">\"$2/$f\"; done\n"
                            "printf %b \"$ENGINE_MESSAGES\" >&2\n"
                            "[ -z \"$ENGINE_OUTCOME\" ] || echo \"$ENGINE_OUTCOME\" "
                            ">\"$TRELVO_OUTCOME_FILE\"\n"
                            "exit \"$ENGINE_STATUS\"\n";

struct sds_line_case {
    const char *name;
    const char *status;     // the engine's exit status
    const char *messages;   // its standard error (printf %b)
    const char *outcome;    // its word for the run; empty: none
    int want_status;        // of the line
    const char *written;    // the status in the manifest; empty: no manifest
    bool no_sample = false; // the engine writes no day file: the day had no record
};

void PrintTo(const sds_line_case &c, std::ostream *os) { *os << c.name; }

const sds_line_case SDS_LINE_CASES[] = {
    {"clean", "0", "", "ok", 0, "ok"},
    {"no_sample_in_the_day", "0", "", "ok", 0, "ok", true},
    {"damage", "1", "Error: a: unexpected end of file\\n", "damaged", 1, "damaged"},
    {"conflicts", "1",
     "Warning: a record 0 and b record 0 both start at 2014-08-19T10:00:00Z with different "
     "samples; the first is kept\\n",
     "conflicts", 1, "conflicts"},
    {"unreadable_input", "1", "Error: b: shorter than 256 bytes\\n", "damaged", 1, "damaged"},
    {"write_failure", "1",
     "Error: a: unexpected end of file\\nError: can't write /s/XX.Q..BHZ.D.2014.231: No space "
     "left on device\\n",
     "failed", 1, ""},
    {"pack_failure", "1", "Error: libmseed could not pack the samples of XX.Q..BHZ as steim2\\n",
     "failed", 1, ""},
    {"input_in_the_archive", "1",
     "Error: input /s/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231 lies in the archive /s where a day "
     "file would; nothing written\\n",
     "failed", 1, ""},
    {"refused", "2", "Error: a: the header line names no station letter\\n", "failed", 2, ""},
    {"no_word", "1", "Error: a: unexpected end of file\\n", "", 1, ""},
};

class SdsPlanLine : public ::testing::TestWithParam<sds_line_case> {};

// The day of the SDS command below a test's folder, and another day of the station.
constexpr char SDS_DAY_FILES[] = "2014/XX/Q/*.D/XX.Q..*.D.2014.231";
constexpr char SDS_MANIFEST[] = "2014/XX/Q/.XX.Q..2014.231.manifest";
constexpr char NEW_DAY_FILE[] = "2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231";
constexpr char OLD_DAY_FILE[] = "2014/XX/Q/HHZ.D/XX.Q..HHZ.D.2014.231";
constexpr char OTHER_DAY_FILE[] = "2014/XX/Q/HHZ.D/XX.Q..HHZ.D.2014.232";

archive::sds_plan_command sds_command(const fixture::TempDir &dir) {
    const std::string engine = dir.path("bin/trelvo_mseed");
    fixture::write_file(engine, MSEED_ENGINE);
    chmod(engine.c_str(), 0755);
    archive::sds_plan_command cmd;
    cmd.engine = engine;
    cmd.root = dir.path("sds");
    cmd.options = {"--station", "Q", "--start", "2014-08-19T00:00:00Z"};
    cmd.day_files = SDS_DAY_FILES;
    cmd.list = dir.path("plan.d/1.list");
    cmd.log = dir.path("plan.d/1.log");
    cmd.pending_manifest = dir.path("plan.d/1.manifest");
    cmd.manifest = cmd.root + "/" + SDS_MANIFEST;
    cmd.outcome = dir.path("plan.d/1.outcome");
    cmd.lock = dir.path("sds.lock");
    fixture::write_file(cmd.lock, "");
    fixture::write_file(cmd.list, archive::list_text({"a", "b"}));
    fixture::write_file(cmd.pending_manifest, "pending\n");
    // The day as an earlier run left it, with a channel that the engine writes no more.
    std::filesystem::create_directories(cmd.root + "/2014/XX/Q/HHZ.D");
    fixture::write_file(cmd.manifest, "earlier\n");
    fixture::write_file(cmd.root + "/" + OLD_DAY_FILE, "old");
    fixture::write_file(cmd.root + "/" + OTHER_DAY_FILE, "other day");
    setenv("ENGINE_DAY_FILES", NEW_DAY_FILE, 1);
    return cmd;
}

TEST_P(SdsPlanLine, PutsTheManifestOnlyAfterAConversionThatGotThrough) {
    const sds_line_case &c = GetParam();
    fixture::TempDir dir;
    const archive::sds_plan_command cmd = sds_command(dir);
    setenv("ENGINE_MESSAGES", c.messages, 1);
    setenv("ENGINE_STATUS", c.status, 1);
    setenv("ENGINE_OUTCOME", c.outcome, 1);
    if (c.no_sample)
        setenv("ENGINE_DAY_FILES", "", 1);
    const fixture::RunResult r = fixture::run_tool({"sh", "-c", archive::sds_plan_line(cmd)});
    EXPECT_EQ(r.status, c.want_status) << r.err;
    if (c.written[0] != '\0') {
        // The day replaced whole: the new day files, the old channel gone, the other day kept.
        // A day without a record says so, so that the next run keeps it without day files.
        EXPECT_EQ(fixture::read_file(cmd.manifest),
                  std::string("pending\nstatus ") + c.written + "\n" +
                      (c.no_sample ? "records 0\ngaps 0\ncovered 0.000\n" : ""));
        std::vector<std::string> files{SDS_MANIFEST, NEW_DAY_FILE, OTHER_DAY_FILE};
        if (c.no_sample)
            files.erase(files.begin() + 1);
        EXPECT_EQ(fixture::files_below(cmd.root), files);
        if (!c.no_sample) {
            EXPECT_EQ(fixture::read_file(cmd.root + "/" + NEW_DAY_FILE), "new\n");
        }
    } else {
        // The day files as they were, but no longer current.
        EXPECT_EQ(fixture::files_below(cmd.root),
                  (std::vector<std::string>{OLD_DAY_FILE, OTHER_DAY_FILE}));
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, SdsPlanLine, ::testing::ValuesIn(SDS_LINE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// Folders of commands killed while they converted are removed by the next command that
// replaces a day; a live writer's stays.
TEST(SdsPlanLine, RemovesAbandonedFoldersButNotALiveWriters) {
    fixture::TempDir dir;
    const archive::sds_plan_command cmd = sds_command(dir);
    setenv("ENGINE_MESSAGES", "", 1);
    setenv("ENGINE_STATUS", "0", 1);
    setenv("ENGINE_OUTCOME", "ok", 1);
    const std::string live = cmd.root + "/.XX.Q..2014.231.Ab3dEf6h.trelvo-part";
    const std::string ended = cmd.root + "/.XX.Q..2014.231.Zy9xWv8u.trelvo-part";
    const std::string other_day = cmd.root + "/.XX.R..2014.232.Mn1oPq2r.trelvo-part";
    const std::string foreign = cmd.root + "/notes.trelvo-part";
    for (const std::string &folder : {live, ended, other_day, foreign}) {
        std::filesystem::create_directories(folder + "/2014/XX/Q/BHZ.D");
        fixture::write_file(folder + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", "begun");
    }
    fixture::write_file(live + "/.writer", "");
    fixture::write_file(ended + "/.writer", "");
    const int fd = open((live + "/.writer").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const fixture::RunResult r = fixture::run_tool({"sh", "-c", archive::sds_plan_line(cmd)});
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(live + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"));
    EXPECT_TRUE(std::filesystem::exists(foreign + "/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"));
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_FALSE(std::filesystem::exists(other_day));
    EXPECT_EQ(fixture::read_file(cmd.root + "/" + NEW_DAY_FILE), "new\n");
}

// A plan's command takes the root's lock: shared before its engine starts (so it waits while a
// run holds it), exclusive before it renames (so it waits while another command works).
struct lock_wait_case {
    const char *name;
    int held;          // how the lock is held meanwhile
    bool sds;          // the SDS command, else the combined output's
    bool engine_first; // the engine runs before the command waits
};

void PrintTo(const lock_wait_case &c, std::ostream *os) { *os << c.name; }

const lock_wait_case LOCK_WAIT_CASES[] = {
    {"waits_for_a_run", LOCK_EX, false, false},
    {"renames_once_other_commands_are_done", LOCK_SH, false, true},
    {"sds_waits_for_a_run", LOCK_EX, true, false},
    {"sds_replaces_the_day_once_other_commands_are_done", LOCK_SH, true, true},
};

class PlanLock : public ::testing::TestWithParam<lock_wait_case> {};

TEST_P(PlanLock, IsTakenBeforeTheEngineAndBeforeTheRenames) {
    const lock_wait_case &c = GetParam();
    fixture::TempDir dir;
    std::string line, log, lock;
    std::string earlier, replaced; // a file that the command replaces, and its path
    if (c.sds) {
        const archive::sds_plan_command cmd = sds_command(dir);
        line = archive::sds_plan_line(cmd);
        log = cmd.log;
        lock = cmd.lock;
        replaced = cmd.root + "/" + OLD_DAY_FILE;
        earlier = "old";
    } else {
        const std::string engine = dir.path("bin/combine_trelvo");
        fixture::write_file(engine, ENGINE);
        chmod(engine.c_str(), 0755);
        archive::plan_command cmd;
        cmd.engine = engine;
        cmd.output = dir.path("out/2014/08/20140819/Q140819.dat");
        cmd.list = dir.path("plan.d/1.list");
        cmd.log = dir.path("plan.d/1.log");
        cmd.outcome = dir.path("plan.d/1.outcome");
        cmd.pending_manifest = dir.path("plan.d/1.manifest");
        cmd.lock = dir.path("out.lock");
        fixture::write_file(cmd.lock, "");
        fixture::write_file(cmd.list, archive::list_text({"a"}));
        fixture::write_file(cmd.pending_manifest, "pending\n");
        fixture::write_file(cmd.output, "earlier output");
        line = archive::plan_line(cmd);
        log = cmd.log;
        lock = cmd.lock;
        replaced = cmd.output;
        earlier = "earlier output";
    }
    setenv("ENGINE_OUTPUT", "new output", 1);
    setenv("ENGINE_MESSAGES", "", 1);
    setenv("ENGINE_STATUS", "0", 1);
    setenv("ENGINE_OUTCOME", "ok", 1);
    const int fd = open(lock.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.held), 0);
    const fixture::RunResult waiting = fixture::run_tool({"timeout", "0.5", "sh", "-c", line});
    close(fd);
    EXPECT_EQ(waiting.status, 124) << waiting.err; // still waiting when timeout ended it
    EXPECT_EQ(std::filesystem::exists(log), c.engine_first);
    EXPECT_EQ(fixture::read_file(replaced), earlier);

    const fixture::RunResult free = fixture::run_tool({"sh", "-c", line});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(std::filesystem::exists(replaced), !c.sds);
}

INSTANTIATE_TEST_SUITE_P(Plans, PlanLock, ::testing::ValuesIn(LOCK_WAIT_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// Stand-ins for sync and mv that log their words to DURABILITY_LOG, then run the real ones
// (the next on PATH).
const char LOGGING_TOOL[] = "#!/bin/sh\n"
                            "echo \"${0##*/} $*\" >>\"$DURABILITY_LOG\"\n"
                            "PATH=${PATH#*:} exec \"${0##*/}\" \"$@\"\n";

// Whether text begins with prefix and ends with suffix, with something between.
bool is_between(const std::string &text, const std::string &prefix, const std::string &suffix) {
    return text.size() > prefix.size() + suffix.size() &&
           text.compare(0, prefix.size(), prefix) == 0 &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        words.push_back(line.substr(at, space == std::string::npos ? space : space - at));
        at = space == std::string::npos ? line.size() : space + 1;
    }
    return words;
}

// Runs line with the logging sync and mv first on PATH; the logged lines.
std::vector<std::string> durability_calls(const fixture::TempDir &dir, const std::string &line) {
    const std::string tools = archive::folder_of(dir.path("logging/sync"));
    for (const char *name : {"sync", "mv"}) {
        const std::string tool = dir.path(std::string("logging/") + name);
        fixture::write_file(tool, LOGGING_TOOL);
        chmod(tool.c_str(), 0755);
    }
    const std::string log = dir.path("durability.log");
    setenv("DURABILITY_LOG", log.c_str(), 1);
    const fixture::RunResult r = fixture::run_tool(
        {"sh", "-c", "PATH=" + archive::shell_quote(tools) + ":$PATH; export PATH; " + line});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    const std::string text = fixture::read_file(log);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The output and its manifest reach the disk before their renames, the folder after them.
TEST(PlanLineDurability, SyncsTheFilesBeforeTheRenamesAndTheFolderAfter) {
    fixture::TempDir dir;
    const std::string engine = dir.path("bin/combine_trelvo");
    fixture::write_file(engine, ENGINE);
    chmod(engine.c_str(), 0755);
    archive::plan_command cmd;
    cmd.engine = engine;
    cmd.output = dir.path("out/2014/08/20140819/Q140819.dat");
    cmd.list = dir.path("plan.d/1.list");
    cmd.log = dir.path("plan.d/1.log");
    cmd.outcome = dir.path("plan.d/1.outcome");
    cmd.pending_manifest = dir.path("plan.d/1.manifest");
    cmd.lock = dir.path("out.lock");
    fixture::write_file(cmd.lock, "");
    fixture::write_file(cmd.list, archive::list_text({"a"}));
    fixture::write_file(cmd.pending_manifest, "pending\n");
    setenv("ENGINE_OUTPUT", "new output", 1);
    setenv("ENGINE_MESSAGES", "", 1);
    setenv("ENGINE_STATUS", "0", 1);
    setenv("ENGINE_OUTCOME", "ok", 1);
    const std::vector<std::string> calls = durability_calls(dir, archive::plan_line(cmd));
    ASSERT_EQ(calls.size(), 4U);
    const std::vector<std::string> first = words_of(calls[0]);
    ASSERT_EQ(first.size(), 3U) << calls[0];
    const std::string folder = archive::folder_of(cmd.output);
    const std::string part = first[1];
    const std::string manifest_part = first[2];
    EXPECT_TRUE(is_between(part, folder + "/.Q140819.dat.", ".trelvo-part")) << part;
    EXPECT_TRUE(is_between(manifest_part, folder + "/..Q140819.dat.manifest.", ".trelvo-part"))
        << manifest_part;
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "sync " + part + " " + manifest_part, "mv -f " + part + " " + cmd.output,
                         "mv -f " + manifest_part + " " + archive::manifest_name(cmd.output),
                         "sync " + folder}));
}

// The manifest goes first, durably; the new day files and the manifest reach the disk before
// their renames, every channel folder of the station (the old channel's too) and the station's
// folder after them.
TEST(PlanLineDurability, SyncsTheSdsDayFilesAndManifestBeforeTheirRenamesAndTheFoldersAfter) {
    fixture::TempDir dir;
    const archive::sds_plan_command cmd = sds_command(dir);
    setenv("ENGINE_MESSAGES", "", 1);
    setenv("ENGINE_STATUS", "0", 1);
    setenv("ENGINE_OUTCOME", "ok", 1);
    const std::vector<std::string> calls = durability_calls(dir, archive::sds_plan_line(cmd));
    ASSERT_EQ(calls.size(), 6U) << ::testing::PrintToString(calls);
    const std::string folder = archive::folder_of(cmd.manifest);
    const std::vector<std::string> synced = words_of(calls[1]);
    ASSERT_EQ(synced.size(), 3U) << calls[1];
    const std::string manifest_part = synced[1];
    const std::string part = synced[2];
    EXPECT_TRUE(is_between(manifest_part, folder + "/..XX.Q..2014.231.manifest.", ".trelvo-part"))
        << manifest_part;
    EXPECT_TRUE(is_between(part, cmd.root + "/.XX.Q..2014.231.",
                           std::string(".trelvo-part/") + NEW_DAY_FILE))
        << part;
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "sync " + folder, "sync " + manifest_part + " " + part,
                         "mv -f " + part + " " + cmd.root + "/" + NEW_DAY_FILE,
                         "sync " + folder + "/BHZ.D " + folder + "/HHZ.D",
                         "mv -f " + manifest_part + " " + cmd.manifest, "sync " + folder}));
}

TEST(SlurmScript, RunsTheLineOfItsArrayTask) {
    fixture::TempDir dir;
    const std::string plan = dir.path("the plan");
    fixture::write_file(plan, "echo first\necho second; exit 3\n");
    const std::string script = archive::slurm_script(plan, 2, dir.path("logs"));
    EXPECT_NE(script.find("\n#SBATCH --array=1-2\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\n#SBATCH --output=" + dir.path("logs") + "/slurm-%A_%a.out\n"),
              std::string::npos)
        << script;
    fixture::write_file(dir.path("job.sh"), script);
    setenv("SLURM_ARRAY_TASK_ID", "2", 1);
    fixture::RunResult r = fixture::run_tool({"sh", dir.path("job.sh")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "second\n");
    setenv("SLURM_ARRAY_TASK_ID", "3", 1);
    r = fixture::run_tool({"sh", dir.path("job.sh")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no line 3"), std::string::npos);
    unsetenv("SLURM_ARRAY_TASK_ID");
    // A plan of no lines: no array, and the job does nothing.
    const std::string empty = archive::slurm_script(plan, 0, "");
    EXPECT_EQ(empty.find("--array"), std::string::npos);
    EXPECT_EQ(empty.find("--output"), std::string::npos);
    fixture::write_file(dir.path("empty.sh"), empty);
    r = fixture::run_tool({"sh", dir.path("empty.sh")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(SlurmScript, CarriesItsOptionsAndThrottle) {
    archive::slurm_settings settings;
    settings.options = {"--partition=short", "--time=1:00:00", "--account=geolab"};
    settings.throttle = 4;
    const std::string script = archive::slurm_script("/p/plan", 5, "/p/plan.d", settings);
    EXPECT_NE(script.find("\n#SBATCH --array=1-5%4\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\n#SBATCH --mem=256M\n#SBATCH --partition=short\n#SBATCH "
                          "--time=1:00:00\n#SBATCH --account=geolab\n#SBATCH --output="),
              std::string::npos)
        << script;
    // Slurm reads #SBATCH lines only before the first command.
    EXPECT_LT(script.find("#SBATCH --account"), script.find("\nplan="));
    // Without settings, the script of before.
    const std::string plain = archive::slurm_script("/p/plan", 5, "/p/plan.d");
    EXPECT_NE(plain.find("\n#SBATCH --array=1-5\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("%4"), std::string::npos);
    EXPECT_EQ(plain.find("sbatch --wait"), std::string::npos);
}

struct chunk_case {
    const char *name;
    std::size_t lines;
    std::size_t array_max;
    unsigned long throttle;
    const char *submissions; // the fake sbatch's record: one "OFFSET ARRAY" line per array
};
void PrintTo(const chunk_case &c, std::ostream *os) { *os << c.name; }

const chunk_case CHUNK_CASES[] = {
    {"seven_lines_by_three", 7, 3, 0, "0 1-3\n3 1-3\n6 1-1\n"},
    {"six_lines_by_three", 6, 3, 0, "0 1-3\n3 1-3\n"},
    {"eight_lines_by_seven_throttled", 8, 7, 2, "0 1-7%2\n7 1-1%2\n"},
    {"two_lines_by_one", 2, 1, 0, "0 1-1\n1 1-1\n"},
};

class SlurmChunks : public ::testing::TestWithParam<chunk_case> {};

// A plan longer than the array limit: the script, run with sh, submits arrays in turn, and
// every line of the plan runs once. sbatch is a stand-in that records each array and runs its
// tasks one after another, as Slurm would (with the submitter's environment).
TEST_P(SlurmChunks, RunEveryLineOnceWithinTheLimit) {
    const chunk_case &c = GetParam();
    fixture::TempDir dir;
    std::string plan_text;
    for (std::size_t k = 1; k <= c.lines; ++k)
        plan_text += "echo " + std::to_string(k) + " >> '" + dir.path("ran") + "'\n";
    fixture::write_file(dir.path("plan"), plan_text);
    archive::slurm_settings settings;
    settings.array_max = c.array_max;
    settings.throttle = c.throttle;
    settings.script_path = dir.path("plan.sbatch");
    const std::string script =
        archive::slurm_script(dir.path("plan"), c.lines, dir.path("logs"), settings);
    EXPECT_EQ(script.find("\n#SBATCH --array"), std::string::npos) << script;
    fixture::write_file(settings.script_path, script);
    std::filesystem::create_directories(dir.path("bin"));
    fixture::write_file(dir.path("bin/sbatch"),
                        "#!/bin/sh\n"
                        "[ \"$1\" = --wait ] && [ \"$2\" = --export=ALL ] || exit 9\n"
                        "array=${3#--array=}\n"
                        "echo \"$TRELVO_PLAN_OFFSET $array\" >> '" +
                            dir.path("submitted") +
                            "'\n"
                            "last=${array#1-}; last=${last%%\\%*}\n"
                            "k=1; status=0\n"
                            "while [ $k -le $last ]; do\n"
                            "    SLURM_ARRAY_TASK_ID=$k sh \"$4\" || status=$?\n"
                            "    k=$((k + 1))\n"
                            "done\n"
                            "exit $status\n");
    chmod(dir.path("bin/sbatch").c_str(), 0755);
    const std::string path = dir.path("bin") + ":" + std::getenv("PATH");
    const fixture::RunResult r =
        fixture::run_tool({"env", "PATH=" + path, "sh", settings.script_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fixture::read_file(dir.path("submitted")), c.submissions);
    std::string every;
    for (std::size_t k = 1; k <= c.lines; ++k)
        every += std::to_string(k) + "\n";
    EXPECT_EQ(fixture::read_file(dir.path("ran")), every);
}

INSTANTIATE_TEST_SUITE_P(Archive, SlurmChunks, ::testing::ValuesIn(CHUNK_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SlurmChunks, TheHighestStatusOfTheArraysIsTheScripts) {
    fixture::TempDir dir;
    fixture::write_file(dir.path("plan"), "exit 0\nexit 3\nexit 1\n");
    archive::slurm_settings settings;
    settings.array_max = 1;
    settings.script_path = dir.path("plan.sbatch");
    fixture::write_file(settings.script_path,
                        archive::slurm_script(dir.path("plan"), 3, "", settings));
    std::filesystem::create_directories(dir.path("bin"));
    fixture::write_file(dir.path("bin/sbatch"), "#!/bin/sh\nSLURM_ARRAY_TASK_ID=1 sh \"$4\"\n");
    chmod(dir.path("bin/sbatch").c_str(), 0755);
    const fixture::RunResult r = fixture::run_tool(
        {"env", "PATH=" + dir.path("bin") + ":" + std::getenv("PATH"), "sh", settings.script_path});
    EXPECT_EQ(r.status, 3) << r.err;
}

struct limit_case {
    const char *name;
    const char *text;
    std::size_t limit;
};
void PrintTo(const limit_case &c, std::ostream *os) { *os << c.name; }

const limit_case LIMIT_CASES[] = {
    {"default", "MaxArraySize            = 1001\nMaxJobCount = 10000\n", 1000},
    {"among_others", "MailProg = /bin/mail\nMaxArraySize = 4\nMaxDBDMsgs = 20\n", 3},
    {"first_line", "MaxArraySize=50001", 50000},
    {"absent", "MaxJobCount = 10000\n", 0},
    {"only_in_another_name", "XMaxArraySize = 9\n", 0},
    {"no_number", "MaxArraySize = (null)\n", 0},
    {"one_allows_none", "MaxArraySize = 1\n", 0},
    {"empty", "", 0},
};

class ArrayLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(ArrayLimit, IsTheHighestIndexScontrolAllows) {
    EXPECT_EQ(archive::array_limit_of(GetParam().text), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Archive, ArrayLimit, ::testing::ValuesIn(LIMIT_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
