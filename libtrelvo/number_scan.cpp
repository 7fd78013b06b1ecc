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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "trelvo_internal.h"

namespace Trelvo {
inline namespace detail {
namespace {

// The value of a plain token: its digits as an exact integer (at most 15 of them), divided by
// the exact power of ten of those after the point, so that one IEEE division gives the
// correctly rounded value, as strtod would; the sign set last.
__attribute__((always_inline)) inline void store_decimal(std::uint64_t digits, unsigned fraction,
                                                         bool negative, double *value) {
    static const double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    double v = static_cast<double>(digits);
    if (fraction > 0)
        v /= powers[fraction];
    // Signs in data are as good as random: a branch on them would be mispredicted half the time.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits |= static_cast<std::uint64_t>(negative) << 63;
    std::memcpy(value, &bits, sizeof bits);
}

// The common short token, [-]digits[.digits] with at most 15 digits, parsed directly (see
// store_decimal). Yields the end of the token, or null for any other token.
const char *scan_short_decimal(const char *s, const char *end, double *value) {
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
    store_decimal(digits, static_cast<unsigned>(fraction), negative, value);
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
    store_decimal(digits, static_cast<unsigned>(fraction), negative, value);
    return p;
}

// One token of a line, at i in its 64-byte block: converted into out[*done], or handed to
// scan_number when the word-wise path does not take it. False when the rest of the line is
// left to scan_rest: the token did not convert (scan_rest meets it again and stops there) or
// stopped inside itself, glued to text such as 1-2.
__attribute__((always_inline)) inline bool scan_token(const char *block, std::size_t i,
                                                      const char *token, const char *end,
                                                      double *out, std::size_t *done, char *scratch,
                                                      const char **p) {
    const char *after = scan_word_decimal(block + i, &out[*done]);
    if (after != nullptr) {
        *p = token + (after - (block + i));
    } else {
        const int used = scan_number(token, end, &out[*done], scratch);
        if (used < 0)
            return false;
        *p = token + used;
        if (*p < end && !is_scan_space(**p)) {
            ++*done;
            return false;
        }
    }
    ++*done;
    return true;
}

// The tokens that start in a block, from the lowest bit of starts on, one at a time while
// values are wanted; text is where the block is in the line. False as scan_token.
__attribute__((always_inline)) inline bool
scan_tokens(std::uint64_t starts, const char *block, const char *text, const char *end, double *out,
            std::size_t count, std::size_t *done, char *scratch, const char **p) {
    for (; starts != 0 && *done < count; starts &= starts - 1) {
        const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(starts));
        if (!scan_token(block, i, text + i, end, out, done, scratch, p))
            return false;
    }
    return true;
}

// The values still wanted from p on, one scan_number after another: after a token the
// block-wise paths leave, at the end of the line, and on machines without those paths.
std::size_t scan_rest(const char *p, const char *end, double *out, std::size_t done,
                      std::size_t count, char *scratch, const char **stop) {
    for (; done < count; ++done) {
        const int used = scan_number(p, end, &out[done], scratch);
        if (used < 0)
            break;
        p += used;
    }
    *stop = p;
    return done;
}

// The 64-byte blocks of a line, each with room behind it: the line's own bytes while at least
// WORD_ROOM follow the block, then the last bytes copied with blanks after them (which end a
// token as the end of the line does, up to the byte after the last block) and, in front, the
// eight bytes before them.
class line_blocks {
public:
    static constexpr std::size_t BLOCK = 64;
    static constexpr std::size_t WORD_ROOM = 17;

    line_blocks(const char *line, const char *end)
        : start(line), size(static_cast<std::size_t>(end - line)) {}
    bool more(std::size_t at) const { return at < size; }
    const char *block(std::size_t at) {
        if (pad_at == UNPADDED && size - at < BLOCK + WORD_ROOM) {
            const std::size_t front = at < FRONT ? at : FRONT;
            std::memcpy(pad + FRONT - front, start + at - front, size - at + front);
            std::memset(pad + FRONT + (size - at), ' ', BLOCK * 2 + 1 - (size - at));
            pad_at = at;
        }
        return pad_at == UNPADDED ? start + at : pad + FRONT + (at - pad_at);
    }

private:
    static constexpr std::size_t UNPADDED = SIZE_MAX;
    static constexpr std::size_t FRONT = 8;
    const char *const start;
    const std::size_t size;
    std::size_t pad_at = UNPADDED;   // where in the line pad begins
    char pad[FRONT + BLOCK * 2 + 1]; // and the byte after the last block
};

} // namespace

std::size_t scan_numbers_portable(const char *p, const char *end, double *out, std::size_t count,
                                  char *scratch, const char **stop) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (LITTLE_ENDIAN_WORDS) {
        // Where the tokens start comes from a mask of the white space in 64-byte blocks, not
        // from the end of the token before: the conversions do not wait on each other. Each
        // token takes the word-wise path, which reads 17 bytes past a sign; tokens it does not
        // take go to scan_number, and one that stops inside its token (glued text such as
        // 1-2) leaves the rest of the line to scan_rest.
        const char *const start = p;
        line_blocks blocks(start, end);
        std::uint64_t space_before = 1; // the scan may start at p, whatever precedes it
        for (std::size_t at = 0; done < count && blocks.more(at); at += line_blocks::BLOCK) {
            const char *block = blocks.block(at);
            const std::uint64_t spaces = space_mask(block);
            std::uint64_t starts = ~spaces & ((spaces << 1) | space_before);
            space_before = spaces >> 63;
            if (!scan_tokens(starts, block, start + at, end, out, count, &done, scratch, &p))
                break;
        }
    }
#endif
    return scan_rest(p, end, out, done, count, scratch, stop);
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// What each byte of a 64-byte block is, a bit per byte.
struct block_kinds {
    std::uint64_t space; // as is_scan_space tells it
    std::uint64_t minus;
    std::uint64_t other; // neither white space, digit, '-' nor '.'
};

__attribute__((target("avx2"))) inline block_kinds kinds_avx2(const char *block) {
    block_kinds k{0, 0, 0};
    for (int h = 0; h < 2; ++h) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * h));
        const __m256i control = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('\t' - 1)),
                                                 _mm256_cmpgt_epi8(_mm256_set1_epi8('\r' + 1), v));
        const __m256i space = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), control);
        const __m256i minus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
        const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                               _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
        const __m256i plain =
            _mm256_or_si256(_mm256_or_si256(space, minus),
                            _mm256_or_si256(digit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))));
        const unsigned shift = 32 * static_cast<unsigned>(h);
        k.space |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(space))} << shift;
        k.minus |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(minus))} << shift;
        k.other |= std::uint64_t{static_cast<std::uint32_t>(~_mm256_movemask_epi8(plain))} << shift;
    }
    return k;
}

