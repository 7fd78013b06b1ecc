// The process's budget of busy threads: the program's jobs and the helpers the library starts.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

std::atomic<unsigned> budget{0}; // 0: the default

// Jobs in the upper half, helpers in the lower, so that one compare-and-swap sees both: a
// helper never takes a slot that a job registered at the same moment needs.
std::atomic<std::uint64_t> counts{0};
constexpr unsigned JOBS_SHIFT = 32;
constexpr std::uint64_t HELPERS_MASK = (std::uint64_t{1} << JOBS_SHIFT) - 1;

std::uint64_t busy_of(std::uint64_t c) {
    return std::max<std::uint64_t>(c >> JOBS_SHIFT, 1) + (c & HELPERS_MASK);
}

unsigned default_budget() {
    // Asked once: the affinity is a system call, and helpers ask on every gzip block.
    static const unsigned processors = usable_processors();
    return processors;
}

} // namespace

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1U;
}

void set_thread_budget(unsigned threads) { budget.store(threads); }

unsigned get_thread_budget() {
    const unsigned set = budget.load(std::memory_order_relaxed);
    return set != 0 ? set : default_budget();
}

inline namespace detail {

unsigned busy_threads() { return static_cast<unsigned>(busy_of(counts.load())); }

} // namespace detail

thread_slot &thread_slot::operator=(thread_slot &&other) noexcept {
    if (this != &other) {
        release();
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

bool thread_slot::try_claim() {
    if (held_)
        return true;
    const std::uint64_t limit = get_thread_budget();
    std::uint64_t c = counts.load(std::memory_order_relaxed);
    do {
        if (busy_of(c) >= limit)
            return false;
    } while (!counts.compare_exchange_weak(c, c + 1));
    held_ = true;
    return true;
}

void thread_slot::release() {
    if (!held_)
        return;
    counts.fetch_sub(1);
    held_ = false;
}

thread_jobs::thread_jobs(unsigned count) : count_(count) {
    counts.fetch_add(std::uint64_t{count_} << JOBS_SHIFT);
}

thread_jobs::~thread_jobs() { counts.fetch_sub(std::uint64_t{count_} << JOBS_SHIFT); }

} // namespace Trelvo
