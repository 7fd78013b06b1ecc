// The three channels packed side by side on worker threads or the caller's, in batches, records
// in a fixed order.
#include "mseed_pipeline.h"

#include <system_error>
#include <utility>

namespace mseed {

// One channel's records of a batch, waiting to be handed on.
struct channel_pipeline::packed_records {
    std::string bytes;
    std::vector<std::size_t> sizes;
    std::vector<record_piece> pieces;
    bool ok = true;
    std::string error;
};

// Stands in for the real router on a worker thread: keeps the records with the key they were
// routed by. A run of records may go on from one batch into the next, so every batch's records
// start with the key in force.
class channel_pipeline::record_capture : public record_router, private record_sink {
public:
    explicit record_capture(bool split) : split_(split) {}

    // The records from now on go to packed.
    void use(packed_records *packed) {
        packed_ = packed;
        new_piece_ = keyed_;
    }

    record_sink *sink_for(std::size_t, const stream_codes &codes, long long day) override {
        codes_ = codes;
        day_ = day;
        keyed_ = true;
        new_piece_ = true;
        return this;
    }
    bool splits_days() const override { return split_; }

private:
    bool take(const char *record, std::size_t size) override {
        if (new_piece_) {
            packed_->pieces.push_back({codes_, day_, packed_->sizes.size()});
            new_piece_ = false;
        }
        packed_->bytes.append(record, size);
        packed_->sizes.push_back(size);
        return true;
    }

    bool split_;
    packed_records *packed_ = nullptr;
    stream_codes codes_;
    long long day_ = 0;
    bool keyed_ = false;
    bool new_piece_ = false;
};

channel_pipeline::channel_pipeline(const pack_settings &settings, record_router &out,
                                   std::size_t batch_samples)
    : out_(out), batch_samples_(batch_samples) {
    prepare_libmseed();
    for (pack_batch &b : batches_)
        for (std::size_t c = 0; c < 3; ++c) {
            b.samples[c].reserve(batch_samples_ + 1024);
            b.packed[c] = std::make_unique<packed_records>();
            // Room for the batch's records at the widest encoding, so that they never move
            // while growing; only the pages written take memory.
            b.packed[c]->bytes.reserve(4 * (batch_samples_ + 1024) + 8 * 4096);
        }
    for (std::size_t c = 0; c < 3; ++c) {
        captures_[c] = std::make_unique<record_capture>(out.splits_days());
        streams_[c] = std::make_unique<channel_stream>(c, settings, *captures_[c]);
    }
    // Under trelvo_archive's jobs the budget is usually spent: each job then packs its own.
    slots_.reserve(3);
    for (std::size_t w = 0; w < 3; ++w) {
        Trelvo::thread_slot slot;
        if (!slot.try_claim())
            break;
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // no thread to be had: the caller packs what no worker takes
        }
        slots_.push_back(std::move(slot));
    }
}

channel_pipeline::~channel_pipeline() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A batch left unfinished (the run failed) is not handed on: its channels that nobody
        // has begun are dropped.
        busy_ -= static_cast<int>(3 - unclaimed_);
        unclaimed_ = 3;
        work_done_.wait(lock, [this] { return busy_ == 0; });
        stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void channel_pipeline::start_segment(const std::array<stream_codes, 3> &codes, double frequency,
                                     long long start, std::uint64_t offset) {
    pack_batch &b = batches_[filling_];
    b.starts.push_back({b.samples[0].size(), codes, frequency, start, offset});
}

std::int32_t *channel_pipeline::room(std::size_t c, std::size_t count) {
    sample_buffer &v = batches_[filling_].samples[c];
    const std::size_t old = v.size();
    v.resize(old + count);
    return v.data() + old;
}

bool channel_pipeline::commit(std::size_t) {
    if (failed_)
        return false;
    return batches_[filling_].samples[0].size() < batch_samples_ || hand_over();
}

bool channel_pipeline::finish() {
    if (failed_)
        return false;
    batches_[filling_].last = true;
    if (!hand_over())
        return false;
    complete_packing();
    packing_ = false;
    failed_ = !deliver(batches_[1 - filling_]);
    return !failed_;
}

void channel_pipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stop_ || unclaimed_ < 3; });
        if (stop_)
            return;
        pack_unclaimed(lock);
    }
}

void channel_pipeline::pack_unclaimed(std::unique_lock<std::mutex> &lock) {
    // A channel's stream is used by one thread at a time, and batch by batch: the next batch
    // comes only once every channel of this one is packed.
    while (unclaimed_ < 3) {
        const std::size_t c = unclaimed_++;
        pack_batch &batch = *current_;
        lock.unlock();
        pack(batch, c);
        lock.lock();
        if (--busy_ == 0)
            work_done_.notify_all();
    }
}

void channel_pipeline::complete_packing() {
    std::unique_lock<std::mutex> lock(mutex_);
    pack_unclaimed(lock);
    work_done_.wait(lock, [this] { return busy_ == 0; });
}

void channel_pipeline::pack(pack_batch &batch, std::size_t c) {
    packed_records &p = *batch.packed[c];
    p.bytes.clear();
    p.sizes.clear();
    p.pieces.clear();
    captures_[c]->use(&p);
    channel_stream &stream = *streams_[c];
    const sample_buffer &samples = batch.samples[c];
    std::size_t at = 0;
    bool ok = true;
    const auto add_until = [&](std::size_t end) {
        if (ok && end > at)
            ok = stream.add(samples.data() + at, end - at);
        at = end;
    };
    for (const segment_start &s : batch.starts) {
        add_until(s.at);
        ok = ok && stream.start_segment(s.codes[c], s.frequency, s.start, s.offset);
    }
    add_until(samples.size());
    if (batch.last)
        ok = ok && stream.finish();
    p.ok = ok;
    p.error = ok ? std::string() : stream.error();
}

bool channel_pipeline::hand_over() {
    pack_batch *packed = nullptr;
    if (packing_) {
        complete_packing();
        packed = &batches_[1 - filling_];
    }
    // The workers start on the batch just filled before the one they packed is handed on, so
    // that writing its records overlaps their packing.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = &batches_[filling_];
        busy_ = 3;
        unclaimed_ = 0;
    }
    work_ready_.notify_all();
    packing_ = true;
    filling_ = 1 - filling_;
    if (packed != nullptr) {
        const bool ok = deliver(*packed);
        for (auto &s : packed->samples)
            s.clear();
        packed->starts.clear();
        if (!ok) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

bool channel_pipeline::deliver(pack_batch &batch) {
    for (std::size_t c = 0; c < 3; ++c) {
        const packed_records &p = *batch.packed[c];
        if (!p.ok) {
            error_ = p.error;
            return false;
        }
        record_sink *sink = nullptr;
        std::size_t piece = 0;
        std::size_t offset = 0;
        for (std::size_t r = 0; r < p.sizes.size(); ++r) {
            for (; piece < p.pieces.size() && p.pieces[piece].first_record == r; ++piece) {
                sink = out_.sink_for(c, p.pieces[piece].codes, p.pieces[piece].day);
                if (sink == nullptr)
                    return false;
            }
            if (sink == nullptr || !sink->take(p.bytes.data() + offset, p.sizes[r]))
                return false;
            offset += p.sizes[r];
        }
    }
    return true;
}

} // namespace mseed
