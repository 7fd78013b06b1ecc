// The services' entry: routes, error bodies, version and WADL texts, dataselect and the page.
#include "serve_services.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mseed_engine.h"
#include "serve_match.h"
#include "serve_records.h"
#include "trelvo.h"

namespace serve {

namespace {

constexpr char DATASELECT_ROOT[] = "/fdsnws/dataselect/1/";
constexpr char STATION_ROOT[] = "/fdsnws/station/1/";
constexpr char AVAILABILITY_ROOT[] = "/fdsnws/availability/1/";
// The longest request text an error body repeats.
constexpr std::size_t ERROR_REQUEST_MAX = 4096;

// The page's files: the only names below "/" the server answers with a file.
const std::map<std::string, std::string> PAGE_FILES = {
    {"/", "index.html"},       {"/index.html", "index.html"},       {"/page.js", "page.js"},
    {"/page.css", "page.css"}, {"/seisplotjs.js", "seisplotjs.js"},
};

// The extension runs from the last '.'; a name without one gets the binary type.
std::string content_type_of(const std::string &name) {
    const std::size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".html")
        return "text/html; charset=utf-8";
    if (ext == ".js")
        return "text/javascript; charset=utf-8";
    if (ext == ".css")
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// Sets only the content type and body; the rest of the reply keeps its defaults.
reply text_reply(const std::string &text, const std::string &type = "text/plain; charset=utf-8") {
    reply r;
    r.content_type = type;
    r.body = text;
    return r;
}

server_codes codes_of(const day_cache &cache) {
    server_codes c;
    c.network = cache.options().network;
    c.location = cache.options().location;
    // The lambda keeps a reference to cache, so the returned codes must not be used after that
    // cache is gone.
    c.channels = [&cache](double f) { return cache.channels(f); };
    return c;
}

// Half-open overlap test against each window. A record without duration (end equal to start, from
// a zero rate) counts as one microsecond, so it matches when its start lies inside a window; with
// window [10, 20), record [20, 30) misses and [5, 11) overlaps.
bool overlaps_any(const record_extent &r, const std::vector<std::pair<micros, micros>> &windows) {
    for (const auto &w : windows)
        if (r.start < w.second && std::max(r.end, r.start + 1) > w.first)
            return true;
    return false;
}

// Appends the records of a day file that overlap the windows to ranges, joining neighbours.
void add_records(const std::shared_ptr<const converted_day> &day, std::size_t channel,
                 const std::vector<std::pair<micros, micros>> &windows,
                 std::vector<byte_range> &ranges, std::uint64_t &total) {
    // A record that begins right where the last range ends, in the same day and channel, lengthens
    // that range so contiguous records are read in one piece: a range ending at 4096 and a
    // 512-byte record at 4096 give one range ending at 4608.
    for (const placed_record &r : day->records(channel)) {
        if (!overlaps_any(r.extent, windows))
            continue;
        if (!ranges.empty() && ranges.back().day == day && ranges.back().channel == channel &&
            ranges.back().offset + ranges.back().length == r.offset)
            ranges.back().length += r.extent.length;
        else
            ranges.push_back({day, channel, r.offset, r.extent.length});
        // total counts every byte added, joined or not, so it ends as the sum of all range
        // lengths.
        total += r.extent.length;
    }
}

std::string query_of(const std::string &target) {
    // Everything after the first '?'; empty when there is none.
    const std::size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

} // namespace

const char *status_text(unsigned status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any status not listed gets the plain text "Error".
    default:
        return "Error";
    }
}

std::string error_body(unsigned status, const std::string &details, const std::string &usage,
                       const std::string &request, const std::string &version) {
    std::ostringstream o;
    // The echoed request is cut to ERROR_REQUEST_MAX bytes; the submitted time is the server's
    // clock when the body is written.
    o << "Error " << status << ": " << status_text(status) << "\n\n"
      << details << "\n\n"
      << "Usage details are available from " << usage << "\n\n"
      << "Request:\n"
      << request.substr(0, ERROR_REQUEST_MAX) << "\n\n"
      << "Request Submitted:\n"
      << Trelvo::utc_text(static_cast<long long>(std::time(nullptr))) << "\n\n"
      << "Service version:\n"
      << version << "\n";
    return o.str();
}

reply error_reply(unsigned status, const std::string &details, const std::string &usage,
                  const std::string &request, const std::string &version) {
    reply r;
    r.status = status;
    r.body = error_body(status, details, usage, request, version);
    return r;
}

// Lists the long parameter names and then their short forms; every name other than "dataselect"
// gets the station list.
std::string service_wadl(const std::string &name, const std::string &base) {
    std::vector<std::string> params = {"starttime", "endtime", "network", "station",
                                       "location",  "channel", "nodata"};
    if (name == "dataselect") {
        for (const char *p : {"quality", "format", "minimumlength", "longestonly"})
            params.push_back(p);
        for (const char *p : {"start", "end", "net", "sta", "loc", "cha"})
            params.push_back(p);
    } else {
        for (const char *p :
             {"level", "format", "includerestricted", "start", "end", "net", "sta", "loc", "cha"})
            params.push_back(p);
    }
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<application xmlns=\"http://wadl.dev.java.net/2009/02\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
      << "  <resources base=\"" << base << "/fdsnws/" << name << "/1/\">\n"
      << "    <resource path=\"query\">\n"
      << "      <method name=\"GET\" id=\"query\">\n"
      << "        <request>\n";
    for (const std::string &p : params)
        o << "          <param name=\"" << p << "\" style=\"query\" type=\"xsd:string\"/>\n";
    o << "        </request>\n"
      << "        <response status=\"200\"><representation mediaType=\""
      << (name == "dataselect" ? "application/vnd.fdsn.mseed" : "text/plain") << "\"/></response>\n"
      << "      </method>\n"
      << "      <method name=\"POST\" id=\"postQuery\">\n"
      << "        <request><representation mediaType=\"text/plain\"/></request>\n"
      << "      </method>\n"
      << "    </resource>\n"
      << "    <resource path=\"version\"><method name=\"GET\"><response><representation "
         "mediaType=\"text/plain\"/></response></method></resource>\n"
      << "    <resource path=\"application.wadl\"><method name=\"GET\"><response><representation "
         "mediaType=\"application/xml\"/></response></method></resource>\n"
      << "  </resources>\n"
      << "</application>\n";
    return o.str();
}

services::services(service_settings settings, day_cache &cache)
    : settings_(std::move(settings)), cache_(cache), planner_(settings_.root, cache.options()) {}

reply services::page_file(const std::string &path) {
    const auto f = PAGE_FILES.find(path);
    // An empty page_folder turns the page off: every page path is then a 404.
    if (f == PAGE_FILES.end() || settings_.page_folder.empty())
        return error_reply(404, "no such page: " + path, "/", path, DATASELECT_VERSION);
    std::ifstream in(settings_.page_folder + "/" + f->second, std::ios::binary);
    if (!in)
        return error_reply(404, "no such page: " + path, "/", path, DATASELECT_VERSION);
    std::ostringstream o;
    o << in.rdbuf();
    return text_reply(o.str(), content_type_of(f->second));
}

reply services::grid() {
    catalog &index = thread_catalog(settings_.index_file);
    nlohmann::json days = nlohmann::json::array();
    // Holds pointers into metrics, which stays unchanged until the function returns.
    std::map<std::pair<char, long long>, const day_metrics *> percent;
    const std::vector<day_metrics> metrics = index.availability();
    for (const day_metrics &m : metrics)
        percent[{m.station, m.day}] = &m;
    nlohmann::json stations = nlohmann::json::array();
    for (const char letter : index.stations()) {
        // Stations whose letter gives no code are left out of both lists.
        const std::string code = mseed::station_from_letter(letter);
        if (code.empty())
            continue;
        stations.push_back(code);
        for (const station_day &d : index.station_days(letter, -1000000000LL, 1000000000LL)) {
            nlohmann::json day;
            day["station"] = code;
            day["day"] = time_text(d.day * DAY_MICROS).substr(0, 10);
            day["status"] = d.status;
            const auto p = percent.find({letter, d.day});
            // The day's percent is the least non-negative value among its entries; negatives are
            // skipped, and a day with none becomes null. E.g. -1, 80 and 95 give 80.
            double least = -1;
            if (p != percent.end())
                for (const double c : p->second->percent)
                    if (c >= 0 && (least < 0 || c < least))
                        least = c;
            day["percent"] = least < 0 ? nlohmann::json() : nlohmann::json(least);
            days.push_back(day);
        }
    }
    nlohmann::json doc;
    doc["network"] = cache_.options().network;
    doc["location"] = cache_.options().location;
    doc["stations"] = stations;
    doc["days"] = days;
    return text_reply(doc.dump() + "\n", "application/json");
}

reply services::dataselect(const parsed_request &request, const std::string &request_text) {
    const auto nodata = request.options.find("nodata");
    // Any nodata value other than "404" keeps the default 204.
    const unsigned no_data = nodata != request.options.end() && nodata->second == "404" ? 404 : 204;
    auto none = [&]() {
        if (no_data == 404)
            return error_reply(404, "no data matches the selection", DATASELECT_ROOT, request_text,
                               DATASELECT_VERSION);
        reply r;
        r.status = 204;
        return r;
    };
    // Only quality D, B or "*" can find data; R, Q or M gets the no-data answer.
    const auto quality = request.options.find("quality");
    if (quality != request.options.end() && quality->second != "D" && quality->second != "B" &&
        quality->second != "*")
        return none();
    catalog &index = thread_catalog(settings_.index_file);
    const std::vector<matched_channel> matched =
        match_channels(index, request.selections, codes_of(cache_));
    // Checked before any conversion, so a refused request converts nothing.
    const double estimate = estimated_samples(matched);
    if (estimate > static_cast<double>(settings_.max_samples))
        return error_reply(413,
                           "the request would return about " +
                               std::to_string(static_cast<long long>(std::ceil(estimate))) +
                               " samples, more than this server's limit of " +
                               std::to_string(settings_.max_samples),
                           DATASELECT_ROOT, request_text, DATASELECT_VERSION);
    reply r;
    using day_key = std::pair<char, long long>;
    // What each station-day's windows span: a day that is not converted yet is converted only
    // as far as they reach.
    std::map<day_key, mseed::time_window> spanned;
    for (const matched_channel &m : matched)
        for (const auto &w : m.windows) {
            // emplace inserts the first window of a station-day and leaves an existing span alone;
            // min and max then widen it, so windows [10, 20) and [30, 40) of one day span [10,
            // 40).
            mseed::time_window &h = spanned
                                        .emplace(day_key{m.row.station, m.row.day},
                                                 mseed::time_window{w.first, w.second})
                                        .first->second;
            h.from = std::min(h.from, w.first);
            h.to = std::max(h.to, w.second);
        }
    // Each station-day is converted once, however many of its channels matched.
    std::map<day_key, std::shared_ptr<const converted_day>> days;
    for (const matched_channel &m : matched) {
        const day_key k{m.row.station, m.row.day};
        auto known = days.find(k);
        if (known == days.end())
            known = days.emplace(k, converted(index, m.row, spanned.at(k))).first;
        const std::shared_ptr<const converted_day> &day = known->second;
        // Channels of a day with nothing converted (null) or without a file for that channel add
        // no ranges.
        if (day && !day->file(m.channel).empty())
            add_records(day, m.channel, m.windows, r.ranges, r.stream_bytes);
    }
    // No byte to send: the request gets the nodata answer.
    if (r.stream_bytes == 0)
        return none();
    r.content_type = "application/vnd.fdsn.mseed";
    r.headers.push_back({"Content-Disposition", "attachment; filename=\"trelvo.mseed\""});
    return r;
}

std::shared_ptr<const converted_day> services::converted(catalog &index, const station_day &row,
                                                         const mseed::time_window &window) {
    day_request d;
    d.frequency = row.frequency;
    // Looks the day up in the cache first; only on a miss is the second plan made and the inputs
    // checked.
    d.plan = planner_.plan(index, row.station, row.day, false);
    if (std::shared_ptr<const converted_day> ready = cache_.find(d.plan))
        return ready;
    d.plan = planner_.plan(index, row.station, row.day, true);
    if (!d.plan.has_inputs)
        return nullptr;
    // Windows are microseconds; inputs_reaching is given seconds.
    const input_run run = inputs_reaching(d.plan.reach, static_cast<double>(window.from) / 1e6,
                                          static_cast<double>(window.to) / 1e6);
    if (!run.found)
        return nullptr;
    // A request for the whole day (or all its inputs) waits for the day itself: its bytes are
    // the day files'. A smaller one gets the inputs it reaches now, and the day follows for
    // the next requests.
    const mseed::time_window day = mseed::day_window(row.day);
    if ((window.from <= day.from && window.to >= day.to) ||
        (run.first == 0 && run.last + 1 == d.plan.sds.inputs.size()))
        return cache_.get(d);
    std::shared_ptr<const converted_day> part = cache_.convert_part(d, run, window);
    // The part answers this request; the whole day is queued for later ones.
    cache_.convert_later(d);
    return part;
}

reply services::handle(const std::string &method, const std::string &target,
                       const std::string &body) {
    // The path is the target up to its first '?'.
    const std::string path = target.substr(0, target.find('?'));
    const bool post = method == "POST";
    struct route {
        const char *root;
        const char *name;
        const char *version;
    };
    static const route ROUTES[] = {{DATASELECT_ROOT, "dataselect", DATASELECT_VERSION},
                                   {STATION_ROOT, "station", STATION_VERSION},
                                   {AVAILABILITY_ROOT, "availability", AVAILABILITY_VERSION}};
    for (const route &rt : ROUTES) {
        const std::string root = rt.root;
        // Matches paths below the root and the root without its trailing slash:
        // "/fdsnws/station/1" gives an empty rest.
        if (path.compare(0, root.size(), root) != 0 && path + "/" != root)
            continue;
        const std::string rest = path.size() > root.size() ? path.substr(root.size()) : "";
        // Error bodies repeat the POST body, or the target for a GET.
        const std::string request_text = post ? body : target;
        try {
            if (rest == "version")
                return text_reply(std::string(rt.version) + "\n");
            // Availability has no WADL here: its "application.wadl" falls through to the 404
            // below.
            if (rest == "application.wadl" && std::string(rt.name) != "availability")
                return text_reply(service_wadl(rt.name, ""), "application/xml");
            if (rest.empty())
                return text_reply(std::string("FDSN ") + rt.name + " service " + rt.version +
                                  " of trelvo_serve: see " + root +
                                  "application.wadl and "
                                  "man trelvo_serve\n");
            // dataselect stays the service only for its "query"; every other rest not matched
            // above is a 404.
            service which = service::DATASELECT;
            if (std::string(rt.name) == "station" && rest == "query")
                which = service::STATION;
            else if (std::string(rt.name) == "availability" && rest == "extent")
                which = service::AVAILABILITY_EXTENT;
            else if (std::string(rt.name) == "availability" && rest == "query")
                which = service::AVAILABILITY_QUERY;
            else if (!(std::string(rt.name) == "dataselect" && rest == "query"))
                return error_reply(404, "no such resource: " + path, root, request_text,
                                   rt.version);
            const parse_result parsed =
                post ? parse_post(which, body) : parse_query(which, query_of(target));
            if (!parsed.ok())
                return error_reply(400, parsed.error, root, request_text, rt.version);
            if (which == service::DATASELECT)
                return dataselect(parsed.request, request_text);
            if (which == service::STATION)
                return station(parsed.request, request_text);
            return availability(which, parsed.request, request_text);
        } catch (const std::exception &e) {
            // Any exception from parsing or serving becomes a 500 with its message, after
            // forget_thread_catalog is called for the index file.
            forget_thread_catalog(settings_.index_file);
            return error_reply(500, e.what(), root, request_text, rt.version);
        }
    }
    // The grid is answered only to a request that is not a POST.
    if (path == "/grid.json" && !post) {
        try {
            return grid();
        } catch (const std::exception &e) {
            forget_thread_catalog(settings_.index_file);
            return error_reply(500, e.what(), "/", target, DATASELECT_VERSION);
        }
    }
    if (post)
        return error_reply(405, "POST is taken only by the services' queries", "/", path,
                           DATASELECT_VERSION);
    // Every other path and method goes to the page files, which answer 404 for any name not in
    // PAGE_FILES.
    return page_file(path);
}

} // namespace serve
