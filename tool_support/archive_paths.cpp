// Where an archive's files belong, and the names of what trelvo_archive writes.
#include "archive_paths.h"

#include <cstdio>
#include <cstring>

#include "trelvo.h"

namespace archive {
namespace {

// Temporary and manifest files sit beside the output and are named with a leading dot, the
// output's name and one of these suffixes; the lock goes in the output root and the writer lock in
// a temporary folder.
constexpr char PART_SUFFIX[] = ".trelvo-part";
constexpr char MANIFEST_SUFFIX[] = ".manifest";
constexpr char LOCK_NAME[] = ".trelvo_archive.lock";
constexpr char WRITER_LOCK_NAME[] = ".writer";

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The fields of a day for the template.
struct day_fields {
    Trelvo::civil_date date;
    long long yday;
};

// yday counts from 1: for February 1 it is 31 + 1 = 32.
day_fields fields_of(long long day) {
    day_fields f{Trelvo::civil_from_days(day), 0};
    f.yday = day - Trelvo::days_from_civil(f.date.year, 1, 1) + 1;
    return f;
}

std::string number(const char *format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The text of field name for a station's day; false for an unknown field.
bool field_text(const std::string &name, char station, long long day, std::string &text) {
    const day_fields f = fields_of(day);
    if (name == "year")
        text = number("%04lld", f.date.year);
    else if (name == "yy")
        text = number("%02lld", ((f.date.year % 100) + 100) % 100);
    else if (name == "y")
        text = number("%lld", ((f.date.year % 10) + 10) % 10);
    else if (name == "month")
        text = number("%02lld", f.date.month);
    else if (name == "day")
        text = number("%02lld", f.date.day);
    else if (name == "yday")
        text = number("%03lld", f.yday);
    else if (name == "station")
        text = std::string(1, station);
    else if (name == "date")
        text = Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
    else
        return false;
    return true;
}

// The path scan of read_place where every number place of the suffix at from holds a digit:
// the values sscanf gives then, without it. False when a place holds anything else (sscanf
// decides those: spaces, signs, shorter numbers).
bool scan_digits(const std::string &path, std::size_t from, int &y1, int &m1, int &y2, int &m2,
                 int &d2, char &c, int &y, int &m, int &d, int &t, int &name_at, int &name_end) {
    // YYYY?MM?YYYYMMDD?sYMMDDTT: the digits' places; the others take any character.
    static const int DIGITS[] = {0,  1,  2,  3,  5,  6,  8,  9,  10, 11, 12,
                                 13, 14, 15, 18, 19, 20, 21, 22, 23, 24};
    if (path.size() < from + 25)
        return false;
    const char *p = path.c_str() + from;
    for (int k : DIGITS)
        if (!is_digit(p[k]))
            return false;
    auto number = [p](int at, int width) {
        int v = 0;
        for (int k = 0; k < width; ++k)
            v = v * 10 + (p[at + k] - '0');
        return v;
    };
    // For 2024/08/20240819/Q4081920 this gives 2024, 08, 2024, 08, 19, then Q, 4, 08, 19 and 20.
    y1 = number(0, 4);
    m1 = number(5, 2);
    y2 = number(8, 4);
    m2 = number(12, 2);
    d2 = number(14, 2);
    // name_at and name_end mirror the two %n of the sscanf format: the station's offset and the
    // offset just past the slot.
    name_at = 17;
    c = p[17];
    y = number(18, 1);
    m = number(19, 2);
    d = number(21, 2);
    t = number(23, 2);
    name_end = 25;
    return true;
}

} // namespace

const char *misfit_word(misfit m) {
    switch (m) {
    case misfit::NONE:
        return "-";
    case misfit::NO_DATE:
        return "no-date";
    case misfit::NOT_NAMED:
        return "name";
    case misfit::BAD_DATE:
        return "bad-date";
    case misfit::CONTROL:
        return "control";
    case misfit::NOT_FILE:
        return "not-a-file";
    case misfit::DUPLICATE_SLOT:
        return "duplicate-slot";
    }
    // A value outside the listed enumerators falls out of the switch and reads as -, like NONE.
    return "-";
}

misfit read_place(const std::string &path, place &p) {
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return misfit::CONTROL;
    const std::size_t last_slash = path.rfind('/');
    const std::size_t name_start = last_slash == std::string::npos ? 0 : last_slash + 1;
    // The library's rule: the first of the path and its suffixes after a '/' that fits decides
    // the day.
    for (std::size_t from = 0;;) {
        int y1, m1, y2, m2, d2, y, m, d, t;
        char c;
        int name_at = -1, name_end = -1;
        // The scan's first number needs a digit, a sign or a space first (control characters
        // are refused above): other suffixes fail at once without it.
        const char first = path[from];
        const bool may_fit = is_digit(first) || first == '+' || first == '-' || first == ' ';
        // n counts assignments only, and %n adds none, so a complete match gives exactly 10: y1,
        // m1, y2, m2, d2, c, y, m, d and t.
        int n = 0;
        if (may_fit &&
            scan_digits(path, from, y1, m1, y2, m2, d2, c, y, m, d, t, name_at, name_end))
            n = 10;
        else if (may_fit)
            n = std::sscanf(path.c_str() + from,
                            "%04d%*c%02d%*c%04d%02d%02d%*c%n%c%1d%02d%02d%02d%n", &y1, &m1, &y2,
                            &m2, &d2, &name_at, &c, &y, &m, &d, &t, &name_end);
        // The folder year and month must repeat in the day folder and the name, the name's
        // one-digit year must be the year's last digit, and the slot must lie in 0..47; otherwise
        // the scan moves on to the suffix after the next '/'.
        if (!(n == 10 && y1 == y2 && m1 == m2 && m1 == m && d == d2 && y1 % 10 == y && t >= 0 &&
              t <= 47)) {
            const std::size_t slash = path.find('/', from);
            if (slash == std::string::npos)
                return misfit::NO_DATE;
            from = slash + 1;
            continue;
        }
        // Once a suffix fits the date, the name decides at once: a misplaced name gives NOT_NAMED
        // without later suffixes being tried.
        const std::size_t name = from + static_cast<std::size_t>(name_at);
        const std::size_t end = from + static_cast<std::size_t>(name_end);
        // The name must be the path's last component, exactly the station and seven characters,
        // ending there or followed by a dot: Q4081920.dat fits, while Q4081920x and Q40819201 do
        // not.
        bool named =
            name == name_start && end == name + 8 && (end == path.size() || path[end] == '.');
        for (std::size_t k = name + 1; named && k < end; ++k)
            named = is_digit(path[k]);
        if (!named)
            return misfit::NOT_NAMED;
        const long long day = Trelvo::days_from_civil(y1, m1, d);
        const Trelvo::civil_date back = Trelvo::civil_from_days(day);
        // Years below 1 are refused, and only a date that comes back unchanged from the round trip
        // is kept.
        if (y1 < 1 || back.year != y1 || back.month != m1 || back.day != d)
            return misfit::BAD_DATE;
        p.station = c;
        p.day = day;
        p.slot = t;
        return misfit::NONE;
    }
}

// Returns the first problem found as a message; an empty string means the template is accepted.
std::string check_template(const std::string &name_template) {
    if (name_template.empty())
        return "the output name template is empty";
    if (name_template[0] == '/')
        return "the output name template must be relative to the output root: " + name_template;
    bool has_station = false;
    std::string component;
    // Each component is judged after expansion, so a field's text counts toward it; the component
    // is cleared for the next one.
    auto check_component = [&]() -> std::string {
        if (component.empty())
            return "the output name template has an empty folder or name: " + name_template;
        if (component == "." || component == "..")
            return "the output name template must not hold . or ..: " + name_template;
        component.clear();
        return std::string();
    };
    for (std::size_t i = 0; i < name_template.size(); ++i) {
        const char ch = name_template[i];
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            return "the output name template holds a control character";
        // A } reached here lies outside any field, since a field is skipped whole by setting i to
        // its closing brace.
        if (ch == '}')
            return "unbalanced } in the output name template: " + name_template;
        if (ch == '/') {
            const std::string wrong = check_component();
            if (!wrong.empty())
                return wrong;
            continue;
        }
        if (ch != '{') {
            component += ch;
            continue;
        }
        const std::size_t close = name_template.find('}', i);
        if (close == std::string::npos)
            return "unbalanced { in the output name template: " + name_template;
        const std::string field = name_template.substr(i + 1, close - i - 1);
        std::string text;
        // Expanding with station Q and day 0 checks that the field is known and gives text by
        // which to judge the component.
        if (!field_text(field, 'Q', 0, text))
            return "unknown field {" + field +
                   "} in the output name template (known: {year} {yy} {y} {month} {day} {yday} "
                   "{date} {station})";
        has_station = has_station || field == "station";
        component += text;
        i = close;
    }
    // The last component is checked after the loop, so a trailing / leaves an empty one:
    // {year}/{station}.dat passes as 1970 and Q.dat, while {year}/ fails.
    const std::string wrong = check_component();
    if (!wrong.empty())
        return wrong;
    if (!has_station)
        return "the output name template needs {station}: " + name_template;
    return std::string();
}

// With a template that check_template accepted, every field is known; otherwise field_text leaves
// text empty, so an unknown field drops out, and a { with no later } is copied as it is.
std::string expand_template(const std::string &name_template, char station, long long day) {
    std::string out;
    for (std::size_t i = 0; i < name_template.size(); ++i) {
        const std::size_t close =
            name_template[i] == '{' ? name_template.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            out += name_template[i];
            continue;
        }
        std::string text;
        field_text(name_template.substr(i + 1, close - i - 1), station, day, text);
        out += text;
        i = close;
    }
    return out;
}

// a/b/c gives a/b, /c gives /, and c gives a dot.
std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string &a, const std::string &b) {
    if (a.empty())
        return b;
    // No second / is added when a already ends in one.
    return a.back() == '/' ? a + b : a + "/" + b;
}

