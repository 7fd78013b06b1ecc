// trelvo_mseed's command line: misuse, inputs it refuses, inputs that are damaged or missing,
// outputs it cannot write; exact standard error and exit status, and what is left on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "mseed_readback.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

const std::string tool = TRELVO_MSEED;
constexpr long long AUG19_10H = 1408442400; // 2014-08-19T10:00:00Z

// Names each instance of a parameterized suite after its case's name field. gtest takes only
// unique names of letters, digits and underscores, so each table entry needs its own such name.
template <typename T> std::string case_name(const testing::TestParamInfo<T> &i) {
    return i.param.name;
}

// The exact text that every refused command line must end with on standard error. The seven spaces
// before the second tool path line it up under the first, after "Usage: ".
std::string usage_lines() {
    return "Usage: " + tool + " --out FILE [options] FILE...\n       " + tool +
           " --sds DIR [options] FILE...\n"
           "options: [--network NET] [--station STA] [--location LOC] [--channels C1,C2,C3]\n"
           "         [--encoding steim2|steim1|int32|int16] [--record-length 512|4096]\n"
           "         [--start TIME] [--end TIME] [--dedupe] [--files-from LIST [--null]]\n";
}

// True when stat finds anything at the path, file or folder. The tests use it to show that a
// refused run created no output at all.
bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// count records of 128 samples at 20 Hz from 10:00, with Unix-time words, from station Q.
FileLayout good_file(Form form = Form::BINARY, std::size_t count = 4,
                     const std::string &header = fixture::header_line('U', 128)) {
    FileLayout s;
    s.form = form;
    s.length = 128;
    s.header = header;
    for (std::size_t k = 0; k < count; ++k) {
        // Whole seconds after 10:00 for record k. 128 samples at 20 Hz last 6.4 s, and the integer
        // division truncates, so k = 0, 1, 2, 3 give 0, 6, 12 and 19 s (384 / 20 = 19.2).
        const long long t = AUG19_10H + static_cast<long long>(k * 128 / 20);
        // The instant is passed as two words: t & 0xFFFF and t >> 16. The second argument, k + 1,
        // differs for every record.
        s.records.push_back(fixture::make_record(
            128, static_cast<int>(k) + 1, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
    }
    return s;
}

// gtest makes a new Cli object for each test, so dir is fresh each time. run puts the tool path in
// front of the arguments as argv[0] and hands them to fixture::run_tool.
class Cli : public testing::Test {
protected:
    static fixture::RunResult run(const std::vector<std::string> &args) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return fixture::run_tool(argv);
    }
    fixture::TempDir dir;
};

// ---------------------------------------------------------------------------------------
// Misuse: exit status 2, the reason and the usage lines, nothing written

struct MisuseCase {
    // The case's label: its test name through case_name, and what PrintTo shows.
    const char *name;
    std::vector<std::string> args; // {in}: a good input; {out}: the output path
    const char *error;             // after "Error: "; {list} stands for the list's path
};

// gtest calls PrintTo when it prints a parameter, so failure messages show the case's name instead
// of the struct's bytes.
void PrintTo(const MisuseCase &c, std::ostream *os) { *os << c.name; }

// Every case must end with exit status 2, "Error: " plus its text plus the usage lines, and no
// output file. The test fills in the placeholders. option_without_value puts --out last so that
// nothing follows it. empty_output_name uses the --out= form with an empty value.
const MisuseCase misuse_cases[] = {
    {"no_destination", {"{in}"}, "give one of --out FILE and --sds DIR"},
    {"both_destinations",
     {"--out", "{out}", "--sds", "{out}", "{in}"},
     "--out and --sds exclude each other"},
    {"unknown_option", {"--out", "{out}", "--netwrk", "NO", "{in}"}, "unknown option --netwrk"},
    {"option_twice",
     {"--out", "{out}", "--encoding", "int16", "--encoding", "int32", "{in}"},
     "--encoding given more than once"},
    {"option_without_value", {"{in}", "--out"}, "--out needs a value"},
    {"empty_output_name", {"--out=", "{in}"}, "--out needs a file or folder name"},
    {"lower_case_network",
     {"--out", "{out}", "--network", "no", "{in}"},
     "--network must be 1 or 2 upper-case letters or digits: no"},
    {"long_station",
     {"--out", "{out}", "--station", "TRELVO", "{in}"},
     "--station must be 1 to 5 upper-case letters or digits: TRELVO"},
    {"long_location",
     {"--out", "{out}", "--location", "001", "{in}"},
     "--location must be empty or 1 or 2 upper-case letters or digits: 001"},
    {"two_channels",
     {"--out", "{out}", "--channels", "BHZ,BHN", "{in}"},
     "--channels must be three different codes of 3 upper-case letters or digits, separated "
     "by commas: BHZ,BHN"},
    {"same_channel_twice",
     {"--out", "{out}", "--channels", "BHZ,BHZ,BHE", "{in}"},
     "--channels must be three different codes of 3 upper-case letters or digits, separated "
     "by commas: BHZ,BHZ,BHE"},
    {"unknown_encoding",
     {"--out", "{out}", "--encoding", "steim3", "{in}"},
     "--encoding must be steim2, steim1, int32 or int16: steim3"},
    {"record_length",
     {"--out", "{out}", "--record-length", "1024", "{in}"},
     "--record-length must be 512 or 4096: 1024"},
    {"start_not_an_instant",
     {"--out", "{out}", "--start", "2014-08-19 10:00", "{in}"},
     "--start must be a UTC instant (2014-08-19T10:00:00Z, 2014-08-19 or seconds since 1970): "
     "2014-08-19 10:00"},
    {"end_before_start",
     {"--out", "{out}", "--start", "2014-08-20", "--end", "2014-08-19T23:59:59Z", "{in}"},
     "--start must come before --end"},
    {"carry_not_a_word",
     {"--out", "{out}", "--carry", "1408492774/0x1.99999999999ap+4/0x1.4p+4/1408406400", "{in}"},
     "--carry must be - or INSTANT/DURATION/FREQUENCY/START/OFFSET as trelvo_archive writes it: "
     "1408492774/0x1.99999999999ap+4/0x1.4p+4/1408406400"},
    {"no_input", {"--out", "{out}"}, "no input file"},
    {"null_without_list", {"--out", "{out}", "--null", "{in}"}, "--null needs --files-from"},
    {"list_missing",
     {"--out", "{out}", "--files-from", "{list}", "{in}"},
     "--files-from {list}: No such file or directory"},
};

class Misuse : public Cli, public testing::WithParamInterface<MisuseCase> {};

TEST_P(Misuse, IsRefusedBeforeAnythingIsWritten) {
    // A real, good input is written first, so each refusal can only come from the arguments and
    // not from a missing or bad file.
    const std::string in = fixture::write_data_file(dir, "in.dat", good_file());
    const std::string out = dir.path("out.mseed");
    // This list file is never created, so list_missing gets the file-not-found reason.
    const std::string list = dir.path("no-such-list");
    // Replaces every occurrence of each placeholder: {in}, then {out}, then {list}. Each search
    // starts over at the beginning of the text, so the substituted paths must not contain a
    // placeholder themselves.
    const auto fill = [&](std::string text) {
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}, {"{list}", list}})
            for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(fill(a));
    const auto r = run(args);
    EXPECT_EQ(r.status, 2);
    // The error text goes through fill as well, so the list case's message names the real list
    // path.
    EXPECT_EQ(r.err, "Error: " + fill(GetParam().error) + "\n" + usage_lines());
    EXPECT_EQ(r.out, "");
    // The refusal must come before the output is opened: not even an empty file may be left.
    EXPECT_FALSE(exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, Misuse, testing::ValuesIn(misuse_cases), case_name<MisuseCase>);

