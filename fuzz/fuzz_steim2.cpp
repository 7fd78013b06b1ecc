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
#include <string>
#include <vector>

#include "mseed_packer.h"
#include "mseed_reference.h"

namespace {

struct Keep : mseed::record_sink {
    std::vector<std::string> records;
    bool take(const char *record, std::size_t size) override {
        records.emplace_back(record, size);
        return true;
    }
};

void quiet(char *) {}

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

    const mseed_reference::packed_records expected =
        mseed_reference::pack_with_libmseed(samples, length);

    mseed::pack_settings settings;
    settings.record_length = length;
    mseed::channel_packer packer(settings);
    Keep keep;
    packer.begin({mseed_reference::NETWORK, mseed_reference::STATION, mseed_reference::LOCATION,
                  mseed_reference::CHANNEL},
                 mseed_reference::RATE, mseed_reference::START, 0);
    bool ok = true;
    for (std::size_t at = 0; ok && at < samples.size(); at += piece)
        ok = packer.add(samples.data() + at, std::min(piece, samples.size() - at), keep);
    ok = ok && packer.finish(keep);
    if (ok == expected.refused())
        __builtin_trap();
    if (ok && keep.records != expected.records)
        __builtin_trap();
    return 0;
}
