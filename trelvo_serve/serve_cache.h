// The converted station-days the server streams from: each converted once by the miniSEED
// engine into day files in a private folder, kept in a bounded cache keyed by the index's
// updated_ns, removed when evicted and no response still reads them.
#ifndef TRELVO_SERVE_CACHE_H
#define TRELVO_SERVE_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "mseed_engine.h"
#include "serve_records.h"

namespace serve {

// A record of a day file: where it lies and the time it covers.
struct placed_record {
    std::uint64_t offset = 0;
    record_extent extent;
};

// One station-day converted: its SDS day files, one per channel (empty path: no data), and
// their records, read once when the day was converted.
class converted_day {
public:
    // Reads the records of files (up to the first bytes that are not a record).
    converted_day(std::string folder, std::array<std::string, 3> files);
    // Removes the day files and the folder.
    ~converted_day();
    converted_day(const converted_day &) = delete;
    converted_day &operator=(const converted_day &) = delete;
    const std::string &file(std::size_t channel) const { return files_[channel]; }
    const std::vector<placed_record> &records(std::size_t channel) const {
        return records_[channel];
    }
    std::string outcome; // "ok", "damaged", "failed" or "conflicts": what the conversion said

private:
    std::string folder_;
    std::array<std::string, 3> files_;
    std::array<std::vector<placed_record>, 3> records_;
};

// What the cache needs to convert a station-day.
struct day_request {
    char station = 0;
    long long day = 0;
    long long updated_ns = 0;
    double frequency = 0.0;
    // The inputs' full paths, in the conversion's order: asked only when the day is converted.
    std::function<std::vector<std::string>()> inputs;
};

class day_cache {
public:
    // Converted days live in a fresh folder below parent (made now, removed with the cache);
    // capacity station-days at most (at least 1) are kept once no response reads them.
    // options: the codes and packing (station and window are set per day). Throws
    // std::runtime_error when the folder cannot be made.
    day_cache(const std::string &parent, std::size_t capacity, mseed::convert_options options);
    ~day_cache();
    day_cache(const day_cache &) = delete;
    day_cache &operator=(const day_cache &) = delete;

    // The converted day, converting it on this thread when the cache has no entry of this
    // updated_ns (other threads asking for it meanwhile wait for that one conversion). The
    // conversion's messages are dropped; its outcome is in the result.
    std::shared_ptr<const converted_day> get(const day_request &request);

    // The channel codes of a day at a rate: the options' channels, or the rate's defaults.
    std::array<std::string, 3> channels(double frequency) const;
    const mseed::convert_options &options() const { return options_; }
    std::size_t conversions() const;

private:
    using key = std::tuple<char, long long, long long>;
    std::shared_ptr<converted_day> convert(const day_request &request);
    std::string folder_;
    std::size_t capacity_;
    mseed::convert_options options_;
    mutable std::mutex mutex_;
    std::map<key, std::shared_future<std::shared_ptr<converted_day>>> entries_;
    std::list<key> recent_; // most recently used first
    std::size_t serial_ = 0;
    std::size_t conversions_ = 0;
};

} // namespace serve

#endif
