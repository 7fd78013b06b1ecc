// combine_trelvo's time-aware options end to end: --sort, --dedupe, --start/--end and
// --unix-time on shuffled, duplicated and overlapping inputs of both forms, plain and gzip,
// 128 and 512 samples; each output compared byte for byte with the expected record sequence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

// The tool paths come from preprocessor macros. samples is a directory prefix with file names
// appended straight after it, so its value must end in a path separator.
const std::string tool = COMBINE_TRELVO;
const std::string info_tool = TRELVO_INFO;
const std::string samples = TRELVO_SAMPLES;
// Each record instant in these tests is BASE plus whole seconds. It is split into its low 16 bits
// and the bits above them, which are the last two arguments of make_record.
constexpr long long BASE = 1408442400; // 2014-08-19T10:00:00Z

// How the inputs of a case are stored.
struct Variant {
    // Printed by PrintTo, and used as the suffix of every CombineTime test name.
    const char *name;
    Form form;
    // Passed as the last argument of write_data_file, so each input of the case is written
    // gzipped.
    bool gz;
    // Samples per record. It chooses half_slot and the sample count in the header; the only values
    // used are 128 and 512.
    std::size_t length;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Variant &c, std::ostream *os) { *os << c.name; }

// testing::Combine pairs every time case with every row here, so each case runs in both forms,
// gzipped and plain, at both record lengths.
const Variant variants[] = {
    {"binary_plain_512", Form::BINARY, false, 512},
    {"text_gzip_128", Form::TEXT, true, 128},
    {"binary_gzip_128", Form::BINARY, true, 128},
    {"text_plain_512", Form::TEXT, false, 512},
};

// Seconds per half record slot: a slot of two is one record and a little (continuous); one
// apart, records overlap.
long long half_slot(std::size_t length) { return length == 512 ? 13 : 4; }

// An input file given as record start times. Records of one file take seeds seed, seed+1, and so
// on, so they differ from each other. Two files with the same seed and the same instants hold
// identical records, which is how exact duplicates are made.
struct InputFile {
    // For example, at 4 with 512 samples is BASE + 4 * 13 = BASE + 52 seconds.
    std::vector<int> at; // record instants in half slots after BASE
    int seed;            // samples: same seed, same samples
};

// One expected output record. c.want lists these in output order, and they are resolved against
// the records as written.
struct Pick {
    std::size_t file;   // in TimeCase::files
    std::size_t record; // in that file
};

struct TimeCase {
    const char *name;
    std::vector<InputFile> files;
    // Naming a file twice puts the same path on the command line twice. That is how the dedupe
    // cases feed whole files again.
    std::vector<std::size_t> order; // the files on the command line, by index (may repeat)
    std::vector<std::string> options;
    // Converted to seconds as BASE + slots * half, truncated. A value of -1 leaves the option out.
    double start_slots; // --start / --end in half slots after BASE, when below 0 not given
    double end_slots;
    std::vector<Pick> want;
    // {t<n>} is also replaced, by n * half seconds as two digits.
    std::vector<std::string> messages; // lines standard error must hold; {f<i>} is file i
};

// Test names and failure messages show the case by its name.
void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.name; }

