// combine_trelvo when writing the output fails part way: the failure is reported where the
// output's megabyte blocks are written, after exactly the messages that came before that point,
// and nothing else is said after it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fixtures.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

const std::string tool = COMBINE_TRELVO;
constexpr long MB = 1 << 20;

// One input of a case.
struct InputLayout {
    int records = 0;                // 0 with missing: a path where no file is
    std::vector<int> gaps_before{}; // indices of records that start a minute after the one before
    std::size_t junk = 0;           // bytes of a cut-off record after the last one
    bool missing = false;
    bool gzip = false; // compressed (its blocks are written without the writing thread)
};

// Where the output goes.
enum class Target {
    FULL,         // /dev/full: every write fails with ENOSPC
    SIZE_LIMIT,   // a file under the file-size limit limit: EFBIG once it is reached
    UNREAD_PIPE,  // standard output, a pipe nobody reads: SIGPIPE ends the tool
    UNREAD_QUIET, // the same with SIGPIPE ignored: EPIPE
    FILE,         // a plain file, nothing fails
};

// What the output must hold afterwards.
enum class Expect {
    NOTHING,     // not checked (not a file)
    PREFIX,      // the first limit bytes of the whole combined output
    BEFORE_FATAL // every record of the inputs before the first missing one
};

struct FailureCase {
    const char *name;
    Target target;
    long limit;
    std::vector<InputLayout> inputs;
    // Standard error with {info}, {A} {B} {C} (announcements of the inputs), {one} and {two}
    // (the two gap reports), {cut:B} (B's damage report), {missing:B} (B cannot be opened)
    // and {fail} (the write failure of the target).
    const char *err;
    int status;
    Expect output;
};

const FailureCase cases[] = {
    // The first megabyte is written when the record after it comes (about record 340 of A):
    // then the failure ends the run, before B is announced and before C is found missing.
    {"full_device_hides_the_later_inputs",
     Target::FULL,
     0,
     {{400}, {2}, {0, {}, 0, true}},
     "{info}{A}{fail}",
     1,
     Expect::NOTHING},
    // The damage at the end of A comes after the failure.
    {"damage_after_the_failure_is_not_reported",
     Target::FULL,
     0,
     {{400, {}, 100}},
     "{info}{A}{fail}",
     1,
     Expect::NOTHING},
    // A's gap report counts the gaps found until the failure (one of two).
    {"gap_report_counts_up_to_the_failure",
     Target::FULL,
     0,
     {{600, {100, 500}}, {2}},
     "{info}{A}{one}{fail}",
     1,
     Expect::NOTHING},
    {"no_gap_report_for_a_gap_after_the_failure",
     Target::FULL,
     0,
     {{600, {500}}, {2}},
     "{info}{A}{fail}",
     1,
     Expect::NOTHING},
    // Small outputs are written when the output is closed: after every input's messages.
    {"failure_at_the_close_comes_last",
     Target::FULL,
     0,
     {{2}, {2, {}, 100}, {3, {2}}},
     "{info}{A}{B}{cut:B}{C}{one}{fail}",
     1,
     Expect::NOTHING},
    // The third megabyte (written part way) fails when record 1020 comes: B's record 520.
    {"full_disk_in_the_middle_of_the_second_input",
     Target::SIZE_LIMIT,
     5 * MB / 2,
     {{500, {200}}, {800, {100, 600}}, {2}},
     "{info}{A}{one}{B}{one}{fail}",
     1,
     Expect::PREFIX},
    // B ends 40 records after the failure, with a second gap in them.
    {"gap_report_of_an_input_that_ends_after_the_failure",
     Target::SIZE_LIMIT,
     5 * MB / 2,
     {{500, {200}}, {560, {100, 540}}, {2}},
     "{info}{A}{one}{B}{one}{fail}",
     1,
     Expect::PREFIX},
    {"gzip_input_with_the_gap_report_up_to_the_failure",
     Target::FULL,
     0,
     {{600, {100, 500}, 0, false, true}, {2}},
     "{info}{A}{one}{fail}",
     1,
     Expect::NOTHING},
    // From a plain input to a gzip one: the failure in the second is found all the same.
    {"full_disk_in_a_gzip_input_after_a_plain_one",
     Target::SIZE_LIMIT,
     5 * MB / 2,
     {{500, {200}}, {800, {100, 600}, 0, false, true}, {2}},
     "{info}{A}{one}{B}{one}{fail}",
     1,
     Expect::PREFIX},
    // The limit on a block's edge: the second megabyte fails as a whole.
    {"full_disk_on_a_block_edge",
     Target::SIZE_LIMIT,
     MB,
     {{800, {300, 700}}, {2}},
     "{info}{A}{one}{fail}",
     1,
     Expect::PREFIX},
    {"closed_pipe_ends_the_tool_at_the_first_block",
     Target::UNREAD_PIPE,
     0,
     {{400}, {2}},
     "{info}{A}",
     128 + 13,
     Expect::NOTHING},
    {"closed_pipe_with_sigpipe_ignored",
     Target::UNREAD_QUIET,
     0,
     {{400, {}, 100}, {2}},
     "{info}{A}{fail}",
     1,
     Expect::NOTHING},
    // Without a failure, the records before a fatal error are all in the output, the last
    // part of a megabyte too.
    {"records_before_a_fatal_error_are_kept",
     Target::FILE,
     0,
     {{700, {100}}, {0, {}, 0, true}, {2}},
     "{info}{A}{one}{missing:B}",
     1,
     Expect::BEFORE_FATAL},
};

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class WriteFailure : public testing::TestWithParam<FailureCase> {
protected:
    fixture::TempDir dir;
};

