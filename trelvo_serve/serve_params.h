// The parameters of FDSN requests, GET query strings and POST bodies alike, read into
// selections and options: a pure core (text in, values or a refusal out), fuzzed and table-tested.
#ifndef TRELVO_SERVE_PARAMS_H
#define TRELVO_SERVE_PARAMS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace serve {

// An instant in microseconds since 1970 (UTC).
using micros = long long;

// Which service a request is for: each knows its own parameters.
enum class service { DATASELECT, STATION, AVAILABILITY_EXTENT, AVAILABILITY_QUERY };

// One selection: code patterns (upper case; '*' and '?' wildcards; "" is the empty location)
// and a window [start, end).
struct selection {
    std::vector<std::string> networks;
    std::vector<std::string> stations;
    std::vector<std::string> locations;
    std::vector<std::string> channels;
    micros start = 0;
    micros end = 0;
};

// A request read: its selections and its other parameters by their long names, values as
// given (checked by the service). A GET gives one selection; a POST one per line.
struct parsed_request {
    std::vector<selection> selections;
    std::map<std::string, std::string> options;
};

// Limits on what a request may hold.
constexpr std::size_t MAX_SELECTIONS = 10000;
constexpr std::size_t MAX_CODE_ITEMS = 64;

// Outcome of reading: empty when the request is right, otherwise the text of a 400.
struct parse_result {
    parsed_request request;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Decodes %XX escapes (and '+' as a blank). False for a malformed escape or a NUL byte.
bool percent_decode(const std::string &text, std::string &decoded);

// Reads a UTC time: YYYY-MM-DD, YYYY-MM-DDThh:mm:ss with up to six decimals, an optional 'Z'.
// False for anything else (also a day or an hour that does not exist).
bool parse_time(const std::string &text, micros &instant);

// "2014-08-19T10:00:00.000000Z"
std::string time_text(micros instant);
// "2014-08-19T10:00:00" (whole seconds, no zone letter): station text's epochs.
std::string time_text_seconds(micros instant);

// Reads a list of code patterns "BHZ,BH?" for a code of at most max_size characters; "--" (and,
// for locations, "") is the empty location. False for a character other than A-Z, 0-9, '*' and
// '?' (lower case is upper-cased), a code that is too long, or too many items.
bool parse_codes(const std::string &text, std::size_t max_size, bool location,
                 std::vector<std::string> &patterns);

// Whether code matches a pattern ('*' any run, '?' one character).
bool code_matches(const std::string &pattern, const std::string &code);
// Whether code matches any of patterns.
bool code_matches_any(const std::vector<std::string> &patterns, const std::string &code);

// Reads a GET query string (after '?') for a service.
parse_result parse_query(service which, const std::string &query);

// Reads a POST body for a service: "key=value" lines, then "NET STA LOC CHA START END" lines.
parse_result parse_post(service which, const std::string &body);

} // namespace serve

#endif
