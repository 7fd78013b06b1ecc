// Time reference: the calendar, record and sample instants, the rule that classifies the step
// between records, UTC text both ways, and the day and time base that a file's path names.
// Nothing here depends on the process's time zone.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

constexpr long long SECS_PER_DAY = TRELVO::SECS_PER_DAY;
// A jump back of more than this many seconds is taken as a day forward (midnight).
constexpr long long MIDNIGHT_JUMP = 86000;
// Seconds a record may start late or early before the step counts as irregular.
constexpr double SLACK = 2.0;
// Instants beyond year 9999 either way have no ISO text.
constexpr double LARGEST_SECONDS = 253402300800.0;

// Splits with floor division so that instants before 1970 still get a clock in 0..86399: -1 gives
// days -1 and in_day 86399, so 1969-12-31T23:59:59.
std::string date_and_clock(long long seconds) {
    const long long days = floor_div(seconds, SECS_PER_DAY);
    const long long in_day = seconds - days * SECS_PER_DAY;
    const civil_date c = civil_from_days(days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lld", c.year, c.month, c.day,
                  in_day / 3600, in_day / 60 % 60, in_day % 60);
    return buf;
}

// Gregorian leap rule, so 2000 has 29 February days and 1900 has 28; m must be 1..12, since it
// indexes the table as m - 1.
unsigned days_in_month(long long y, unsigned m) {
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads n digits at text[at]; false when any is missing.
bool read_digits(const std::string &text, std::size_t at, std::size_t n, unsigned &out) {
    // Checks the length before touching any character, so a short text fails instead of being read
    // past its end.
    if (at + n > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(text[i]))
            return false;
        out = out * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// "1408442400" or "1408442400.25", an optional minus sign before.
bool parse_seconds(const std::string &text, double &seconds) {
    // The caller must pass a non-empty text, because text[0] is read unchecked. Only digits with
    // an optional fraction are accepted, with no plus sign, exponent or spaces, so "1408442400."
    // fails on its empty fraction. strtod then converts text that is already known to fit.
    std::size_t i = text[0] == '-' ? 1 : 0;
    const std::size_t int_start = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    if (i == int_start)
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        if (i == frac_start)
            return false;
    }
    if (i != text.size())
        return false;
    const double v = std::strtod(text.c_str(), nullptr);
    // Rejects instants whose text would need a year outside four digits.
    if (!std::isfinite(v) || std::fabs(v) >= LARGEST_SECONDS)
        return false;
    seconds = v;
    return true;
}

// "2014-08-19", optionally followed by "T10:00:00", a fraction of the second and "Z".
bool parse_iso(const std::string &text, double &seconds) {
    // Fields sit at fixed positions. Each read_digits call checks the length it needs, and the
    // size test guards text[4].
    unsigned y = 0, mo = 0, d = 0;
    if (!read_digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' ||
        !read_digits(text, 5, 2, mo) || text[7] != '-' || !read_digits(text, 8, 2, d))
        return false;
    // Rejects dates that do not exist, such as 2014-02-29, because days_in_month gives 28 for that
    // year.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
        return false;
    const double day = static_cast<double>(days_from_civil(y, mo, d) * SECS_PER_DAY);
    if (text.size() == 10) {
        seconds = day;
        return true;
    }
    unsigned h = 0, mi = 0, s = 0;
    // The size test of at least 20 guarantees that text[19] exists after the seconds at 17..18.
    if (text[10] != 'T' || !read_digits(text, 11, 2, h) || text.size() < 20 || text[13] != ':' ||
        !read_digits(text, 14, 2, mi) || text[16] != ':' || !read_digits(text, 17, 2, s))
        return false;
    // A leap second written as :60 is rejected.
    if (h > 23 || mi > 59 || s > 59)
        return false;
    std::size_t i = 19;
    double fraction = 0.0;
    if (text[i] == '.') {
        const std::size_t start = ++i;
        double scale = 0.1;
        while (i < text.size() && is_digit(text[i])) {
            fraction += scale * (text[i] - '0');
            scale /= 10.0;
            ++i;
        }
        if (i == start)
            return false;
    }
    // Exactly one trailing 'Z' must end the text, so "2014-08-19T10:00:00" without it fails.
    if (i + 1 != text.size() || text[i] != 'Z')
        return false;
    // "2014-08-19T10:00:00.25Z" gives the day's start + 36000 + 0.25.
    seconds = day + static_cast<double>(h * 3600 + mi * 60 + s) + fraction;
    return true;
}

// Midnight UTC from pure day arithmetic, with no mktime, so the process time zone plays no part.
std::time_t day_start(long long year, long long month, long long day) {
    return static_cast<std::time_t>(days_from_civil(year, month, day) * SECS_PER_DAY);
}

// Guards utc_switch and the look-then-set on the process time zone in switch_to_utc.
std::mutex tz_lock;
bool utc_switch = true;

} // namespace

