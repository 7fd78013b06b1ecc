// Reading FDSN request parameters: names, codes, times, and the option values each service takes.
#include "serve_params.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "trelvo.h"

namespace serve {

namespace {

// Used both to scale whole seconds into instants and to split instants back into seconds and the
// microseconds left over.
constexpr micros MICROS_PER_SECOND = 1000000;
// Times before 1900 or from 2200 on are taken for mistakes rather than requests.
constexpr long long FIRST_YEAR = 1900;
// Both bounds are inclusive: parse_time takes year 2199 and refuses 2200, so the last date it
// reads is 2199-12-31.
constexpr long long LAST_YEAR = 2199;

// False when the range would run past the end, so callers can test a position before checking the
// text's length; a count of zero is true whenever from is within the text.
bool is_digits(const std::string &t, std::size_t from, std::size_t count) {
    if (from + count > t.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            return false;
    return true;
}

// Reads digits without checking them, so callers run is_digits on the same range first; they read
// at most six digits, so the sum stays small (e.g. "2014" gives 2014).
long long number_at(const std::string &t, std::size_t from, std::size_t count) {
    long long n = 0;
    for (std::size_t i = from; i < from + count; ++i)
        n = n * 10 + (t[i] - '0');
    return n;
}

// Returns -1 for anything that is not a hex digit, which percent_decode takes as a malformed
// escape; upper and lower case letters give the same value.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Pads to at least two digits and keeps longer numbers whole: 5 gives "05", 123 gives "123".
std::string two_digits(long long n) {
    char b[24];
    std::snprintf(b, sizeof b, "%02lld", n);
    return b;
}

// The long name of a parameter of a service, or empty when the service does not take it.
std::string long_name(service which, const std::string &name) {
    // Selection names and their short forms are looked up before any service's own list, so every
    // service takes them, and "net" becomes "network" for station and availability alike; callers
    // pass the name already lower-cased.
    static const std::map<std::string, std::string> SELECTION = {
        {"starttime", "starttime"}, {"start", "starttime"}, {"endtime", "endtime"},
        {"end", "endtime"},         {"network", "network"}, {"net", "network"},
        {"station", "station"},     {"sta", "station"},     {"location", "location"},
        {"loc", "location"},        {"channel", "channel"}, {"cha", "channel"}};
    const auto s = SELECTION.find(name);
    if (s != SELECTION.end())
        return s->second;
    static const std::vector<std::string> DATASELECT = {"quality", "format", "nodata",
                                                        "minimumlength", "longestonly"};
    static const std::vector<std::string> STATION = {"level", "format", "nodata",
                                                     "includerestricted"};
    static const std::vector<std::string> EXTENT = {
        "quality", "merge", "orderby", "limit", "includerestricted", "format", "nodata", "show"};
    // DATASELECT's list is the fallback: any service other than STATION and the two availability
    // ones reads dataselect's options.
    const std::vector<std::string> *names = &DATASELECT;
    if (which == service::STATION)
        names = &STATION;
    else if (which == service::AVAILABILITY_EXTENT || which == service::AVAILABILITY_QUERY)
        names = &EXTENT;
    if (std::find(names->begin(), names->end(), name) != names->end())
        return name;
    // Only the availability query takes mergegaps; extent shares every other option with it, so
    // this one name is checked on its own.
    if (which == service::AVAILABILITY_QUERY && name == "mergegaps")
        return name;
    return std::string();
}

// Sees only long names, since callers pass what long_name returned; a short form such as "sta"
// never reaches here.
bool is_selection_name(const std::string &n) {
    return n == "starttime" || n == "endtime" || n == "network" || n == "station" ||
           n == "location" || n == "channel";
}

// Compares exactly, so case matters: "d" is not "D".
bool one_of(const std::string &value, std::initializer_list<const char *> allowed) {
    for (const char *a : allowed)
        if (value == a)
            return true;
    return false;
}

// Takes a non-negative number of at most 32 characters with nothing after it. A whole number must
// start with a digit, which refuses "+5" and " 5" that strtoll alone would read; a real number may
// also start with '.', as in ".5", and must be below 1e12. "1.5" passes as real but fails as
// whole, since strtoll stops at the '.' and end is not at the text's end.
bool is_number(const std::string &value, bool whole) {
    if (value.empty() || value.size() > 32)
        return false;
    char *end = nullptr;
    if (whole) {
        const long long n = std::strtoll(value.c_str(), &end, 10);
        return *end == '\0' && n >= 0 && std::isdigit(static_cast<unsigned char>(value[0]));
    }
    const double d = std::strtod(value.c_str(), &end);
    return *end == '\0' && d >= 0 && d < 1e12 &&
           (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '.');
}

// Empty when an option's value is one the service takes; otherwise the refusal.
std::string check_option(service which, const std::string &name, const std::string &value) {
    // Built once so every refusal below shares the "bad value of name: value" text, some with the
    // allowed values added.
    const std::string wrong = "bad value of " + name + ": " + value;
    if (name == "quality")
        return one_of(value, {"D", "R", "Q", "M", "B", "*"}) ? "" : wrong;
    if (name == "nodata")
        return one_of(value, {"204", "404"}) ? "" : wrong;
    if (name == "format") {
        if (which == service::DATASELECT)
            return value == "miniseed" ? "" : wrong + " (formats: miniseed)";
        if (which == service::STATION)
            return value == "text" ? "" : wrong + " (formats: text)";
        return one_of(value, {"text", "geocsv", "json", "request"})
                   ? ""
                   : wrong + " (formats: text, geocsv, json, request)";
    }
    if (name == "level")
        return one_of(value, {"network", "station", "channel"})
                   ? ""
                   : wrong + " (levels: network, station, channel)";
    // Only all-lower or all-upper spellings are taken: "True" is refused.
    if (name == "includerestricted" || name == "longestonly")
        return one_of(value, {"true", "false", "TRUE", "FALSE"}) ? "" : wrong;
    if (name == "minimumlength" || name == "mergegaps")
        return is_number(value, false) ? "" : wrong;
    // limit must be a whole number other than "0"; minimumlength and mergegaps above may have a
    // fraction.
    if (name == "limit")
        return is_number(value, true) && value != "0" ? "" : wrong;
    if (name == "show")
        return value == "latestupdate" ? "" : wrong;
    // Splits the value on commas and checks each item; an empty item, from a leading, trailing or
    // doubled comma, is unknown and refused. E.g. "samplerate,quality" passes and "samplerate,"
    // fails on its empty last item; overlap passes only for the availability query.
    if (name == "merge") {
        std::size_t from = 0;
        while (from <= value.size()) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            const std::string item = value.substr(from, comma - from);
            const bool known = item == "samplerate" || item == "quality" ||
                               (item == "overlap" && which == service::AVAILABILITY_QUERY);
            if (!known)
                return wrong;
            from = comma + 1;
        }
        return std::string();
    }
    if (name == "orderby") {
        if (one_of(value, {"nslc_time_quality_samplerate", "latestupdate", "latestupdate_desc"}))
            return std::string();
        if (which == service::AVAILABILITY_EXTENT &&
            one_of(value, {"timespancount", "timespancount_desc"}))
            return std::string();
        return wrong;
    }
    // Names without a rule here are taken without a check.
    return std::string();
}

// Sets one selection parameter; empty when its value is right.
std::string set_selection(selection &s, const std::string &name, const std::string &value) {
    // The selection's time is written only after parse_time succeeds, so a bad time leaves the
    // earlier value in place.
    if (name == "starttime" || name == "endtime") {
        micros t = 0;
        if (!parse_time(value, t))
            return "bad time in " + name + ": " + value;
        (name == "starttime" ? s.start : s.end) = t;
        return std::string();
    }
    const bool location = name == "location";
    // The longest code each item may have: network 2, station 5, location 2 and channel (any other
    // name) 3.
    const std::size_t size = name == "network" ? 2 : name == "station" ? 5 : location ? 2 : 3;
    std::vector<std::string> patterns;
    if (!parse_codes(value, size, location, patterns))
        return "bad code or wildcard in " + name + ": " + value;
    (name == "network"   ? s.networks
     : name == "station" ? s.stations
     : location          ? s.locations
                         : s.channels) = patterns;
    return std::string();
}

// The GET starting point: every code pattern is "*", which also matches the empty location, and
// the window spans the accepted years, so a parameter left out selects everything.
selection any_selection() {
    selection s;
    s.networks = s.stations = s.locations = s.channels = {"*"};
    s.start = -2208988800LL * MICROS_PER_SECOND; // 1900-01-01
    s.end = 7258118400LL * MICROS_PER_SECOND;    // 2200-01-01
    return s;
}

// Strips blanks, tabs and carriage returns at both ends, so CRLF bodies read like LF ones and an
// all-blank line becomes empty.
std::string trimmed(const std::string &t) {
    std::size_t a = 0, b = t.size();
    while (a < b && std::isspace(static_cast<unsigned char>(t[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(t[b - 1])))
        --b;
    return t.substr(a, b - a);
}

// Used on parameter names only, so "NET" and "net" name the same parameter while values keep their
// case.
std::string lower(std::string t) {
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

} // namespace

bool percent_decode(const std::string &text, std::string &decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Refuses a '%' with fewer than two characters after it: "%41" at the end of the text
            // is read, "%4" is not.
            if (i + 2 >= text.size())
                return false;
            const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
            if (h < 0 || l < 0)
                return false;
            c = static_cast<char>(h * 16 + l);
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        // Checked after decoding, so a literal NUL and "%00" are both refused.
        if (c == '\0')
            return false;
        decoded.push_back(c);
    }
    return true;
}

bool parse_time(const std::string &given, micros &instant) {
    std::string t = given;
    if (!t.empty() && t.back() == 'Z')
        t.pop_back();
    if (t.size() < 10 || !is_digits(t, 0, 4) || t[4] != '-' || !is_digits(t, 5, 2) || t[7] != '-' ||
        !is_digits(t, 8, 2))
        return false;
    const long long year = number_at(t, 0, 4), month = number_at(t, 5, 2), day = number_at(t, 8, 2);
    if (year < FIRST_YEAR || year > LAST_YEAR || month < 1 || month > 12 || day < 1)
        return false;
    // Converts the date to a day count and back; when the day read back differs from the one
    // given, the month has no such day and the text is refused.
    const long long days = Trelvo::days_from_civil(year, month, day);
    if (Trelvo::civil_from_days(days).day != day)
        return false;
    long long seconds = 0, fraction = 0;
    if (t.size() > 10) {
        if (t.size() < 19 || t[10] != 'T' || !is_digits(t, 11, 2) || t[13] != ':' ||
            !is_digits(t, 14, 2) || t[16] != ':' || !is_digits(t, 17, 2))
            return false;
        const long long h = number_at(t, 11, 2), m = number_at(t, 14, 2), s = number_at(t, 17, 2);
        if (h > 23 || m > 59 || s > 59)
            return false;
        seconds = h * 3600 + m * 60 + s;
        if (t.size() > 19) {
            // Everything after the '.' at index 19 is the fraction; a text of exactly 20
            // characters has no digits after the '.' and is refused.
            const std::size_t digits = t.size() - 20;
            if (t[19] != '.' || digits < 1 || digits > 6 || !is_digits(t, 20, digits))
                return false;
            fraction = number_at(t, 20, digits);
            // Pads the fraction out to microseconds: ".25" reads 25, and four multiplications by
            // 10 make it 250000.
            for (std::size_t k = digits; k < 6; ++k)
                fraction *= 10;
        }
    } else if (given.size() != 10) {
        return false; // a date alone takes no zone letter
    }
    // Day counts before 1970 are negative, so earlier instants come out negative.
    instant = (days * 86400 + seconds) * MICROS_PER_SECOND + fraction;
    return true;
}

std::string time_text(micros instant) {
    // Splits the instant into whole seconds and the microseconds left over, which utc_text_micros
    // writes as the fraction.
    const long long seconds = Trelvo::floor_div(instant, MICROS_PER_SECOND);
    return Trelvo::utc_text_micros(seconds,
                                   static_cast<long>(instant - seconds * MICROS_PER_SECOND));
}

std::string time_text_seconds(micros instant) {
    const long long seconds = Trelvo::floor_div(instant, MICROS_PER_SECOND);
    const long long days = Trelvo::floor_div(seconds, 86400);
    // rest is the second within the day; e.g. 36000 gives hour 10, minute 0 and second 0 through
    // the divisions below.
    const long long rest = seconds - days * 86400;
    const Trelvo::civil_date d = Trelvo::civil_from_days(days);
    char b[64];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lldT%s:%s:%s", static_cast<long long>(d.year),
                  static_cast<long long>(d.month), static_cast<long long>(d.day),
                  two_digits(rest / 3600).c_str(), two_digits(rest / 60 % 60).c_str(),
                  two_digits(rest % 60).c_str());
    return b;
}

bool parse_codes(const std::string &text, std::size_t max_size, bool location,
                 std::vector<std::string> &patterns) {
    std::vector<std::string> found;
    std::size_t from = 0;
    // Runs while from <= size so a trailing comma yields a last empty item: for a location that
    // item is the empty location, for any other code it is refused.
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string item = text.substr(from, comma - from);
        from = comma + 1;
        // "--" is the empty location only when location is set; for other codes it fails the
        // character check below.
        if (location && (item == "--" || item.empty())) {
            found.push_back(std::string());
        } else {
            if (item.empty() || item.size() > max_size)
                return false;
            for (char &c : item) {
                // Upper-cases before checking, so "bhz" is stored as "BHZ".
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (!(std::isupper(static_cast<unsigned char>(c)) ||
                      std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '?'))
                    return false;
            }
            found.push_back(item);
        }
        // Counted after each item, so 64 items pass and the 65th is refused.
        if (found.size() > MAX_CODE_ITEMS)
            return false;
    }
    // patterns is written only on success, so a refused list leaves the caller's vector as it was.
    patterns = found;
    return true;
}

bool code_matches(const std::string &pattern, const std::string &code) {
    // Iterative wildcard match with one back-track point: linear for '*' runs.
    std::size_t p = 0, c = 0, star = std::string::npos, mark = 0;
    while (c < code.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == code[c])) {
            ++p;
            ++c;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = c;
        } else if (star != std::string::npos) {
            p = star + 1;
            c = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match nothing, so "BH*" matches "BH" and "*" matches the empty code.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// An empty list matches no code.
bool code_matches_any(const std::vector<std::string> &patterns, const std::string &code) {
    for (const std::string &p : patterns)
        if (code_matches(p, code))
            return true;
    return false;
}

parse_result parse_query(service which, const std::string &query) {
    parse_result r;
    selection s = any_selection();
    bool has_start = false, has_end = false;
    // Keyed by long name, so "net=A&network=B" counts as one parameter given twice.
    std::map<std::string, bool> seen;
    std::size_t from = 0;
    while (from < query.size()) {
        const std::size_t amp = std::min(query.find('&', from), query.size());
        const std::string pair = query.substr(from, amp - from);
        from = amp + 1;
        // Empty pairs, from "&&" or a trailing '&', are skipped.
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        std::string name, value;
        // A pair without '=' decodes its whole text as the name and leaves the value empty.
        if (!percent_decode(pair.substr(0, eq), name) ||
            (eq != std::string::npos && !percent_decode(pair.substr(eq + 1), value))) {
            r.error = "bad percent-encoding or NUL byte in the query";
            return r;
        }
        const std::string known = long_name(which, lower(name));
        if (known.empty()) {
            r.error = "unknown parameter: " + name;
            return r;
        }
        if (seen[known]) {
            r.error = "parameter given more than once: " + known;
            return r;
        }
        seen[known] = true;
        // An option's value is stored even when its check fails, but the refusal below returns
        // before the request is used.
        if (is_selection_name(known)) {
            r.error = set_selection(s, known, value);
            has_start = has_start || known == "starttime";
            has_end = has_end || known == "endtime";
        } else {
            r.error = check_option(which, known, value);
            r.request.options[known] = value;
        }
        if (!r.ok())
            return r;
    }
    // Only dataselect needs both times; other services keep any_selection's window for a time left
    // out.
    if (which == service::DATASELECT && (!has_start || !has_end)) {
        r.error = "starttime and endtime are required";
        return r;
    }
    // An empty window is refused too: end equal to start fails, also for a window made partly from
    // the defaults.
    if (s.end <= s.start) {
        r.error = "endtime must be after starttime";
        return r;
    }
    // A GET always gives exactly one selection.
    r.request.selections.push_back(s);
    return r;
}

parse_result parse_post(service which, const std::string &body) {
    parse_result r;
    std::size_t from = 0, line_number = 0;
    while (from < body.size()) {
        const std::size_t nl = std::min(body.find('\n', from), body.size());
        const std::string line = trimmed(body.substr(from, nl - from));
        from = nl + 1;
        ++line_number;
        if (line.empty())
            continue;
        if (line.find('\0') != std::string::npos) {
            r.error = "NUL byte in line " + std::to_string(line_number);
            return r;
        }
        const std::size_t eq = line.find('=');
        // A line is an option when it holds '=' and no blank or tab; selection lines hold blanks
        // between their fields, so "a b=c" is read as a selection and refused for having two
        // fields.
        const bool option_line =
            eq != std::string::npos && line.find_first_of(" \t") == std::string::npos;
        if (option_line) {
            // Options must come before every selection line.
            if (!r.request.selections.empty()) {
                r.error = "parameter after the selections in line " + std::to_string(line_number);
                return r;
            }
            const std::string name = lower(line.substr(0, eq)), value = line.substr(eq + 1);
            const std::string known = long_name(which, name);
            // Selection parameters are not taken as options here: "net=XX" in a POST body is
            // refused.
            if (known.empty() || is_selection_name(known)) {
                r.error = "unknown parameter in a POST body: " + line.substr(0, eq);
                return r;
            }
            if (r.request.options.count(known)) {
                r.error = "parameter given more than once: " + known;
                return r;
            }
            r.error = check_option(which, known, value);
            if (!r.ok())
                return r;
            r.request.options[known] = value;
            continue;
        }
        std::vector<std::string> fields;
        std::size_t f = 0;
        // Collects at most seven fields: the seventh is enough to tell a line with too many fields
        // from one with six, without splitting the rest.
        while (f < line.size() && fields.size() <= 6) {
            const std::size_t a = line.find_first_not_of(" \t", f);
            if (a == std::string::npos)
                break;
            const std::size_t b = std::min(line.find_first_of(" \t", a), line.size());
            fields.push_back(line.substr(a, b - a));
            f = b;
        }
        const std::string where = " in line " + std::to_string(line_number);
        if (fields.size() != 6) {
            r.error = "a selection line is NET STA LOC CHA START END" + where;
            return r;
        }
        if (r.request.selections.size() >= MAX_SELECTIONS) {
            r.error = "more than " + std::to_string(MAX_SELECTIONS) + " selection lines";
            return r;
        }
        selection s;
        // The six fields in line order, each read as the parameter of the same place; a refusal
        // gets the line number added.
        static const char *const NAMES[6] = {"network", "station",   "location",
                                             "channel", "starttime", "endtime"};
        for (int k = 0; k < 6; ++k) {
            r.error = set_selection(s, NAMES[k], fields[static_cast<std::size_t>(k)]);
            if (!r.ok()) {
                r.error += where;
                return r;
            }
        }
        if (s.end <= s.start) {
            r.error = "endtime must be after starttime" + where;
            return r;
        }
        r.request.selections.push_back(s);
    }
    // A body of options or blank lines alone is refused.
    if (r.request.selections.empty())
        r.error = "no selection line in the POST body";
    return r;
}

} // namespace serve
