// The fixed header of a miniSEED 2 record as the server needs it to pick records by time: a
// pure reader over bytes.
#ifndef TRELVO_SERVE_RECORDS_H
#define TRELVO_SERVE_RECORDS_H

#include <cstddef>

#include "serve_params.h"

namespace serve {

// What the server knows of a record: its length in bytes and the time its samples cover,
// [start, end) with end the instant after the last sample.
struct record_extent {
    std::size_t length = 0;
    micros start = 0;
    micros end = 0;
};

// The bytes the header reader needs: fixed header and blockettes 1000 and 1001.
constexpr std::size_t RECORD_HEAD_BYTES = 64;

// Reads the record that begins at data (size bytes available, at least RECORD_HEAD_BYTES for a
// record): big-endian fixed header, start time with blockette 1001's microseconds, sample count
// and rate, length from blockette 1000. False when the bytes are not such a record.
bool read_record_extent(const unsigned char *data, std::size_t size, record_extent &r);

} // namespace serve

#endif
