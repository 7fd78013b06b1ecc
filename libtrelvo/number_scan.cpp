// Number scanning of the text form: a fast path for plain decimals that gives exactly what
// the C scanner gives, and the rounding of time values.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Signs in data are as good as random: a branch on them would be mispredicted half the time.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits |= static_cast<std::uint64_t>(negative) << 63;
    std::memcpy(value, &bits, sizeof bits);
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

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_WORDS = true;
#else
constexpr bool LITTLE_ENDIAN_WORDS = false;
#endif

constexpr std::uint64_t ZERO_DIGITS = 0x3030303030303030;

// The bytes at p, first byte lowest, each less '0'.
__attribute__((always_inline)) inline std::uint64_t load_digits(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word - ZERO_DIGITS;
}

// How many of the eight bytes of digits (from load_digits) are digits before the first other
// byte. Borrows and carries only run upward from a byte that is not a digit, so the lowest
// flagged byte is exact.
__attribute__((always_inline)) inline unsigned count_digits(std::uint64_t digits) {
    const std::uint64_t other = ((digits + 0x7676767676767676) | digits) & 0x8080808080808080;
    return other == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
}

// The value of the first count (1 to 8) digits: they are moved up so that zeros lead, then the
// eight digits are combined pairwise in three multiplications.
__attribute__((always_inline)) inline std::uint64_t digits_value(std::uint64_t digits,
                                                                 unsigned count) {
    std::uint64_t v = digits << (8 * (8 - count));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
        32;
    return v & 0xFFFFFFFF;
}

#if defined(__SSE2__)
// Bit i set where block[i] is white space as is_scan_space tells it.
__attribute__((always_inline)) inline std::uint64_t space_mask(const char *block) {
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i below_tab = _mm_set1_epi8('\t' - 1);
    const __m128i above_cr = _mm_set1_epi8('\r' + 1);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * i));
        const __m128i control =
            _mm_and_si128(_mm_cmpgt_epi8(v, below_tab), _mm_cmplt_epi8(v, above_cr));
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, blank), control);
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space)))
                << (16 * i);
    }
    return mask;
}
#endif

// The short plain token at s without a loop over its bytes: [-]d*[.d*] with 1 to 8 digits in
// all and at most 7 before the point, then white space. The same value as
// scan_short_decimal; null for any other token. At least 17 bytes from s are readable and
// part of the text.
__attribute__((always_inline)) inline const char *scan_word_decimal(const char *s, double *value) {
    static const double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const bool negative = *s == '-';
    s += negative;
    const std::uint64_t whole = load_digits(s);
    const unsigned count = count_digits(whole);
    if (count == 8)
        return nullptr;
    std::uint64_t digits;
    unsigned fraction = 0;
    const char *p;
    if (s[count] == '.') {
        const std::uint64_t part = load_digits(s + count + 1);
        fraction = count_digits(part);
        const unsigned total = count + fraction;
        if (fraction == 8 || total == 0 || total > 8)
            return nullptr;
        // The digits on both sides of the point joined into one word, then converted at once.
        const std::uint64_t before = whole & ((1ULL << (8 * count)) - 1);
        const std::uint64_t after = part & ((1ULL << (8 * fraction)) - 1);
        digits = digits_value(before | (after << (8 * count)), total);
        p = s + total + 1;
    } else {
        if (count == 0)
            return nullptr;
        digits = digits_value(whole, count);
        p = s + count;
    }
    if (!is_scan_space(*p))
        return nullptr;
    double v = static_cast<double>(digits);
    if (fraction > 0)
        v /= powers[fraction];
    // Signs in data are as good as random: a branch on them would be mispredicted half the time.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits |= static_cast<std::uint64_t>(negative) << 63;
    std::memcpy(value, &bits, sizeof bits);
    return p;
}

} // namespace

// Built for the x86-64 level with AVX2 and BMI2 as well (shifts by a variable count, bit
// scans), with the helpers above inlined into each form, and chosen at run time, so that the
// library stays portable. The choice runs before
// ThreadSanitizer's runtime is up, so its builds keep the one portable form.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TRELVO_SCAN_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TRELVO_SCAN_CLONES
#endif
TRELVO_SCAN_CLONES std::size_t scan_numbers(const char *p, const char *end, double *out,
                                            std::size_t count, char *scratch, const char **stop) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (LITTLE_ENDIAN_WORDS) {
        // Where the tokens start comes from a mask of the white space in 64-byte blocks, not
        // from the end of the token before: the conversions do not wait on each other. Each
        // token takes the word-wise path, which reads 17 bytes past a sign; tokens it does not
        // take go to scan_number, and one that stops inside its token (glued text such as
        // 1-2) leaves the rest of the line to the plain loop below.
        constexpr std::size_t BLOCK = 64;
        constexpr std::size_t WORD_ROOM = 17;
        constexpr std::size_t UNPADDED = SIZE_MAX;
        const char *const start = p;
        const std::size_t size = static_cast<std::size_t>(end - start);
        char pad[2 * BLOCK];
        std::size_t pad_at = UNPADDED;  // where in the text pad begins
        std::uint64_t space_before = 1; // the scan may start at p, whatever precedes it
        for (std::size_t at = 0; done < count && at < size; at += BLOCK) {
            if (pad_at == UNPADDED && size - at < BLOCK + WORD_ROOM) {
                // The last bytes with blanks after them, which end a token as the end of the
                // text does: the same tokens, in whole blocks with room behind each.
                std::memcpy(pad, start + at, size - at);
                std::memset(pad + (size - at), ' ', sizeof pad - (size - at));
                pad_at = at;
            }
            const char *block = pad_at == UNPADDED ? start + at : pad + (at - pad_at);
            const std::uint64_t spaces = space_mask(block);
            std::uint64_t starts = ~spaces & ((spaces << 1) | space_before);
            space_before = spaces >> 63;
            for (; starts != 0 && done < count; starts &= starts - 1) {
                const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(starts));
                const char *token = start + at + i;
                const char *after = scan_word_decimal(block + i, &out[done]);
                if (after != nullptr) {
                    p = token + (after - (block + i));
                } else {
                    const int used = scan_number(token, end, &out[done], scratch);
                    if (used < 0) {
                        *stop = p;
                        return done;
                    }
                    p = token + used;
                    if (p < end && !is_scan_space(*p)) {
                        ++done;
                        goto tail;
                    }
                }
                ++done;
            }
        }
    }
tail:
#endif
    for (; done < count; ++done) {
        const int used = scan_number(p, end, &out[done], scratch);
        if (used < 0)
            break;
        p += used;
    }
    *stop = p;
    return done;
}

int scan_data_line(const char *line, const char *end, bool with_times, std::size_t length,
                   double *times, double *samples, char *scratch, std::size_t *converted) {
    const char *p = line;
    *converted = 0;
    if (with_times) {
        const std::size_t done = scan_numbers(p, end, times, 2, scratch, &p);
        if (done < 2)
            return static_cast<int>(done);
    }
    *converted = scan_numbers(p, end, samples, length, scratch, &p);
    return *converted == length ? -1 : 2 + static_cast<int>(*converted);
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
