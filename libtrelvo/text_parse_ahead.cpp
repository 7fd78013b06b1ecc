// The parse-ahead ring of the text reader: records found by the reader's thread are scanned on
// a second thread as well, and handed back strictly in order.
#include <atomic>
#include <utility>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

std::atomic<parse_ahead> ahead_mode{parse_ahead::AUTO};

} // namespace

void scan_text_record(text_record &record, std::size_t length, char *scratch) {
    record.failed_line = -1;
    record.converted = 0;
    std::size_t begin = 0;
    for (int k = 0; k < record.lines; ++k) {
        const char *text = record.text.data();
        const int failed = scan_data_line(
            text + begin, text + record.line_end[k], record.with_times, length, record.times[k],
            record.samples.data() + static_cast<std::size_t>(k) * length, scratch,
            &record.converted);
        if (failed >= 0) {
            record.failed_line = k;
            record.failed_value = failed;
            return;
        }
        begin = record.line_end[k];
    }
}

void use_text_parse_ahead(parse_ahead how) { ahead_mode.store(how); }

bool wants_text_parse_ahead(bool large_plain_file, thread_slot &slot) {
    switch (ahead_mode.load()) {
    case parse_ahead::ALWAYS:
        // Counted when there is room, so that the other helpers see it.
        slot.try_claim();
        return true;
    case parse_ahead::NEVER:
        return false;
    case parse_ahead::AUTO:
        break;
    }
    return large_plain_file && slot.try_claim();
}

text_parse_ahead::text_parse_ahead(std::size_t length_, thread_slot slot_)
    : length(length_), reader_scratch(TRELVO::FBUFSIZE), worker_scratch(TRELVO::FBUFSIZE),
      budget_slot(std::move(slot_)) {
    for (text_record &slot : slots)
        slot.samples.assign(3 * length, 0.0);
    for (std::atomic<slot_state> &s : state)
        s.store(FREE, std::memory_order_relaxed);
    worker = std::thread([this] { work(); });
}

text_parse_ahead::~text_parse_ahead() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping.store(true);
    }
    wake_worker.notify_one();
    worker.join();
}

text_record *text_parse_ahead::free_slot() {
    // published changes on this thread only.
    const std::size_t next = published.load(std::memory_order_relaxed);
    return next - taken < SLOTS ? &slots[next % SLOTS] : nullptr;
}

void text_parse_ahead::publish() {
    const std::size_t next = published.load(std::memory_order_relaxed);
    state[next % SLOTS].store(READY);
    published.store(next + 1);
    // Each side sets its flag before it looks at the other's counters, and the other looks at
    // the flag after changing them: no wake-up is lost.
    if (worker_asleep.load()) {
        std::lock_guard<std::mutex> hold(lock);
        wake_worker.notify_one();
    }
}

bool text_parse_ahead::claim(std::size_t slot) {
    slot_state ready = READY;
    return state[slot].load(std::memory_order_relaxed) == READY &&
           state[slot].compare_exchange_strong(ready, CLAIMED);
}

text_record *text_parse_ahead::take() {
    const std::size_t last = published.load(std::memory_order_relaxed);
    if (taken == last)
        return nullptr;
    const std::size_t want = taken % SLOTS;
    for (int spins = 0; state[want].load() != SCANNED;) {
        if (claim(want)) {
            // The worker is behind.
            scan(want, reader_scratch.data());
            state[want].store(SCANNED);
            break;
        }
        // The worker is scanning the record: help with the newest one nobody has begun.
        bool helped = false;
        for (std::size_t k = last; k-- > taken + 1 && !helped;)
            if (claim(k % SLOTS)) {
                scan(k % SLOTS, reader_scratch.data());
                state[k % SLOTS].store(SCANNED);
                helped = true;
            }
        if (helped)
            continue;
        if (spins < SPINS) {
            // That takes microseconds, a sleep longer.
            ++spins;
            std::this_thread::yield();
            continue;
        }
        std::unique_lock<std::mutex> hold(lock);
        reader_asleep.store(true);
        wake_reader.wait(hold, [&] { return state[want].load() == SCANNED; });
        reader_asleep.store(false);
    }
    return &slots[want];
}

void text_parse_ahead::release() {
    state[taken % SLOTS].store(FREE, std::memory_order_relaxed);
    ++taken;
}

void text_parse_ahead::scan(std::size_t slot, char *scratch) {
    scan_text_record(slots[slot], length, scratch);
}

void text_parse_ahead::work() {
    // The worker's place in the record count. A slot it passes holds that record or, when the
    // reader's thread scanned and took the record, a later one: either way every READY slot is
    // met before the place reaches published.
    std::size_t next = 0;
    int spins = 0;
    for (;;) {
        if (stopping.load())
            return;
        if (next < published.load()) {
            const std::size_t slot = next++ % SLOTS;
            if (claim(slot)) {
                // The slot is this thread's alone until it is marked scanned.
                scan(slot, worker_scratch.data());
                state[slot].store(SCANNED);
                if (reader_asleep.load()) {
                    std::lock_guard<std::mutex> hold(lock);
                    wake_reader.notify_one();
                }
                spins = 0;
            }
            continue;
        }
        if (spins < SPINS) {
            ++spins;
            std::this_thread::yield();
            continue;
        }
        std::unique_lock<std::mutex> hold(lock);
        worker_asleep.store(true);
        wake_worker.wait(hold, [&] { return stopping.load() || next < published.load(); });
        worker_asleep.store(false);
        spins = 0;
    }
}

} // namespace Trelvo
