// The pure part of trelvo_mseed: codes, encodings, sample conversion, day splits, SDS paths.
#include "mseed_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "trelvo.h"

namespace mseed {

namespace {

// Only uppercase ASCII letters and digits count, so lowercase codes are rejected unless a caller
// such as station_from_letter uppercases them first.
bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True only when the length is exactly size and every character is a decimal digit; with size 0 an
// empty text passes, so callers that need a non-empty field check that separately.
bool all_digits(const std::string &text, std::size_t size) {
    if (text.size() != size)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Empty fields are kept, so the part count always equals separators plus one: "a,,b" gives three
// parts and "" gives one empty part, which lets callers require exact field counts.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return parts;
        at = end + 1;
    }
}

} // namespace

// Both bounds are inclusive.
bool is_code(const std::string &text, std::size_t min_size, std::size_t max_size) {
    if (text.size() < min_size || text.size() > max_size)
        return false;
    for (const char c : text)
        if (!is_code_char(c))
            return false;
    return true;
}

// A lowercase letter is uppercased, so 'q' gives "Q"; any character that is not a letter or digit,
// such as '-', gives an empty string.
std::string station_from_letter(char letter) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    return is_code_char(letter) ? std::string(1, letter) : std::string();
}

// Needs exactly three comma-separated codes of CHANNEL_SIZE characters, all distinct; channels is
// written only on success and is left as it was on any failure.
bool parse_channels(const std::string &text, std::array<std::string, 3> &channels) {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 3)
        return false;
    for (const std::string &p : parts)
        if (!is_code(p, CHANNEL_SIZE, CHANNEL_SIZE))
            return false;
    if (parts[0] == parts[1] || parts[0] == parts[2] || parts[1] == parts[2])
        return false;
    channels = {parts[0], parts[1], parts[2]};
    return true;
}

// Lower bounds switch between inclusive and exclusive: 100 Hz gives 'H', 40 Hz gives 'B', exactly
// 1.0 gives 'L' and exactly 0.01 gives 'U'. Zero, negative and NaN frequencies fail every test and
// fall through to 'Q'.
char band_code(double f) {
    // Broadband bands where SEED splits by corner period; the short-period letters (G, D, E,
    // S) are for sensors with a corner period below 10 s and are chosen with --channels.
    if (f >= 1000.0)
        return 'F';
    if (f >= 250.0)
        return 'C';
    if (f >= 80.0)
        return 'H';
    if (f >= 10.0)
        return 'B';
    if (f > 1.0)
        return 'M';
    if (f > 0.1)
        return 'L';
    if (f > 0.01)
        return 'V';
    if (f >= 0.001)
        return 'U';
    if (f >= 0.0001)
        return 'R';
    if (f >= 0.00001)
        return 'P';
    if (f >= 0.000001)
        return 'T';
    return 'Q';
}

// The band letter plus instrument 'H' and the Z, N, E components, so 100 Hz gives HHZ, HHN and
// HHE.
std::array<std::string, 3> default_channels(double frequency) {
    const std::string prefix = std::string(1, band_code(frequency)) + "H";
    return {prefix + "Z", prefix + "N", prefix + "E"};
}

// Matches the exact, case-sensitive names from encoding_name, so this is the inverse of that
// function; encoding is untouched when nothing matches.
bool parse_encoding(const std::string &text, sample_encoding &encoding) {
    for (const sample_encoding e : {sample_encoding::STEIM2, sample_encoding::STEIM1,
                                    sample_encoding::INT32, sample_encoding::INT16})
        if (text == encoding_name(e)) {
            encoding = e;
            return true;
        }
    return false;
}

