// combine::combine_files in-process, as the archive tool and the Python module call it: several
// runs at once on their own threads, each with its messages in order and its output whole, and a
// write failure reported once, last; also under ThreadSanitizer (build.sh tsan).
#include "combine_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "trelvo.h"

namespace {

void keep(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

// Each message on its own, as a program that sorts them out sees them.
void keep_apart(const Trelvo::message &m, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(m.text);
}

struct RunResult {
    combine::outcome outcome = combine::outcome::FAILED;
    std::string messages;
};

// One run on the calling thread, its messages kept apart from other threads'.
RunResult combine_here(const std::vector<std::string> &inputs, const std::string &output) {
    RunResult r;
    const Trelvo::thread_message_sink sink(keep, &r.messages);
    const Trelvo::thread_fatal_mode throws(true);
    r.outcome = combine::combine_files(inputs, output, combine::options());
    return r;
}

class CombineRun : public testing::Test {
protected:
    // Writes records records (a gap before record gap_at when above 0) to name; yields the
    // path and appends the records as written to combined.
    std::string input(const std::string &name, int records, int gap_at, std::string &combined) {
        fixture::FileLayout s;
        s.header = fixture::header_line();
        for (int i = 0; i < records; ++i) {
            s.records.push_back(
                fixture::make_record(512, i, 10, i + (gap_at > 0 && i >= gap_at ? 60 : 0)));
            combined += fixture::output_record(s.records.back(), 512);
        }
        return fixture::write_data_file(dir, name, s);
    }
    fixture::TempDir dir;
};

// Two runs at once: each output holds its records (several megabytes, so that many blocks pass
// through the writing thread) and each thread sees its own messages.
TEST_F(CombineRun, RunsOnSeveralThreadsAtOnce) {
    std::string want[2];
    std::vector<std::string> inputs[2];
    for (int t = 0; t < 2; ++t) {
        want[t] = fixture::header_line() + "\r";
        for (int k = 0; k < 3; ++k)
            inputs[t].push_back(input("in" + std::to_string(t) + "/" + std::to_string(k) + ".dat",
                                      500 + 100 * k, k == 1 ? 50 : 0, want[t]));
    }
    RunResult results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            results[t] = combine_here(inputs[t], dir.path("out" + std::to_string(t) + ".dat"));
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(results[t].outcome, combine::outcome::OK);
        std::string messages;
        for (int k = 0; k < 3; ++k)
            messages += "File: " + inputs[t][static_cast<std::size_t>(k)] + " Type:binary\n" +
                        (k == 1 ? "TIMEGAP in data\n" : "");
        EXPECT_EQ(results[t].messages.substr(results[t].messages.find("File: ")), messages);
        EXPECT_TRUE(fixture::same_bytes(
            fixture::read_file(dir.path("out" + std::to_string(t) + ".dat")), want[t]));
    }
}

// A failure of the first megabyte ends the run there: B is never opened, the failure is said
// once and last, the outcome is a failure and no fatal error is thrown for C.
TEST_F(CombineRun, WriteFailureEndsTheRunOnce) {
    std::string ignored;
    const std::string a = input("a.dat", 400, 0, ignored);
    const std::string b = input("b.dat", 2, 0, ignored);
    const std::string c = dir.path("missing.dat");
    const RunResult r = combine_here({a, b, c}, "/dev/full");
    EXPECT_EQ(r.outcome, combine::outcome::WRITE_FAILED);
    EXPECT_EQ(r.messages.substr(r.messages.find("File: ")),
              "File: " + a +
                  " Type:binary\nError: can't write /dev/full: No space left on device\n");
}

// A failure met when the output is closed is one message, after every other, and no empty
// message stands for the gap report of a reader long gone.
TEST_F(CombineRun, WriteFailureAtTheEndIsOneMessage) {
    std::string ignored;
    const std::string a = input("a.dat", 3, 2, ignored);
    std::vector<std::string> messages;
    combine::outcome outcome = combine::outcome::OK;
    {
        const Trelvo::thread_message_sink sink(keep_apart, &messages);
        outcome = combine::combine_files({a}, "/dev/full", combine::options());
    }
    EXPECT_EQ(outcome, combine::outcome::WRITE_FAILED);
    ASSERT_GE(messages.size(), 3u);
    const std::vector<std::string> last(messages.end() - 3, messages.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "File: " + a + " Type:binary\n", "TIMEGAP in data\n",
                        "Error: can't write /dev/full: No space left on device\n"}));
    EXPECT_LE(messages.size(), 4u) << messages.front();
}

