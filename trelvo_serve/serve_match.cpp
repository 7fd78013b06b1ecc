// Matching selections to index rows: codes by pattern, days by window.
#include "serve_match.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "mseed_engine.h"
#include "trelvo.h"

namespace serve {

// Each selection that passes the network and location codes is tried against every station letter
// whose code matches, every indexed day its window touches, and each of the three channels.
// Entries are keyed by station code, day and channel, so windows from several selections of the
// same channel-day collect in one entry, each clipped to that day.
std::vector<matched_channel> match_channels(catalog &index,
                                            const std::vector<selection> &selections,
                                            const server_codes &codes) {
    const std::vector<char> letters = index.stations();
    std::map<std::tuple<std::string, long long, std::size_t>, matched_channel> found;
    for (const selection &s : selections) {
        if (!code_matches_any(s.networks, codes.network) ||
            !code_matches_any(s.locations, codes.location))
            continue;
        const long long first_day = Trelvo::floor_div(s.start, DAY_MICROS);
        // The end is exclusive, hence end - 1: a window of exactly one whole day yields that day
        // alone.
        const long long last_day = Trelvo::floor_div(s.end - 1, DAY_MICROS);
        for (const char letter : letters) {
            const std::string station_code = mseed::station_from_letter(letter);
            if (station_code.empty() || !code_matches_any(s.stations, station_code))
                continue;
            for (const station_day &row : index.station_days(letter, first_day, last_day)) {
                // Written as !(> 0) so that a NaN frequency is skipped along with zero and
                // negatives.
                if (!(row.frequency > 0))
                    continue;
                const std::array<std::string, 3> channel_codes = codes.channels(row.frequency);
                const micros from = std::max(s.start, row.day * DAY_MICROS);
                const micros to = std::min(s.end, (row.day + 1) * DAY_MICROS);
                for (std::size_t c = 0; c < 3; ++c) {
                    if (!code_matches_any(s.channels, channel_codes[c]))
                        continue;
                    matched_channel &m = found[{station_code, row.day, c}];
                    // The first window to reach an entry fills in its row and codes; later ones
                    // only add windows.
                    if (m.windows.empty()) {
                        m.row = row;
                        m.station_code = station_code;
                        m.channel = c;
                        m.channel_code = channel_codes[c];
                    }
                    m.windows.push_back({from, to});
                }
            }
        }
    }
    std::vector<matched_channel> out;
    for (auto &f : found)
        out.push_back(std::move(f.second));
    // The result is ordered by station code, channel code and day; stable_sort keeps map order for
    // equal keys.
    std::stable_sort(out.begin(), out.end(),
                     [](const matched_channel &a, const matched_channel &b) {
                         return std::tie(a.station_code, a.channel_code, a.row.day) <
                                std::tie(b.station_code, b.channel_code, b.row.day);
                     });
    return out;
}

// Sums, over the channel-days, the length of the union of each day's windows times its frequency.
// Windows [0 s, 10 s) and [5 s, 20 s) sort, then give 10 s and 20 - max(5, 10) = 10 s, 20 s
// covered; at 100 Hz that is 2000 samples.
double estimated_samples(const std::vector<matched_channel> &matched) {
    double total = 0.0;
    for (const matched_channel &m : matched) {
        // Windows of several selections may overlap: count the day's covered time once.
        std::vector<std::pair<micros, micros>> w = m.windows;
        std::sort(w.begin(), w.end());
        micros covered = 0, reach = w.empty() ? 0 : w.front().first;
        for (const auto &p : w) {
            const micros from = std::max(p.first, reach);
            if (p.second > from)
                covered += p.second - from;
            reach = std::max(reach, p.second);
        }
        // micros are divided by 1e6 to give seconds before multiplying by the frequency.
        total += static_cast<double>(covered) / 1e6 * m.row.frequency;
    }
    return total;
}

} // namespace serve
