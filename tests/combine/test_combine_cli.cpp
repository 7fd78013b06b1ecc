// combine_trelvo end to end: the built tool on files written here; exit status, standard
// output, standard error and the output's bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "fixtures.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::make_record;
using fixture::Record;

// The built tool's path is both argv[0] for every run and the program name the usage text is
// expected to show.
const std::string tool = COMBINE_TRELVO;
// Every run that gets as far as its first input writes this line on standard error, expected just
// before the first input's announcement.
const std::string info = "Info: setting TZ=UTC\n";

// Standard input comes from /dev/null because no input is passed on. A max_open_files of 0 leaves
// the open-file limit unchanged, and an empty cwd leaves the directory unchanged.
fixture::RunResult combine(const std::vector<std::string> &args, long max_open_files = 0,
                           const std::string &cwd = std::string()) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixture::run_tool(argv, max_open_files, cwd);
}

// For example, announce("a.dat", "binary") gives "File: a.dat Type:binary\n", with no blank after
// "Type:" because the tool writes it that way.
std::string announce(const std::string &path, const char *form) {
    return "File: " + path + " Type:" + form + "\n";
}

// stat follows symbolic links, so a dangling link counts as not existing. The SameFile checks on
// new.dat and later.dat rely on this.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ASSERT_EQ inside a void helper returns from the helper only. When the fixed head differs, the
// version check is skipped, but the test still fails.
void expect_usage(const std::string &out) {
    const std::string head = "\nUsage: " + tool +
                             " [options] --out result trelvofile...\n\n"
                             "Combine all given trelvofiles to a single trelvofile\n\n"
                             "options:\n  --help         This message\n\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    // The rest must be one version line with a build stamp: a three-letter month, a day padded to
    // two characters, a four-digit year, an eight-character time, then a build number. Exactly two
    // further non-empty lines must follow.
    EXPECT_TRUE(std::regex_match(out.substr(head.size()),
                                 std::regex("combine_trelvo version 0\\.3, built [A-Z][a-z]{2} "
                                            "[ 0-9]{2} [0-9]{4} [0-9:]{8}, build [0-9]+\n"
                                            "[^\n]+\n[^\n]+\n")))
        << out;
}

// Each test gets a fresh temporary directory, and out is a path inside it that no run has created
// yet.
class Combine : public testing::Test {
protected:
    // Writes layout to name (gzip-compressed when gz) and returns the path.
    std::string write(const std::string &name, const FileLayout &layout, bool gz = false) {
        return fixture::write_data_file(dir, name, layout, gz);
    }
    // A layout of the given form, with 512-sample records and the fixtures' usual header unless
    // other values are given.
    static FileLayout layout(Form form, std::vector<Record> records, std::size_t length = 512,
                             std::string header = fixture::header_line()) {
        FileLayout s;
        s.form = form;
        s.length = length;
        s.header = std::move(header);
        s.records = std::move(records);
        return s;
    }
    // n records with consecutive seeds starting at first_seed, so that the records of different
    // inputs differ.
    static std::vector<Record> records(int n, int first_seed = 1, std::size_t length = 512) {
        std::vector<Record> out;
        for (int i = 0; i < n; ++i)
            out.push_back(make_record(length, first_seed + i, 10, i)); // one second apart
        return out;
    }
    // The expected output is the header, then one carriage return, then each record in output
    // form. For example, header "H" and two records give "H\r" followed by the two records' bytes.
    static std::string output(const std::string &header, const std::vector<Record> &rs,
                              std::size_t length = 512) {
        std::string out = header + "\r";
        for (const Record &r : rs)
            out += fixture::output_record(r, length);
        return out;
    }
    fixture::TempDir dir;
    std::string out = dir.path("out.dat");
};

