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
    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(count, 0);
    std::size_t next = 0;
    bool stop = false;
    std::exception_ptr failure;

    auto worker = [&]() {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (stop || next >= count)
                    return;
                i = next++;
            }
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
                finished.notify_all();
                return;
            }
            std::lock_guard<std::mutex> hold(lock);
            done[i] = 1;
            finished.notify_all();
        }
    };
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(jobs, count));
    // Every worker is a busy thread of the budget (the caller only waits): counted before any
    // of them starts a reader whose helpers ask for a slot, and no more once it finds no work
    // left, so that the helpers of the last works may take its slot.
    std::vector<std::unique_ptr<Trelvo::thread_jobs>> counted;
    for (std::size_t t = 0; t < threads && count > 0; ++t)
        counted.push_back(std::make_unique<Trelvo::thread_jobs>(1));
    std::vector<std::thread> pool;
    for (std::unique_ptr<Trelvo::thread_jobs> &job : counted)
        pool.emplace_back([&worker, job = std::move(job)]() mutable {
            worker();
            job.reset();
        });
    try {
        for (std::size_t i = 0; i < count; ++i) {
            {
                std::unique_lock<std::mutex> hold(lock);
                finished.wait(hold, [&]() { return done[i] != 0 || stop; });
                if (done[i] == 0)
                    break;
            }
            report(i);
        }
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure)
            failure = std::current_exception();
        stop = true;
    }
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

unsigned usable_processors() { return Trelvo::usable_processors(); }

} // namespace archive