TEST_P(WriteFailure, ReportsWhereTheOutputFails) {
    const FailureCase &c = GetParam();
    const std::string header = fixture::header_line();
    std::vector<std::string> paths;
    std::string combined = header + "\r";
    std::string before_fatal;
    bool fatal_seen = false;
    int seed = 1;
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
        const InputLayout &in = c.inputs[k];
        const std::string path = dir.path(std::string(1, static_cast<char>('a' + k)) + ".dat");
        paths.push_back(path);
        if (in.missing) {
            if (!fatal_seen)
                before_fatal = combined;
            fatal_seen = true;
            continue;
        }
        FileLayout s;
        s.form = Form::BINARY;
        s.header = header;
        std::vector<Record> records;
        int shift = 0;
        for (int i = 0; i < in.records; ++i) {
            for (int g : in.gaps_before)
                shift += g == i ? 60 : 0;
            records.push_back(fixture::make_record(512, seed++, 10, i + shift));
            combined += fixture::output_record(records.back(), 512);
        }
        s.records = records;
        fixture::write_file(
            path, fixture::packed(fixture::file_bytes(s) + std::string(in.junk, '\1'),
                                  in.gzip ? fixture::Packing::GZIP : fixture::Packing::PLAIN));
    }

    const std::string out = c.target == Target::FULL ? std::string("/dev/full")
                            : c.target == Target::UNREAD_PIPE || c.target == Target::UNREAD_QUIET
                                ? std::string("/dev/stdout")
                                : dir.path("out.dat");
    std::vector<std::string> argv{tool, "--out", out};
    argv.insert(argv.end(), paths.begin(), paths.end());
    fixture::WriteTrouble trouble;
    trouble.max_file_size = c.target == Target::SIZE_LIMIT ? c.limit : 0;
    trouble.stdout_unread = c.target == Target::UNREAD_PIPE || c.target == Target::UNREAD_QUIET;
    trouble.ignore_sigpipe = c.target == Target::UNREAD_QUIET;
    const fixture::RunResult r = fixture::run_tool(argv, trouble);

    std::string want = c.err;
    const char *reason = c.target == Target::FULL         ? "No space left on device"
                         : c.target == Target::SIZE_LIMIT ? "File too large"
                                                          : "Broken pipe";
    replace_all(want, "{info}", "Info: setting TZ=UTC\n");
    replace_all(want, "{one}", "TIMEGAP in data\n");
    replace_all(want, "{two}", "Warning: TIMEGAPs in data\n");
    replace_all(want, "{fail}", "Error: can't write " + out + ": " + reason + "\n");
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string letter(1, static_cast<char>('A' + k));
        replace_all(want, "{" + letter + "}", "File: " + paths[k] + " Type:binary\n");
        replace_all(want, "{cut:" + letter + "}",
                    "Error: " + paths[k] + ": ends inside a record (" +
                        std::to_string(c.inputs[k].junk) + " bytes left over)\n");
        replace_all(want, "{missing:" + letter + "}",
                    "gzopen:No such file or directory\nCan't open " + paths[k] + "\n");
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, want);
    if (c.output == Expect::PREFIX) {
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out),
                                        combined.substr(0, static_cast<std::size_t>(c.limit))));
    } else if (c.output == Expect::BEFORE_FATAL) {
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), before_fatal));
    }
}

INSTANTIATE_TEST_SUITE_P(Combine, WriteFailure, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<FailureCase> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