TEST_F(Combine, NoArgumentsShowsTheUsage) {
    // With no arguments the usage goes to standard output and the run succeeds with an empty
    // standard error.
    const auto r = combine({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_usage(r.out);
}

TEST_F(Combine, HelpWinsAndCreatesNothing) {
    const std::string a = write("a.dat", layout(Form::BINARY, records(1)));
    // --help wins even after --out and an input: the output file is never created.
    const auto r = combine({"--out", out, "--help", a});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_usage(r.out);
    EXPECT_FALSE(exists(out));
}

TEST_F(Combine, MissingOutputValue) {
    const std::string a = write("a.dat", layout(Form::BINARY, records(1)));
    // "--out" as the last argument has no value. That gives status 1 and the error, with the usage
    // on standard output as well.
    const auto r = combine({a, "--out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no output filename\n");
    expect_usage(r.out);
}

TEST_F(Combine, OutputThatCannotBeOpened) {
    // The output's directory does not exist, so opening fails before any input is looked at.
    const auto r = combine({"--out", dir.root() + "/no/such/dir/out.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open " + dir.root() + "/no/such/dir/out.dat for writing\n");
    expect_usage(r.out);
}

TEST_F(Combine, NoInputGivesAnEmptyOutput) {
    // With no inputs the output is still created, empty, and not even the info line is written.
    const auto r = combine({"--out", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), ""));
}

TEST_F(Combine, JoinsInputsOfBothFormsInOrderUnderTheFirstHeader) {
    const auto first = records(2, 1);
    const auto second = records(3, 10);
    const auto third = records(1, 20);
    // One plain binary, one gzip text and one gzip binary input. The later two carry other header
    // lines, which must not appear: only the first input's header is written.
    const std::string a = write("a.dat", layout(Form::BINARY, first));
    const std::string b =
        write("b.dat.gz",
              layout(Form::TEXT, second, 512, fixture::header_line('S', 512, "20", 'R')), true);
    const std::string c =
        write("c.dat.gz",
              layout(Form::BINARY, third, 512, fixture::header_line('U', 512, "20", 'S')), true);
    const auto r = combine({"--out", out, a, b, c});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, info + announce(a, "binary") + announce(b, "text") + announce(c, "binary"));
    std::vector<Record> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(fixture::header_line(), all)));
}

TEST_F(Combine, AnInputWithoutRecordsGivesNoHeader) {
    // Long enough to be recognised: the header line ends at the carriage return after the
    // padding, and no record follows.
    const std::string empty_path = dir.path("empty.dat");
    // The header line, 250 padding characters and the carriage return, with no records after them.
    fixture::write_file(empty_path, "!Tidserier 18 1\n" + std::string(250, '!') + "\r");
    const auto rs = records(2);
    const std::string second_header = fixture::header_line('S', 512, "20", 'R');
    const std::string b = write("b.dat", layout(Form::BINARY, rs, 512, second_header));
    const auto r = combine({"--out", out, empty_path, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, info + announce(empty_path, "binary") + announce(b, "binary"));
    // The output header is the second input's, because the first gave no records.
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(second_header, rs)));
}

TEST_F(Combine, ShortRecordsArePaddedToFullSize) {
    const auto rs = records(3, 5, 128);
    const std::string header = fixture::header_line('S', 128);
    const std::string a = write("a.dat", layout(Form::BINARY, rs, 128, header));
    const auto r = combine({"--out", out, a});
    EXPECT_EQ(r.status, 0);
    const std::string bytes = fixture::read_file(out);
    // The size is checked apart from the bytes so that a wrong length shows up plainly. It is one
    // header, one carriage return and three records.
    EXPECT_EQ(bytes.size(), header.size() + 1 + 3 * 3084);
    EXPECT_EQ(bytes, output(header, rs, 128));
}

TEST_F(Combine, SamplesAndTimeWordsAreConvertedToWords) {
    const std::string path = dir.path("conv.dat");
    const std::string values = "1.9 -1.9 40000 -40000 nan -32768.9 32767.9 32768 -inf 7";
    // Each line holds two time words, then ten samples of interest, then zeros up to 128 values.
    std::string line = "70000 -1 " + values;
    for (int i = 10; i < 128; ++i)
        line += " 0";
    fixture::write_file(path, "!Tidserier 20 1\n" + line + "\n" + line + "\n" + line + "\n");
    const auto r = combine({"--out", out, path});
    EXPECT_EQ(r.status, 0);
    // 70000 wraps to 70000 - 65536 = 4464. Among the samples, 1.9 and -1.9 truncate toward zero to
    // 1 and -1. nan, infinities and anything outside -32768..32767 (40000, -40000, 32768) become
    // -32768. -32768.9 and 32767.9 truncate to the ends of the range.
    std::string row = fixture::le16(4464) + fixture::le16(-1);
    for (int w : {1, -1, -32768, -32768, -32768, -32768, 32767, -32768, -32768, 7})
        row += fixture::le16(w);
    // The 10 samples given are padded with zero words to 512, so each row is 2 time words plus 512
    // samples.
    row += std::string(2 * (512 - 10), '\0');
    EXPECT_TRUE(
        fixture::same_bytes(fixture::read_file(out), "!Tidserier 20 1\r" + row + row + row));
}

