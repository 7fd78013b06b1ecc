// Fuzz target: bytes as a run of samples for trelvo_mseed's Steim-2 packer.
//
// Invariant: the records the converter's packer makes (our Steim-2 frames under libmseed's
// header) are byte for byte the records libmseed's msr_pack makes from the same samples, for
// both record lengths and however the samples arrive; where libmseed refuses the samples (a
// difference beyond 30 bits), so does the packer.
//
// Input: byte 0 picks the record length (bit 0) and how many samples are added at a time (the
// rest); then every three bytes are one difference from the previous sample, of a width chosen
// by the low three bits of the first, so that every word kind and its edges turn up.
#include <libmseed.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mseed_packer.h"

namespace {

constexpr long long AUG19_00H = 1408406400; // 2014-08-19T00:00:00Z

using Records = std::vector<std::string>;

void keep_record(char *record, int size, void *data) {
    static_cast<Records *>(data)->emplace_back(record, static_cast<std::size_t>(size));
}

struct Keep : mseed::RecordSink {
    Records records;
    bool take(const char *record, std::size_t size) override {
        records.emplace_back(record, size);
        return true;
    }
};

void quiet(char *) {}

// libmseed's records of the samples, or none when it refuses them.
Records libmseed_records(std::vector<std::int32_t> samples, int length, bool &refused) {
    MSRecord *msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "STA");
    std::strcpy(msr->channel, "HHZ");
    msr->dataquality = 'D';
    msr->reclen = length;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->sequence_number = 1;
    msr->samprate = 100.0;
    msr->starttime = AUG19_00H * 1000000LL;
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    msr_addblockette(msr, reinterpret_cast<char *>(&b1001), sizeof b1001, 1001, 0);
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<std::int64_t>(samples.size());
    Records records;
    std::int64_t packed = 0;
    refused = msr_pack(msr, keep_record, &records, &packed, 1, 0) < 0;
    msr->datasamples = nullptr;
    msr_free(&msr);
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool silenced = (ms_loginit(quiet, nullptr, quiet, nullptr), true);
    (void)silenced;
    if (size < 4)
        return 0;
    const int length = (data[0] & 1) != 0 ? 4096 : 512;
    const std::size_t piece = 1 + (data[0] >> 1) * 61u;
    static constexpr unsigned BITS[8] = {3, 4, 5, 7, 9, 14, 29, 32};
    std::vector<std::int32_t> samples;
    std::uint32_t value = 0;
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        const unsigned bits = BITS[data[at] & 7];
        std::uint32_t raw = static_cast<std::uint32_t>(data[at] >> 3) |
                            static_cast<std::uint32_t>(data[at + 1]) << 5 |
                            static_cast<std::uint32_t>(data[at + 2]) << 13;
        raw = raw * 2654435761u; // spread the 21 bits over the whole word
        // Sign-extended to the chosen width.
        const std::uint32_t sign = bits == 32 ? 0 : 1u << (bits - 1);
        const std::uint32_t masked = bits == 32 ? raw : raw & ((1u << bits) - 1);
        value += bits == 32 ? masked : (masked ^ sign) - sign;
        samples.push_back(static_cast<std::int32_t>(value));
    }
    if (samples.empty())
        return 0;

    bool refused = false;
    const Records expected = libmseed_records(samples, length, refused);

    mseed::PackSettings settings;
    settings.record_length = length;
    mseed::ChannelPacker packer(settings);
    Keep keep;
    packer.begin({"XX", "STA", "", "HHZ"}, 100.0, AUG19_00H, 0);
    bool ok = true;
    for (std::size_t at = 0; ok && at < samples.size(); at += piece)
        ok = packer.add(samples.data() + at, std::min(piece, samples.size() - at), keep);
    ok = ok && packer.finish(keep);
    if (ok == refused)
        __builtin_trap();
    if (ok && keep.records != expected)
        __builtin_trap();
    return 0;
}