// Worked example: in dedupe_with_sort_drops_a_resent_file the order {1, 0, 0, 1} gives 10 records,
// of which 5 are unique, so 5 are written and 5 dropped. In
// sort_tie_with_an_input_opened_late_keeps_command_line_order, file 1 record 0 (seed 50) and file
// 0 record 2 (seed 3) both start at half slot 4. Their samples differ, and file 1 comes first on
// the command line, so it is kept. {t4} becomes 52 at 512 samples and 16 at 128.
const TimeCase time_cases[] = {
    {"sort_shuffled_files",
     {{{0, 2, 4}, 1}, {{10, 12}, 10}, {{20, 22}, 20}},
     {2, 0, 1},
     {"--sort"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}, {2, 1}},
     {}},
    {"sort_merges_overlapping_spans",
     {{{0, 4, 8}, 1}, {{2, 6}, 10}},
     {1, 0},
     {"--sort"},
     -1,
     -1,
     {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}},
     {}},
    {"sort_keeps_every_record_of_a_file_named_twice",
     {{{0, 2}, 1}},
     {0, 0},
     {"--sort"},
     -1,
     -1,
     {{0, 0}, {0, 0}, {0, 1}, {0, 1}},
     {}},
    {"dedupe_with_sort_drops_a_resent_file",
     {{{0, 2, 4}, 1}, {{6, 8}, 10}},
     {1, 0, 0, 1},
     {"--sort", "--dedupe"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}},
     {"Summary: 5 records written, 5 duplicates dropped, 0 conflicting records dropped, 0 "
      "overlaps kept\n"}},
    {"dedupe_with_sort_knows_a_record_met_again_after_a_step_back",
     {{{4, 6, 8, 0, 2}, 1}},
     {0, 0},
     {"--sort", "--dedupe"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
     {"Summary: 5 records written, 5 duplicates dropped, 0 conflicting records dropped, 0 "
      "overlaps kept\n"}},
    {"sort_tie_with_an_input_opened_late_keeps_command_line_order",
     {{{0, 2, 4}, 1}, {{4, 6}, 50}},
     {1, 0},
     {"--sort", "--dedupe"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
     {"Warning: {f1} record 0 and {f0} record 2 both start at 2014-08-19T10:00:{t4}Z with "
      "different samples; the first is kept\n",
      "Summary: 4 records written, 0 duplicates dropped, 1 conflicting records dropped, 0 "
      "overlaps kept\n"}},
    {"dedupe_without_sort_keeps_command_line_order",
     {{{10, 12}, 10}, {{0, 2}, 1}},
     {0, 1, 0},
     {"--dedupe"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
     {"Summary: 4 records written, 2 duplicates dropped, 0 conflicting records dropped, 0 "
      "overlaps kept\n"}},
    {"dedupe_keeps_the_first_of_conflicting_records",
     {{{0, 2}, 1}, {{2, 4}, 50}},
     {0, 1},
     {"--sort", "--dedupe"},
     -1,
     -1,
     {{0, 0}, {0, 1}, {1, 1}},
     {"Warning: {f0} record 1 and {f1} record 0 both start at 2014-08-19T10:00:{t2}Z with "
      "different samples; the first is kept\n",
      "Summary: 3 records written, 0 duplicates dropped, 1 conflicting records dropped, 0 "
      "overlaps kept\n"}},
    {"dedupe_reports_a_partial_overlap_and_keeps_it",
     {{{0, 2}, 1}, {{3}, 10}},
     {1, 0},
     {"--dedupe"},
     -1,
     -1,
     {{1, 0}, {0, 0}, {0, 1}},
     {"Warning: {f0} record 1 (2014-08-19T10:00:{t2}Z) overlaps {f1} record 0 "
      "(2014-08-19T10:00:{t3}Z) written before; both kept\n",
      "Summary: 3 records written, 0 duplicates dropped, 0 conflicting records dropped, 1 "
      "overlaps kept\n"}},
    {"window_keeps_records_that_overlap_it",
     {{{0, 2, 4, 6, 8}, 1}},
     {0},
     {},
     2,
     5,
     {{0, 1}, {0, 2}},
     {}},
    {"window_with_sort",
     {{{6, 8}, 10}, {{0, 2, 4}, 1}},
     {0, 1},
     {"--sort"},
     3,
     -1,
     {{1, 1}, {1, 2}, {0, 0}, {0, 1}},
     {}},
};

// gtest builds a new fixture for every test, so each case and variant pair gets its own temporary
// directory.
class CombineTime : public testing::TestWithParam<std::tuple<TimeCase, Variant>> {
protected:
    fixture::TempDir dir;
};

// Zero-pads the seconds field of an expected instant, for example 8 becomes "08" and 52 stays
// "52".
std::string two_digits(long long n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

TEST_P(CombineTime, WritesTheExpectedRecords) {
    const TimeCase &c = std::get<0>(GetParam());
    const Variant &v = std::get<1>(GetParam());
    // 13 s at 512 samples and 4 s at 128. At 20 Hz a record lasts 25.6 s or 6.4 s, just under two
    // half slots, so instants two apart are continuous and instants one apart overlap.
    const long long half = half_slot(v.length);
    // All inputs share one U-kind header at 20 Hz, so the tool sees a single record length,
    // frequency and station.
    const std::string header = fixture::header_line('U', static_cast<int>(v.length), "20.0");
    std::vector<std::string> paths;
    std::vector<std::vector<Record>> records;
    for (std::size_t f = 0; f < c.files.size(); ++f) {
        FileLayout layout;
        layout.form = v.form;
        layout.length = v.length;
        layout.header = header;
        // A local copy, so the increment below leaves the case table untouched.
        int seed = c.files[f].seed;
        for (const int at : c.files[f].at) {
            // For example, at 3 with 128 samples gives BASE + 12.
            const long long t = BASE + at * half;
            layout.records.push_back(fixture::make_record(
                v.length, seed++, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
        }
        // Kept so that each Pick can be turned back into the exact record that was written.
        records.push_back(layout.records);
        paths.push_back(
            fixture::write_data_file(dir, "in" + std::to_string(f) + ".dat", layout, v.gz));
    }
    const std::string out = dir.path("out.dat");
    std::vector<std::string> args{tool, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // window_with_sort at 512 samples: start 3 gives BASE + 39. File 1's record at 0 s ends at
    // 25.6 s and is dropped. Its record at 26 s ends after 39 s and is kept, so the output begins
    // with {1,1}.
    if (c.start_slots >= 0)
        args.insert(
            args.end(),
            {"--start", std::to_string(BASE + static_cast<long long>(c.start_slots *
                                                                     static_cast<double>(half)))});
    // window_keeps_records_that_overlap_it: end 5 is BASE + 65 at 512 samples, so the record at 78
    // s is left out. The record at 52 s starts before the end and is kept.
    if (c.end_slots >= 0)
        args.insert(args.end(),
                    {"--end", std::to_string(BASE + static_cast<long long>(
                                                        c.end_slots * static_cast<double>(half)))});
    // Paths go last, in c.order, after every option.
    for (const std::size_t f : c.order)
        args.push_back(paths[f]);

    const auto r = fixture::run_tool(args);
    // Records dropped for differing from those kept lose data: exit status 1.
    const bool conflicts = c.messages.size() > 0 &&
                           c.messages.back().find(" 0 conflicting") == std::string::npos &&
                           c.messages.back().find("Summary:") == 0;
    EXPECT_EQ(r.status, conflicts ? 1 : 0) << r.err;
    // The expected output is the shared header, one carriage return, then the picked records in
    // want order.
    std::string want = header + "\r";
    for (const Pick &p : c.want)
        want += fixture::stored_record(records[p.file][p.record], v.length);
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), want));
    // Taken by value, so the placeholder replacements below edit a copy and never the case table.
    for (std::string line : c.messages) {
        for (std::size_t f = 0; f < paths.size(); ++f) {
            const std::string key = "{f" + std::to_string(f) + "}";
            // Searches again from the start after each replacement, so every occurrence of the key
            // is replaced.
            for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key))
                line.replace(at, key.size(), paths[f]);
        }
        // Only {t0} to {t9} are recognised. At 512 samples {t4} becomes "52", so "10:00:{t4}Z"
        // reads "10:00:52Z".
        for (int t = 0; t < 10; ++t) {
            const std::string key = "{t" + std::to_string(t) + "}";
            for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key))
                line.replace(at, key.size(), two_digits(t * half));
        }
        // Each expected line only has to appear somewhere in standard error. Neither its order nor
        // the absence of other lines is checked.
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin:\n" << r.err;
    }
}

