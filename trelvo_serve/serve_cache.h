// The converted station-days the server streams from: each converted once by the miniSEED
// engine into day files in a private folder, kept in a bounded cache keyed by the version of
// the index's rows the day comes from, removed when evicted and no response still reads them;
// and the parts of days converted for one request while the whole day is not ready.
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
#include "serve_days.h"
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
    // Reads the records of one file of all channels, each record placed by its channel code
    // (channel c's code is codes[c]; records of other codes are passed over).
    converted_day(std::string folder, const std::string &file,
                  const std::array<std::string, 3> &codes);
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
    day_plan plan; // with its inputs when the day is converted
    double frequency = 0.0;
};

// The cache. A day a request finds converted is streamed from its day files, whose records
// are the ones trelvo_archive --sds writes. A request that finds its day not converted yet and
// wants only part of it does not wait for the whole day: convert_part converts only the inputs
// that reach its window, beginning where the day's conversion stands before the first of them
// (mseed::follow_carry: the inputs before it are read, not packed), so its records hold the
// very samples, at the very instants, of the day files; convert_later then converts the whole
// day for the next requests on a thread of the cache's own.
class day_cache {
public:
    // Converted days live in a fresh folder below parent (made now, removed with the cache);
    // capacity station-days at most (at least 1) are kept once no response reads them.
    // options: the codes and packing (station, window and carry are set per day). Throws
    // std::runtime_error when the folder cannot be made.
    day_cache(const std::string &parent, std::size_t capacity, mseed::convert_options options);
    // Waits for the conversions still running on the cache's threads.
    ~day_cache();
    day_cache(const day_cache &) = delete;
    day_cache &operator=(const day_cache &) = delete;

    // The converted day, converting it on this thread when the cache has no entry of this
    // version (other threads asking for it meanwhile wait for that one conversion). The
    // conversion's messages are dropped; its outcome is in the result.
    std::shared_ptr<const converted_day> get(const day_request &request);
    // The converted day when its conversion is complete; null otherwise.
    std::shared_ptr<const converted_day> find(const day_plan &plan);
    // The inputs run.first to run.last of the day converted into day files of their own,
    // only their samples in window (within the day), not kept by the cache: removed once no
    // response reads them.
    std::shared_ptr<const converted_day> convert_part(const day_request &request,
                                                      const input_run &run,
                                                      const mseed::time_window &window);
    // Converts the day on a thread of the cache when it has no entry of this version and
    // fewer than BACKGROUND_MAX such conversions are running; get() waits for it meanwhile.
    void convert_later(const day_request &request);

    // The channel codes of a day at a rate: the options' channels, or the rate's defaults.
    std::array<std::string, 3> channels(double frequency) const;
    const mseed::convert_options &options() const { return options_; }
    std::size_t conversions() const;

    static constexpr std::size_t BACKGROUND_MAX = 2;

private:
    using key = std::tuple<char, long long, std::uint64_t>;
    using entry = std::shared_future<std::shared_ptr<converted_day>>;
    std::shared_ptr<converted_day> convert(const day_plan &plan, double frequency,
                                           const std::vector<std::string> &inputs,
                                           const mseed::convert_options &o);
    // Makes the entry of k unless there is one: true, with promise to fulfil, when made. The
    // entries it drops (of the day under another version, or the least recently used beyond
    // the capacity) go to stale, whose last holder removes their files.
    bool claim(const key &k, std::promise<std::shared_ptr<converted_day>> &promise, entry &found,
               std::vector<entry> &stale);
    void fulfil(const key &k, const day_request &request,
                std::promise<std::shared_ptr<converted_day>> &promise);
    std::string folder_;
    std::size_t capacity_;
    mseed::convert_options options_;
    mutable std::mutex mutex_;
    std::map<key, entry> entries_;
    std::list<key> recent_; // most recently used first
    std::size_t serial_ = 0;
    std::size_t conversions_ = 0;
    std::list<std::future<void>> background_;
    std::size_t starting_ = 0; // background conversions being started
};

} // namespace serve

#endif
