// Test fixtures that read: a reader drained into records, record comparison, and how much of a
// damaged gzip stream zlib can recover.
#include "stream.h"

#include <zlib.h>

namespace fixture {

// Only the first get_length samples of each component are copied, however long current is.
Record current_record(const Trelvo::TRELVO &r) {
    const auto n = static_cast<std::ptrdiff_t>(r.get_length());
    Record rec;
    rec.time0 = r.time[0];
    rec.time1 = r.time[1];
    for (std::size_t c = 0; c < 3; ++c)
        rec.samples[c].assign(r.current[c].begin(), r.current[c].begin() + n);
    return rec;
}

// Standard error is captured for the whole drain. The loop stops at the first getdata that is not
// 0, or after 10000 records for a reader that never ends. One more getdata then checks that the
// end is still reported as -1.
Stream drain(Trelvo::TRELVO &r) {
    Stream s;
    testing::internal::CaptureStderr();
    for (int guard = 0; guard < 10000 && r.getdata() == 0; ++guard)
        s.records.push_back(current_record(r));
    s.stays_ended = r.getdata() == -1;
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

// Checks run in order: record count, then each record's time words, sample counts and samples.
// Samples are compared as exact doubles, and only the first difference is reported.
testing::AssertionResult same_records(const std::vector<Record> &got,
                                      const std::vector<Record> &want) {
    if (got.size() != want.size())
        return testing::AssertionFailure()
               << got.size() << " records delivered, expected " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].time0 != want[i].time0 || got[i].time1 != want[i].time1)
            return testing::AssertionFailure()
                   << "record " << i << ": time words " << got[i].time0 << ", " << got[i].time1
                   << ", expected " << want[i].time0 << ", " << want[i].time1;
        for (std::size_t c = 0; c < 3; ++c) {
            if (got[i].samples[c].size() != want[i].samples[c].size())
                return testing::AssertionFailure()
                       << "record " << i << " component " << c << ": " << got[i].samples[c].size()
                       << " samples, expected " << want[i].samples[c].size();
            for (std::size_t j = 0; j < got[i].samples[c].size(); ++j)
                if (got[i].samples[c][j] != want[i].samples[c][j])
                    return testing::AssertionFailure()
                           << "record " << i << " component " << c << " sample " << j << ": "
                           << got[i].samples[c][j] << ", expected " << want[i].samples[c][j];
        }
    }
    return testing::AssertionSuccess();
}

// Bytes of content that zlib recovers from a gzip stream that may be cut short.
std::size_t recoverable(const std::string &gz) {
    // windowBits 31 makes inflate expect a gzip wrapper. A single inflate call into an 8 MiB
    // buffer ignores its return code, so whatever was decoded before a cut or corrupt spot is
    // counted, and content beyond 8 MiB is not.
    z_stream zs{};
    if (inflateInit2(&zs, 31) != Z_OK)
        return 0;
    std::string out(8 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_NO_FLUSH);
    const std::size_t n = zs.total_out;
    inflateEnd(&zs);
    return n;
}

} // namespace fixture
