// The FDSN services over the index and the converted days: a request's method, target and
// body in, a reply (status, headers, a body or byte ranges of day files to stream) out.
#ifndef TRELVO_SERVE_SERVICES_H
#define TRELVO_SERVE_SERVICES_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "serve_cache.h"
#include "serve_catalog.h"
#include "serve_days.h"
#include "serve_params.h"

namespace serve {

// Whole records of a converted day file to send, offset and length in bytes.
struct byte_range {
    std::shared_ptr<const converted_day> day;
    std::size_t channel = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What the HTTP layer sends.
struct reply {
    unsigned status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<byte_range> ranges; // a stream of records instead of body when not empty
    std::uint64_t stream_bytes = 0; // the sum of the ranges' lengths
};

// The versions the services report.
constexpr char DATASELECT_VERSION[] = "1.1.0";
constexpr char STATION_VERSION[] = "1.1.0";
constexpr char AVAILABILITY_VERSION[] = "1.0.0";

// The FDSN error body: "Error CODE: DESCRIPTION", the details, where usage is described, the
// request, when it was submitted (now) and the service version.
std::string error_body(unsigned status, const std::string &details, const std::string &usage,
                       const std::string &request, const std::string &version);
// The short description of a status: "Bad Request", "Request Entity Too Large", ...
const char *status_text(unsigned status);

// A reply of status with the FDSN error body.
reply error_reply(unsigned status, const std::string &details, const std::string &usage,
                  const std::string &request, const std::string &version);

// What the services work on.
struct service_settings {
    std::string root;        // the archive
    std::string index_file;  // the index
    std::string page_folder; // the web page's files; empty: no page
    std::uint64_t max_samples = 0;
};

class services {
public:
    services(service_settings settings, day_cache &cache);

    // Answers a request: method "GET", "HEAD" or "POST", target as sent (path and query), body
    // of a POST. Never throws: an index that fails gives 500.
    reply handle(const std::string &method, const std::string &target, const std::string &body);

    // The parts, for the tests: each takes the request already read.
    reply dataselect(const parsed_request &request, const std::string &request_text);
    reply availability(service which, const parsed_request &request,
                       const std::string &request_text);
    reply station(const parsed_request &request, const std::string &request_text);

    // The page's grid: {"network", "location", "stations": [codes], "days": [{"station", "day"
    // (YYYY-MM-DD), "status", "percent" (the least percent_availability of its channels, or
    // null)}]}.
    reply grid();

private:
    reply page_file(const std::string &path);
    // The converted records of a station-day for a request whose windows span window: the
    // day's own when it is converted, otherwise see day_cache. Null when no input reaches it.
    std::shared_ptr<const converted_day> converted(catalog &index, const station_day &row,
                                                   const mseed::time_window &window);
    service_settings settings_;
    day_cache &cache_;
    day_planner planner_;
};

// The WADL of a service ("dataselect" or "station"): its query parameters under GET, for
// clients that check what a service takes before they ask.
std::string service_wadl(const std::string &name, const std::string &base);

} // namespace serve

#endif
