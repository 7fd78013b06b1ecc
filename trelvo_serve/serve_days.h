// The station-days the server converts, as trelvo_archive --sds converts them: the index's
// files grouped by the archive's borrowing rule, the carry each day takes from the days before
// it (followed once and kept), and the inputs that reach a window.
#ifndef TRELVO_SERVE_DAYS_H
#define TRELVO_SERVE_DAYS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mseed_engine.h"
#include "serve_catalog.h"

namespace serve {

// Where an input's records lie, from the index (whole-second time words).
struct input_reach {
    bool timed = false; // false: not known, so taken to reach every window
    double first = 0.0;
    double end = 0.0;
};

// One station-day ready to convert.
struct day_plan {
    char station = 0;
    long long day = 0;
    // What the day's bytes depend on: the index's updated_ns of every day its carry comes
    // through, and of the next day (whose first files it reads); the cache's key.
    std::uint64_t version = 0;
    bool has_inputs = false;        // false: the index has files of other days only
    mseed::sds_day sds;             // inputs as full paths
    std::vector<input_reach> reach; // per input
    mseed::segment_carry carry_in;
};

// The inputs first to last of a day (both included) whose records may hold samples of the
// window [from, to) (seconds): the first and the last input whose time words, widened by
// REACH_MARGIN on both sides, meet it, and every input between. An input the index could not
// place in time has no sample of any day and reaches no window. found false when none does.
constexpr double REACH_MARGIN = 60.0;
struct input_run {
    bool found = false;
    std::size_t first = 0;
    std::size_t last = 0;
};
input_run inputs_reaching(const std::vector<input_reach> &reach, double from, double to);

class day_planner {
public:
    // options: the server's codes and packing.
    day_planner(std::string root, mseed::convert_options options);

    // The plan of a station-day: its version from the index's rows always; with inputs (the
    // group, its reach and its carry, following the carries of the days before that are not
    // kept yet) only when with_inputs. Throws catalog_error when the index fails.
    day_plan plan(catalog &index, char station, long long day, bool with_inputs);

private:
    std::string root_;
    mseed::convert_options options_;
    std::mutex mutex_;
    // The carry each followed day hands to the next, by station and day, with the version of
    // what it was followed from.
    std::map<std::pair<char, long long>, std::pair<std::uint64_t, mseed::segment_carry>> made_;
};

} // namespace serve

#endif