const char *encoding_name(sample_encoding encoding) {
    switch (encoding) {
    case sample_encoding::STEIM2:
        return "steim2";
    case sample_encoding::STEIM1:
        return "steim1";
    case sample_encoding::INT32:
        return "int32";
    case sample_encoding::INT16:
        return "int16";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// The format number recorded for each encoding, with -1 for a value outside the enum.
int seed_format(sample_encoding encoding) {
    switch (encoding) {
    case sample_encoding::STEIM2:
        return 11;
    case sample_encoding::STEIM1:
        return 10;
    case sample_encoding::INT32:
        return 3;
    case sample_encoding::INT16:
        return 1;
    }
    return -1;
}

// Only the exact texts are accepted, so "0512" or " 512" fail and leave bytes unchanged.
bool parse_record_length(const std::string &text, int &bytes) {
    if (text == "512" || text == "4096") {
        bytes = text == "512" ? 512 : 4096;
        return true;
    }
    return false;
}

// The 64 header bytes are taken off, then each 64-byte Steim frame keeps 15 of its 16 words for
// data, at most 7 samples per word in Steim2 and 4 in Steim1. For 512 bytes: 448 bytes, 7 frames,
// giving 735, 420, 112 and 224 samples.
std::size_t record_sample_limit(sample_encoding encoding, int record_length) {
    const std::size_t data = static_cast<std::size_t>(record_length) - 64;
    switch (encoding) {
    case sample_encoding::STEIM2:
        return data / 64 * 15 * 7;
    case sample_encoding::STEIM1:
        return data / 64 * 15 * 4;
    case sample_encoding::INT32:
        return data / 4;
    case sample_encoding::INT16:
        return data / 2;
    }
    return data;
}

// Steim2 carries -268435456 to 268435455 and Steim1 -1073741824 to 1073741823; a value outside the
// enum gives {0, 0}, so only zero would pass.
value_range carried_range(sample_encoding encoding) {
    switch (encoding) {
    case sample_encoding::STEIM2:
        return {-(1 << 28), (1 << 28) - 1};
    case sample_encoding::STEIM1:
        return {-(1 << 30), (1 << 30) - 1};
    case sample_encoding::INT32:
        return {INT32_MIN, INT32_MAX};
    case sample_encoding::INT16:
        return {INT16_MIN, INT16_MAX};
    }
    return {0, 0};
}

namespace {

// The common case, whole numbers in range, in a loop without branches that the compiler
// vectorises: writes every sample clamped to [low, high] and truncated, and tells whether any
// was not a whole number in range. Built for AVX2 as well and chosen at run time; gcc's choice
// runs before ThreadSanitizer's runtime is up, so its builds keep the one portable form.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
bool convert_exact(const double *samples, std::size_t count, double low, double high,
                   std::int32_t *out) {
    // Mismatches are OR-ed in rather than ending the loop early, so the body has no branch and
    // stays vectorisable.
    unsigned mismatches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = samples[i];
        // Written as the processor's max and min take their operands: a NaN becomes low here.
        const double raised = low < v ? v : low;
        const double clamped = high < raised ? high : raised;
        // The cast comes after clamping, so it truncates a value already held within [low, high].
        const auto whole = static_cast<std::int32_t>(clamped);
        out[i] = whole;
        // 2.5 is written as 2 and flagged, 1e12 is clamped to high and flagged, and NaN is written
        // as low and flagged because NaN never compares equal.
        mismatches |= static_cast<unsigned>(static_cast<double>(whole) != v);
    }
    return mismatches == 0;
}

} // namespace

// memcpy reads each 16-bit word without assuming alignment, and the swap on big-endian hosts means
// the words are read as little-endian; 0xFFFF widens to -1.
void widen_words(const char *words, std::size_t count, std::int32_t *out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t w;
        std::memcpy(&w, words + 2 * i, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = static_cast<std::uint16_t>((w << 8) | (w >> 8));
#endif
        // A plain sign extension where the words are stored as the processor holds them: the
        // compiler turns the loop into vector code.
        out[i] = static_cast<std::int16_t>(w);
    }
}

// The branch-free pass writes every output; only when it reports a mismatch does the second pass
// revisit the inexact samples. Those are rounded half away from zero and kept if in range,
// otherwise set to MISSING_VALUE. With the int16 range, 2.5 becomes 3 (rounded) and 40000.0 is
// replaced. counts is added to, never reset.
void convert_samples(const double *samples, std::size_t count, value_range range, std::int32_t *out,
                     conversion_counts &counts) {
    const double low = range.low;
    const double high = range.high;
    if (convert_exact(samples, count, low, high, out))
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = samples[i];
        // An exact first-pass value is kept as written.
        if (static_cast<double>(out[i]) == v)
            continue;
        const double r = std::round(v);
        if (r >= low && r <= high) {
            out[i] = static_cast<std::int32_t>(r);
            ++counts.rounded;
        } else {
            out[i] = MISSING_VALUE;
            ++counts.replaced;
        }
    }
}

// Joins the whole seconds and the sub-second fraction that Trelvo::sample_instant returns at
// MICROS resolution into one microsecond count.
micro_instant sample_micros(long long start, std::uint64_t offset, double frequency) {
    const Trelvo::sub_instant at = Trelvo::sample_instant(start, offset, frequency, MICROS);
    return at.seconds * MICROS + at.fraction;
}

// Divides by the microseconds in a day, SECS_PER_DAY times MICROS, through Trelvo::floor_div.
long long day_of(micro_instant instant) {
    return Trelvo::floor_div(instant,
                             static_cast<long long>(Trelvo::TRELVO::SECS_PER_DAY) * MICROS);
}

