// Test fixtures that read: a reader drained into records, record comparison, and how much of a
// damaged gzip stream zlib can recover.
#ifndef TRELVO_TEST_STREAM_H
#define TRELVO_TEST_STREAM_H

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "trelvo.h"

namespace fixture {

struct Stream {
    std::vector<Record> records;
    std::string err;         // everything written while streaming
    bool stays_ended = true; // a further getdata after the end also yields -1
};

// The reader's current record (samples 0 to length - 1) with its time words.
Record current_record(const Trelvo::TRELVO &r);

// Every record the reader delivers (samples 0 to length - 1), with what it wrote meanwhile.
Stream drain(Trelvo::TRELVO &r);

// Compares records and says where the first difference is.
testing::AssertionResult same_records(const std::vector<Record> &got,
                                      const std::vector<Record> &want);

// Bytes of content that zlib recovers from a gzip stream that may be cut short or corrupt.
std::size_t recoverable(const std::string &gz);

} // namespace fixture

#endif