// Names join the case and the variant, for example sort_shuffled_files_text_gzip_128.
INSTANTIATE_TEST_SUITE_P(Cases, CombineTime,
                         testing::Combine(testing::ValuesIn(time_cases),
                                          testing::ValuesIn(variants)),
                         [](const testing::TestParamInfo<CombineTime::ParamType> &p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name;
                         });

// --unix-time on the bundled half-hour files: every record keeps its instant, so the export of
// the output equals the exports of the inputs, times and values; the default keeps the inputs'
// time words as they are, and the day's hours are lost.
TEST(CombineUnixTime, KeepsEveryInstantOfTheBundledSamples) {
    fixture::TempDir dir;
    // Listed out of order on purpose, so that --sort has to reorder whole files.
    const std::vector<std::string> inputs{samples + "Q4081922.dat.gz", samples + "Q4081920.dat",
                                          samples + "Q4081923.dat.gz", samples + "Q4081921.dat"};
    const std::string out = dir.path("day.dat");
    std::vector<std::string> args{tool, "--out", out, "--unix-time", "--sort"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto r = fixture::run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first three bytes of the output's header are checked.
    const std::string head = fixture::read_file(out).substr(0, 3);
    EXPECT_EQ(head, "!U5");

    std::string want;
    // The exports are expected in the order the files come out after sorting, not in command-line
    // order.
    for (const std::string &in : {inputs[1], inputs[3], inputs[0], inputs[2]}) {
        const auto e = fixture::run_tool({info_tool, "--export", in});
        ASSERT_EQ(e.status, 0) << e.err;
        // Everything after the first line of each export is concatenated. The output's export is
        // cut the same way at 499, so only the record lines are compared.
        want += e.out.substr(e.out.find('\n') + 1);
    }
    const auto got = fixture::run_tool({info_tool, "--export", out});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(fixture::same_bytes(got.out.substr(got.out.find('\n') + 1), want));
}

// An S-kind file whose minute and second words count from its half-hour slot.
TEST(CombineUnixTime, RewritesTheHeaderAndTheWordsOfSlotTimes) {
    fixture::TempDir dir;
    FileLayout layout;
    layout.length = 128;
    // An S-kind header whose start-of-slot time is given. The tool has to rewrite it to U and turn
    // the records' minute and second words into instants.
    layout.header = fixture::header_line('S', 128, "20.0", 'Q', "2014-08-19", "10:30:00");
    // The time words are (0, 10) and (61, 5). The second record's minute word runs past an hour.
    layout.records = {fixture::make_record(128, 1, 0, 10), fixture::make_record(128, 2, 61, 5)};
    const std::string in = fixture::write_data_file(dir, "2014/08/20140819/Q4081921.dat", layout);
    const std::string out = dir.path("u.dat");
    const auto r = fixture::run_tool({tool, "--out", out, "--unix-time", in});
    ASSERT_EQ(r.status, 0) << r.err;
    // 10:00 of the slot + 0:10, and minute 61 without the slot's hour: 01:01:05.
    const long long t0 = 1408406400 + 36000 + 10;
    // 61 * 60 + 5 = 3665 s after the day's start: 01:01:05.
    const long long t1 = 1408406400 + 61 * 60 + 5;
    Record a = layout.records[0];
    Record b = layout.records[1];
    // The rewritten instants are split into the same low and high 16-bit words that make_record
    // takes.
    a.time0 = static_cast<int>(t0 & 0xFFFF);
    a.time1 = static_cast<int>(t0 >> 16);
    b.time0 = static_cast<int>(t1 & 0xFFFF);
    b.time1 = static_cast<int>(t1 >> 16);
    std::string header = layout.header;
    // Only the kind byte changes from S to U; the rest of the header line is expected unchanged.
    header[1] = 'U';
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), header + "\r" +
                                                                 fixture::stored_record(a, 128) +
                                                                 fixture::stored_record(b, 128)));
}

