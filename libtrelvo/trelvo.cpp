// Reading library: header recognition, time reference, reader core, the two form readers and
// detection of the form by content.
#include "trelvo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace Trelvo {
namespace {

// Every message of the library, in one place.
constexpr char MSG_INVALID_COMMENT[] =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
constexpr char MSG_NONSTANDARD_LENGTH[] = "WARNING: nonstandard length: %d\n";
constexpr char MSG_INFO_TZ[] = "Info: setting TZ=UTC\n";
constexpr char MSG_STD_EXCEPTION[] = "Standard exception: %s\n";
constexpr char MSG_FAIL_PARSE_PATH[] =
    "Can't parse date & time from path (%s) & fail_parse_path == %d\n";
constexpr char MSG_CANT_OPEN[] = "Can't open %s\n";
constexpr char MSG_ANNOUNCE[] = "File: %s Type:%s\n";
constexpr char MSG_ONE_GAP[] = "TIMEGAP in data\n";
constexpr char MSG_GAPS[] = "Warning: TIMEGAPs in data\n";
constexpr char MSG_LINE_TOO_LONG[] = "Error: Line to long\n";
constexpr char MSG_FAILED_VALUE[] = "Failed to read value %d of line:\n%s\n";
constexpr char MSG_HEADER_EOF[] = "Error: %s: ends inside the header line\n";
constexpr char MSG_HEADER_TOO_LONG[] = "Error: %s: header line longer than %zu bytes\n";
constexpr char MSG_CUT_BINARY[] = "Error: %s: ends inside a record (%zu bytes left over)\n";
constexpr char MSG_CUT_TEXT[] = "Error: %s: ends inside a record (%d of its 3 data lines read)\n";
constexpr char MSG_BAD_LINE[] = "Error: %s: bad data line\n";
constexpr char MSG_STREAM_ERROR[] = "Error: %s\n"; // zlib's messages begin with the path
constexpr char MSG_SHORT_FILE[] = "Error: %s: shorter than 256 bytes\n";
constexpr char MSG_NO_EOL[] = "Error: %s: no end of line in the first 255 bytes\n";

constexpr std::size_t PROBE_SIZE = 256;
// Large reads: zlib inflates straight into our buffer, plain files need few system calls.
constexpr std::size_t INPUT_BLOCK = 256 * 1024;
constexpr unsigned GZ_BUFFER = 128 * 1024;
// A header line may be as long as a text line without its line feed.
constexpr std::size_t HEADER_LIMIT = TRELVO::FBUFSIZE - 2;

bool fatal_throws = false;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

void warn(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The one road out of the library on an unrecoverable failure.
[[noreturn]] void fail(const std::string& text) {
    if (fatal_throws)
        throw fatal_error(text);
    warn(text);
    std::exit(1);
}

// Reports the error state of a gzip handle after a failed read and ends the process. A plain
// end of data, with no error anywhere, can only mean the header line was cut off.
[[noreturn]] void handle_error(gzFile gz, const std::string& fname) {
    int errnum = Z_OK;
    const char* msg = gzerror(gz, &errnum);
    if (errnum != Z_OK)
        fail(std::string(msg) + "\n");
    if (errno != 0)
        fail(std::string("gzgetc:") + std::strerror(errno) + "\n");
    fail(format(MSG_HEADER_EOF, fname.c_str()));
}

// What the header recognizers write through; the caller owns every variable.
struct arguments {
    arguments(double& frequency_, int& gain_, char& station_, char& c_, int& len_,
              bool& unixtime_, std::vector<char>& date_, std::vector<char>& time_)
        : frequency(frequency_), gain(gain_), station(station_), c(c_), len(len_),
          unixtime(unixtime_), date_from_comment(date_), time_from_comment(time_) {}
    double& frequency;
    int& gain;
    char& station;
    char& c;
    int& len;
    bool& unixtime;
    std::vector<char>& date_from_comment;
    std::vector<char>& time_from_comment;
};

bool valid_comment_type1(const char* comment, arguments& arg) {
    return std::sscanf(comment, "!Tidserier %lf %d", &arg.frequency, &arg.gain) >= 1;
}

bool valid_comment_type2(const char* comment, arguments& arg) {
    return std::sscanf(comment, "!Tidserier  sampfrek: %lf gain: %d", &arg.frequency,
                       &arg.gain) >= 1;
}

bool valid_comment_type3(const char* comment, arguments& arg) {
    int n = std::sscanf(comment,
                        "!%c%dTidserier sampfrek: %lf gain: %d station: %c date: %255[^ ] "
                        "time: %255[^ ]",
                        &arg.c, &arg.len, &arg.frequency, &arg.gain, &arg.station,
                        arg.date_from_comment.data(), arg.time_from_comment.data());
    if (n < 3)
        return false;
    if (arg.len != 128 && arg.len != 512)
        warn(format(MSG_NONSTANDARD_LENGTH, arg.len));
    arg.unixtime = arg.c == 'U';
    return arg.c == 'S' || arg.c == 'U';
}

bool recognize_comment(const char* comment, arguments& arg) {
    return valid_comment_type1(comment, arg) || valid_comment_type2(comment, arg) ||
           valid_comment_type3(comment, arg);
}

// The record length a header line's length marker states: 128 or 512, or 0 without a valid
// marker.
std::size_t marker_length(const char* line) {
    std::size_t n = 0;
    if (std::sscanf(line, "!%*[!SUsu]%zu", &n) == 1 && (n == 128 || n == 512))
        return n;
    return 0;
}

// Whether one of the three recognizers accepts the header text; their results are
// discarded.
bool validate_comment(const char* comment) {
    double frequency = -1.0;
    int gain = -1;
    char station = 0;
    char c = 0;
    int len = 0;
    bool unixtime = false;
    std::vector<char> date(512, '\0');
    std::vector<char> time(512, '\0');
    arguments arg(frequency, gain, station, c, len, unixtime, date, time);
    return recognize_comment(comment, arg);
}

bool is_eol(char c) { return c == '\r' || c == '\n'; }

bool is_scan_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The common short token, [-]digits[.digits] with at most 15 digits, parsed directly: the
// digits form an exact integer and the power of ten is exact, so one IEEE division gives the
// correctly rounded value, as strtod would. Yields the end of the token, or null for any
// other token.
const char* scan_short_decimal(const char* s, const char* end, double* value) {
    static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = s;
    const bool negative = p < end && *p == '-';
    p += negative;
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = 0;
    for (; p < end && is_digit(*p) && count <= 15; ++p, ++count)
        digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (p < end && *p == '.') {
        for (++p; p < end && is_digit(*p) && count <= 15; ++p, ++count, ++fraction)
            digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    if (count == 0 || count > 15 || (p < end && !is_scan_space(*p)))
        return nullptr;
    double v = static_cast<double>(digits);
    if (fraction > 0)
        v /= powers[fraction];
    *value = negative ? -v : v;
    return p;
}

// Scans one real number exactly as sscanf(text, " %lf%n") would, on [p, end), which need
// not be NUL-terminated. Plain decimal tokens take the fast correctly rounded parser; every
// other token (signs, hex, inf/nan, dangling exponents, range errors, glued text) is handed
// to the C scanner itself, on a copy of the token and the one character after it. Yields
// the characters consumed, or -1 when nothing converts. scratch holds end - p + 2 bytes.
int scan_number(const char* p, const char* end, double* value, char* scratch) {
    const char* s = p;
    while (s < end && is_scan_space(*s))
        ++s;
    if (s == end)
        return -1;
    const bool plain =
        is_digit(*s) ||
        ((*s == '-' || *s == '.') && s + 1 < end && (is_digit(s[1]) || s[1] == '.'));
    if (plain) {
        if (const char* after = scan_short_decimal(s, end, value))
            return static_cast<int>(after - p);
        double v;
        auto [ptr, ec] = std::from_chars(s, end, v);
        if (ec == std::errc() && (ptr == end || is_scan_space(*ptr))) {
            *value = v;
            return static_cast<int>(ptr - p);
        }
    }
    const char* t = s;
    while (t < end && !is_scan_space(*t))
        ++t;
    const std::size_t len = static_cast<std::size_t>(t - s) + (t < end ? 1 : 0);
    std::memcpy(scratch, s, len);
    scratch[len] = '\0';
    double v;
    int used = 0;
    if (std::sscanf(scratch, "%lf%n", &v, &used) != 1)
        return -1;
    *value = v;
    return static_cast<int>(s - p) + used;
}

// A text time value as an integer: nearest, halves away from zero; NaN gives 0 and values
// beyond int saturate.
int round_time(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(r);
}

std::time_t day_start(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The start of the day that a data file's path names (YYYY/MM/YYYYMMDD/sYMMDDTT.ext, after
// any '/'), or false when no suffix of the path after a '/' fits the convention.
bool parse_path_date(const char* path, std::time_t* start_of_day) {
    const std::string work(path);
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = work.find('/', from);
        if (slash == std::string::npos)
            return false;
        from = slash + 1;
        int y1, m1, y2, m2, d2, y, m, d, t;
        char c;
        const int n = std::sscanf(work.c_str() + from,
                                  "%04d%*c%02d%*c%04d%02d%02d%*c%c%1d%02d%02d%02d.", &y1, &m1,
                                  &y2, &m2, &d2, &c, &y, &m, &d, &t);
        if (n == 10 && y1 == y2 && m1 == m2 && m1 == m && d == d2 && y1 % 10 == y && t >= 0 &&
            t <= 47) {
            *start_of_day = day_start(y1, m1, d);
            return true;
        }
    }
}

// The time base from the half-hour slot of the path's base name (left alone when the name
// does not fit or the slot is 0, 1 or above 47), and the station letter, its first character,
// while *station is still 0.
void parse_path_slot(const char* path, std::time_t* time_base, char* station) {
    const char* slash = std::strrchr(path, '/');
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

// The start of day that a header date text (YYYY-MM-DD) names; fallback for an empty text,
// 0 for one that does not fit.
std::time_t parse_date_text(const char* text, std::time_t fallback) {
    if (text[0] == '\0')
        return fallback;
    int y, m, d;
    if (std::sscanf(text, "%04d-%02d-%02d", &y, &m, &d) != 3)
        return 0;
    if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31)
        return 0;
    return day_start(y, m, d);
}

// The instant of a record from its two time words: a Unix time in two halves, or minutes
// and seconds from the start of the day, plus the time base while the minutes are at most 60.
long long record_instant(bool unixtime, long long start_of_day, long long time_base,
                         long long first, long long second) {
    if (unixtime)
        return second * 65536 + first;
    long long instant = start_of_day + 60 * first + second;
    if (first <= 60)
        instant += time_base;
    return instant;
}

// Whether two record instants are further apart than one record's duration plus two
// seconds; a jump back over midnight counts as a day forward.
bool is_gap(long long current, long long next, std::size_t length, double frequency) {
    long long diff = next - current;
    if (diff < -86000)
        diff += TRELVO::SECS_PER_DAY;
    const double bound = static_cast<double>(length) / frequency + 2.0;
    return std::fabs(static_cast<double>(diff)) > bound;
}

void announce(bool quiet, const std::string& fname, const char* form) {
    if (!quiet)
        warn(format(MSG_ANNOUNCE, fname.c_str(), form));
}

// Samples from little-endian 16-bit words; built for AVX2 as well and chosen at run time, so
// that the library stays portable.
__attribute__((target_clones("avx2", "default"))) void unpack_words(const char* words,
                                                                       std::size_t count,
                                                                       double* samples) {
    for (std::size_t j = 0; j < count; ++j) {
        std::uint16_t w;
        std::memcpy(&w, words + 2 * j, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = static_cast<std::uint16_t>((w << 8) | (w >> 8));
#endif
        samples[j] = static_cast<std::int16_t>(w);
    }
}

enum probe_result { PROBE_NO_EOL, PROBE_TEXT, PROBE_BINARY };

// Decides the form from the first 256 bytes of a file (the buffer is changed). Writes the
// recognizers' messages; no other I/O.
probe_result classify_probe(char* buf) {
    buf[PROBE_SIZE - 1] = '\0';
    char* eol = std::find_if(buf, buf + PROBE_SIZE - 1, is_eol);
    if (eol == buf + PROBE_SIZE - 1)
        return PROBE_NO_EOL;
    *eol = '\0';
    bool valid = validate_comment(buf);
    if (!valid)
        warn(MSG_INVALID_COMMENT);
    // A length marker makes a header line, and so does the old type's leading T, which no
    // recognizer accepts: without it a text file of the old type could never be read as text.
    if (marker_length(buf) != 0 || buf[0] == 'T')
        valid = true;
    if (valid && eol[1] != '\0') {
        float a, b, c;
        if (std::sscanf(eol + 1, "%f %f %f", &a, &b, &c) == 3)
            return PROBE_TEXT;
    }
    return PROBE_BINARY;
}

} // namespace

void set_fatal_throws(bool on) { fatal_throws = on; }

// ---------------------------------------------------------------------------------------
// Reader core

TRELVO::TRELVO(const char* path, TRELVO_arguments* arguments)
    : time{0, 0, 0, 0}, length(128), concat(arguments->m_concat), gz(nullptr), is_next(false),
      use_next(false), filetype(arguments->m_filetype), micorder{0, 1, 2}, frequency(-1.0),
      timegaps(0), unixtime(false), m_quiet(arguments->m_quiet), gain(-1), station(0),
      start_of_day(0), time_base(0), source_path(path), stream_ended(false), damaged(false),
      in_pos(0), in_end(0), in_eof(false) {
    if (std::strcmp(tzname[0], "UTC") != 0) {
        if (!m_quiet)
            warn(MSG_INFO_TZ);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    try {
        set_micorder(0, 1, 2);
        lin.assign(FBUFSIZE, '\0');
        for (auto* record : {&current, &next})
            for (auto& component : *record)
                component.assign(2 * Max, 0.0);
        date_from_comment.assign(LINELEN, '\0');
        time_from_comment.assign(LINELEN, '\0');
        inbuf.reset(new char[INPUT_BLOCK]);
    } catch (const std::exception& e) {
        fail(format(MSG_STD_EXCEPTION, e.what()));
    }
    firstline.clear();
    firstline.reserve(120);
    if (!set_time_start_of_day(path) && arguments->m_fail_parse_path)
        fail(format(MSG_FAIL_PARSE_PATH, path, static_cast<int>(arguments->m_fail_parse_path)));
    set_time_base(path);
    errno = 0;
    gz = gzopen(path, "rb");
    if (gz == nullptr) {
        std::string text;
        if (errno != 0)
            text = std::string("gzopen: ") + std::strerror(errno) + "\n";
        fail(text + format(MSG_CANT_OPEN, path));
    }
    gzbuffer(gz, GZ_BUFFER);
}

TRELVO::~TRELVO() {
    if (timegaps >= 2)
        warn(MSG_GAPS);
    else if (timegaps == 1)
        warn(MSG_ONE_GAP);
    if (gz != nullptr) {
        gzclose(gz);
        gz = nullptr;
    }
}

void TRELVO::set_micorder(unsigned m1, unsigned m2, unsigned m3) {
    if (m1 > 2 || m2 > 2 || m3 > 2)
        return;
    micorder[0] = m1;
    micorder[1] = m2;
    micorder[2] = m3;
}

bool TRELVO::parse_comment(const char* comment) {
    gain = -1;
    frequency = -1.0;
    date_from_comment[0] = '\0';
    time_from_comment[0] = '\0';
    char c = 0;
    int len = 0;
    arguments arg(frequency, gain, station, c, len, unixtime, date_from_comment,
                  time_from_comment);
    if (recognize_comment(comment, arg))
        return true;
    warn(MSG_INVALID_COMMENT);
    frequency = 18.0;
    return false;
}

std::size_t TRELVO::fill_input(std::size_t want) {
    if (available() >= want || in_eof)
        return available();
    if (in_pos > 0) {
        std::memmove(inbuf.get(), inbuf.get() + in_pos, available());
        in_end -= in_pos;
        in_pos = 0;
    }
    while (in_end < want && !in_eof) {
        const int n = gzread(gz, inbuf.get() + in_end, static_cast<unsigned>(INPUT_BLOCK - in_end));
        if (n > 0) {
            in_end += static_cast<std::size_t>(n);
            continue;
        }
        in_eof = true;
        int errnum = Z_OK;
        const char* msg = gzerror(gz, &errnum);
        if (n < 0 || errnum != Z_OK)
            input_error = msg != nullptr && *msg != '\0' ? msg : source_path + ": read error";
    }
    return available();
}

int TRELVO::read_header_line(char terminator, int drop) {
    errno = 0;
    if (fill_input(1) == 0)
        handle_error(gz, source_path);
    const char first = input_data()[0];
    if (first != '!' && first != 'T') {
        length = 128;
        return 0;
    }
    if (first == 'T')
        set_oldfile();
    std::size_t scanned = 0;
    for (;;) {
        if (available() == 0 && fill_input(1) == 0)
            handle_error(gz, source_path);
        const char* p = input_data();
        const std::size_t n = available();
        const char* t = static_cast<const char*>(std::memchr(p, terminator, n));
        const std::size_t take = t != nullptr ? static_cast<std::size_t>(t - p) : n;
        if (scanned + take > HEADER_LIMIT)
            fail(format(MSG_HEADER_TOO_LONG, source_path.c_str(), HEADER_LIMIT));
        if (drop < 0)
            firstline.append(p, take);
        else
            std::copy_if(p, p + take, std::back_inserter(firstline),
                         [drop](char ch) { return ch != static_cast<char>(drop); });
        scanned += take;
        consume(take);
        if (t != nullptr) {
            consume(1);
            break;
        }
    }
    const std::size_t marked = marker_length(firstline.c_str());
    length = marked != 0 ? marked : 128;
    return 1;
}

void TRELVO::report_damage(const std::string& text) { warn(text); }

int TRELVO::getdata() {
    std::fflush(stderr);
    return read();
}

int TRELVO::read() {
    if (is_next) {
        copy_next_to_current();
        is_next = false;
        readnext(next);
        use_next = false;
        if (is_next)
            use_next = can_we_use_next();
        return 0;
    }
    if (stream_ended)
        return -1;
    const int ret = read(current, &time[0]);
    if (ret != READ_RECORD) {
        stream_ended = true;
        damaged = ret == READ_DAMAGED;
        return -1;
    }
    readnext(next);
    use_next = false;
    if (is_next)
        use_next = can_we_use_next();
    return 0;
}

int TRELVO::readnext(atype& nn) {
    if (!concat)
        return 1;
    const int ret = read(nn, &time[2]);
    is_next = ret == READ_RECORD;
    if (!is_next) {
        // The record already in current is still delivered; nothing after it is read.
        stream_ended = true;
        damaged = ret == READ_DAMAGED;
    }
    return ret;
}

void TRELVO::copy_next_to_current() {
    // Exchanging the buffers hands over samples 0 to length - 1 without copying them; the
    // positions after them are meaningful only while extended, and extend_current() then
    // rewrites them.
    for (std::size_t c = 0; c < 3; ++c)
        current[c].swap(next[c]);
    time[0] = time[2];
    time[1] = time[3];
}

void TRELVO::extend_current() {
    for (std::size_t c = 0; c < 3; ++c)
        std::copy_n(next[c].begin(), length, current[c].begin() + static_cast<long>(length));
}

bool TRELVO::can_we_use_next() {
    if (time_is_ok())
        return false;
    extend_current();
    return true;
}

// ---------------------------------------------------------------------------------------
// Time reference

bool TRELVO::set_time_start_of_day(const char* path) {
    return parse_path_date(path, &start_of_day);
}

void TRELVO::set_time_base(const char* path) {
    parse_path_slot(path, &time_base, &station);
}

std::time_t TRELVO::get_start_of_day() const {
    return parse_date_text(date_from_comment.data(), start_of_day);
}

std::time_t TRELVO::get_rectime(int t) const {
    if (t < 0 || t > 2)
        return 0;
    return static_cast<std::time_t>(
        record_instant(unixtime, start_of_day, time_base, time[t], time[t + 1]));
}

bool TRELVO::time_is_ok() {
    if (!is_gap(get_rectime(0), get_rectimenext(), length, frequency))
        return false;
    if (timegaps < INT_MAX)
        ++timegaps;
    return true;
}

// ---------------------------------------------------------------------------------------
// Binary form

BinaryTRELVO::BinaryTRELVO(const char* path, TRELVO_arguments* arguments)
    : TRELVO(path, arguments) {
    announce(m_quiet, get_fname(), type());
    readcomment();
    parse_comment(firstline.c_str());
}

int BinaryTRELVO::readcomment() { return read_header_line('\r', -1); }

int BinaryTRELVO::read(atype& nn, int* rtime) {
    const std::size_t offset = filetype == FT_NEW ? 2 : 0;
    const std::size_t block = 2 * (length + offset);
    const std::size_t record = 3 * block;
    const std::size_t have = fill_input(record);
    if (have < record) {
        if (input_failed())
            report_damage(format(MSG_STREAM_ERROR, input_error_text().c_str()));
        else if (have == 0)
            return READ_END;
        else
            report_damage(format(MSG_CUT_BINARY, get_fname().c_str(), have));
        return READ_DAMAGED;
    }
    const char* bytes = input_data();
    for (std::size_t k = 0; k < 3; ++k)
        unpack_words(bytes + k * block + 2 * offset, length, nn[micorder[k]].data());
    if (filetype == FT_NEW) {
        short w[2];
        std::memcpy(w, bytes + 2 * block, sizeof w);
        w[0] = le16toh16(w[0]);
        w[1] = le16toh16(w[1]);
        if (unixtime) {
            rtime[0] = static_cast<unsigned short>(w[0]);
            rtime[1] = static_cast<unsigned short>(w[1]);
        } else {
            rtime[0] = w[0];
            rtime[1] = w[1];
        }
    }
    consume(record);
    return READ_RECORD;
}

// ---------------------------------------------------------------------------------------
// Text form

AsciiTRELVO::AsciiTRELVO(const char* path, TRELVO_arguments* arguments)
    : TRELVO(path, arguments) {
    announce(m_quiet, get_fname(), type());
    readcomment();
    parse_comment(firstline.c_str());
}

int AsciiTRELVO::readcomment() { return read_header_line('\n', '\r'); }

int AsciiTRELVO::read(atype& nn, int* rtime) {
    double t1 = 0.0, t2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        const int found = next_data_line();
        if (found == READ_END && k > 0) {
            report_damage(format(MSG_CUT_TEXT, get_fname().c_str(), k));
            return READ_DAMAGED;
        }
        if (found != READ_RECORD)
            return found;
        const char* line = input_data();
        // The C scanner would stop at a NUL byte: the line ends there for scanning too.
        const char* end = static_cast<const char*>(std::memchr(line, '\0', line_size));
        if (end == nullptr)
            end = line + line_size;
        const char* p = line;
        int value_index = 0;
        auto scan = [&](double* out) {
            const int used = scan_number(p, end, out, lin.data());
            if (used < 0)
                return false;
            p += used;
            ++value_index;
            return true;
        };
        bool ok = true;
        if (filetype == FT_NEW)
            ok = scan(&t1) && scan(&t2);
        else
            value_index = 2;
        double* out = nn[micorder[k]].data();
        for (std::size_t j = 0; ok && j < length; ++j)
            ok = scan(&out[j]);
        if (!ok) {
            report_damage(format(MSG_BAD_LINE, get_fname().c_str()) +
                          format(MSG_FAILED_VALUE, value_index,
                                 std::string(line, static_cast<std::size_t>(end - line)).c_str()));
            return READ_DAMAGED;
        }
        consume(line_size);
    }
    if (filetype == FT_NEW) {
        rtime[0] = round_time(t1);
        rtime[1] = round_time(t2);
    }
    return READ_RECORD;
}

int AsciiTRELVO::next_line() {
    const std::size_t limit = FBUFSIZE - 1;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t have = available();
        const std::size_t span = std::min(have, limit);
        const char* p = input_data();
        if (span > searched) {
            const void* nl = std::memchr(p + searched, '\n', span - searched);
            if (nl != nullptr) {
                line_size = static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
                return READ_RECORD;
            }
            searched = span;
        }
        if (span >= limit)
            fail(MSG_LINE_TOO_LONG);
        if (fill_input(have + 1) == have) {
            if (input_failed()) {
                report_damage(format(MSG_STREAM_ERROR, input_error_text().c_str()));
                return READ_DAMAGED;
            }
            if (have == 0)
                return READ_END;
            line_size = have;
            return READ_RECORD;
        }
    }
}

int AsciiTRELVO::next_data_line() {
    for (;;) {
        const int found = next_line();
        if (found != READ_RECORD)
            return found;
        const char* p = input_data();
        const bool comment = p[0] == '!' || is_ascii_letter(p[0]) || p[0] == '\n' ||
                             std::all_of(p, p + line_size, is_scan_space);
        if (!comment)
            return READ_RECORD;
        consume(line_size);
    }
}

// ---------------------------------------------------------------------------------------
// Detection

TRELVO* detect(const char* fname, TRELVO_arguments* arguments) {
    std::vector<char> buf(PROBE_SIZE, '\0');
    errno = 0;
    gzFile probe = gzopen(fname, "rb");
    if (probe == nullptr) {
        std::string text;
        if (errno != 0)
            text = std::string("gzopen:") + std::strerror(errno) + "\n";
        fail(text + format(MSG_CANT_OPEN, fname));
    }
    const int got = gzread(probe, buf.data(), static_cast<unsigned>(PROBE_SIZE));
    int errnum = Z_OK;
    const std::string zmsg = gzerror(probe, &errnum);
    gzclose(probe);
    if (got < 0)
        fail(errnum != Z_OK ? zmsg + "\n" : std::string("gzgetc:") + std::strerror(errno) + "\n");
    if (static_cast<std::size_t>(got) < PROBE_SIZE)
        fail(errnum != Z_OK ? format(MSG_STREAM_ERROR, zmsg.c_str())
                            : format(MSG_SHORT_FILE, fname));
    switch (classify_probe(buf.data())) {
    case PROBE_NO_EOL:
        fail(format(MSG_NO_EOL, fname));
    case PROBE_TEXT:
        return new AsciiTRELVO(fname, arguments);
    case PROBE_BINARY:
        break;
    }
    return new BinaryTRELVO(fname, arguments);
}

TRELVO* detect(const char* fname, bool concat, TRELVO::TRELVO_FILETYPE filetype,
               bool fail_parse_path) {
    TRELVO_arguments arguments;
    arguments.m_concat = concat;
    arguments.m_filetype = filetype;
    arguments.m_fail_parse_path = fail_parse_path;
    return detect(fname, &arguments);
}

} // namespace Trelvo
