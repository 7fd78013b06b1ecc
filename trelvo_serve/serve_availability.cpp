// The availability service: the index's spans per channel, joined, merged and ordered, in text,
// geocsv, json or request form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "mseed_engine.h"
#include "serve_match.h"
#include "serve_services.h"
#include "trelvo.h"

namespace serve {

namespace {

// Sent as the usage path in the 404 reply that availability gives when nodata=404 and no rows
// remain.
constexpr char AVAILABILITY_USAGE[] = "/fdsnws/availability/1/";

// One span of one channel, or (extent) the reach of a channel's spans.
struct channel_span {
    std::string network, station, location, channel;
    // gather never sets this, so every gathered span keeps quality 'D'.
    char quality = 'D';
    double rate = 0.0;
    // Microseconds, clipped to the selection window; gather keeps only spans with start < end.
    micros start = 0;
    micros end = 0;
    // Nanoseconds, the latest update of the span's day, or 0 when the index lists no such day.
    long long updated_ns = 0;
    // Only extents_of counts; every other span keeps 1.
    std::size_t count = 1; // spans an extent stands for
};

// Whole rates keep one decimal, so 20 gives "20.0"; other rates use %g, so 2.5 gives "2.5".
std::string rate_text(double rate) {
    char b[32];
    if (rate == std::floor(rate))
        std::snprintf(b, sizeof b, "%.1f", rate);
    else
        std::snprintf(b, sizeof b, "%g", rate);
    return b;
}

std::string updated_text(long long ns) {
    // Keeps whole seconds only, so 1500000000 ns gives the text of second 1.
    return Trelvo::utc_text(Trelvo::floor_div(ns, 1000000000LL));
}

// Rounds to the nearest microsecond: 1.5 s gives 1500000.
micros to_micros(double seconds) { return static_cast<micros>(std::llround(seconds * 1e6)); }

// True when item is one whole entry of a comma-separated list: "a,overlap" holds "overlap" but not
// "over". When the last entry has been checked, from passes the end and the loop stops.
bool has_item(const std::string &list, const std::string &item) {
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        if (list.compare(from, comma - from, item) == 0 && comma - from == item.size())
            return true;
        from = comma + 1;
    }
    return false;
}

// The spans of the channels the selections reach, clipped to their windows.
std::vector<channel_span> gather(catalog &index, const std::vector<selection> &selections,
                                 const server_codes &codes) {
    std::vector<channel_span> out;
    const std::vector<char> letters = index.stations();
    for (const selection &s : selections) {
        // A selection is skipped unless it allows this server's single network and location code.
        if (!code_matches_any(s.networks, codes.network) ||
            !code_matches_any(s.locations, codes.location))
            continue;
        // The window's end is exclusive, hence end - 1: a window from 0 to DAY_MICROS reads only
        // day 0.
        const long long first_day = Trelvo::floor_div(s.start, DAY_MICROS);
        const long long last_day = Trelvo::floor_div(s.end - 1, DAY_MICROS);
        for (const char letter : letters) {
            const std::string station_code = mseed::station_from_letter(letter);
            if (station_code.empty() || !code_matches_any(s.stations, station_code))
                continue;
            std::map<long long, long long> updated;
            for (const station_day &d : index.station_days(letter, first_day, last_day))
                updated[d.day] = d.updated_ns;
            for (const span_row &sp : index.spans(letter, first_day, last_day)) {
                // Clips each index span, given in seconds, to the selection window.
                const micros from = std::max(s.start, to_micros(sp.start));
                const micros to = std::min(s.end, to_micros(sp.end));
                // Drops spans that miss the window and spans whose frequency is not positive (NaN
                // included), so join_spans can divide by the rate.
                if (to <= from || !(sp.frequency > 0))
                    continue;
                // One code per component, one row for each that the selection's channel patterns
                // allow.
                const std::array<std::string, 3> channel_codes = codes.channels(sp.frequency);
                for (std::size_t c = 0; c < 3; ++c) {
                    if (!code_matches_any(s.channels, channel_codes[c]))
                        continue;
                    channel_span cs;
                    cs.network = codes.network;
                    cs.station = station_code;
                    cs.location = codes.location;
                    cs.channel = channel_codes[c];
                    cs.rate = sp.frequency;
                    cs.start = from;
                    cs.end = to;
                    cs.updated_ns = updated[sp.day];
                    out.push_back(cs);
                }
            }
        }
    }
    return out;
}

using stream_key = std::tuple<std::string, std::string, std::string, std::string, char, double>;

stream_key key_of(const channel_span &s, bool merge_rate) {
    // With merge=samplerate the rate is zeroed in the key, so spans of one channel at different
    // rates are joined into one row.
    return {s.network, s.station, s.location, s.channel, s.quality, merge_rate ? 0.0 : s.rate};
}

// Joins each channel's spans: those that touch (within half a sample), those closer than
// gap_seconds, and with overlap those that overlap.
std::vector<channel_span> join_spans(std::vector<channel_span> spans, bool merge_rate, bool overlap,
                                     double gap_seconds) {
    // Groups each channel's spans together, ordered by start, as the join needs: each span is
    // compared only with the last row kept.
    std::stable_sort(spans.begin(), spans.end(), [&](const channel_span &a, const channel_span &b) {
        const stream_key ka = key_of(a, merge_rate), kb = key_of(b, merge_rate);
        if (ka != kb)
            return ka < kb;
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    std::vector<channel_span> out;
    for (const channel_span &s : spans) {
        if (!out.empty() && key_of(out.back(), merge_rate) == key_of(s, merge_rate)) {
            channel_span &last = out.back();
            // Half a sample: at 20 Hz this is 25000 µs. The rate is positive, as gather keeps no
            // others.
            const micros tolerance = static_cast<micros>(0.5e6 / s.rate);
            const micros gap = to_micros(gap_seconds);
            const bool same = s.start == last.start && s.end == last.end;
            // At 20 Hz, after a row ending at 10000000 µs, a span starting at 10020000 lies within
            // 25000 µs and extends the row.
            const bool touches = s.start >= last.end - tolerance && s.start <= last.end + tolerance;
            // With the default mergegaps of 0 this is never true: only touching spans join.
            const bool near = s.start > last.end && s.start - last.end <= gap;
            // Starts are sorted, so this is a span beginning inside the last row; it joins only
            // with merge=overlap or when it touches.
            const bool overlapping = s.start < last.end;
            if (same || touches || near || (overlap && overlapping)) {
                // max, because a joined span may end inside the row.
                last.end = std::max(last.end, s.end);
                last.updated_ns = std::max(last.updated_ns, s.updated_ns);
                continue;
            }
        }
        out.push_back(s);
    }
    return out;
}

// Needs the key-sorted output of join_spans: each channel's rows become one extent from its
// earliest start to its latest end, counting the rows it stands for.
std::vector<channel_span> extents_of(const std::vector<channel_span> &spans, bool merge_rate) {
    std::vector<channel_span> out;
    for (const channel_span &s : spans) {
        if (!out.empty() && key_of(out.back(), merge_rate) == key_of(s, merge_rate)) {
            channel_span &e = out.back();
            e.start = std::min(e.start, s.start);
            e.end = std::max(e.end, s.end);
            e.updated_ns = std::max(e.updated_ns, s.updated_ns);
            ++e.count;
            continue;
        }
        out.push_back(s);
        out.back().count = 1;
    }
    return out;
}

void order_rows(std::vector<channel_span> &rows, const std::string &orderby) {
    auto nslc = [](const channel_span &a, const channel_span &b) {
        return std::tie(a.network, a.station, a.location, a.channel, a.start, a.quality, a.rate) <
               std::tie(b.network, b.station, b.location, b.channel, b.start, b.quality, b.rate);
    };
    // Network, station, location, channel, start, quality, rate first; the stable sorts below keep
    // this order among equal counts or update times. Any other orderby value leaves just this
    // order.
    std::stable_sort(rows.begin(), rows.end(), nslc);
    if (orderby == "timespancount")
        std::stable_sort(
            rows.begin(), rows.end(),
            [](const channel_span &a, const channel_span &b) { return a.count < b.count; });
    else if (orderby == "timespancount_desc")
        std::stable_sort(
            rows.begin(), rows.end(),
            [](const channel_span &a, const channel_span &b) { return a.count > b.count; });
    else if (orderby == "latestupdate")
        std::stable_sort(rows.begin(), rows.end(),
                         [](const channel_span &a, const channel_span &b) {
                             return a.updated_ns < b.updated_ns;
                         });
    else if (orderby == "latestupdate_desc")
        std::stable_sort(rows.begin(), rows.end(),
                         [](const channel_span &a, const channel_span &b) {
                             return a.updated_ns > b.updated_ns;
                         });
}

std::string padded(const std::string &text, std::size_t width) {
    // Always at least one space after the text, so an over-long field still stays apart from the
    // next.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string location_text(const std::string &location) {
    // The text and request forms show an empty location as "--"; geocsv and json write it empty.
    return location.empty() ? "--" : location;
}

std::string text_form(const std::vector<channel_span> &rows, bool extent, bool updated) {
    std::ostringstream o;
    // The column titles grow with the row fields below: Updated for show=latestupdate, and
    // Updated, TimeSpans and Restriction for extents.
    o << "#Network Station Location Channel Quality SampleRate Earliest                    Latest"
      << (extent    ? "                      Updated              TimeSpans Restriction"
          : updated ? "                      Updated"
                    : "")
      << "\n";
    for (const channel_span &r : rows) {
        std::string line = padded(r.network, 9) + padded(r.station, 8) +
                           padded(location_text(r.location), 9) + padded(r.channel, 8) +
                           padded(std::string(1, r.quality), 8) + padded(rate_text(r.rate), 11) +
                           padded(time_text(r.start), 28);
        if (extent)
            line += padded(time_text(r.end), 28) + padded(updated_text(r.updated_ns), 21) +
                    padded(std::to_string(r.count), 10) + "OPEN";
        else if (updated)
            line += padded(time_text(r.end), 28) + updated_text(r.updated_ns);
        else
            line += time_text(r.end);
        o << line << "\n";
    }
    return o.str();
}

std::string geocsv_form(const std::vector<channel_span> &rows, bool extent, bool updated) {
    std::ostringstream o;
    // The unit, type and title lines each gain the same extra fields as each row, so all the lines
    // have equal field counts.
    o << "#dataset: GeoCSV 2.0\n#delimiter: |\n"
      << "#field_unit: unitless|unitless|unitless|unitless|unitless|hertz|ISO_8601|ISO_8601"
      << (extent    ? "|ISO_8601|unitless|unitless"
          : updated ? "|ISO_8601"
                    : "")
      << "\n"
      << "#field_type: string|string|string|string|string|float|datetime|datetime"
      << (extent    ? "|datetime|integer|string"
          : updated ? "|datetime"
                    : "")
      << "\n"
      << "Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest"
      << (extent    ? "|Updated|TimeSpans|Restriction"
          : updated ? "|Updated"
                    : "")
      << "\n";
    for (const channel_span &r : rows) {
        o << r.network << '|' << r.station << '|' << r.location << '|' << r.channel << '|'
          << r.quality << '|' << rate_text(r.rate) << '|' << time_text(r.start) << '|'
          << time_text(r.end);
        if (extent)
            o << '|' << updated_text(r.updated_ns) << '|' << r.count << "|OPEN";
        else if (updated)
            o << '|' << updated_text(r.updated_ns);
        o << "\n";
    }
    return o.str();
}

// One line per row, no header: network, station, location, channel, start, end.
std::string request_form(const std::vector<channel_span> &rows) {
    std::ostringstream o;
    for (const channel_span &r : rows)
        o << r.network << ' ' << r.station << ' ' << location_text(r.location) << ' ' << r.channel
          << ' ' << time_text(r.start) << ' ' << time_text(r.end) << "\n";
    return o.str();
}

// Extents, or a query's spans grouped per channel with their timespans.
std::string json_form(const std::vector<channel_span> &rows, bool extent, bool updated) {
    nlohmann::json sources = nlohmann::json::array();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const channel_span &r = rows[k];
        nlohmann::json *source = nullptr;
        if (!extent && !sources.empty()) {
            nlohmann::json &last = sources.back();
            // Rows next to each other with equal codes and rate share one datasource; quality is
            // not compared. After ordering by count or update time, one channel's rows may no
            // longer be neighbours and get separate datasources.
            if (last["network"] == r.network && last["station"] == r.station &&
                last["location"] == r.location && last["channel"] == r.channel &&
                last["samplerate"] == r.rate)
                source = &last;
        }
        if (!source) {
            nlohmann::json s;
            s["network"] = r.network;
            s["station"] = r.station;
            s["location"] = r.location;
            s["channel"] = r.channel;
            s["quality"] = std::string(1, r.quality);
            s["samplerate"] = r.rate;
            if (extent) {
                s["earliest"] = time_text(r.start);
                s["latest"] = time_text(r.end);
                s["timespanCount"] = r.count;
                s["updated"] = updated_text(r.updated_ns);
                s["restriction"] = "OPEN";
            } else {
                s["timespans"] = nlohmann::json::array();
                if (updated)
                    s["updated"] = updated_text(r.updated_ns);
            }
            sources.push_back(s);
            // Pointer taken after push_back and used only within this row, before the next
            // push_back.
            source = &sources.back();
        }
        if (!extent) {
            (*source)["timespans"].push_back({time_text(r.start), time_text(r.end)});
            // Keeps the larger of the two update texts.
            if (updated && updated_text(r.updated_ns) > (*source)["updated"].get<std::string>())
                (*source)["updated"] = updated_text(r.updated_ns);
        }
    }
    nlohmann::json doc;
    // Stamped with the time of the answer, in whole seconds.
    doc["created"] = Trelvo::utc_text(static_cast<long long>(std::time(nullptr)));
    doc["version"] = 1.0;
    doc["datasources"] = sources;
    return doc.dump(1) + "\n";
}

} // namespace

reply services::availability(service which, const parsed_request &request,
                             const std::string &request_text) {
    // The extent service gives one row per channel; the query service gives each joined span.
    const bool extent = which == service::AVAILABILITY_EXTENT;
    auto option = [&](const char *name, const char *fallback) {
        const auto f = request.options.find(name);
        return f == request.options.end() ? std::string(fallback) : f->second;
    };
    const std::string format = option("format", "text");
    const std::string merge = option("merge", "");
    const bool merge_rate = has_item(merge, "samplerate");
    // Only show=latestupdate adds the update field; any other value leaves it out.
    const bool updated = option("show", "") == "latestupdate";
    const std::string quality = option("quality", "B");
    std::vector<channel_span> rows;
    // Any other quality gives no rows: a 204 or 404, or json without datasources.
    if (quality == "D" || quality == "B" || quality == "*") {
        catalog &index = thread_catalog(settings_.index_file);
        server_codes codes;
        codes.network = cache_.options().network;
        codes.location = cache_.options().location;
        codes.channels = [this](double f) { return cache_.channels(f); };
        // A mergegaps value that is not a number makes std::stod throw std::invalid_argument,
        // which is not caught here.
        rows = join_spans(gather(index, request.selections, codes), merge_rate,
                          has_item(merge, "overlap"), std::stod(option("mergegaps", "0")));
        // Extents are built from the joined spans, so TimeSpans counts spans after merging.
        if (extent)
            rows = extents_of(rows, merge_rate);
    }
    order_rows(rows, option("orderby", "nslc_time_quality_samplerate"));
    const std::string limit = option("limit", "");
    if (!limit.empty()) {
        // std::stoull throws on a value that is not a number; limit=0 empties the rows and so
        // gives 204 or 404.
        const unsigned long long n = std::stoull(limit);
        if (n < rows.size())
            rows.resize(static_cast<std::size_t>(n));
    }
    reply r;
    // Ordering and limit come first, so a limit can never empty this test unless it is 0.
    if (rows.empty() && format != "json") {
        if (option("nodata", "204") == "404")
            return error_reply(404, "no data matches the selection", AVAILABILITY_USAGE,
                               request_text, AVAILABILITY_VERSION);
        r.status = 204;
        return r;
    }
    if (format == "geocsv") {
        r.content_type = "text/csv";
        r.body = geocsv_form(rows, extent, updated);
    } else if (format == "json") {
        // An empty answer stays 200 with no datasources: browser clients take it as "nothing".
        r.content_type = "application/json";
        r.body = json_form(rows, extent, updated);
    } else if (format == "request") {
        // No content type is set here, so the reply keeps its default.
        r.body = request_form(rows);
    } else {
        // Any format not matched above, "text" included, gets the text form.
        r.body = text_form(rows, extent, updated);
    }
    return r;
}

} // namespace serve
