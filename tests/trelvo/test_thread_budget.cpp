// The thread budget: how helpers' slots and the program's jobs are counted, that every slot goes
// back, and that readers whose helpers find no slot start no thread and read the same records
// with the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "stream.h"
#include "trelvo_internal.h"

namespace {

// Sets the budget for one test and puts the default back after it.
class budget_for_test {
public:
    explicit budget_for_test(unsigned threads) { Trelvo::set_thread_budget(threads); }
    ~budget_for_test() { Trelvo::set_thread_budget(0); }
    budget_for_test(const budget_for_test &) = delete;
    budget_for_test &operator=(const budget_for_test &) = delete;
};

TEST(ThreadBudget, DefaultsToTheUsableProcessors) {
    Trelvo::set_thread_budget(0);
    EXPECT_EQ(Trelvo::get_thread_budget(), Trelvo::usable_processors());
    EXPECT_GE(Trelvo::get_thread_budget(), 1U);
    Trelvo::set_thread_budget(7);
    EXPECT_EQ(Trelvo::get_thread_budget(), 7U);
    Trelvo::set_thread_budget(0);
    EXPECT_EQ(Trelvo::get_thread_budget(), Trelvo::usable_processors());
}

struct accounting_case {
    const char *name;
    unsigned budget;
    unsigned jobs;     // counted with thread_jobs before the claims
    unsigned claimers; // threads that each try to claim a slot at the same moment
    unsigned granted;  // slots they get between them
};

void PrintTo(const accounting_case &c, std::ostream *os) { *os << c.name; }

const accounting_case ACCOUNTING[] = {
    {"budget_1_leaves_no_helper_beside_the_caller", 1, 0, 3, 0},
    {"budget_2_one_helper", 2, 0, 3, 1},
    {"budget_3_two_helpers", 3, 0, 4, 2},
    {"one_job_is_the_caller_counted_anyway", 3, 1, 4, 2},
    {"two_jobs_leave_one_slot", 3, 2, 4, 1},
    {"as_many_jobs_as_the_budget_leave_none", 2, 2, 3, 0},
    {"more_jobs_than_the_budget_leave_none", 2, 5, 3, 0},
};

class ThreadBudgetAccounting : public testing::TestWithParam<accounting_case> {};

TEST_P(ThreadBudgetAccounting, GrantsWhatTheBudgetLeavesAndTakesItBack) {
    const accounting_case &c = GetParam();
    const budget_for_test budget(c.budget);
    ASSERT_EQ(Trelvo::busy_threads(), 1U) << "a slot of an earlier test was not given back";
    {
        const Trelvo::thread_jobs jobs(c.jobs);
        const unsigned counted = std::max(c.jobs, 1U);
        EXPECT_EQ(Trelvo::busy_threads(), counted);
        // Two rounds: slots given back can be claimed again.
        for (int round = 0; round < 2; ++round) {
            std::vector<Trelvo::thread_slot> slots(c.claimers);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (unsigned t = 0; t < c.claimers; ++t)
                threads.emplace_back([&, t] {
                    while (!go.load())
                        std::this_thread::yield();
                    slots[t].try_claim();
                });
            go.store(true);
            for (std::thread &t : threads)
                t.join();
            const auto held = static_cast<unsigned>(std::count_if(
                slots.begin(), slots.end(), [](const Trelvo::thread_slot &s) { return s.held(); }));
            EXPECT_EQ(held, c.granted) << "round " << round;
            EXPECT_EQ(Trelvo::busy_threads(), counted + held) << "round " << round;
            Trelvo::thread_slot late;
            EXPECT_FALSE(late.try_claim()) << "a slot beyond the budget, round " << round;
        }
        EXPECT_EQ(Trelvo::busy_threads(), counted);
    }
    EXPECT_EQ(Trelvo::busy_threads(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadBudgetAccounting, testing::ValuesIn(ACCOUNTING),
                         [](const testing::TestParamInfo<accounting_case> &i) {
                             return i.param.name;
                         });

TEST(ThreadBudget, ASlotMovesWithItsObjectAndGoesBackOnce) {
    const budget_for_test budget(3);
    Trelvo::thread_slot a;
    ASSERT_TRUE(a.try_claim());
    EXPECT_TRUE(a.try_claim()) << "a slot held is held";
    EXPECT_EQ(Trelvo::busy_threads(), 2U);
    Trelvo::thread_slot b(std::move(a));
    EXPECT_FALSE(a.held());
    EXPECT_TRUE(b.held());
    EXPECT_EQ(Trelvo::busy_threads(), 2U);
    Trelvo::thread_slot c;
    ASSERT_TRUE(c.try_claim());
    EXPECT_EQ(Trelvo::busy_threads(), 3U);
    c = std::move(b); // c's own slot goes back, b's comes over
    EXPECT_EQ(Trelvo::busy_threads(), 2U);
    c.release();
    c.release();
    EXPECT_EQ(Trelvo::busy_threads(), 1U);
}

TEST(ThreadBudget, ASlotGoesBackWhenAnExceptionLeavesItsScope) {
    const budget_for_test budget(2);
    EXPECT_THROW(
        {
            Trelvo::thread_slot slot;
            EXPECT_TRUE(slot.try_claim());
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(Trelvo::busy_threads(), 1U);
    Trelvo::thread_slot again;
    EXPECT_TRUE(again.try_claim());
}

// Gzip files of any size inflate ahead while it lives: the tests' files are smaller than the
// size from which a stream reads ahead by default.
class read_ahead_for_any_size {
public:
    read_ahead_for_any_size() : before_(Trelvo::input_stream::set_read_ahead_min_size(0)) {}
    ~read_ahead_for_any_size() { Trelvo::input_stream::set_read_ahead_min_size(before_); }
    read_ahead_for_any_size(const read_ahead_for_any_size &) = delete;
    read_ahead_for_any_size &operator=(const read_ahead_for_any_size &) = delete;

private:
    unsigned long long before_;
};

// A gzip file whose header line never ends: the reader's first bulk read starts the inflating
// thread, then the header line's length is fatal while the reader is being made.
TEST(ThreadBudget, AFatalErrorWhileAReaderIsMadeGivesItsHelpersSlotBack) {
    const budget_for_test budget(2);
    const read_ahead_for_any_size any_size;
    Trelvo::set_fatal_throws(true);
    fixture::TempDir dir;
    const std::string path = dir.path("f.dat.gz");
    fixture::write_file(
        path, fixture::gzip_bytes(fixture::header_line() + "\n" + std::string(600000, 'x')));
    Trelvo::TRELVO_arguments args;
    args.m_quiet = true;
    EXPECT_THROW(std::unique_ptr<Trelvo::TRELVO>(Trelvo::detect(path.c_str(), &args)),
                 Trelvo::fatal_error);
    Trelvo::set_fatal_throws(false);
    EXPECT_EQ(Trelvo::busy_threads(), 1U);
}

// ---------------------------------------------------------------------------------------
// Readers with and without a slot for their helper

// Records of 512 samples at 20 Hz, 26 s apart, with one gap.
fixture::FileLayout many_records(fixture::Form form, int count) {
    fixture::FileLayout layout;
    layout.form = form;
    layout.header = fixture::header_line();
    for (int k = 0; k < count; ++k) {
        const int at = k * 26 + (k >= count / 2 ? 600 : 0);
        layout.records.push_back(fixture::make_record(512, k, at / 60, at % 60));
    }
    return layout;
}

struct reading_case {
    const char *name;
    fixture::Form form;
    bool gz;
    // Applied to the file's bytes: damage somewhere after the first records.
    std::string (*damage)(const std::string &bytes);
};

void PrintTo(const reading_case &c, std::ostream *os) { *os << c.name; }

std::string as_written(const std::string &bytes) { return bytes; }
std::string cut_at_two_thirds(const std::string &bytes) {
    return bytes.substr(0, bytes.size() * 2 / 3);
}
std::string garble_a_line_near_the_end(const std::string &bytes) {
    std::string out = bytes;
    out[out.size() - 20000] = '#';
    return out;
}

// Every input holds megabytes, so that a helper started is still at work after the first
// record: the inflating thread waits for room in its ring, the scanning one for the end.
const reading_case READINGS[] = {
    {"gzip_binary", fixture::Form::BINARY, true, as_written},
    {"gzip_binary_cut_off", fixture::Form::BINARY, true, cut_at_two_thirds},
    {"gzip_text", fixture::Form::TEXT, true, as_written},
    {"large_plain_text", fixture::Form::TEXT, false, as_written},
    {"large_plain_text_with_a_bad_line", fixture::Form::TEXT, false, garble_a_line_near_the_end},
};

struct reading {
    std::vector<fixture::Record> records;
    std::string messages;
    bool damaged = false;
    int helpers = -1; // threads beside the test's after the first record
};

void collect(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

reading read_with_budget(const std::string &path, unsigned budget) {
    const budget_for_test set(budget);
    // A first thread may bring others of the runtime's with it (ThreadSanitizer's): count after
    // one has come and gone.
    std::thread([] {}).join();
    const int before = fixture::thread_count();
    reading out;
    Trelvo::set_message_sink(collect, &out.messages);
    {
        Trelvo::TRELVO_arguments args;
        args.m_concat = true;
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
        while (r->getdata() != -1) {
            if (out.records.empty())
                out.helpers = fixture::thread_count() - before;
            out.records.push_back(fixture::current_record(*r));
        }
        out.damaged = r->ended_on_damage();
    }
    Trelvo::set_message_sink(nullptr, nullptr);
    EXPECT_EQ(fixture::thread_count(), before) << "a helper outlived its reader";
    EXPECT_EQ(Trelvo::busy_threads(), 1U) << "a helper kept its slot";
    return out;
}

class ThreadBudgetReading : public testing::TestWithParam<reading_case> {};

TEST_P(ThreadBudgetReading, WithoutASlotNoHelperStartsAndTheReadingIsTheSame) {
    const reading_case &c = GetParam();
    fixture::TempDir dir;
    const std::string path = dir.path(c.gz ? "in.dat.gz" : "in.dat");
    const std::string bytes =
        fixture::file_bytes(many_records(c.form, c.form == fixture::Form::BINARY ? 1000 : 400));
    fixture::write_file(path, c.damage(c.gz ? fixture::gzip_bytes(bytes) : bytes));

    const read_ahead_for_any_size any_size;
    const reading alone = read_with_budget(path, 1);
    const reading helped = read_with_budget(path, 4);
    EXPECT_EQ(alone.helpers, 0);
    EXPECT_EQ(helped.helpers, 1);
    EXPECT_GT(alone.records.size(), 100U);
    EXPECT_TRUE(fixture::same_records(alone.records, helped.records));
    EXPECT_EQ(alone.messages, helped.messages);
    EXPECT_EQ(alone.damaged, helped.damaged);
    EXPECT_EQ(alone.damaged, c.damage != as_written);
}

// A gzip file below the size from which streams read ahead inflates in the reader's thread,
// whatever room the budget has, and reads the same; from that size on it has its helper.
TEST(ThreadBudget, ASmallGzipFileStartsNoHelper) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat.gz");
    const std::string gz =
        fixture::gzip_bytes(fixture::file_bytes(many_records(fixture::Form::BINARY, 1000)));
    fixture::write_file(path, gz);
    const unsigned long long before = Trelvo::input_stream::set_read_ahead_min_size(gz.size() + 1);
    const reading small = read_with_budget(path, 4);
    Trelvo::input_stream::set_read_ahead_min_size(gz.size());
    const reading large = read_with_budget(path, 4);
    Trelvo::input_stream::set_read_ahead_min_size(before);
    EXPECT_EQ(small.helpers, 0);
    EXPECT_EQ(large.helpers, 1);
    EXPECT_TRUE(fixture::same_records(small.records, large.records));
    EXPECT_EQ(small.messages, large.messages);
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadBudgetReading, testing::ValuesIn(READINGS),
                         [](const testing::TestParamInfo<reading_case> &i) {
                             return i.param.name;
                         });

// Two jobs counted fill a budget of 2: a reader on either thread starts no helper.
TEST(ThreadBudget, JobsCountedLeaveTheirReadersNoHelper) {
    fixture::TempDir dir;
    const std::string path = dir.path("in.dat.gz");
    fixture::write_file(
        path, fixture::gzip_bytes(fixture::file_bytes(many_records(fixture::Form::BINARY, 1000))));
    const budget_for_test budget(2);
    const read_ahead_for_any_size any_size;
    std::thread([] {}).join();
    const int before = fixture::thread_count();
    const Trelvo::thread_jobs jobs(2);
    const Trelvo::thread_message_sink quiet(nullptr, nullptr);
    Trelvo::TRELVO_arguments args;
    std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect(path.c_str(), &args));
    ASSERT_EQ(r->getdata(), 0);
    EXPECT_EQ(fixture::thread_count(), before);
    EXPECT_EQ(Trelvo::busy_threads(), 2U);
}

} // namespace