// Damage and a write failure are outcomes of their own, so that callers never read the messages
// to tell them apart; with and without time options (two different loops).
struct outcome_case {
    const char *name;
    bool damaged_input; // the second input is cut off inside a record
    bool full_output;   // the output is /dev/full
    bool sort;
    combine::outcome want;
};

const outcome_case OUTCOME_CASES[] = {
    {"clean", false, false, false, combine::outcome::OK},
    {"damage", true, false, false, combine::outcome::DAMAGED},
    {"damage_sorted", true, false, true, combine::outcome::DAMAGED},
    {"write_failure", false, true, false, combine::outcome::WRITE_FAILED},
    {"write_failure_sorted", false, true, true, combine::outcome::WRITE_FAILED},
    {"damage_then_write_failure", true, true, false, combine::outcome::WRITE_FAILED},
    {"damage_then_write_failure_sorted", true, true, true, combine::outcome::WRITE_FAILED},
};

class CombineOutcome : public testing::TestWithParam<outcome_case> {};

TEST_P(CombineOutcome, TellsDamageFromAWriteFailure) {
    const outcome_case &c = GetParam();
    fixture::TempDir dir;
    fixture::FileLayout s;
    s.header = fixture::header_line();
    std::string want = s.header + "\r";
    for (int i = 0; i < 3; ++i) {
        s.records.push_back(fixture::make_record(512, i, 10, i));
        want += fixture::output_record(s.records.back(), 512);
    }
    const std::string a = fixture::write_data_file(dir, "a.dat", s);
    s.records = {fixture::make_record(512, 7, 10, 3)};
    want += fixture::output_record(s.records.back(), 512);
    const std::string b = dir.path("b.dat");
    fixture::write_file(b, fixture::file_bytes(s) + (c.damaged_input ? std::string(10, '\0') : ""));
    const std::string out = c.full_output ? std::string("/dev/full") : dir.path("out.dat");
    std::vector<Trelvo::message> kinds;
    combine::options o;
    o.sort = c.sort;
    combine::outcome got = combine::outcome::OK;
    {
        const Trelvo::thread_message_sink sink(
            [](const Trelvo::message &m, void *context) {
                static_cast<std::vector<Trelvo::message> *>(context)->push_back(m);
            },
            &kinds);
        const Trelvo::thread_fatal_mode throws(true);
        got = combine::combine_files({a, b}, out, o);
    }
    EXPECT_EQ(got, c.want);
    // Damage is said about its input; a write failure about no input.
    std::size_t damage = 0;
    std::size_t errors = 0;
    for (const Trelvo::message &m : kinds) {
        if (m.kind == Trelvo::message_kind::DAMAGE) {
            ++damage;
            EXPECT_EQ(m.input, b);
        }
        if (m.kind == Trelvo::message_kind::ERROR) {
            ++errors;
            EXPECT_EQ(m.input, "");
            EXPECT_EQ(m.text.find("Error: can't write /dev/full"), 0U) << m.text;
        }
    }
    EXPECT_EQ(errors, c.full_output ? 1U : 0U);
    if (!c.full_output) {
        EXPECT_EQ(damage, c.damaged_input ? 1U : 0U);
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), want));
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, CombineOutcome, testing::ValuesIn(OUTCOME_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// In the throwing mode a fatal error after several megabytes is thrown on, with every record
// before it in the output.
TEST_F(CombineRun, FatalErrorIsThrownAfterTheRecordsBeforeIt) {
    std::string want = fixture::header_line() + "\r";
    const std::string a = input("a.dat", 700, 0, want);
    const std::string out = dir.path("out.dat");
    std::string messages;
    {
        const Trelvo::thread_message_sink sink(keep, &messages);
        const Trelvo::thread_fatal_mode throws(true);
        EXPECT_THROW(combine::combine_files({a, dir.path("missing.dat")}, out, combine::options()),
                     Trelvo::fatal_error);
    }
    EXPECT_EQ(messages.substr(messages.find("File: ")), "File: " + a + " Type:binary\n");
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(out), want));
}

} // namespace