// Rounds toward negative infinity where C++ division truncates toward zero: floor_div(-1, 86400)
// gives q 0 with a nonzero remainder and differing signs, so -1. b must not be 0.
long long floor_div(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 *
// 146097 + 135080 - 719468 + 0 = 0. The day is added unchecked, so days past the month's end roll
// forward.
long long days_from_civil(long long year, long long month, long long day) {
    // Months outside 1..12 move the year first, so that the day count below sees a real month.
    long long y = year + floor_div(month - 1, 12);
    const long long m = month - 1 - floor_div(month - 1, 12) * 12 + 1;
    // January and February count with the previous year, so a leap day falls at the end of the
    // counted year.
    y -= m <= 2 ? 1 : 0;
    const long long era = floor_div(y, 400);
    const long long yoe = y - era * 400;
    const long long mp = m > 2 ? m - 3 : m + 9;
    const long long doy = (153 * mp + 2) / 5;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + day - 1;
}

// Inverse of days_from_civil. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1,
// year 369 + 1600 + 1 = 1970.
civil_date civil_from_days(long long z) {
    z += 719468;
    const long long era = floor_div(z, 146097);
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    return civil_date{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

// With unixtime, second holds the upper 16 bits and first the lower ones. Otherwise, start of day
// 0, base 7200, first 5 and second 30 give 7530. With first 90 the base is left out, giving 5400 +
// second.
long long record_instant(bool unixtime, long long start_of_day, long long time_base,
                         long long first, long long second) {
    if (unixtime)
        return second * 65536 + first;
    long long instant = start_of_day + 60 * first + second;
    if (first <= 60)
        instant += time_base;
    return instant;
}

// Rounds to whole 1/units parts: offset 9 at 18 Hz with units 1000000 gives 500000 parts, so start
// seconds and fraction 500000. A NaN, infinite or non-positive frequency returns start exactly.
// units must be nonzero.
sub_instant sample_instant(long long start, std::uint64_t offset, double frequency, long units) {
    sub_instant at{start, 0};
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return at;
    const long long parts =
        std::llround(static_cast<double>(offset) * static_cast<double>(units) / frequency);
    at.seconds = start + parts / units;
    at.fraction = static_cast<long>(parts % units);
    return at;
}

// 128 samples at 18 Hz last about 7.11 s. An unusable frequency gives HUGE_VAL.
double record_duration(std::size_t length, double frequency) {
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return HUGE_VAL;
    return static_cast<double>(length) / frequency;
}

// From 86390 to 5 the raw step is -86385, which is below -86000, so it becomes 15.
long long adjusted_step(long long current, long long next) {
    long long step = next - current;
    if (step < -MIDNIGHT_JUMP)
        step += SECS_PER_DAY;
    return step;
}

double step_tolerance(double duration) { return duration + SLACK; }

// The order of tests matters. With duration 7.11 the tolerance is 9.11: step 10 is GAP, -10 is
// BACKWARD, 3 and 0 are OVERLAP, and 7 (at least 5.11) is CONTINUOUS.
step_kind classify_step(long long step, double duration) {
    const double s = static_cast<double>(step);
    if (s > step_tolerance(duration))
        return step_kind::GAP;
    if (s < -step_tolerance(duration))
        return step_kind::BACKWARD;
    if (s < duration - SLACK)
        return step_kind::OVERLAP;
    return step_kind::CONTINUOUS;
}

// Overlaps and continuous steps do not count as gaps.
bool is_time_gap(step_kind kind) { return kind == step_kind::GAP || kind == step_kind::BACKWARD; }

std::string utc_text(long long seconds) { return date_and_clock(seconds) + "Z"; }

// micros needs to be 0..999999 to fill exactly six digits.
std::string utc_text_micros(long long seconds, long micros) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ldZ", micros);
    return date_and_clock(seconds) + frac;
}

// The first ten characters, YYYY-MM-DD, for four-digit years.
std::string utc_day_text(long long seconds) { return date_and_clock(seconds).substr(0, 10); }

// A '-' in the fifth place of a text of at least ten characters selects ISO; anything else is read
// as plain seconds. The empty check protects parse_seconds' unchecked text[0].
bool parse_utc_text(const std::string &text, double &seconds) {
    if (text.empty())
        return false;
    if (text.size() >= 10 && text[4] == '-')
        return parse_iso(text, seconds);
    return parse_seconds(text, seconds);
}

void set_utc_switch(bool on) {
    std::lock_guard<std::mutex> hold(tz_lock);
    utc_switch = on;
}

inline namespace detail {

// Does nothing when switching is off or tzname[0] already reads "UTC". Otherwise it sets TZ for
// the whole process, which this file's own arithmetic never consults.
void switch_to_utc(bool quiet) {
    // tzname and the environment belong to the process: one reader at a time looks and sets.
    std::lock_guard<std::mutex> hold(tz_lock);
    if (!utc_switch || std::strcmp(tzname[0], "UTC") == 0)
        return;
    if (!quiet)
        note(std::string(), MSG_INFO_TZ);
    setenv("TZ", "UTC", 1);
    tzset();
}

// "2014/08/20140819/s4081920.dat" matches: the folder year and month, the day folder, the last
// year digit 4, month 08, day 19 and slot 20 all agree, giving day_start(2014, 8, 19). Each failed
// try moves on past the next '/'.
bool parse_path_date(const char *path, std::time_t *start_of_day) {
    const std::string work(path);
    // From the start too, not only after a '/': a relative path that begins at the year folder
    // ("2014/08/20140819/...", the way a shell in the archive's root names it) names its day.
    std::size_t from = 0;
    for (;;) {
        int y1, m1, y2, m2, d2, y, m, d, t;
        char c;
        const int n =
            std::sscanf(work.c_str() + from, "%04d%*c%02d%*c%04d%02d%02d%*c%c%1d%02d%02d%02d.", &y1,
                        &m1, &y2, &m2, &d2, &c, &y, &m, &d, &t);
        if (n == 10 && y1 == y2 && m1 == m2 && m1 == m && d == d2 && y1 % 10 == y && t >= 0 &&
            t <= 47) {
            *start_of_day = day_start(y1, m1, d);
            return true;
        }
        const std::size_t slash = work.find('/', from);
        if (slash == std::string::npos)
            return false;
        from = slash + 1;
    }
}

// Base name "s4081920" gives slot 20, so time_base = 10 * 3600 = 36000. Slots 0, 1 and those above
// 47 leave time_base as it was, and the station letter is only set while *station is still 0.
void parse_path_slot(const char *path, std::time_t *time_base, char *station) {
    const char *slash = std::strrchr(path, '/');
    std::string base(slash != nullptr ? slash + 1 : path);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    char c = 0;
    int y, m, d, t;
    if (std::sscanf(base.c_str(), "%c%1d%02d%02d%02d", &c, &y, &m, &d, &t) == 5 && t >= 2 &&
        t <= 47)
        *time_base = static_cast<std::time_t>(t / 2) * 3600;
    if (*station == 0 && !base.empty())
        *station = base[0];
}

// An empty text gives the fallback; text that does not fit, or a year before 1970, gives 0.
std::time_t parse_date_text(const char *text, std::time_t fallback) {
    if (text[0] == '\0')
        return fallback;
    int y, m, d;
    if (std::sscanf(text, "%04d-%02d-%02d", &y, &m, &d) != 3)
        return 0;
    if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    return day_start(y, m, d);
}

bool is_gap(long long current, long long next, std::size_t length, double frequency) {
    // The duration as the header states it, not record_duration's: a header with a negative
    // or infinite frequency keeps the count it has always had.
    const double duration = static_cast<double>(length) / frequency;
    return is_time_gap(classify_step(adjusted_step(current, next), duration));
}

} // namespace detail

// Returns false and leaves start_of_day unchanged when no part of the path fits the convention.
bool TRELVO::set_time_start_of_day(const char *path) {
    return parse_path_date(path, &start_of_day);
}

void TRELVO::set_time_base(const char *path) { parse_path_slot(path, &time_base, &station); }

std::time_t TRELVO::get_start_of_day() const {
    return parse_date_text(date_from_comment.data(), start_of_day);
}

// t 0 pairs time[0] with time[1], the current record; t 2 pairs time[2] with time[3], the next
// one; t 1 mixes the two; any other t gives 0.
std::time_t TRELVO::get_rectime(int t) const {
    if (t < 0 || t > 2)
        return 0;
    return static_cast<std::time_t>(
        record_instant(unixtime, start_of_day, time_base, time[t], time[t + 1]));
}

// Returns true when the step to the next record is a gap or goes backward, counting it with
// saturation at INT_MAX. Continuous or overlapping steps give false.
bool TRELVO::time_is_ok() {
    if (!is_gap(get_rectime(0), get_rectimenext(), length, frequency))
        return false;
    if (timegaps < INT_MAX)
        ++timegaps;
    return true;
}

} // namespace Trelvo