// The window's edges: records of 512 samples at 16 Hz last 32 s exactly, so a record can end
// exactly at --start and begin exactly at --end; neither overlaps the window.
struct EdgeCase {
    const char *name;
    const char *option;
    long long at; // seconds after BASE
    std::vector<std::size_t> want;
};

void PrintTo(const EdgeCase &c, std::ostream *os) { *os << c.name; }

// The records start at BASE, BASE+32 and BASE+64 and last 32 s each. --start BASE+32 drops record
// 0, which ends exactly there; BASE+31 keeps it. --end BASE+32 drops record 1, which starts
// exactly there; BASE+33 keeps it.
const EdgeCase edge_cases[] = {
    {"record_ending_at_the_start_left_out", "--start", 32, {1, 2}},
    {"record_ending_after_the_start_kept", "--start", 31, {0, 1, 2}},
    {"record_starting_at_the_end_left_out", "--end", 32, {0}},
    {"record_starting_before_the_end_kept", "--end", 33, {0, 1}},
};

class CombineWindowEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(CombineWindowEdge, KeepsOnlyRecordsThatOverlapTheWindow) {
    const EdgeCase &c = GetParam();
    fixture::TempDir dir;
    FileLayout layout;
    // 16.0 makes 512 samples last exactly 32 s, so the record edges fall on whole seconds.
    layout.header = fixture::header_line('U', 512, "16.0");
    for (int k = 0; k < 3; ++k) {
        const long long t = BASE + 32 * k;
        layout.records.push_back(
            fixture::make_record(512, k, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
    }
    const std::string in = fixture::write_data_file(dir, "in.dat", layout);
    const std::string out = dir.path("out.dat");
    // The window edge is given as seconds since 1970, one of the forms the refusal cases list.
    const auto r =
        fixture::run_tool({tool, "--out", out, c.option, std::to_string(BASE + c.at), in});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = layout.header + "\r";
    for (const std::size_t k : c.want)
        want += fixture::stored_record(layout.records[k], 512);
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), want));
}