// out/Q.mseed gives out/.Q.mseed.trelvo-part; a bare Q.mseed gives ./.Q.mseed.trelvo-part.
std::string temporary_name(const std::string &output) {
    return join_path(folder_of(output), "." + name_of(output) + PART_SUFFIX);
}

std::string manifest_name(const std::string &output) {
    return join_path(folder_of(output), "." + name_of(output) + MANIFEST_SUFFIX);
}

std::string lock_name(const std::string &output_root) { return join_path(output_root, LOCK_NAME); }

std::string writer_lock_name(const std::string &temporary_folder) {
    return join_path(temporary_folder, WRITER_LOCK_NAME);
}

bool is_temporary_name(const std::string &file_name) {
    // The length test leaves at least one character between the leading dot and the suffix, as
    // temporary_name gives for any non-empty output name.
    return file_name.size() > std::strlen(PART_SUFFIX) + 1 && file_name[0] == '.' &&
           ends_with(file_name, PART_SUFFIX);
}

bool is_manifest_name(const std::string &file_name) {
    return file_name.size() > std::strlen(MANIFEST_SUFFIX) + 1 && file_name[0] == '.' &&
           ends_with(file_name, MANIFEST_SUFFIX);
}

// True for the root lock name and for temporary and manifest names.
bool is_own_name(const std::string &file_name) {
    return file_name == LOCK_NAME || is_temporary_name(file_name) || is_manifest_name(file_name);
}

} // namespace archive