TEST_F(Cli, HelpGoesToStandardOutput) {
    const auto r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind from position 0 can only match at the start, so this checks that the help begins with
    // the first usage line. The rest of the help is not compared.
    EXPECT_EQ(r.out.rfind("Usage: " + tool + " --out FILE", 0), 0U) << r.out;
}

// ---------------------------------------------------------------------------------------
// Inputs that cannot become miniSEED: exit status 2, each named, nothing written

TEST_F(Cli, InputsWithoutTimesRatesOrStationAreRefusedByName) {
    const std::string good = fixture::write_data_file(dir, "good.dat", good_file());
    FileLayout old = good_file();
    old.header = "T old type header";
    // A T header with new_type off gives the old-type file that has no time words.
    old.new_type = false;
    const std::string old_path = fixture::write_data_file(dir, "old.dat", old);
    // The header gives the rate as 0.0, and the last argument writes the file gzipped, as its .gz
    // name says.
    const std::string no_rate = fixture::write_data_file(
        dir, "no-rate.dat.gz", good_file(Form::TEXT, 2, fixture::header_line('U', 128, "0.0")),
        true);
    // The header's station letter is '-', which the tool does not take as a station.
    const std::string no_station = fixture::write_data_file(
        dir, "no-station.dat",
        good_file(Form::BINARY, 2, fixture::header_line('U', 128, "20.0", '-')));
    const std::string out = dir.path("out.mseed");
    // The good file comes first, yet every bad one is still reported and nothing is written: all
    // inputs are checked before any output.
    const auto r = run({"--out", out, good, old_path, no_rate, no_station});
    EXPECT_EQ(r.status, 2);
    // The reading library's own messages for the old file come first. Then comes one error per
    // refused input, in argument order; the good file adds nothing.
    EXPECT_EQ(r.err, msfix::library_messages(old_path) + "Error: " + old_path +
                         ": old-type file (header line beginning with T) without time words: its "
                         "records cannot be placed in time; nothing written\n"
                         "Error: " +
                         no_rate +
                         ": sampling frequency 0 cannot be written to miniSEED; nothing "
                         "written\n"
                         "Error: " +
                         no_station +
                         ": the header line names no station letter; give --station; nothing "
                         "written\n");
    EXPECT_FALSE(exists(out));

    // A station code on the command line is all the last one needs.
    const auto given = run({"--out", out, "--station", "KEV", good, no_station});
    // With a station code given, the same two files convert with status 0 and the output now
    // exists.
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(exists(out));
}

