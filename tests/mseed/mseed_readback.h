// Test fixtures for trelvo_mseed: miniSEED read back with libmseed's own reader, and the
// segments the reading library's records should give, to compare the two.
#ifndef TRELVO_TEST_MSEED_READBACK_H
#define TRELVO_TEST_MSEED_READBACK_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace msfix {

// One miniSEED record as libmseed reads it.
struct MsRecord {
    std::string id; // "NET.STA.LOC.CHAN"
    char quality = 0;
    int length = 0;      // record length in bytes
    int encoding = 0;    // SEED data encoding format
    long long start = 0; // microseconds since 1970
    double rate = 0.0;
    std::vector<std::int32_t> samples;
};

// Every record of a miniSEED file in file order, samples unpacked (ms_readmsr_r). A file that
// does not read to its end fails the test.
std::vector<MsRecord> read_records(const std::string &path);

// A run of contiguous samples of one channel.
struct Segment {
    std::string id;
    long long start = 0; // microseconds since 1970
    double rate = 0.0;
    std::vector<std::int32_t> samples;
};

// Joins records in file order: a record continues the last segment of its channel when it
// starts where that segment's next sample is due (within half a sample).
std::vector<Segment> join_records(const std::vector<MsRecord> &records);

// The traces libmseed builds from a file (ms_readtraces, default tolerances).
std::vector<Segment> read_traces(const std::string &path);

// How the tool is told to name the channels; empty fields take the tool's defaults.
struct Naming {
    std::string network = "XX";
    std::string station;                 // empty: the header's station letter
    std::string location;                // empty location code
    std::array<std::string, 3> channels; // empty: band code of the rate + "H" + Z, N, E
};

// What an encoding carries (see the man page): every other value becomes -32768.
struct Carried {
    double low;
    double high;
};
Carried carried(const std::string &encoding);

// The segments that the records of inputs (read with the reading library, look-ahead off, in
// order) give: a new one wherever the library's step rule finds no continuous step or the
// channel changes, and (split_days) at every midnight; samples rounded to integers, those not
// carried written as -32768.
std::vector<Segment> expected_segments(const std::vector<std::string> &inputs, const Naming &naming,
                                       bool split_days,
                                       Carried carried = {-268435456.0, 268435455.0});

// Compares two lists of segments in order and says where the first difference is.
testing::AssertionResult same_segments(const std::vector<Segment> &got,
                                       const std::vector<Segment> &want);

// Segments ordered by channel, then start (the order of a listing).
std::vector<Segment> sorted(std::vector<Segment> segments);

// "2014-08-19T10:00:00.050000Z"
std::string micros_text(long long micros);

// Every message the reading library writes while opening path and reading all its records,
// the text of a fatal error included: what the tool shows for it.
std::string library_messages(const std::string &path);

} // namespace msfix

#endif