INSTANTIATE_TEST_SUITE_P(Edges, CombineWindowEdge, testing::ValuesIn(edge_cases),
                         [](const testing::TestParamInfo<EdgeCase> &i) { return i.param.name; });

// Records of 128 samples keep their size under every time option, so that the library reads
// the output back: its export is the inputs' exports, record for record.
TEST(CombineShortRecords, ReadBackUnderEveryTimeOption) {
    fixture::TempDir dir;
    const std::string header = fixture::header_line('U', 128, "20.0");
    std::vector<std::string> inputs;
    for (int f = 0; f < 2; ++f) {
        FileLayout layout;
        layout.length = 128;
        layout.header = header;
        for (int k = 0; k < 3; ++k) {
            // The records start at 0, 7, 14, 21, 28 and 35 s after BASE. Each lasts 6.4 s at 20
            // Hz, so none overlap, all are distinct, and file 1 follows file 0. This keeps the
            // expected exports the same under every option.
            const long long t = BASE + 7 * (3 * f + k);
            layout.records.push_back(fixture::make_record(
                128, 10 * f + k, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
        }
        inputs.push_back(
            fixture::write_data_file(dir, "in" + std::to_string(f) + ".dat", layout, f == 1));
    }
    std::string want;
    for (const std::string &in : inputs) {
        const auto e = fixture::run_tool({info_tool, "--export", in});
        ASSERT_EQ(e.status, 0) << e.err;
        // The first export is kept whole, first line included. Later ones lose their first line,
        // so the output's export must match with a single first line.
        want += want.empty() ? e.out : e.out.substr(e.out.find('\n') + 1);
    }
    // An end far after every record keeps them all while still taking the windowed path.
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--sort"},
                                                    {"--dedupe"},
                                                    {"--unix-time"},
                                                    {"--end", "2100-01-01"}}) {
        // Every pass reuses one output path, so each run must leave its own output there for the
        // comparison to mean anything.
        const std::string out = dir.path("out.dat");
        std::vector<std::string> args{tool, "--out", out};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto r = fixture::run_tool(args);
        EXPECT_EQ(r.status, 0) << options.front() << r.err;
        const auto got = fixture::run_tool({info_tool, "--export", out});
        EXPECT_EQ(got.status, 0) << options.front() << got.err;
        EXPECT_EQ(got.out, want) << options.front();
    }
}