TEST_F(Cli, MinuteWordsWithoutADayInThePathAreWarnedAndCounted) {
    // Two text records with header letter S: their time words are minutes and seconds, not Unix
    // time.
    FileLayout s = good_file(Form::TEXT, 2, fixture::header_line('S', 128));
    // Minute 0, seconds 0 and 6: 10:00:00 and 10:00:06 by the path's half-hour slot 20.
    s.records[0].time0 = s.records[0].time1 = s.records[1].time0 = 0;
    s.records[1].time1 = 6;
    const std::string undated = fixture::write_data_file(dir, "undated.dat", s);
    // The same records under a dated folder path; they land on 2014-08-19 at 10:00.
    const std::string dated = fixture::write_data_file(dir, "2014/08/20140819/Q4081920.dat", s);
    const std::string out = dir.path("out.mseed");
    const std::string gzipped = fixture::write_data_file(dir, "undated2.dat.gz", s, true);
    // Warnings alone leave the exit status at 0.
    const auto r = run({"--out", out, undated, dated, gzipped});
    EXPECT_EQ(r.status, 0);
    const std::string why = ": minute and second time words, but no day in its path: its records "
                            "can only be placed in 1970 (a day file combined without "
                            "--unix-time?); combine with --unix-time, or convert the files from "
                            "their YYYY/MM/YYYYMMDD/ folders\n";
    // One warning per undated input, in argument order, then one count over all three inputs.
    EXPECT_EQ(r.err, "Warning: " + undated + why + "Warning: " + gzipped + why +
                         "Warning: 2 of 3 input(s) placed in 1970: no day in their paths\n");
    const std::vector<msfix::Segment> got =
        msfix::sorted(msfix::join_records(msfix::read_records(out)));
    std::vector<std::string> starts;
    for (const msfix::Segment &g : got)
        starts.push_back(msfix::micros_text(g.start));
    // Only the start instants are compared, and they are sorted, so channel names and order play
    // no part here.
    std::sort(starts.begin(), starts.end());
    const std::string in_1970 = "1970-01-01T00:00:00.000000Z";
    const std::string in_2014 = "2014-08-19T10:00:00.000000Z";
    // Each file gives three channels, and each file's two records (0 and 6 s) make one segment.
    // That is six segments at the 1970 epoch from the two undated files and three at 10:00 from
    // the dated one. The second undated file starts at 00:00 again, so it cannot continue the
    // first one's segments.
    EXPECT_EQ(starts, (std::vector<std::string>{in_1970, in_1970, in_1970, in_1970, in_1970,
                                                in_1970, in_2014, in_2014, in_2014}));

    // Every input dated: no warning, no summary line.
    const auto dated_only = run({"--out", out, dated});
    // With only the dated file, both the warnings and the count line go away.
    EXPECT_EQ(dated_only.status, 0);
    EXPECT_EQ(dated_only.err, "");
}

