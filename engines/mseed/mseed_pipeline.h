// The three channels packed side by side on worker threads (as many as the thread budget allows,
// the caller packing the rest), in batches of records, their records handed on in a fixed order:
// batch by batch, channel 0's, then 1's, then 2's.
#ifndef TRELVO_MSEED_PIPELINE_H
#define TRELVO_MSEED_PIPELINE_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mseed_packer.h"
#include "trelvo.h"

namespace mseed {

// Segments of three channels on their way to records. Packing (nearly all of the work with the
// Steim encodings) runs on up to three worker threads while the caller reads the next batch, one
// for each slot the reading library's thread budget has free when the pipeline is made; a
// channel that no worker has begun when the caller needs the batch packed is packed by the
// caller, and with no slot free the caller packs all three. The records are the same, in the
// same order, either way. The records reach the router on the caller's thread, so the router
// needs no locks. Memory: two batches of samples and their records, whatever the input.
class channel_pipeline {
public:
    // Records go to out. batch_samples: samples per channel in one batch.
    channel_pipeline(const pack_settings &settings, record_router &out,
                     std::size_t batch_samples = 3 << 15);
    ~channel_pipeline();
    channel_pipeline(const channel_pipeline &) = delete;
    channel_pipeline &operator=(const channel_pipeline &) = delete;

    // Starts a segment of all three channels at start (whole seconds since 1970), with their
    // codes and a writable frequency; the samples added from now on belong to it, the first
    // of them at the segment's sample offset.
    void start_segment(const std::array<stream_codes, 3> &codes, double frequency, long long start,
                       std::uint64_t offset = 0);
    // Room for count samples of channel c, to be filled before commit(count).
    std::int32_t *room(std::size_t c, std::size_t count);
    // Takes the count samples of each channel that room() gave out. False when an earlier batch
    // failed (error() tells; the run must stop).
    bool commit(std::size_t count);
    // Ends the segments and hands on every record still waiting. False on a failure.
    bool finish();
    // What failed: libmseed's packing, or (empty) the router's sink.
    const std::string &error() const { return error_; }
    // The worker threads that pack beside the caller (0 to 3).
    std::size_t workers() const { return workers_.size(); }

private:
    struct segment_start {
        std::size_t at; // samples of the batch before it
        std::array<stream_codes, 3> codes;
        double frequency;
        long long start;
        std::uint64_t offset;
    };
    // Where one channel's records of a batch go: runs of records with their sink's key.
    struct record_piece {
        stream_codes codes;
        long long day;
        std::size_t first_record;
    };
    struct packed_records;
    class record_capture;
    // Sample buffers that grow without zeroing what room() is about to have filled anyway.
    template <typename T> struct uninitialized_allocator : std::allocator<T> {
        template <typename U> struct rebind { using other = uninitialized_allocator<U>; };
        template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
        template <typename U, typename... A> void construct(U *p, A &&...a) {
            ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
        }
    };
    using sample_buffer = std::vector<std::int32_t, uninitialized_allocator<std::int32_t>>;
    struct pack_batch {
        std::array<sample_buffer, 3> samples;
        std::vector<segment_start> starts;
        bool last = false;
        std::array<std::unique_ptr<packed_records>, 3> packed;
    };

    void work();
    void pack(pack_batch &batch, std::size_t c);
    // Packs the channels of the batch with the workers that nobody has begun, one after
    // another; lock is held on entry and on return.
    void pack_unclaimed(std::unique_lock<std::mutex> &lock);
    // Returns once every channel of the batch with the workers is packed, packing those that
    // no worker has begun.
    void complete_packing();
    // Waits for the batch being packed, sends the batch being filled off to the workers, then
    // hands the packed batch's records to the router while they work.
    bool hand_over();
    bool deliver(pack_batch &batch);

    record_router &out_;
    std::size_t batch_samples_;
    std::array<pack_batch, 2> batches_;
    std::size_t filling_ = 0;
    bool packing_ = false; // the other batch is with the workers
    std::array<std::unique_ptr<channel_stream>, 3> streams_;
    std::array<std::unique_ptr<record_capture>, 3> captures_;
    std::vector<Trelvo::thread_slot> slots_; // one per worker, given back after it is joined
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    pack_batch *current_ = nullptr; // what the workers pack
    std::size_t unclaimed_ = 3;     // current_'s first channel nobody has begun (3: none left)
    int busy_ = 0;                  // current_'s channels not yet packed
    bool stop_ = false;
    bool failed_ = false;
    std::string error_;
};

} // namespace mseed

#endif
