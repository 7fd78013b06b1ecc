// Work on several threads with results taken in order.
#include "archive_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trelvo.h"

namespace archive {

void run_in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &work,
                  const std::function<void(std::size_t)> &report) {
    run_in_order(count, jobs, work, nullptr, report);
}

void run_in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &work,
                  const std::function<void(const std::vector<std::size_t> &)> &finish,
                  const std::function<void(std::size_t)> &report) {
    // Each i goes from WAITING through WORKED (its work done, waiting for finish) to FINISHED.
    enum : char { WAITING, WORKED, FINISHED };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> state(count, WAITING);
    std::vector<std::size_t> worked; // WORKED, not yet taken by the finishing thread
    std::size_t next = 0;
    std::size_t working = 0; // workers that may still end a work
    bool stop = false;
    std::exception_ptr failure;
    const bool finishing = static_cast<bool>(finish);

    const auto fail = [&]() {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure)
            failure = std::current_exception();
        stop = true;
        changed.notify_all();
    };
    auto worker = [&]() {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (stop || next >= count)
                    break;
                i = next++;
            }
            try {
                work(i);
            } catch (...) {
                fail();
                break;
            }
            std::lock_guard<std::mutex> hold(lock);
            if (finishing) {
                state[i] = WORKED;
                worked.push_back(i);
            } else {
                state[i] = FINISHED;
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock);
        --working;
        changed.notify_all();
    };
    auto finisher = [&]() {
        std::vector<std::size_t> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&]() { return stop || !worked.empty() || working == 0; });
                if (stop || worked.empty())
                    return;
                batch.clear();
                batch.swap(worked);
            }
            std::sort(batch.begin(), batch.end());
            try {
                finish(batch);
            } catch (...) {
                fail();
                return;
            }
            std::lock_guard<std::mutex> hold(lock);
            for (std::size_t i : batch)
                state[i] = FINISHED;
            changed.notify_all();
        }
    };
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(jobs, count));
    // Every worker is a busy thread of the budget (the caller only waits): counted before any
    // of them starts a reader whose helpers ask for a slot, and no more once it finds no work
    // left, so that the helpers of the last works may take its slot.
    std::vector<std::unique_ptr<Trelvo::thread_jobs>> counted;
    for (std::size_t t = 0; t < threads && count > 0; ++t)
        counted.push_back(std::make_unique<Trelvo::thread_jobs>(1));
    working = counted.size();
    std::vector<std::thread> pool;
    for (std::unique_ptr<Trelvo::thread_jobs> &job : counted)
        pool.emplace_back([&worker, job = std::move(job)]() mutable {
            worker();
            job.reset();
        });
    if (finishing && count > 0)
        pool.emplace_back(finisher);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&]() { return state[i] == FINISHED || stop; });
                if (state[i] != FINISHED)
                    break;
            }
            report(i);
        }
    } catch (...) {
        fail();
    }
    {
        // A stop leaves the finishing thread nothing more to wait for.
        std::lock_guard<std::mutex> hold(lock);
        stop = true;
        changed.notify_all();
    }
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

unsigned usable_processors() { return Trelvo::usable_processors(); }

} // namespace archive