// Four tokens at once, each of digits and at most one '.', after an optional '-' that is
// not part of its word: words holds the eight bytes that end each token, the lanes of
// sizes its length without the sign (1 to 8) with the sign in the top bit. The values are
// store_decimal's: the digits as one integer, divided by the power of ten of the
// digits after the point, the sign set last. Stores the first k values and yields true, or
// stores nothing and yields false when a token is not of that form.
__attribute__((target("avx2"))) inline bool convert_four(__m256i words, __m256i sizes, double *out,
                                                         unsigned k) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i byte_one = _mm256_set1_epi8(1);
    // The bytes of the token: those from 8 - size on.
    const __m256i size_bytes = _mm256_shuffle_epi8(
        sizes, _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0,
                                0, 8, 8, 8, 8, 8, 8, 8, 8));
    const __m256i index = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3,
                                           4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i token =
        _mm256_cmpgt_epi8(_mm256_add_epi8(index, size_bytes), _mm256_set1_epi8(8));
    const __m256i point = _mm256_and_si256(_mm256_cmpeq_epi8(words, _mm256_set1_epi8('.')), token);
    const __m256i digit = _mm256_andnot_si256(point, token);
    // A lane of one point has one bit in point_bit; without a point it is zero.
    const __m256i point_bit = _mm256_and_si256(point, byte_one);
    const __m256i no_point = _mm256_cmpeq_epi64(point_bit, zero);
    const __m256i below =
        _mm256_andnot_si256(no_point, _mm256_sub_epi64(point_bit, _mm256_set1_epi64x(1)));
    const __m256i bad = _mm256_or_si256(
        _mm256_cmpeq_epi64(digit, zero), // no digit at all
        _mm256_xor_si256(
            _mm256_cmpeq_epi64(
                _mm256_and_si256(point_bit, _mm256_sub_epi64(point_bit, _mm256_set1_epi64x(1))),
                zero),
            _mm256_set1_epi64x(-1))); // two points or more
    if (_mm256_movemask_epi8(bad) != 0)
        return false;
    // Digit values, the point's byte taken out by moving the digits before it up one byte.
    __m256i d = _mm256_and_si256(_mm256_sub_epi8(words, _mm256_set1_epi8('0')), digit);
    d = _mm256_or_si256(_mm256_andnot_si256(below, d),
                        _mm256_slli_epi64(_mm256_and_si256(d, below), 8));
    // Digits after the point: the token's digit bytes above it, in lanes that have one.
    const __m256i after = _mm256_andnot_si256(_mm256_or_si256(below, no_point), digit);
    const __m256i fraction = _mm256_sad_epu8(_mm256_and_si256(after, byte_one), zero);
    // Eight digits, first byte highest: pairs, fours, then the two fours of a lane.
    const __m256i pairs = _mm256_maddubs_epi16(d, _mm256_set1_epi16(0x010A));
    const __m256i fours = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    const __m256i value = _mm256_add_epi64(_mm256_mul_epu32(fours, _mm256_set1_epi64x(10000)),
                                           _mm256_srli_epi64(fours, 32));
    // The low halves of the four lanes side by side; the powers of ten picked by count.
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i integers = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(value, low_halves));
    const __m256i counts = _mm256_permutevar8x32_epi32(fraction, low_halves);
    const __m128i powers = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_setr_epi32(1, 10, 100, 1000, 10000, 100000, 1000000, 10000000), counts));
    const __m256d quotient =
        _mm256_div_pd(_mm256_cvtepi32_pd(integers), _mm256_cvtepi32_pd(powers));
    const __m256d signed_values = _mm256_or_pd(
        quotient, _mm256_castsi256_pd(_mm256_and_si256(sizes, _mm256_set1_epi64x(INT64_MIN))));
    if (k == 4) {
        _mm256_storeu_pd(out, signed_values);
    } else {
        const __m256i lanes =
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(k), _mm256_setr_epi64x(0, 1, 2, 3));
        _mm256_maskstore_pd(out, lanes, signed_values);
    }
    return true;
}

