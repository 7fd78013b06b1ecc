// The station service in text form: the archive's network, stations and channels with the
// time range the index covers for each.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "mseed_engine.h"
#include "serve_match.h"
#include "serve_services.h"

namespace serve {

namespace {

// The usage path that every error reply of this service points to.
constexpr char STATION_USAGE[] = "/fdsnws/station/1/";

// What the index says of one station, or of one rate of it.
struct epoch {
    // Days are day numbers and both ends are inclusive, so an epoch ends in microseconds at
    // (last_day + 1) * DAY_MICROS.
    long long first_day = 0;
    long long last_day = 0;
};

// %g drops trailing zeros, so a rate of 100.0 is written as "100" and 0.5 as "0.5".
std::string rate_field(double rate) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", rate);
    return b;
}

// Compares the epoch's half-open span [first_day * DAY_MICROS, (last_day + 1) * DAY_MICROS) with
// the selection's span using strict comparisons, so a selection that ends exactly where day
// first_day starts does not overlap.
bool overlaps(const epoch &e, const selection &s) {
    return e.first_day * DAY_MICROS < s.end && (e.last_day + 1) * DAY_MICROS > s.start;
}

} // namespace

reply services::station(const parsed_request &request, const std::string &request_text) {
    auto option = [&](const char *name, const char *fallback) {
        const auto f = request.options.find(name);
        return f == request.options.end() ? std::string(fallback) : f->second;
    };
    // A request without format counts as xml and is refused, so clients must send format=text.
    if (option("format", "xml") != "text")
        return error_reply(400,
                           "format=xml (StationXML) is not offered by this server: ask with "
                           "format=text",
                           STATION_USAGE, request_text, STATION_VERSION);
    // Only network, station and channel write rows; any other level leaves rows at zero and ends
    // in 204 or 404.
    const std::string level = option("level", "station");
    const mseed::convert_options &o = cache_.options();
    catalog &index = thread_catalog(settings_.index_file);
    // Station epochs and, per rate, channel epochs, for the stations whose codes match.
    std::map<std::string, epoch> stations;
    std::map<std::pair<std::string, double>, epoch> rates;
    const std::vector<char> letters = index.stations();
    std::vector<std::string> lines;
    for (const char letter : letters) {
        const std::string code = mseed::station_from_letter(letter);
        if (code.empty())
            continue;
        // The day bounds are set far apart so that time does not limit the epochs here; the
        // requested times are checked later by overlaps.
        for (const station_day &d : index.station_days(letter, -1000000000LL, 1000000000LL)) {
            // Rows without a positive rate are skipped, NaN included, because the rate keys the
            // channel epochs and picks the channel codes.
            if (!(d.frequency > 0))
                continue;
            // operator[] creates a missing epoch as 0 to 0, so the first row must set both ends;
            // widening with min would keep day 0. For example, rows for days 19000 and then 19005
            // give 19000 to 19005.
            auto put = [&](epoch &e, bool fresh) {
                if (fresh) {
                    e.first_day = e.last_day = d.day;
                } else {
                    e.first_day = std::min(e.first_day, d.day);
                    e.last_day = std::max(e.last_day, d.day);
                }
            };
            const bool new_station = stations.count(code) == 0;
            put(stations[code], new_station);
            const auto key = std::make_pair(code, d.frequency);
            const bool new_rate = rates.count(key) == 0;
            put(rates[key], new_rate);
        }
    }
    std::ostringstream out;
    std::size_t rows = 0;
    epoch network_epoch;
    std::size_t network_stations = 0;
    for (const auto &st : stations) {
        const std::string &code = st.first;
        bool station_taken = false;
        for (const auto &rate : rates) {
            if (rate.first.first != code)
                continue;
            // The cache's settings give three channel codes per rate, so each rate of a station
            // yields up to three channel rows.
            const std::array<std::string, 3> channels = cache_.channels(rate.first.second);
            for (std::size_t c = 0; c < 3; ++c) {
                bool taken = false;
                // A channel is kept when any selection matches all four codes and overlaps the
                // rate's epoch; with no selections, nothing is kept.
                for (const selection &s : request.selections)
                    taken = taken ||
                            (code_matches_any(s.networks, o.network) &&
                             code_matches_any(s.stations, code) &&
                             code_matches_any(s.locations, o.location) &&
                             code_matches_any(s.channels, channels[c]) && overlaps(rate.second, s));
                if (!taken)
                    continue;
                station_taken = true;
                if (level == "channel") {
                    out << o.network << '|' << code << '|' << o.location << '|' << channels[c]
                        << "|||||||||||" << rate_field(rate.first.second) << '|'
                        << time_text_seconds(rate.second.first_day * DAY_MICROS) << '|'
                        << time_text_seconds((rate.second.last_day + 1) * DAY_MICROS) << "\n";
                    ++rows;
                }
            }
        }
        if (!station_taken)
            continue;
        // The network epoch starts from the first kept station's epoch, because a default epoch's
        // zeros would pull first_day to 0.
        if (network_stations == 0)
            network_epoch = st.second;
        network_epoch.first_day = std::min(network_epoch.first_day, st.second.first_day);
        network_epoch.last_day = std::max(network_epoch.last_day, st.second.last_day);
        ++network_stations;
        // The station row uses the station's epoch over all its rates, even when only some of its
        // rates overlapped.
        if (level == "station") {
            out << o.network << '|' << code << "||||"
                << "|" << time_text_seconds(st.second.first_day * DAY_MICROS) << '|'
                << time_text_seconds((st.second.last_day + 1) * DAY_MICROS) << "\n";
            ++rows;
        }
    }
    if (level == "network" && network_stations > 0) {
        out << o.network << "|trelvo archive|"
            << time_text_seconds(network_epoch.first_day * DAY_MICROS) << '|'
            << time_text_seconds((network_epoch.last_day + 1) * DAY_MICROS) << '|'
            << network_stations << "\n";
        ++rows;
    }
    reply r;
    if (rows == 0) {
        // nodata=404 turns an empty answer into an FDSN error; otherwise the reply is 204 with no
        // body.
        if (option("nodata", "204") == "404")
            return error_reply(404, "no station matches the selection", STATION_USAGE, request_text,
                               STATION_VERSION);
        r.status = 204;
        return r;
    }
    const char *header =
        level == "network" ? "#Network|Description|StartTime|EndTime|TotalStations\n"
        : level == "station"
            ? "#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime\n"
            : "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
              "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime\n";
    r.body = header + out.str();
    return r;
}

} // namespace serve