// The output's header line is the first input's text up to its first NUL, then one carriage
// return, whatever the options.
TEST(CombineHeaderLine, EndsAtItsFirstNul) {
    fixture::TempDir dir;
    FileLayout layout;
    // The length argument keeps the embedded NUL and the bytes after it in the header string.
    layout.header = fixture::header_line('U', 512, "20.0") + std::string("\0junk", 5);
    layout.records = {fixture::make_record(512, 1, static_cast<int>(BASE & 0xFFFF),
                                           static_cast<int>(BASE >> 16))};
    const std::string in = fixture::write_data_file(dir, "in.dat", layout);
    for (const std::vector<std::string> &options : {std::vector<std::string>{},
                                                    {"--sort"},
                                                    {"--unix-time"},
                                                    {"--dedupe"},
                                                    {"--start", std::to_string(BASE - 60)},
                                                    {"--end", std::to_string(BASE + 60)},
                                                    {"--sort", "--dedupe", "--unix-time"}}) {
        const std::string out = dir.path("out.dat");
        std::vector<std::string> args{tool, "--out", out};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(in);
        const auto r = fixture::run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = fixture::read_file(out);
        // Compares up to and including the first carriage return. The trailing junk must be gone
        // under every option listed.
        EXPECT_EQ(bytes.substr(0, bytes.find('\r') + 1),
                  fixture::header_line('U', 512, "20.0") + "\r")
            << (options.empty() ? "no option" : options.front());
    }
}

// Refusals: before anything is written, exit status 2.
struct RefusalCase {
    const char *name;
    // {short}, {fast} and {other} are also replaced, each by the input with that mismatch.
    std::vector<std::string> args; // {old} is an input of the old type, {new} one with times
    std::string err;
};

// Test names and failure messages show the case by its name.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

// Each case's full standard error must match its text exactly, after placeholder filling.
const RefusalCase refusal_cases[] = {
    {"sort_with_an_old_type_input",
     {"--sort", "{new}", "{old}"},
     "Error: {old}: its records carry no time words (old type); --sort, --dedupe, --start, "
     "--end and --unix-time need them\n"},
    {"unix_time_with_an_old_type_input",
     {"--unix-time", "{old}"},
     "Error: {old}: its records carry no time words (old type); --sort, --dedupe, --start, "
     "--end and --unix-time need them\n"},
    {"window_with_an_old_type_input",
     {"--end", "2014-08-20", "{old}"},
     "Error: {old}: its records carry no time words (old type); --sort, --dedupe, --start, "
     "--end and --unix-time need them\n"},
    {"start_not_before_end",
     {"--start", "2014-08-19T10:00:00Z", "--end", "2014-08-19T10:00:00Z", "{new}"},
     "Error: --start must come before --end\n"},
    {"start_unparseable",
     {"--start", "yesterday", "{new}"},
     "Error: --start is no UTC instant: yesterday (give 2014-08-19T10:00:00Z, "
     "2014-08-19T10:00:00.5Z, 2014-08-19 or seconds since 1970; the Z is required)\n"},
    // A local time without its zone is refused, not read in the machine's time zone.
    {"start_without_a_zone",
     {"--start", "2014-08-20T01:00:00", "{new}"},
     "Error: --start is no UTC instant: 2014-08-20T01:00:00 (give 2014-08-19T10:00:00Z, "
     "2014-08-19T10:00:00.5Z, 2014-08-19 or seconds since 1970; the Z is required)\n"},
    {"end_unparseable",
     {"--end", "2014-13-01", "{new}"},
     "Error: --end is no UTC instant: 2014-13-01 (give 2014-08-19T10:00:00Z, "
     "2014-08-19T10:00:00.5Z, 2014-08-19 or seconds since 1970; the Z is required)\n"},
    {"end_without_a_value", {"{new}", "--end"}, "Error: --end needs a UTC instant\n"},
    {"sort_with_another_record_length",
     {"--sort", "{new}", "{short}"},
     "Error: {short}: records of 128 samples, but {new} has 512; --sort, --dedupe, --start, --end "
     "and --unix-time need one record length\n"},
    {"dedupe_with_another_frequency",
     {"--dedupe", "{new}", "{fast}"},
     "Error: {fast}: 40 Hz, but {new} has 20 Hz; --sort, --dedupe, --start, --end and "
     "--unix-time write one header for every record\n"},
    {"unix_time_with_another_station",
     {"--unix-time", "{new}", "{other}"},
     "Error: {other}: station R, but {new} has station Q; --sort, --dedupe, --start, --end and "
     "--unix-time write one header for every record\n"},
};

class CombineTimeRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(CombineTimeRefusal, WritesNothing) {
    fixture::TempDir dir;
    FileLayout old_type;
    // No time words: new_type is false and make_record gets no time arguments.
    old_type.header = "T old type";
    old_type.new_type = false;
    old_type.records = {fixture::make_record(512, 1)};
    FileLayout with_time;
    with_time.header = fixture::header_line();
    with_time.records = {fixture::make_record(512, 2, 0, 10)};
    const std::string old_path = fixture::write_data_file(dir, "old.dat", old_type);
    const std::string new_path =
        fixture::write_data_file(dir, "2014/08/20140819/Q4081920.dat", with_time);
    // A copy of with_time that differs only in record length and kind, giving the {short}
    // mismatch.
    FileLayout other = with_time;
    other.length = 128;
    other.header = fixture::header_line('S', 128);
    other.records = {fixture::make_record(128, 3, 0, 20)};
    const std::string short_path =
        fixture::write_data_file(dir, "2014/08/20140819/Q4081921.dat", other);
    // Reset to with_time so that fast_path is back at 512 samples and differs only in frequency.
    other = with_time;
    other.header = fixture::header_line('S', 512, "40.0");
    const std::string fast_path =
        fixture::write_data_file(dir, "2014/08/20140819/Q4081922.dat", other);
    // Reuses fast's layout with 20 Hz restored and station R, so only the station differs.
    other.header = fixture::header_line('S', 512, "20.0", 'R');
    const std::string other_path =
        fixture::write_data_file(dir, "2014/08/20140819/R4081920.dat", other);
    const std::string out = dir.path("out.dat");
    // Replaces every occurrence of each placeholder. A failing case therefore reports the concrete
    // paths.
    auto fill = [&](std::string s) {
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{old}", old_path},
                                         {"{new}", new_path},
                                         {"{short}", short_path},
                                         {"{fast}", fast_path},
                                         {"{other}", other_path}})
            for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key))
                s.replace(at, key.size(), value);
        return s;
    };
    std::vector<std::string> args{tool, "--out", out};
    for (const std::string &a : GetParam().args)
        args.push_back(fill(a));
    const auto r = fixture::run_tool(args);
    // Status 2 marks a refusal, unlike the 1 for damage and conflicts elsewhere.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, fill(GetParam().err));
    struct stat st;
    // stat failing shows the output file was never created.
    EXPECT_NE(stat(out.c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CombineTimeRefusal, testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<RefusalCase> &i) { return i.param.name; });

// Damage with the time options is damage as always: the records before it are written.
TEST(CombineTimeDamage, RecordsBeforeTheDamageAreMerged) {
    fixture::TempDir dir;
    const std::string header = fixture::header_line('U', 512, "20.0");
    // Cutting 1000 bytes from b ends it inside its second record. The expected output shows its
    // first record survives whole.
    auto file = [&](const std::string &name, std::vector<long long> at, int seed, bool cut) {
        FileLayout layout;
        layout.header = header;
        for (const long long t : at)
            layout.records.push_back(fixture::make_record(512, seed++, static_cast<int>(t & 0xFFFF),
                                                          static_cast<int>(t >> 16)));
        std::string bytes = fixture::file_bytes(layout);
        if (cut)
            bytes.resize(bytes.size() - 1000);
        fixture::write_file(dir.path(name), bytes);
        return layout.records;
    };
    // a starts at 0 and 52 s, b at 26 and 78 s. Sorted, the result is a0, b0, a1; b1 is lost to
    // the cut.
    const auto a = file("a.dat", {BASE, BASE + 52}, 1, false);
    const auto b = file("b.dat", {BASE + 26, BASE + 78}, 10, true);
    const std::string out = dir.path("out.dat");
    const auto r =
        fixture::run_tool({tool, "--out", out, "--sort", dir.path("b.dat"), dir.path("a.dat")});
    // Damage ends with status 1, but the records merged before it stay in the output.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: " + dir.path("b.dat") + ": ends inside a record"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out),
                                    header + "\r" + fixture::output_record(a[0], 512) +
                                        fixture::output_record(b[0], 512) +
                                        fixture::output_record(a[1], 512)));
}

} // namespace