// ---------------------------------------------------------------------------------------
// Outputs that are inputs: exit status 1, every file as it was

TEST_F(Cli, OutputThatIsAnInputIsRefused) {
    const std::string a = fixture::write_data_file(dir, "a.dat", good_file());
    const std::string b = fixture::write_data_file(dir, "b.dat", good_file(Form::TEXT));
    const std::string before = fixture::read_file(b);
    // b is both the output and the second input.
    const auto r = run({"--out", b, a, b});
    // Exit status 1 here, where misuse gave 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: output " + b + " is also an input; nothing written\n");
    // b keeps its bytes, so the output must not be opened for writing before this check.
    EXPECT_EQ(fixture::read_file(b), before);
}

TEST_F(Cli, InputWhereTheArchiveKeepsADayFileIsRefused) {
    const std::string archive = dir.path("sds");
    const std::string a = fixture::write_data_file(dir, "a.dat", good_file());
    // The day file that channel BHZ of the first record would get: 2014-08-19 is day 231 of the
    // year.
    const std::string inside = fixture::write_data_file(
        dir, "sds/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231", good_file(Form::TEXT));
    const std::string before = fixture::read_file(inside);
    const auto r =
        run({"--sds", archive, a, dir.root() + "/sds/../sds/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231"});
    EXPECT_EQ(r.status, 1);
    // The message repeats the input's path as it was given, with the .. included.
    EXPECT_EQ(r.err, "Error: input " + dir.root() +
                         "/sds/../sds/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231 lies in the archive " +
                         archive + " where a day file would; nothing written\n");
    EXPECT_EQ(fixture::read_file(inside), before);
    // No other channel's folder appears, so nothing at all went into the archive.
    EXPECT_FALSE(exists(archive + "/2014/XX/Q/BHN.D"));
}

// ---------------------------------------------------------------------------------------
// Damaged and missing inputs: the rest is converted, exit status 1

TEST_F(Cli, DamagedInputGivesItsGoodRecordsAndMissingInputIsPassedOver) {
    const std::string whole =
        fixture::write_data_file(dir, "whole.dat", good_file(Form::BINARY, 6));
    // The same layout's bytes, built again to be cut. The 100 bytes removed come from the last
    // record, so the records before it stay whole.
    std::string bytes = fixture::file_bytes(good_file(Form::BINARY, 6));
    bytes.resize(bytes.size() - 100); // inside the last record
    const std::string cut = dir.path("cut.dat");
    fixture::write_file(cut, bytes);
    const std::string corrupt = dir.path("corrupt.dat.gz");
    std::string gz = fixture::gzip_bytes(fixture::file_bytes(good_file(Form::TEXT, 6)));
    // Two thirds of the compressed bytes: the stream loses its end, trailer included.
    gz.resize(gz.size() * 2 / 3); // a gzip stream cut short
    fixture::write_file(corrupt, gz);
    const std::string missing = dir.path("missing.dat");
    const std::string out = dir.path("out.mseed");
    // The missing file stands between the two damaged ones, yet its messages come first.
    const auto r = run({"--out", out, cut, missing, corrupt, whole});
    EXPECT_EQ(r.status, 1);
    // The first look at every input, before anything is written, finds the missing one; the
    // damage shows while converting.
    EXPECT_EQ(r.err, msfix::library_messages(missing) + msfix::library_messages(cut) +
                         msfix::library_messages(corrupt));
    // Without this, the check above could pass with every message empty.
    EXPECT_NE(msfix::library_messages(cut), "");
    // Every good record arrived: the damaged files' and the whole one's.
    const std::vector<msfix::Segment> want =
        msfix::expected_segments({cut, corrupt, whole}, {}, false);
    EXPECT_TRUE(msfix::same_segments(msfix::sorted(msfix::join_records(msfix::read_records(out))),
                                     msfix::sorted(want)));
}

