// Packing one channel's samples into miniSEED 2.4 records with libmseed.
#include "mseed_packer.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>

namespace mseed {

namespace {

struct handler_state {
    record_sink *sink;
    bool ok;
    bool first_only;    // records after the first are dropped
    int records;        // records seen
    std::int64_t first; // samples in the first record, when first_only
};

// Samples in a packed record, as libmseed reads its header.
std::int64_t samples_in(char *record, int size) {
    MSRecord *msr = nullptr;
    if (msr_unpack(record, size, &msr, 0, 0) != MS_NOERROR)
        return 0;
    const std::int64_t count = msr->samplecnt;
    msr_free(&msr);
    return count;
}

// libmseed's record handler: passes records on until the sink has refused one.
void handle_record(char *record, int size, void *data) {
    auto *state = static_cast<handler_state *>(data);
    if (state->records++ > 0 && state->first_only)
        return;
    if (state->ok)
        state->ok = state->sink->take(record, static_cast<std::size_t>(size));
    if (state->first_only)
        state->first = samples_in(record, size);
}

void set_code(char (&field)[11], const std::string &code) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, code.c_str(), sizeof field - 1);
}

} // namespace

void prepare_libmseed() {
    struct discarding_sink : record_sink {
        bool take(const char *, std::size_t) override { return true; }
    } discard;
    channel_packer packer(pack_settings{});
    packer.begin({"XX", "X", "", "XXX"}, 1.0, 0, 0);
    const std::int32_t sample = 0;
    packer.add(&sample, 1, discard);
    packer.finish(discard);
}

bool is_writable_rate(double frequency) {
    if (!std::isfinite(frequency) || frequency <= 0.0)
        return false;
    std::int16_t factor = 0;
    std::int16_t multiplier = 0;
    return ms_genfactmult(frequency, &factor, &multiplier) == 0;
}

channel_packer::channel_packer(const pack_settings &settings)
    : settings_(settings), limit_(record_sample_limit(settings.encoding, settings.record_length)),
      msr_(msr_init(nullptr)) {
    msr_->dataquality = 'D';
    msr_->reclen = settings.record_length;
    msr_->encoding = static_cast<std::int8_t>(seed_format(settings.encoding));
    msr_->byteorder = 1;
    msr_->sampletype = 'i';
    msr_->sequence_number = 1;
    // Blockette 1001 carries the microseconds of a record's start, which the fixed header's
    // tenths of milliseconds would round away at rates that do not divide a second evenly.
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    msr_addblockette(msr_, reinterpret_cast<char *>(&b1001), sizeof b1001, 1001, 0);
    // libmseed fills in blockette 1000 when it packs; given here, after 1001 where msr_pack would
    // put it, it is there for the Steim-2 records whose header alone libmseed packs.
    blkt_1000_s b1000;
    std::memset(&b1000, 0, sizeof b1000);
    msr_addblockette(msr_, reinterpret_cast<char *>(&b1000), sizeof b1000, 1000, 0);
    pending_.reserve(limit_ * 3);
    if (settings.encoding == sample_encoding::STEIM2)
        record_.resize(static_cast<std::size_t>(settings.record_length));
}

channel_packer::~channel_packer() {
    // The samples belong to pending_, not to libmseed.
    msr_->datasamples = nullptr;
    msr_free(&msr_);
}

void channel_packer::begin(const stream_codes &codes, double frequency, long long start,
                           std::uint64_t offset) {
    set_code(msr_->network, codes.network);
    set_code(msr_->station, codes.station);
    set_code(msr_->location, codes.location);
    set_code(msr_->channel, codes.channel);
    msr_->samprate = frequency;
    // A new run does not continue the previous one: the first difference of its first Steim
    // frame starts from nothing.
    if (msr_->ststate != nullptr) {
        msr_->ststate->comphistory = 0;
        msr_->ststate->lastintsample = 0;
    }
    packed_any_ = false;
    frequency_ = frequency;
    start_ = start;
    next_offset_ = offset;
    pending_.clear();
    head_ = 0;
    active_ = true;
}

bool channel_packer::add(const std::int32_t *samples, std::size_t count, record_sink &sink) {
    pending_.insert(pending_.end(), samples, samples + count);
    // One more sample than a record holds: libmseed packs exactly one full record.
    while (pending_.size() - head_ > limit_)
        if (!pack_one(sink, limit_ + 1, false))
            return false;
    if (head_ > limit_) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return true;
}

bool channel_packer::finish(record_sink &sink) {
    bool ok = true;
    while (ok && pending_.size() > head_)
        ok = pack_one(sink, pending_.size() - head_, true);
    pending_.clear();
    head_ = 0;
    active_ = false;
    return ok;
}