// Counts the leading samples whose day is at most day. If the last one qualifies, the whole run
// does; if even the first lies past the day, the search gives 0. At 100 Hz, samples at
// 23:59:59.995 and 00:00:00.005 give 1.
std::size_t samples_within_day(long long start, std::uint64_t offset, double frequency,
                               std::size_t count, long long day) {
    if (count == 0 || day_of(sample_micros(start, offset + count - 1, frequency)) <= day)
        return count;
    // Sample instants grow with the offset: the first one past the day is found by halving.
    std::size_t low = 0;
    std::size_t high = count - 1; // the sample at high lies past the day
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        // This sample is still within the day, so the first one past it lies above mid.
        if (day_of(sample_micros(start, offset + mid, frequency)) <= day)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

namespace {

// How many of the count samples from offset on lie before the instant limit.
std::size_t samples_before(long long start, std::uint64_t offset, double frequency,
                           std::size_t count, micro_instant limit) {
    // A lower-bound search that relies on instants growing with the offset. It gives count when
    // every sample is before limit and 0 when none is.
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (sample_micros(start, offset + mid, frequency) < limit)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

} // namespace

sample_span samples_in_window(long long start, std::uint64_t offset, double frequency,
                              std::size_t count, const time_window &window) {
    // The window is half-open, from inclusive and to exclusive, as the test below shows.
    if (count == 0 || window.holds_everything())
        return {0, count};
    // The common case, a run wholly inside, costs two instants.
    if (sample_micros(start, offset, frequency) >= window.from &&
        sample_micros(start, offset + count - 1, frequency) < window.to)
        return {0, count};
    // At 1 Hz from second 0 with 10 samples, the window [3 s, 7 s) gives first 3 and end 7, so
    // samples 3 to 6. std::max turns a window whose to precedes its from into an empty span at
    // first.
    const std::size_t first = samples_before(start, offset, frequency, count, window.from);
    const std::size_t end = samples_before(start, offset, frequency, count, window.to);
    return {first, std::max(first, end)};
}

// Builds YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DOY, with the day of year counted from 1 from
// January 1 of that year, so February 1 is 032. An empty location leaves two adjacent dots and
// still seven dot fields.
std::string sds_day_path(const stream_codes &codes, long long day) {
    const Trelvo::civil_date date = Trelvo::civil_from_days(day);
    const long long day_of_year = day - Trelvo::days_from_civil(date.year, 1, 1) + 1;
    char year[32];
    char doy[32];
    std::snprintf(year, sizeof year, "%04lld", date.year);
    std::snprintf(doy, sizeof doy, "%03lld", day_of_year);
    const std::string chan_folder = codes.channel + ".D";
    return std::string(year) + "/" + codes.network + "/" + codes.station + "/" + chan_folder + "/" +
           codes.network + "." + codes.station + "." + codes.location + "." + chan_folder + "." +
           year + "." + doy;
}

// Accepts only names shaped like those from sds_day_path: five folders, seven dot fields, a
// four-digit year matching the folder, any three digits for the day, codes repeated in the
// folders, and non-empty network, station and channel. The location may be empty. A code
// containing a dot or slash would change the split counts and be rejected.
bool is_sds_day_path(const std::string &relative) {
    const std::vector<std::string> dirs = split(relative, '/');
    if (dirs.size() != 5)
        return false;
    const std::vector<std::string> name = split(dirs[4], '.');
    if (name.size() != 7)
        return false;
    const std::string &year = dirs[0];
    return all_digits(year, 4) && name[5] == year && all_digits(name[6], 3) && name[0] == dirs[1] &&
           name[1] == dirs[2] && name[3] + ".D" == dirs[3] && name[4] == "D" && !dirs[1].empty() &&
           !dirs[2].empty() && !name[3].empty();
}

// The leading dot and the process-count suffix give each writer its own name next to the day file.
std::string sds_temporary_name(const std::string &day_file_name, long process,
                               unsigned long count) {
    return "." + day_file_name + ".tmp" + std::to_string(process) + "-" + std::to_string(count);
}

bool is_sds_temporary_name(const std::string &file_name) {
    // rfind takes the last ".tmp", so the day name before it is cut out whole.
    const std::size_t tmp = file_name.rfind(".tmp");
    if (file_name.empty() || file_name[0] != '.' || tmp == std::string::npos)
        return false;
    const std::string tail = file_name.substr(tmp + 4);
    const std::size_t dash = tail.find('-');
    // The suffix must be digits, a dash and digits, with both runs non-empty.
    if (dash == std::string::npos || !all_digits(tail.substr(0, dash), dash) ||
        !all_digits(tail.substr(dash + 1), tail.size() - dash - 1) || dash == 0 ||
        dash + 1 == tail.size())
        return false;
    // The day file's name, in the folders its codes give.
    const std::vector<std::string> name = split(file_name.substr(1, tmp - 1), '.');
    // The folders are rebuilt from the name's own codes so that the same checks as for a day path
    // apply to the embedded day file name.
    return name.size() == 7 && is_sds_day_path(name[5] + "/" + name[0] + "/" + name[1] + "/" +
                                               name[3] + ".D/" + file_name.substr(1, tmp - 1));
}

} // namespace mseed