// Standard input (a pipe) is read once under every option that takes the records' times: the
// conversion is the same file's.
TEST_F(Cli, StandardInputIsReadOnce) {
    fixture::FileLayout layout;
    layout.header = fixture::header_line('U', 512, "20.0");
    for (int k = 0; k < 3; ++k) {
        // Records at 10:00:00, 10:00:26 and 10:00:52; each 512-sample record lasts 25.6 s at 20
        // Hz.
        const long long t = 1408442400 + 26 * k;
        layout.records.push_back(
            fixture::make_record(512, k, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
    }
    // The input is gzipped, and these same gzip bytes are fed through the pipe later.
    const std::string in = fixture::write_data_file(dir, "in.dat.gz", layout, true);
    // The option sets are: none; --dedupe; a start at 10:00:30; an end at 10:00:40; and --dedupe
    // with the start given as seconds since 1970 (1408442430 is AUG19_10H + 30).
    for (const std::vector<std::string> &options : {std::vector<std::string>{},
                                                    {"--dedupe"},
                                                    {"--start", "2014-08-19T10:00:30Z"},
                                                    {"--end", "2014-08-19T10:00:40Z"},
                                                    {"--dedupe", "--start", "1408442430"}}) {
        const std::string want = dir.path("want.mseed");
        std::vector<std::string> args{"--out", want};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        // The named file's conversion under the same options is the reference.
        ASSERT_EQ(run(args).status, 0);
        const std::string got = dir.path("got.mseed");
        std::vector<std::string> piped{tool, "--out", got};
        piped.insert(piped.end(), options.begin(), options.end());
        piped.push_back("/dev/stdin");
        // The tool is told to read /dev/stdin, and the file's bytes are passed as the run's
        // standard input.
        const auto r = fixture::run_tool(piped, 0, std::string(), fixture::read_file(in));
        // Label for failure messages: the first option, or "no option".
        const std::string named = options.empty() ? "no option" : options.front();
        EXPECT_EQ(r.status, 0) << named << r.err;
        // Compared byte for byte, so any difference from reading the pipe a second time, after it
        // has been drained, would show.
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(got), fixture::read_file(want)))
            << named;
    }
}

// The run's own word for a runner (TRELVO_OUTCOME_FILE): ok, damaged, failed or conflicts.
TEST_F(Cli, TellsARunnerHowTheRunWent) {
    const std::string whole =
        fixture::write_data_file(dir, "whole.dat", good_file(Form::BINARY, 3));
    std::string bytes = fixture::file_bytes(good_file(Form::BINARY, 3));
    bytes.resize(bytes.size() - 100);
    const std::string cut = dir.path("cut.dat");
    fixture::write_file(cut, bytes);
    const std::string out = dir.path("out.mseed");
    const std::string word = dir.path("outcome");
    // Each run below writes its word into this file, and the test reads it back after every run.
    setenv("TRELVO_OUTCOME_FILE", word.c_str(), 1);
    const auto clean = run({"--out", out, whole});
    EXPECT_EQ(clean.status, 0);
    // The word comes with a trailing newline.
    EXPECT_EQ(fixture::read_file(word), "ok\n");
    const auto damaged = run({"--out", out, whole, cut});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(fixture::read_file(word), "damaged\n");
    // Writing to /dev/full fails. With the damaged input also present, the word is failed rather
    // than damaged.
    const auto full = run({"--out", "/dev/full", whole, cut});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(fixture::read_file(word), "failed\n");
    // The same instants as whole's with other samples: --dedupe drops them as conflicts.
    FileLayout other = good_file(Form::BINARY, 3);
    for (fixture::Record &r : other.records)
        r = fixture::make_record(128, 77, r.time0, r.time1);
    const std::string conflicting = fixture::write_data_file(dir, "other.dat", other);
    const auto conflicts = run({"--out", out, "--dedupe", whole, conflicting});
    // Conflicts give exit status 1, as damage does.
    EXPECT_EQ(conflicts.status, 1) << conflicts.err;
    EXPECT_EQ(fixture::read_file(word), "conflicts\n");
    // The test has no fatal assertion, so it reaches this line even when a check fails, and later
    // tests run without the variable.
    unsetenv("TRELVO_OUTCOME_FILE");
}

