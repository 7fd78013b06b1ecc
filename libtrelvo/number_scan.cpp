// Number scanning of the text form: a fast path for plain decimals that gives exactly what
// the C scanner gives, and the rounding of time values.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {
namespace {

// The common short token, [-]digits[.digits] with at most 15 digits, parsed directly: the
// digits form an exact integer and the power of ten is exact, so one IEEE division gives the
// correctly rounded value, as strtod would. Yields the end of the token, or null for any
// other token.
const char *scan_short_decimal(const char *s, const char *end, double *value) {
    static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char *p = s;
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

} // namespace

// Plain decimal tokens take the fast correctly rounded parser; every other token (signs,
// hex, inf/nan, dangling exponents, range errors, glued text) is handed to the C scanner
// itself, on a copy of the token and the one character after it.
int scan_number(const char *p, const char *end, double *value, char *scratch) {
    const char *s = p;
    while (s < end && is_scan_space(*s))
        ++s;
    if (s == end)
        return -1;
    const bool plain = is_digit(*s) ||
                       ((*s == '-' || *s == '.') && s + 1 < end && (is_digit(s[1]) || s[1] == '.'));
    if (plain) {
        if (const char *after = scan_short_decimal(s, end, value))
            return static_cast<int>(after - p);
        double v;
        auto [ptr, ec] = std::from_chars(s, end, v);
        if (ec == std::errc() && (ptr == end || is_scan_space(*ptr))) {
            *value = v;
            return static_cast<int>(ptr - p);
        }
    }
    const char *t = s;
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

} // namespace detail
} // namespace Trelvo