bool channel_packer::pack_one(record_sink &sink, std::size_t count, bool flush) {
    if (settings_.encoding == sample_encoding::STEIM2)
        return pack_steim2(sink, count);
    msr_->starttime = sample_micros(start_, next_offset_, frequency_);
    msr_->datasamples = pending_.data() + head_;
    msr_->numsamples = static_cast<std::int64_t>(count);
    const std::int32_t sequence = msr_->sequence_number;
    // A flush packs every sample given, in as many records as it takes; all but the first are
    // dropped and packed again on their own.
    handler_state state{&sink, true, flush, 0, 0};
    std::int64_t packed = 0;
    const int records = msr_pack(msr_, handle_record, &state, &packed, flush ? 1 : 0, 0);
    msr_->datasamples = nullptr;
    msr_->numsamples = 0;
    const std::int64_t taken = flush ? state.first : packed;
    if (records < 0 || taken <= 0 || static_cast<std::size_t>(taken) > count) {
        error_ = packing_error();
        return false;
    }
    if (!state.ok)
        return false;
    const auto done = static_cast<std::size_t>(taken);
    if (records > 1) {
        // Undo what the dropped records told libmseed's stream state.
        msr_->sequence_number = sequence >= 999999 ? 1 : sequence + 1;
        msr_->ststate->lastintsample = pending_[head_ + done - 1];
        msr_->ststate->comphistory = 1;
    }
    advance(done);
    return true;
}

std::string channel_packer::packing_error() const {
    return std::string("libmseed could not pack the samples of ") + msr_->network + "." +
           msr_->station + "." + msr_->location + "." + msr_->channel + " as " +
           encoding_name(settings_.encoding);
}

void channel_packer::advance(std::size_t done) {
    head_ += done;
    next_offset_ += done;
}

bool channel_packer::pack_steim2(record_sink &sink, std::size_t count) {
    // libmseed's own Steim-2 encoder takes most of a conversion's time; ours writes the same
    // frames (a test compares whole records with msr_pack's), libmseed still writes the header.
    constexpr std::size_t DATA_OFFSET = 64;
    const std::size_t length = record_.size();
    auto *bytes = reinterpret_cast<unsigned char *>(record_.data());
    const std::int32_t *samples = pending_.data() + head_;
    // libmseed's compression history: a record after the first of a run begins with the step
    // from the last sample before it (32-bit, wrapping, as libmseed computes it).
    const auto first = packed_any_
                           ? static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[0]) -
                                                       static_cast<std::uint32_t>(last_))
                           : 0;
    const steim2_fill fill =
        steim2_.encode(samples, count, (length - DATA_OFFSET) / 64, bytes + DATA_OFFSET, first);
    msr_->starttime = sample_micros(start_, next_offset_, frequency_);
    msr_->numsamples = static_cast<std::int64_t>(fill.samples);
    msr_->record = record_.data();
    const int header = fill.ok && fill.samples > 0 ? msr_pack_header(msr_, 1, 0) : -1;
    msr_->record = nullptr;
    msr_->numsamples = 0;
    if (header < 0 || static_cast<std::size_t>(header) > DATA_OFFSET) {
        error_ = packing_error();
        return false;
    }
    // What msr_pack writes after the header: the sample count and where the frames begin
    // (big-endian), zeros up to them and after the frames used.
    bytes[30] = static_cast<unsigned char>(fill.samples >> 8);
    bytes[31] = static_cast<unsigned char>(fill.samples);
    bytes[44] = 0;
    bytes[45] = static_cast<unsigned char>(DATA_OFFSET);
    std::memset(bytes + header, 0, DATA_OFFSET - static_cast<std::size_t>(header));
    const std::size_t used = DATA_OFFSET + fill.frames * 64;
    std::memset(bytes + used, 0, length - used);
    if (!sink.take(record_.data(), length))
        return false;
    msr_->sequence_number = msr_->sequence_number >= 999999 ? 1 : msr_->sequence_number + 1;
    last_ = samples[fill.samples - 1];
    packed_any_ = true;
    advance(fill.samples);
    return true;
}

} // namespace mseed

namespace mseed {

channel_stream::channel_stream(std::size_t slot, const pack_settings &settings,
                               record_router &router)
    : slot_(slot), router_(router), packer_(settings) {}

bool channel_stream::start_segment(const stream_codes &codes, double frequency, long long start,
                                   std::uint64_t offset) {
    if (!finish())
        return false;
    codes_ = codes;
    frequency_ = frequency;
    start_ = start;
    offset_ = offset;
    return true;
}

bool channel_stream::add(const std::int32_t *samples, std::size_t count) {
    const bool split = router_.splits_days();
    while (count > 0) {
        if (!packer_.active()) {
            day_ = day_of(sample_micros(start_, offset_, frequency_));
            sink_ = router_.sink_for(slot_, codes_, day_);
            if (sink_ == nullptr)
                return false;
            packer_.begin(codes_, frequency_, start_, offset_);
        }
        const std::size_t take =
            split ? samples_within_day(start_, offset_, frequency_, count, day_) : count;
        if (!packer_.add(samples, take, *sink_))
            return false;
        samples += take;
        count -= take;
        offset_ += take;
        // The rest lies on a later day: its records start a run of their own.
        if (count > 0 && !packer_.finish(*sink_))
            return false;
    }
    return true;
}

bool channel_stream::finish() { return !packer_.active() || packer_.finish(*sink_); }

} // namespace mseed