TEST_F(Combine, OldTypeRecordsOfBothFormsGetZeroTimeWords) {
    for (Form form : {Form::BINARY, Form::TEXT}) {
        // new_type false writes the old record type, whose records have no time words. The
        // expected output therefore zeroes time0 and time1.
        FileLayout s = layout(form, records(2, 3, 128), 128, "T old type header");
        s.new_type = false;
        // A text input is named with .txt and a binary one with .dat.
        const std::string a = write(form == Form::TEXT ? "a.txt" : "a.dat", s);
        const auto r = combine({"--out", out, a});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Record> want = s.records;
        for (Record &w : want)
            w.time0 = w.time1 = 0;
        EXPECT_TRUE(
            fixture::same_bytes(fixture::read_file(out), output("T old type header", want, 128)));
    }
}

TEST_F(Combine, FirstInputWithoutHeaderLine) {
    auto rs = records(2, 1, 128);
    rs[0].samples[0][0] = 0x0A0A; // an end of line early in the file, for detection
    FileLayout s = layout(Form::BINARY, rs, 128, "");
    const std::string a = write("a.dat", s);
    const auto r = combine({"--out", out, a});
    EXPECT_EQ(r.status, 0);
    // These three lines appear twice: once before the info line and once after the announcement.
    // The output header is empty, so the output starts with a bare carriage return.
    const std::string invalid = "Invalid comment line\nCouldn't determine sampling frequency\n"
                                "defaulting to 18.0Hz\n";
    EXPECT_EQ(r.err, invalid + info + announce(a, "binary") + invalid);
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output("", rs, 128)));
}

TEST_F(Combine, UnknownOptionsAreReportedAndSkipped) {
    const auto rs = records(1);
    const std::string a = write("a.dat", layout(Form::BINARY, rs));
    // The first long-form argument ends the search for unknown options.
    const auto r = combine({"-x", "-", "--out", out, a});
    EXPECT_EQ(r.status, 0);
    // Each unknown option is reported once, in order, before the info line, and the run still
    // succeeds.
    EXPECT_EQ(r.err, "Unknown option: -x\nUnknown option: -\n" + info + announce(a, "binary"));
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(fixture::header_line(), rs)));
}

TEST_F(Combine, MissingInputEndsTheRunAfterTheRecordsBeforeIt) {
    const auto rs = records(2);
    const std::string a = write("a.dat", layout(Form::BINARY, rs));
    const std::string missing = dir.path("missing.dat");
    const std::string c = write("c.dat", layout(Form::BINARY, records(1, 9)));
    // The missing input stops the run: a's records are written, but c is neither announced nor
    // written.
    const auto r = combine({"--out", out, a, missing, c});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, info + announce(a, "binary") +
                         "gzopen:No such file or directory\nCan't open " + missing + "\n");
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(fixture::header_line(), rs)));
}

TEST_F(Combine, WriteFailureIsReported) {
    const std::string a = write("a.dat", layout(Form::BINARY, records(2)));
    // Writing to /dev/full fails with ENOSPC, which is reported with the output's name and gives
    // status 1.
    const auto r = combine({"--out", "/dev/full", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, info + announce(a, "binary") +
                         "Error: can't write /dev/full: No space left on device\n");
}

TEST_F(Combine, DamagedInputFailsTheRunButTheOthersAreCombined) {
    const auto first = records(2, 1);
    const auto second = records(1, 5);
    const auto third = records(2, 9);
    const std::string a = write("a.dat", layout(Form::BINARY, first));
    const std::string b = dir.path("b.dat");
    // 100 stray bytes after b's whole record. That record still goes out, and the error counts the
    // bytes left over.
    fixture::write_file(b,
                        fixture::file_bytes(layout(Form::BINARY, second)) + std::string(100, '\1'));
    const std::string c = write("c.dat", layout(Form::TEXT, third));
    const auto r = combine({"--out", out, a, b, c});
    // The damage gives status 1, yet c is still announced and combined after the error message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, info + announce(a, "binary") + announce(b, "binary") + "Error: " + b +
                         ": ends inside a record (100 bytes left over)\n" + announce(c, "text"));
    std::vector<Record> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(fixture::header_line(), all)));
}

