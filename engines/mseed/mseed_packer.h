// Packing one channel's samples into miniSEED 2.4 records with libmseed, record by record as
// they fill, split into segments and (for archives) at midnight, and handing each record to a
// sink; no file is touched here.
#ifndef TRELVO_MSEED_PACKER_H
#define TRELVO_MSEED_PACKER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mseed_engine.h"
#include "steim2_encoder.h"

struct MSRecord_s;

namespace mseed {

// Takes finished records.
class record_sink {
public:
    virtual ~record_sink() = default;
    // Stores one record of size bytes; false when it could not (the packer then stops).
    virtual bool take(const char *record, std::size_t size) = 0;
};

// Packs a run of samples of one channel: a segment of contiguous samples, or the part of one
// that lies in one day. Holds at most about two records' worth of samples, whatever the input.
// Each record is packed on its own, so that its start is the library's sample instant of its
// first sample, to the microsecond (blockette 1001), never a sum of rounded steps.
class channel_packer {
public:
    explicit channel_packer(const pack_settings &settings);
    ~channel_packer();
    channel_packer(const channel_packer &) = delete;
    channel_packer &operator=(const channel_packer &) = delete;

    // Starts a run: its first sample is sample offset of a segment that begins at start
    // (whole seconds since 1970) and runs on at frequency hertz. A run still pending is
    // dropped: call finish() first. frequency must be writable (is_writable_rate).
    void begin(const stream_codes &codes, double frequency, long long start, std::uint64_t offset);
    // Appends count samples; every record that is full goes to sink. False when the sink
    // refused a record or libmseed failed (error() tells).
    bool add(const std::int32_t *samples, std::size_t count, record_sink &sink);
    // Packs the samples still waiting into a last record, which may be short, and ends the run.
    bool finish(record_sink &sink);
    // Whether a run is going on.
    bool active() const { return active_; }
    // What went wrong when add or finish gave false; empty when the sink refused a record.
    const std::string &error() const { return error_; }

private:
    // Packs one record from the first count waiting samples; flush lets it be short.
    bool pack_one(record_sink &sink, std::size_t count, bool flush);
    // The same for Steim-2: frames from our encoder under libmseed's header.
    bool pack_steim2(record_sink &sink, std::size_t count);
    // Moves past done packed samples.
    void advance(std::size_t done);
    // The error of a run that could not be packed.
    std::string packing_error() const;

    pack_settings settings_;
    std::size_t limit_; // samples a record holds at most
    MSRecord_s *msr_;
    std::vector<std::int32_t> pending_; // waiting samples from pending_[head_] on
    std::size_t head_ = 0;
    bool active_ = false;
    double frequency_ = 0.0;
    long long start_ = 0;
    std::uint64_t next_offset_ = 0; // segment offset of pending_[head_]
    std::string error_;
    steim2_encoder steim2_;
    std::vector<char> record_; // the Steim-2 record being made
    bool packed_any_ = false;  // the run has records: the next one continues from last_
    std::int32_t last_ = 0;    // the last sample packed
};

// Chooses the sink of a channel's records.
class record_router {
public:
    virtual ~record_router() = default;
    // The sink for the records of channel slot (0, 1, 2) with codes whose samples lie on day
    // (counted from 1970-01-01); null when it cannot be had.
    virtual record_sink *sink_for(std::size_t slot, const stream_codes &codes, long long day) = 0;
    // Whether records must not span midnight (one sink per day).
    virtual bool splits_days() const = 0;
};

// One channel's samples on their way to records: segments of contiguous samples, each cut at
// midnight when the router keeps days apart.
class channel_stream {
public:
    channel_stream(std::size_t slot, const pack_settings &settings, record_router &router);

    // Ends the segment going on, if any, and starts one of a segment that begins at start
    // (whole seconds since 1970), with the given codes and a writable frequency; its first
    // sample is the segment's sample offset (later ones of a segment cut by a time window).
    bool start_segment(const stream_codes &codes, double frequency, long long start,
                       std::uint64_t offset = 0);
    // Appends count samples to the segment.
    bool add(const std::int32_t *samples, std::size_t count);
    // Ends the segment going on, if any.
    bool finish();
    // What went wrong when a call gave false; empty when the sink or the router failed.
    const std::string &error() const { return packer_.error(); }

private:
    std::size_t slot_;
    record_router &router_;
    channel_packer packer_;
    record_sink *sink_ = nullptr;
    stream_codes codes_;
    double frequency_ = 0.0;
    long long start_ = 0;
    std::uint64_t offset_ = 0; // samples of the segment so far
    long long day_ = 0;        // day of the run being packed
};

} // namespace mseed

#endif
