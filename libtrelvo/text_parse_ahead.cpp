// The parse-ahead ring of the text reader: records found by the reader's thread are scanned on
// a second thread as well, and handed back strictly in order.
#include <atomic>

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

bool wants_text_parse_ahead(bool large_plain_file) {
    switch (ahead_mode.load()) {
    case parse_ahead::ALWAYS:
        return true;
    case parse_ahead::NEVER:
        return false;
    case parse_ahead::AUTO:
        break;
    }
    static const bool cores = std::thread::hardware_concurrency() > 1;
    return cores && large_plain_file;
}

text_parse_ahead::text_parse_ahead(std::size_t length_)
    : length(length_), reader_scratch(TRELVO::FBUFSIZE), worker_scratch(TRELVO::FBUFSIZE) {
    for (text_record &slot : slots)
        slot.samples.assign(3 * length, 0.0);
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
    const std::size_t now = published.fetch_add(1) + 1;
    // A sleeping worker is woken for a few records at once, not for each one.
    if (worker_asleep.load() && now - claimed.load() >= WAKE_AT) {
        std::lock_guard<std::mutex> hold(lock);
        wake_worker.notify_one();
    }
}

bool text_parse_ahead::claim(std::size_t &slot) {
    std::size_t next = claimed.load();
    while (next < published.load())
        if (claimed.compare_exchange_weak(next, next + 1)) {
            slot = next % SLOTS;
            return true;
        }
    return false;
}

text_record *text_parse_ahead::take() {
    if (taken == published.load(std::memory_order_relaxed))
        return nullptr;
    const std::size_t want = taken % SLOTS;
    for (int spins = 0; !scanned[want].load();) {
        std::size_t mine;
        if (claim(mine)) {
            // The worker is busy or behind: this thread scans the oldest record nobody has
            // begun rather than wait.
            scan(mine, reader_scratch.data());
            scanned[mine].store(true);
        } else if (spins < SPINS) {
            // The worker is scanning the record: that takes microseconds, a sleep longer.
            ++spins;
            std::this_thread::yield();
        } else {
            std::unique_lock<std::mutex> hold(lock);
            reader_asleep.store(true);
            wake_reader.wait(hold, [&] { return scanned[want].load(); });
            reader_asleep.store(false);
        }
    }
    return &slots[want];
}

void text_parse_ahead::release() {
    scanned[taken % SLOTS].store(false, std::memory_order_relaxed);
    ++taken;
}

void text_parse_ahead::scan(std::size_t slot, char *scratch) {
    scan_text_record(slots[slot], length, scratch);
}

void text_parse_ahead::work() {
    int spins = 0;
    for (;;) {
        std::size_t mine;
        if (claim(mine)) {
            // The slot is this thread's alone from its claim until it is marked scanned.
            scan(mine, worker_scratch.data());
            scanned[mine].store(true);
            if (reader_asleep.load()) {
                std::lock_guard<std::mutex> hold(lock);
                wake_reader.notify_one();
            }
            spins = 0;
            continue;
        }
        if (stopping.load())
            return;
        if (spins < SPINS) {
            ++spins;
            std::this_thread::yield();
            continue;
        }
        // Each side sets its flag before it looks at the other's counters, and the other
        // looks at the flag after changing them: no wake-up is lost.
        std::unique_lock<std::mutex> hold(lock);
        worker_asleep.store(true);
        wake_worker.wait(hold,
                         [this] { return stopping.load() || claimed.load() < published.load(); });
        worker_asleep.store(false);
        spins = 0;
    }
}

} // namespace Trelvo