// A program that runs the tool (a plan's command) learns how the run went from the tool's own
// word in the file TRELVO_OUTCOME_FILE names, not from its messages; exit statuses as ever.
TEST_F(Combine, TellsARunnerHowTheRunWent) {
    const std::string a = write("a.dat", layout(Form::BINARY, records(2)));
    const std::string cut = dir.path("cut.dat");
    // Nine stray bytes make cut a damaged input.
    fixture::write_file(cut, fixture::file_bytes(layout(Form::BINARY, records(1, 5))) +
                                 std::string(9, '\1'));
    // The same instants as a's with other samples: conflicts for --dedupe.
    const std::string other = write("other.dat", layout(Form::BINARY, records(2, 50)));
    const std::string word = dir.path("outcome");
    struct run_case {
        std::vector<std::string> args;
        int status;
        const char *word; // empty: no file
    };
    // A write failure is reported as "failed" even with a damaged input among the inputs. A
    // missing input leaves no outcome file at all.
    const run_case cases[] = {
        {{"--out", out, a}, 0, "ok\n"},
        {{"--out", out, a, cut}, 1, "damaged\n"},
        {{"--out", "/dev/full", a, cut}, 1, "failed\n"},
        {{"--out", out, "--dedupe", a, other}, 1, "conflicts\n"},
        {{"--out", out, a, dir.path("missing.dat")}, 1, ""},
    };
    // Set only around these runs and removed after them, so no other test sees it.
    setenv("TRELVO_OUTCOME_FILE", word.c_str(), 1);
    for (const run_case &c : cases) {
        // Removed before each run so that a word left by the previous case cannot pass for this
        // one's.
        unlink(word.c_str());
        const auto r = combine(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        // An absent file reads as an empty string, matching the cases that expect no file.
        EXPECT_EQ(exists(word) ? fixture::read_file(word) : std::string(), c.word) << c.args.back();
    }
    unsetenv("TRELVO_OUTCOME_FILE");
}

TEST_F(Combine, GapReportFollowsItsInput) {
    auto rs = records(3);
    rs[2].time0 = 20; // ten minutes later: one gap
    const std::string a = write("a.dat", layout(Form::BINARY, rs));
    const std::string b = write("b.dat", layout(Form::BINARY, records(1)));
    const auto r = combine({"--out", out, a, b});
    EXPECT_EQ(r.status, 0);
    // The gap message comes after a's announcement and before b's, so it is tied to the input
    // where the gap lies.
    EXPECT_EQ(r.err, info + announce(a, "binary") + "TIMEGAP in data\n" + announce(b, "binary"));
}

// More inputs than the open-file limit and than 256 positional calls: every record arrives
// once, in order.
TEST_F(Combine, ThousandsOfInputs) {
    std::vector<std::string> args{"--out", out};
    std::vector<Record> all;
    const std::string header = fixture::header_line('S', 128);
    // Forms alternate between binary and text, every third input is gzip-compressed, and each
    // input holds one record.
    for (int i = 0; i < 3000; ++i) {
        const auto rs = records(1, i, 128);
        args.push_back(write("in/" + std::to_string(i) + ".dat",
                             layout(i % 2 ? Form::TEXT : Form::BINARY, rs, 128, header),
                             i % 3 == 0));
        all.insert(all.end(), rs.begin(), rs.end());
    }
    // The open-file limit of 256 is far below the 3000 inputs, so the tool cannot keep them all
    // open at once.
    const auto r = combine(args, 256);
    // Only the start of standard error is shown, since thousands of announcements would bury the
    // failure.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(header, all, 128)));
}

struct SameFileCase {
    const char *name;
    const char *output; // relative to the test directory
    std::vector<const char *> inputs;
};

const SameFileCase same_file_cases[] = {
    {"existing_output_named_again", "a.dat", {"b.dat", "a.dat"}},
    {"through_a_symbolic_link", "link.dat", {"a.dat"}},
    {"through_a_hard_link", "hard.dat", {"b.dat", "a.dat"}},
    {"new_output_named_as_input", "new.dat", {"a.dat", "new.dat"}},
    {"new_output_through_another_path", "sub/../new.dat", {"a.dat", "new.dat"}},
    // The link's target does not exist yet: writing through it would create a later input.
    {"dangling_link_to_a_later_input", "dangle.dat", {"a.dat", "later.dat"}},
    {"input_is_a_dangling_link_to_the_new_output", "new.dat", {"a.dat", "to_new.dat"}},
    {"chain_of_links", "chain.dat", {"a.dat", "later.dat"}},
};

class SameFile : public Combine, public testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, OutputThatIsAnInputIsRefusedAndNothingChanges) {
    const SameFileCase &sc = GetParam();
    const std::string a = write("a.dat", layout(Form::BINARY, records(2)));
    const std::string b = write("b.dat", layout(Form::BINARY, records(1, 7)));
    const std::string a_bytes = fixture::read_file(a);
    // Links made for the cases: link.dat points to a, hard.dat is a second name for a, and
    // dangle.dat and to_new.dat point to files that do not exist. chain.dat points to dangle.dat,
    // so it ends at later.dat.
    ASSERT_EQ(symlink(a.c_str(), dir.path("link.dat").c_str()), 0);
    ASSERT_EQ(link(a.c_str(), dir.path("hard.dat").c_str()), 0);
    ASSERT_EQ(symlink("later.dat", dir.path("dangle.dat").c_str()), 0);
    ASSERT_EQ(symlink("new.dat", dir.path("to_new.dat").c_str()), 0);
    ASSERT_EQ(symlink("dangle.dat", dir.path("chain.dat").c_str()), 0);
    // The returned path is not used. The call is there so that sub exists for the sub/../new.dat
    // case.
    dir.path("sub/x");
    std::vector<std::string> args{"--out", sc.output};
    args.insert(args.end(), sc.inputs.begin(), sc.inputs.end());
    // Run inside the test directory so that the cases' relative names resolve there.
    const auto r = combine(args, 0, dir.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string("Error: output ") + sc.output + " is also an input; nothing written\n");
    // Nothing changes on refusal: a keeps its bytes and neither missing name is created.
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(a), a_bytes));
    EXPECT_FALSE(exists(dir.path("new.dat")));
    EXPECT_FALSE(exists(dir.path("later.dat")));
}