// ---------------------------------------------------------------------------------------
// Outputs that cannot be written: the file and the reason, exit status 1

TEST_F(Cli, FullDeviceIsReported) {
    const std::string in = fixture::write_data_file(dir, "in.dat", good_file());
    // Writes to /dev/full fail with ENOSPC, and the tool must report this with the system's reason
    // text.
    const auto r = run({"--out", "/dev/full", in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: can't write /dev/full: No space left on device\n");
}

TEST_F(Cli, OutputInAMissingFolderIsReported) {
    const std::string in = fixture::write_data_file(dir, "in.dat", good_file());
    // The tool does not create the folders for --out, so opening the file fails with ENOENT.
    const std::string out = dir.root() + "/no/such/folder/out.mseed";
    const auto r = run({"--out", out, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: can't write " + out + ": No such file or directory\n");
}

TEST_F(Cli, ArchiveBelowAFileIsReportedAndLeavesNoTemporaries) {
    const std::string in = fixture::write_data_file(dir, "in.dat", good_file());
    const std::string file = dir.path("plain-file");
    fixture::write_file(file, "not a folder");
    // The archive lies below a regular file, so creating its folders fails with ENOTDIR.
    const auto r = run({"--sds", file + "/sds", in});
    EXPECT_EQ(r.status, 1);
    // The message names the first day file the run tried: channel BHZ on 2014-08-19 (day 231).
    EXPECT_EQ(r.err, "Error: can't write " + file +
                         "/sds/2014/XX/Q/BHZ.D/XX.Q..BHZ.D.2014.231: Not a directory\n");
    // The file that is in the way keeps its content.
    EXPECT_EQ(fixture::read_file(file), "not a folder");
}

// --progress adds its line on standard error and changes nothing else.
TEST_F(Cli, ProgressAddsItsLineAndChangesNothingElse) {
    const std::string whole =
        fixture::write_data_file(dir, "whole.dat", good_file(Form::BINARY, 6));
    std::string bytes = fixture::file_bytes(good_file(Form::BINARY, 6));
    bytes.resize(bytes.size() - 100);
    const std::string cut = dir.path("cut.dat");
    fixture::write_file(cut, bytes);
    const std::string out = dir.path("out.mseed");
    // The plain run comes first, and its output is read before the second run writes to the same
    // path.
    const auto plain = run({"--out", out, cut, whole});
    const std::string plain_bytes = fixture::read_file(out);
    const auto watched = run({"--out", out, "--progress", cut, whole});
    // Status 1 because cut.dat is damaged; the progress run must give the same status.
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(fixture::read_file(out), plain_bytes);
    EXPECT_EQ(watched.out, plain.out);
    ASSERT_GT(watched.err.size(), plain.err.size()) << watched.err;
    // The plain run's standard error must be the start of the progress run's, so the progress line
    // comes after everything else.
    EXPECT_EQ(watched.err.substr(0, plain.err.size()), plain.err);
    const std::string last = watched.err.substr(plain.err.size());
    // Exactly one line. The pattern requires 0.0/0.0 MB and 100.0%, but leaves the speed free.
    EXPECT_TRUE(std::regex_match(last, std::regex("progress 0\\.0/0\\.0 MB 100\\.0% [0-9.]+ "
                                                  "MB/s left 0:00:00\n")))
        << last;
}

} // namespace
