// Tests of work on threads: results taken in order, and each group's messages kept apart from
// the other threads' while groups combine at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive_lines.h"
#include "archive_pool.h"
#include "archive_work.h"
#include "fixtures.h"
#include "tool_support.h"
#include "trelvo.h"

namespace {

TEST(RunInOrder, ReportsEveryWorkInOrderWhateverFinishesFirst) {
    for (unsigned jobs : {1U, 3U, 16U}) {
        std::vector<std::size_t> reported;
        std::vector<int> done(20, 0);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        archive::run_in_order(
            done.size(), jobs,
            [&](std::size_t i) {
                const int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
                    ;
                // Early work takes longest, so that later work finishes first.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 - i));
                done[i] = 1;
                --running;
            },
            [&](std::size_t i) {
                EXPECT_EQ(done[i], 1);
                reported.push_back(i);
            });
        ASSERT_EQ(reported.size(), done.size());
        for (std::size_t i = 0; i < reported.size(); ++i)
            EXPECT_EQ(reported[i], i);
        EXPECT_LE(most.load(), static_cast<int>(jobs));
        if (jobs > 1) {
            EXPECT_GT(most.load(), 1) << "no two works ran at once";
        }
    }
}

TEST(RunInOrder, AnExceptionStopsTheRunAndComesBack) {
    std::vector<std::size_t> reported;
    EXPECT_THROW(archive::run_in_order(
                     50, 2,
                     [](std::size_t i) {
                         if (i == 3)
                             throw std::runtime_error("work 3");
                     },
                     [&](std::size_t i) { reported.push_back(i); }),
                 std::runtime_error);
    EXPECT_LE(reported.size(), 3U);
}

// With a finishing stage, every work is finished once, in a batch in increasing order, before
// its report; works that end while a batch is being finished wait for the next one together.
TEST(RunInOrder, FinishesEveryWorkOnceInBatchesBeforeItsReport) {
    for (unsigned jobs : {1U, 3U}) {
        constexpr std::size_t COUNT = 20;
        std::vector<int> finished(COUNT, 0);
        std::vector<std::size_t> reported;
        std::vector<std::vector<std::size_t>> batches;
        std::atomic<std::size_t> ended{0};
        archive::run_in_order(
            COUNT, jobs, [&](std::size_t) { ++ended; },
            [&](const std::vector<std::size_t> &batch) {
                batches.push_back(batch);
                for (std::size_t i : batch)
                    ++finished[i];
                // The first batch holds on until every work has ended: the rest come together.
                while (batches.size() == 1 && ended.load() < COUNT)
                    std::this_thread::yield();
            },
            [&](std::size_t i) {
                EXPECT_EQ(finished[i], 1) << i;
                reported.push_back(i);
            });
        ASSERT_EQ(reported.size(), COUNT);
        std::size_t largest = 0;
        for (const std::vector<std::size_t> &batch : batches) {
            EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
            largest = std::max(largest, batch.size());
        }
        for (std::size_t i = 0; i < COUNT; ++i) {
            EXPECT_EQ(reported[i], i);
            EXPECT_EQ(finished[i], 1) << i;
        }
        EXPECT_GT(largest, 1U) << jobs << " jobs: works were finished one by one";
    }
}

TEST(RunInOrder, AnExceptionOfTheFinishStopsTheRunAndComesBack) {
    std::vector<std::size_t> reported;
    std::vector<int> finished(50, 0);
    EXPECT_THROW(archive::run_in_order(
                     50, 2, [](std::size_t) {},
                     [&](const std::vector<std::size_t> &batch) {
                         for (std::size_t i : batch) {
                             if (i == 3)
                                 throw std::runtime_error("finish 3");
                             finished[i] = 1;
                         }
                     },
                     [&](std::size_t i) {
                         EXPECT_EQ(finished[i], 1) << i;
                         reported.push_back(i);
                     }),
                 std::runtime_error);
    EXPECT_LE(reported.size(), 3U);
}

// The workers are busy threads of the budget: with a budget of as many threads as workers, no
// helper finds a slot while they all work; one more leaves one slot. Once a worker finds no work
// left, its slot is free for the helpers of the others.
TEST(RunInOrder, CountsItsWorkersInTheThreadBudget) {
    for (unsigned jobs : {1U, 3U}) {
        for (unsigned spare : {0U, 1U}) {
            Trelvo::set_thread_budget(jobs + spare);
            std::atomic<unsigned> claimed{0};
            std::atomic<unsigned> asked{0};
            archive::run_in_order(
                jobs, jobs,
                [&](std::size_t) {
                    Trelvo::thread_slot slot;
                    if (slot.try_claim())
                        ++claimed;
                    // Every worker asks while all of them are at work, holding what it got.
                    ++asked;
                    while (asked.load() < jobs)
                        std::this_thread::yield();
                },
                [](std::size_t) {});
            EXPECT_EQ(claimed.load(), spare) << jobs << " jobs";
        }
    }
    // Two workers, two works, one of them done at once: whichever worker then finds no work
    // left gives its slot up, and the other work's helper gets it.
    Trelvo::set_thread_budget(2);
    std::atomic<bool> claimed{false};
    archive::run_in_order(
        2, 2,
        [&](std::size_t i) {
            for (int tries = 0; i == 1 && tries < 5000 && !claimed; ++tries) {
                Trelvo::thread_slot slot;
                claimed = slot.try_claim();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        [](std::size_t) {});
    Trelvo::set_thread_budget(0);
    EXPECT_TRUE(claimed.load());
}

// A file whose gzip stream is cut off: the reader writes a damage message naming it.
std::string damaged_file(const fixture::TempDir &dir, const std::string &name) {
    fixture::FileLayout layout;
    layout.header = fixture::header_line();
    for (int k = 0; k < 40; ++k)
        layout.records.push_back(fixture::make_record(512, k));
    const std::string bytes = fixture::gzip_bytes(fixture::file_bytes(layout));
    const std::string path = dir.path(name);
    fixture::write_file(path, bytes.substr(0, bytes.size() / 2));
    return path;
}

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void keep_message(const Trelvo::message &m, void *context) {
    *static_cast<std::string *>(context) += m.text;
}

TEST(GroupsOnThreads, EachKeepsItsOwnMessagesAndOthersGoWhereTheyWent) {
    fixture::TempDir dir;
    std::string elsewhere;
    Trelvo::set_message_sink(keep_message, &elsewhere);
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 10;
    std::vector<std::string> kept(THREADS);
    std::vector<std::string> paths;
    std::vector<archive::group_status> statuses(THREADS);
    for (int t = 0; t < THREADS; ++t)
        paths.push_back(damaged_file(dir, "in/f" + std::to_string(t) + ".dat.gz"));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t]() {
            const auto i = static_cast<std::size_t>(t);
            archive::kept_messages capture;
            archive::combine_job job;
            job.inputs = {paths[i]};
            job.output = dir.path("out" + std::to_string(t) + "/day.dat");
            // The combine's first look sets a sink of its own on this thread too.
            job.options.sort = true;
            for (int round = 0; round < ROUNDS; ++round)
                statuses[i] = archive::combine_group(job, capture).status;
            kept[i] = archive::shown_text(capture.take(), true);
        });
    // This thread keeps nothing: its messages go to the process's sink.
    {
        const auto reader = tools::open_quiet_reader(paths[0].c_str());
        while (reader->getdata() != -1) {
        }
    }
    for (std::thread &t : threads)
        t.join();
    Trelvo::set_message_sink(nullptr, nullptr);
    for (int t = 0; t < THREADS; ++t) {
        const auto i = static_cast<std::size_t>(t);
        EXPECT_EQ(statuses[i], archive::group_status::DAMAGED);
        // The combine reports the damage once a round; the scan before it says nothing.
        EXPECT_EQ(count_of(kept[i], "Error: " + paths[i]), static_cast<std::size_t>(ROUNDS))
            << kept[i];
        for (int other = 0; other < THREADS; ++other) {
            if (other != t) {
                EXPECT_EQ(count_of(kept[i], paths[static_cast<std::size_t>(other)]), 0U);
            }
        }
    }
    EXPECT_EQ(count_of(elsewhere, "Error: " + paths[0]), 1U) << elsewhere;
}

} // namespace