namespace {

// An input that cannot be opened twice (standard input, a named pipe) is read once under every
// time option: the output is what the same bytes in a regular file give.
TEST(CombineTimePipes, AreReadOnceUnderEveryOption) {
    fixture::TempDir dir;
    FileLayout layout;
    layout.header = fixture::header_line('U', 512, "20.0");
    for (int k = 0; k < 3; ++k) {
        const long long t = BASE + 26 * k;
        layout.records.push_back(
            fixture::make_record(512, k, static_cast<int>(t & 0xFFFF), static_cast<int>(t >> 16)));
    }
    // The input is gzipped, and bytes holds its compressed form, which is fed unchanged to
    // standard input and the pipe.
    const std::string file = fixture::write_data_file(dir, "in.dat", layout, true);
    const std::string bytes = fixture::read_file(file);
    const std::string fifo = dir.path("fifo");
    // The FIFO is created once and reused across every option pass.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--sort"},
                                                    {"--dedupe"},
                                                    {"--unix-time"},
                                                    {"--start", std::to_string(BASE + 30)},
                                                    {"--end", std::to_string(BASE + 30)},
                                                    {"--sort", "--dedupe"}}) {
        const std::string want_out = dir.path("want.dat");
        std::vector<std::string> args{tool, "--out", want_out};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(file);
        const auto want = fixture::run_tool(args);
        // The regular-file run gives the reference output that both single-read runs must match.
        ASSERT_EQ(want.status, 0) << want.err;

        const std::string got_out = dir.path("got.dat");
        // Index 2 is the --out value, so the stdin run writes to its own file.
        args[2] = got_out;
        // /dev/stdin can be read only once, like the pipe below.
        args.back() = "/dev/stdin";
        const auto got = fixture::run_tool(args, 0, std::string(), bytes);
        EXPECT_EQ(got.status, 0) << options.front() << got.err;
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(got_out), fixture::read_file(want_out)))
            << options.front();

        // A named pipe, written once by a child: the tool must neither block nor read it empty.
        args.back() = fifo;
        // Opening a FIFO for writing blocks until a reader opens it. The child therefore supplies
        // the bytes only once the tool opens the pipe.
        const pid_t writer = fork();
        if (writer == 0) {
            alarm(30); // never outlives a tool that does not open the pipe
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd >= 0 && write(fd, bytes.data(), bytes.size()) < 0)
                _exit(1);
            // _exit leaves the child without running the parent's exit handlers or flushing its
            // copied stdio buffers.
            _exit(0);
        }
        // timeout ends a tool that blocks on the pipe with a nonzero status after 20 s, so the
        // status check then fails instead of hanging.
        std::vector<std::string> bounded{"timeout", "20"};
        bounded.insert(bounded.end(), args.begin(), args.end());
        const auto piped = fixture::run_tool(bounded);
        int ignored = 0;
        // Reaps the writer so no zombie outlives the pass. Its exit status is not checked.
        waitpid(writer, &ignored, 0);
        EXPECT_EQ(piped.status, 0) << options.front() << piped.err;
        // got_out was rewritten by the pipe run, so this compares the pipe's output, not the stdin
        // run's.
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(got_out), fixture::read_file(want_out)))
            << options.front();
    }
}

} // namespace
