// Fuzz target: arbitrary text through the header recognizers, the length marker, the
// 256-byte form decision, the signature check for other formats, the path and date parsers and
// the number scanner.
//
// Invariant: none of these pure cores crashes or reads outside its buffers on any text; the
// recognizers leave NUL-terminated date and time texts within their 256 bytes and set
// unixtime exactly for the letter U; the length marker yields only 0, 128 or 512; the time
// base is a whole hour below one day; the number scanner agrees with the C library's
// sscanf(" %lf%n") in success, characters consumed and value, bit for bit; and the line
// scanner gives what the number scanner gives called once per value.
#include "trelvo_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str(); // up to the first NUL, as the library sees a line

    double frequency = -1.0;
    int gain = -1;
    char station = 0, c = 0;
    int len = 0;
    bool unixtime = false;
    std::vector<char> date(Trelvo::TRELVO::LINELEN, '\0');
    std::vector<char> time(Trelvo::TRELVO::LINELEN, '\0');
    Trelvo::arguments arg(frequency, gain, station, c, len, unixtime, date, time);
    const bool third = Trelvo::valid_comment_type3(s, arg);
    if (third && unixtime != (c == 'U'))
        __builtin_trap();
    Trelvo::valid_comment_type1(s, arg);
    Trelvo::valid_comment_type2(s, arg);
    if (std::memchr(date.data(), '\0', date.size()) == nullptr ||
        std::memchr(time.data(), '\0', time.size()) == nullptr)
        __builtin_trap();
    const std::size_t marked = Trelvo::marker_length(s);
    if (marked != 0 && marked != 128 && marked != 512)
        __builtin_trap();

    std::vector<char> probe(256, '\0');
    std::memcpy(probe.data(), data, std::min<size_t>(size, 256));
    Trelvo::classify_probe(probe.data());
    bool compressed = false;
    const char *format =
        Trelvo::foreign_format(reinterpret_cast<const char *>(data), size, &compressed);
    if (format == nullptr && compressed)
        __builtin_trap();

    std::time_t start = 0, base = 0;
    char letter = 0;
    Trelvo::parse_path_date(s, &start);
    Trelvo::parse_path_slot(s, &base, &letter);
    if (base < 0 || base >= 86400 || base % 3600 != 0)
        __builtin_trap();
    Trelvo::parse_date_text(s, 0);

    std::vector<char> scratch(text.size() + 2);
    double fast = 0, slow = 0;
    const int got =
        Trelvo::scan_number(text.data(), text.data() + std::strlen(s), &fast, scratch.data());
    int used = -1;
    const int want = std::sscanf(s, " %lf%n", &slow, &used) == 1 ? used : -1;
    if (got != want)
        __builtin_trap();
    if (got >= 0 && std::memcmp(&fast, &slow, sizeof fast) != 0 &&
        !(std::isnan(fast) && std::isnan(slow)))
        __builtin_trap();

    // The whole text as one line (the library cuts lines at a NUL byte too).
    const char *end = text.data() + std::strlen(s);
    constexpr std::size_t VALUES = 64;
    double one[VALUES], all[VALUES];
    const char *p = text.data();
    std::size_t want_values = 0;
    for (; want_values < VALUES; ++want_values) {
        const int used = Trelvo::scan_number(p, end, &one[want_values], scratch.data());
        if (used < 0)
            break;
        p += used;
    }
    const char *stop = nullptr;
    const std::size_t got_values =
        Trelvo::scan_numbers(text.data(), end, all, VALUES, scratch.data(), &stop);
    if (got_values != want_values || (got_values == VALUES && stop != p) ||
        std::memcmp(one, all, got_values * sizeof(double)) != 0)
        __builtin_trap();
    // The portable form, which processors without AVX2 take, the same.
    double portable[VALUES];
    const char *portable_stop = nullptr;
    if (Trelvo::scan_numbers_portable(text.data(), end, portable, VALUES, scratch.data(),
                                      &portable_stop) != got_values ||
        portable_stop != stop || std::memcmp(portable, all, got_values * sizeof(double)) != 0)
        __builtin_trap();
    return 0;
}
