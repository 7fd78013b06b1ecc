// Which channels of which station-days a request's selections reach, from the index's rows and
// the server's codes: the one place where codes a client sends meet the archive.
#ifndef TRELVO_SERVE_MATCH_H
#define TRELVO_SERVE_MATCH_H

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "serve_catalog.h"
#include "serve_params.h"

namespace serve {

constexpr micros DAY_MICROS = 86400LL * 1000000LL;

// The server's codes.
struct server_codes {
    std::string network;
    std::string location;
    // The channel codes of a station-day at its rate.
    std::function<std::array<std::string, 3>(double)> channels;
};

// One channel of one station-day that selections reach, with the windows (clipped to the day,
// in the order of the selections) that reached it.
struct matched_channel {
    station_day row;
    std::string station_code;
    std::size_t channel = 0;
    std::string channel_code;
    std::vector<std::pair<micros, micros>> windows;
};

// The channels the selections reach, ordered by station code, channel code and day. Days
// without a rate (nothing read) are left out. The index is asked once per selection and
// matching station.
std::vector<matched_channel>
match_channels(catalog &index, const std::vector<selection> &selections, const server_codes &codes);

// The samples the matched windows hold at their days' rates, an upper bound of what a
// dataselect would send.
double estimated_samples(const std::vector<matched_channel> &matched);

} // namespace serve

#endif