// --files-from: names one per line or NUL-separated, from a file or standard input, after
// those on the command line; a bad list is a usage error and nothing is written.
struct ListCase {
    const char *name;
    std::vector<std::string> args; // {list} stands for the list file's path
    std::string list;              // its content; {a}, {b}, {c} stand for the inputs' paths
    bool from_stdin;
    int status;
    std::string err;   // exact, when status is 2; {list} as above
    std::string order; // the inputs' letters in output order, when status is 0
};

// Test names and failure messages show the case by its name.
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

// The NUL cases pass an explicit length so that the string keeps its NUL bytes. For example,
// "{c}\0{b}\0" is 3 + 1 + 3 + 1 = 8 characters.
const ListCase list_cases[] = {
    {"one_per_line_after_the_command_line",
     {"{b}", "--files-from", "{list}"},
     "{c}\n{a}\n",
     false,
     0,
     "",
     "bca"},
    {"crlf_and_no_final_line_feed", {"--files-from={list}"}, "{a}\r\n{b}", false, 0, "", "ab"},
    {"nul_separated",
     {"--files-from", "{list}", "--null"},
     std::string("{c}\0{b}\0", 8),
     false,
     0,
     "",
     "cb"},
    {"standard_input", {"--files-from", "-"}, "{b}\n{a}\n", true, 0, "", "ba"},
    {"missing_list",
     {"--files-from", "{list}.missing"},
     "",
     false,
     2,
     "Error: --files-from {list}.missing: No such file or directory\n",
     ""},
    {"empty_name",
     {"--files-from", "{list}"},
     "{a}\n\n{b}\n",
     false,
     2,
     "Error: --files-from {list}: empty name at line 2\n",
     ""},
    {"nul_in_a_line_list",
     {"--files-from", "{list}"},
     std::string("{a}\0{b}\n", 8),
     false,
     2,
     "Error: --files-from {list}: NUL byte in the name at line 1 (use --null for NUL-separated "
     "names)\n",
     ""},
    {"null_without_list",
     {"--null", "{a}"},
     "",
     false,
     2,
     "Error: --null needs --files-from\n",
     ""},
    {"list_option_without_file",
     {"{a}", "--files-from"},
     "",
     false,
     2,
     "Error: --files-from needs a file name (- for standard input)\n",
     ""},
};

// Searching resumes after the inserted text, so a replacement that contains from is not replaced
// again.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class FilesFrom : public Combine, public testing::WithParamInterface<ListCase> {};