std::uint64_t load_word(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

// The portable form with one more path: in a block of nothing but white space, digits, '.' and
// '-' at the start of tokens, the tokens that end in the block are converted four at a time.
// A block that holds anything else, the first block (whose tokens may begin the line) and a
// token that runs on into the next block take the word-wise path one token at a time, as do
// four tokens of which one is not of the form convert_four takes.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) std::size_t
scan_numbers_avx2(const char *p, const char *end, double *out, std::size_t count, char *scratch,
                  const char **stop) {
    std::size_t done = 0;
    const char *const start = p;
    line_blocks blocks(start, end);
    std::uint64_t space_before = 1;
    for (std::size_t at = 0; done < count && blocks.more(at); at += line_blocks::BLOCK) {
        const char *block = blocks.block(at);
        const block_kinds kinds = kinds_avx2(block);
        std::uint64_t starts = ~kinds.space & ((kinds.space << 1) | space_before);
        if (at != 0 && kinds.other == 0 && (kinds.minus & ~starts) == 0) {
            // Where tokens end: before white space, the end of the line counting as such. The
            // first end belongs to a token of the block before when the block begins inside it.
            const std::uint64_t space_after =
                std::uint64_t{is_scan_space(block[line_blocks::BLOCK])} << 63;
            std::uint64_t ends = ~kinds.space & ((kinds.space >> 1) | space_after);
            if (space_before == 0 && (kinds.space & 1) == 0)
                ends &= ends - 1;
            std::size_t whole = static_cast<std::size_t>(__builtin_popcountll(ends));
            if (whole > count - done)
                whole = count - done;
            // The next token that ends in the block, as a lane of convert_four.
            std::uint64_t misfit = 0;
            std::size_t last_end = 0;
            auto take = [&](std::uint64_t &word, std::uint64_t &size) {
                const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(starts));
                const std::size_t e = static_cast<std::size_t>(__builtin_ctzll(ends));
                starts &= starts - 1;
                ends &= ends - 1;
                const std::uint64_t negative = (kinds.minus >> i) & 1;
                const std::uint64_t n = e - i + 1 - negative;
                misfit |= n - 1; // 0 to 7 when the token fits in a word
                last_end = e;
                word = load_word(block + e - 7);
                size = n | (negative << 63);
            };
            // A group that does not convert leaves the rest of the block to the word-wise
            // path below, from the group's first token on.
            for (; whole >= 4; whole -= 4) {
                const std::uint64_t group = starts;
                std::uint64_t w0, w1, w2, w3, s0, s1, s2, s3;
                take(w0, s0);
                take(w1, s1);
                take(w2, s2);
                take(w3, s3);
                const __m256i words =
                    _mm256_setr_epi64x(static_cast<long long>(w0), static_cast<long long>(w1),
                                       static_cast<long long>(w2), static_cast<long long>(w3));
                const __m256i sizes =
                    _mm256_setr_epi64x(static_cast<long long>(s0), static_cast<long long>(s1),
                                       static_cast<long long>(s2), static_cast<long long>(s3));
                if (misfit > 7 || !convert_four(words, sizes, out + done, 4)) {
                    starts = group;
                    whole = 0;
                    break;
                }
                done += 4;
                p = start + at + last_end + 1;
            }
            if (whole > 0) {
                // The last one to three: the lanes left over convert "0".
                const std::uint64_t group = starts;
                alignas(32)
                    std::uint64_t word[4] = {ZERO_DIGITS, ZERO_DIGITS, ZERO_DIGITS, ZERO_DIGITS};
                alignas(32) std::uint64_t size[4] = {1, 1, 1, 1};
                for (std::size_t j = 0; j < whole; ++j)
                    take(word[j], size[j]);
                const unsigned k = static_cast<unsigned>(whole);
                if (misfit <= 7 &&
                    convert_four(_mm256_load_si256(reinterpret_cast<const __m256i *>(word)),
                                 _mm256_load_si256(reinterpret_cast<const __m256i *>(size)),
                                 out + done, k)) {
                    done += k;
                    p = start + at + last_end + 1;
                } else {
                    starts = group;
                }
            }
        }
        space_before = kinds.space >> 63;
        if (!scan_tokens(starts, block, start + at, end, out, count, &done, scratch, &p))
            break;
    }
    return scan_rest(p, end, out, done, count, scratch, stop);
}
#endif

bool scan_numbers_wide() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return wide;
#else
    return false;
#endif
}

std::size_t scan_numbers(const char *p, const char *end, double *out, std::size_t count,
                         char *scratch, const char **stop) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (scan_numbers_wide())
        return scan_numbers_avx2(p, end, out, count, scratch, stop);
#endif
    return scan_numbers_portable(p, end, out, count, scratch, stop);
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
