// Tests of trelvo_mseed's Steim-2 encoder: the records it makes equal, byte for byte, the ones
// libmseed's msr_pack makes from the same samples, for every kind of word and both lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mseed_packer.h"
#include "mseed_reference.h"
#include "steim2_encoder.h"

namespace {

using Samples = std::vector<std::int32_t>;
using Records = std::vector<std::string>;

struct Case {
    std::string name;
    Samples samples;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name << " (" << c.samples.size() << " samples)";
}

// Runs of differences of every width, from the densest words to the widest, and their edges.
std::vector<Case> cases() {
    std::mt19937 random(20140819);
    std::vector<Case> out;
    // Differences exactly at and just past each width's limits, in both directions.
    Samples edges{0};
    for (std::int32_t limit : {8, 16, 32, 128, 512, 16384})
        for (std::int32_t d : {limit - 1, limit, -limit, -limit - 1, 0, 1})
            edges.push_back(edges.back() + d);
    for (std::int32_t d : {(1 << 29) - 1, -(1 << 29), 3})
        edges.push_back(edges.back() + d);
    out.push_back({"width_edges", edges});
    // A quiet trace with bursts: long runs of every word kind, switching at every place.
    Samples bursts;
    double phase = 0.0;
    for (int i = 0; i < 30000; ++i) {
        const int level = (i / 997) % 8; // amplitudes from 2^1 to 2^22
        const double amplitude = std::ldexp(1.0, 1 + 3 * level);
        phase += 0.05 + 0.01 * (i % 13);
        bursts.push_back(static_cast<std::int32_t>(amplitude * std::sin(phase)) +
                         static_cast<std::int32_t>(random() % 5) - 2);
    }
    out.push_back({"bursts_of_every_width", bursts});
    // Noise of random width per sample: every mix of neighbours.
    Samples mixed{1000};
    for (int i = 0; i < 20000; ++i) {
        const int bits = 1 + static_cast<int>(random() % 29);
        const std::int32_t span = std::int32_t{1} << (bits - 1);
        const auto d = std::abs(static_cast<std::int32_t>(random() % (2u * span)) - span);
        // Back toward zero each time, so that the walk stays inside 32 bits.
        mixed.push_back(mixed.back() > 0 ? mixed.back() - d : mixed.back() + d);
    }
    out.push_back({"random_widths", mixed});
    // The 16-bit limits of the toolkit's data, flipping: 17-bit differences.
    Samples limits;
    for (int i = 0; i < 3000; ++i)
        limits.push_back(i % 3 == 0 ? -32768 : (i % 3 == 1 ? 32767 : 0));
    out.push_back({"sixteen_bit_limits", limits});
    out.push_back({"constant", Samples(10000, -7)});
    out.push_back({"one_sample", Samples{123456}});
    out.push_back({"short_run", Samples{5, -3, 2, 100, -100}});
    // Differences beyond 32 bits wrap as libmseed computes them and still decode.
    out.push_back({"wrapping", Samples{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX - 3,
                                       INT32_MIN + 2, INT32_MAX}});
    return out;
}

// Starts the packer on the channel libmseed's records are made for.
void begin_reference_channel(mseed::channel_packer &packer) {
    packer.begin({mseed_reference::NETWORK, mseed_reference::STATION, mseed_reference::LOCATION,
                  mseed_reference::CHANNEL},
                 mseed_reference::RATE, mseed_reference::START, 0);
}

// Keeps the records in the order made.
struct Keep : mseed::record_sink {
    Records records;
    bool take(const char *record, std::size_t size) override {
        records.emplace_back(record, size);
        return true;
    }
};

// What libmseed makes of the samples, record by record, set up as the converter sets up its
// records.
Records libmseed_records(const Samples &samples, int record_length) {
    const mseed_reference::packed_records packed =
        mseed_reference::pack_with_libmseed(samples, record_length);
    EXPECT_GT(packed.made, 0);
    EXPECT_EQ(packed.samples_packed, static_cast<std::int64_t>(samples.size()));
    return packed.records;
}

Records our_records(const Samples &samples, int record_length, std::size_t piece) {
    mseed::pack_settings settings;
    settings.encoding = mseed::sample_encoding::STEIM2;
    settings.record_length = record_length;
    mseed::channel_packer packer(settings);
    Keep keep;
    begin_reference_channel(packer);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t count = std::min(piece, samples.size() - at);
        EXPECT_TRUE(packer.add(samples.data() + at, count, keep)) << packer.error();
    }
    EXPECT_TRUE(packer.finish(keep)) << packer.error();
    return keep.records;
}

std::string first_difference(const std::string &a, const std::string &b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return " at byte " + std::to_string(i) + ": " +
                   std::to_string(static_cast<unsigned char>(a[i])) + " instead of " +
                   std::to_string(static_cast<unsigned char>(b[i]));
    return " in size";
}

class SameAsLibmseed : public testing::TestWithParam<Case> {};

TEST_P(SameAsLibmseed, RecordsAreByteForByteEqual) {
    const Samples &samples = GetParam().samples;
    for (int length : {512, 4096})
        for (std::size_t piece : {std::size_t{1}, std::size_t{777}, samples.size()}) {
            SCOPED_TRACE("record length " + std::to_string(length) + ", added " +
                         std::to_string(piece) + " at a time");
            const Records expected = libmseed_records(samples, length);
            const Records got = our_records(samples, length, piece);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t r = 0; r < got.size(); ++r)
                ASSERT_TRUE(got[r] == expected[r])
                    << "record " << r << " differs" << first_difference(got[r], expected[r]);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAsLibmseed, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

TEST(steim2_encoder, ADifferenceBeyondThirtyBitsIsRefusedAsLibmseedRefusesIt) {
    const Samples samples{0, 1 << 29, 0};
    std::vector<unsigned char> out(64 * 7);
    mseed::steim2_encoder encoder;
    EXPECT_FALSE(encoder.encode(samples.data(), samples.size(), 7, out.data(), 0).ok);

    mseed::pack_settings settings;
    mseed::channel_packer packer(settings);
    Keep keep;
    begin_reference_channel(packer);
    EXPECT_TRUE(packer.add(samples.data(), samples.size(), keep));
    EXPECT_FALSE(packer.finish(keep));
    EXPECT_EQ(packer.error(), "libmseed could not pack the samples of XX.STA..HHZ as steim2");
    EXPECT_TRUE(keep.records.empty());
}

// The word sizes worked out many at a time against the plain loop, for every reach of the seven
// differences a word may take, each at every position of a run.
TEST(steim2_encoder, WordSizesAgreeWithThePortableFormEverywhere) {
    constexpr std::uint32_t CODES = 1u << 21; // seven values of 0 to 7
    std::vector<std::uint8_t> reach(7 * CODES + 8, 0);
    for (std::uint32_t code = 0; code < CODES; ++code)
        for (int j = 0; j < 7; ++j)
            reach[7 * code + j] = static_cast<std::uint8_t>((code >> (3 * j)) & 7);
    std::vector<std::uint8_t> sizes(7 * CODES);
    mseed::steim2_detail::word_sizes(reach.data(), sizes.size(), sizes.data());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], mseed::steim2_detail::word_size_portable(reach.data() + i))
            << "at " << i;
}

} // namespace