TEST_P(FilesFrom, ReadsTheListOrRefusesIt) {
    const ListCase &c = GetParam();
    // The three inputs have different record counts and seeds, so any change of order shows in the
    // output.
    const std::map<char, std::vector<Record>> recs = {
        {'a', records(1, 1)}, {'b', records(2, 2)}, {'c', records(1, 3)}};
    std::map<char, std::string> paths;
    for (const auto &[letter, rs] : recs)
        paths[letter] = write(std::string(1, letter) + ".dat", layout(Form::BINARY, rs));
    const std::string list = dir.path("list.txt");
    auto fill = [&](std::string text) {
        replace_all(text, "{list}", list);
        for (const auto &[letter, path] : paths)
            replace_all(text, std::string("{") + letter + "}", path);
        return text;
    };
    // The list file is written only when it has content and is not fed through standard input. In
    // the missing_list case the ".missing" path is never created.
    if (!c.list.empty() && !c.from_stdin)
        fixture::write_file(list, fill(c.list));
    // run_tool is called directly, not combine, because only run_tool takes standard input.
    std::vector<std::string> args{tool, "--out", out};
    for (const std::string &a : c.args)
        args.push_back(fill(a));
    const auto r = fixture::run_tool(args, 0, "", c.from_stdin ? fill(c.list) : "");
    // A wrong status stops the test here, since comparing messages or bytes after it would say
    // nothing useful.
    ASSERT_EQ(r.status, c.status) << r.err;
    // Status 2 is a usage error: the message must match exactly and the output must not be
    // created.
    if (c.status == 2) {
        EXPECT_EQ(r.err, fill(c.err));
        EXPECT_FALSE(exists(out));
        return;
    }
    std::vector<Record> want;
    // For example, order "bca" expects b's two records, then c's one, then a's one.
    for (const char letter : c.order)
        want.insert(want.end(), recs.at(letter).begin(), recs.at(letter).end());
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), output(fixture::header_line(), want)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesFrom, testing::ValuesIn(list_cases),
                         [](const testing::TestParamInfo<ListCase> &i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(Cases, SameFile, testing::ValuesIn(same_file_cases),
                         [](const testing::TestParamInfo<SameFileCase> &i) {
                             return i.param.name;
                         });

// --progress adds its line on standard error and changes nothing else: output bytes, messages
// (their order too) and exit status.
TEST_F(Combine, ProgressAddsItsLineAndChangesNothingElse) {
    // b is a text input cut to two thirds of its size, so it is damaged and the run ends with
    // status 1.
    const std::string a = write("a.dat", layout(Form::BINARY, records(40)));
    std::string cut = fixture::file_bytes(layout(Form::TEXT, records(30, 50)));
    cut.resize(cut.size() * 2 / 3);
    const std::string b = dir.path("b.txt");
    fixture::write_file(b, cut);
    const std::string c = write("c.dat.gz", layout(Form::TEXT, records(20, 90)), true);
    const fixture::RunResult plain = combine({"--out", out, a, b, c});
    // Read before the watched run writes to the same path again.
    const std::string plain_bytes = fixture::read_file(out);
    const fixture::RunResult watched = combine({"--progress", "--out", out, a, b, c});
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(fixture::read_file(out), plain_bytes);
    EXPECT_EQ(watched.out, plain.out);
    // The progress line is added after the plain run's messages, which must come first, unchanged
    // and in the same order.
    ASSERT_GT(watched.err.size(), plain.err.size()) << watched.err;
    EXPECT_EQ(watched.err.substr(0, plain.err.size()), plain.err);
    // The sizes on disk, so c counts with its compressed size.
    const long long total =
        static_cast<long long>(std::filesystem::file_size(a) + std::filesystem::file_size(b) +
                               std::filesystem::file_size(c));
    char mb[32];
    // Megabytes of 10^6 bytes with one decimal. For example, 2345678 bytes shows as 2.3.
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(total) / 1e6);
    const std::string last = watched.err.substr(plain.err.size());
    // At the end the done and total amounts are equal, the share is 100.0%, a rate follows, and
    // the time left is zero.
    EXPECT_TRUE(std::regex_match(last, std::regex("progress " + std::string(mb) + "/" + mb +
                                                  " MB 100\\.0% [0-9.]+ MB/s left 0:00:00\n")))
        << last;
}

} // namespace
