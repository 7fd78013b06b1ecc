// Steim-2 data frames from 32-bit samples, word for word as libmseed 2 packs them.
#include "steim2_encoder.h"

#include <algorithm>
#include <cstring>

namespace mseed {

namespace {

constexpr std::size_t FRAME_WORDS = 16;
constexpr std::size_t WORD_MOST = 7; // differences one word holds at most
// Room past the last difference that a word's size and its vector of differences read.
constexpr std::size_t LOOK_AHEAD = 8;

// How the words of n differences (index n, 1 to 7) are laid out: bits per difference, the
// word's own two leading bits and the two bits that announce it in the frame's first word.
struct word_layout {
    unsigned bits;
    std::uint32_t lead;
    std::uint32_t nibble;
};
constexpr word_layout LAYOUT[WORD_MOST + 1] = {
    {0, 0, 0}, {30, 1, 2}, {15, 2, 2}, {10, 3, 2}, {8, 0, 1}, {6, 0, 3}, {5, 1, 3}, {4, 2, 3},
};

// The most differences a word holding d may take: how many of the widths 4, 5, 6, 8, 10, 15 and
// 30 bits d fits in, counted from the densest packing down (0: not even 30 bits).
inline std::uint8_t reach_of(std::int32_t d) {
    // Equal to d for d >= 0 and to -d - 1 below: d fits b bits when this is below 2^(b-1).
    // Signed comparisons of a value that is never negative: they vectorise without AVX-512.
    const std::int32_t m = d ^ (d >> 31);
    return static_cast<std::uint8_t>(7 - (m > 7) - (m > 15) - (m > 31) - (m > 127) - (m > 511) -
                                     (m > 16383) - (m > 536870911));
}

// The differences of samples[from, to) as libmseed takes them (32-bit, wrapping; the first of
// a record is given) and their reach. Built for AVX2 as well and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void differences(const std::int32_t *samples, std::size_t from, std::size_t to, std::int32_t first,
                 std::int32_t *d, std::uint8_t *r) {
    if (from == 0) {
        d[0] = first;
        r[0] = reach_of(first);
        from = 1;
    }
    for (std::size_t i = from; i < to; ++i) {
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) -
                                                 static_cast<std::uint32_t>(samples[i - 1]));
        d[i] = v;
        r[i] = reach_of(v);
    }
}

// Where difference j of a word of n goes, and which of its bits: shifts and masks for every n
// and j, zero masks from n on, so that a word is made from eight lanes without a branch.
struct alignas(32) Placement {
    std::uint32_t mask[8];
    std::uint32_t shift[8];
};
constexpr Placement placement(int n) {
    Placement p{};
    const unsigned bits = LAYOUT[n].bits;
    for (int j = 0; j < n; ++j) {
        p.mask[j] = bits >= 32 ? ~0u : (1u << bits) - 1;
        p.shift[j] = bits * static_cast<unsigned>(n - 1 - j);
    }
    return p;
}
constexpr Placement PLACEMENT[WORD_MOST + 1] = {
    placement(0), placement(1), placement(2), placement(3),
    placement(4), placement(5), placement(6), placement(7),
};

// Eight 32-bit lanes: one vector shift per word where the processor has variable shifts.
using word_lanes = std::uint32_t __attribute__((vector_size(32)));

// One word of n differences; d must be readable for eight values.
inline std::uint32_t make_word(const std::int32_t *d, int n) {
    const Placement &p = PLACEMENT[n];
    word_lanes v;
    word_lanes mask;
    word_lanes shift;
    std::memcpy(&v, d, sizeof v);
    std::memcpy(&mask, p.mask, sizeof mask);
    std::memcpy(&shift, p.shift, sizeof shift);
    v = (v & mask) << shift;
    v |= __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    return v[0] | LAYOUT[n].lead << 30;
}

void put_be32(unsigned char *at, std::uint32_t w) {
    at[0] = static_cast<unsigned char>(w >> 24);
    at[1] = static_cast<unsigned char>(w >> 16);
    at[2] = static_cast<unsigned char>(w >> 8);
    at[3] = static_cast<unsigned char>(w);
}

} // namespace

namespace steim2_detail {

int word_size_portable(const std::uint8_t *reach) {
    int n = 0;
    std::uint8_t least = 8;
    while (n < static_cast<int>(WORD_MOST)) {
        least = std::min(least, reach[n]);
        if (least < n + 1)
            break;
        ++n;
    }
    return n;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void word_sizes(const std::uint8_t *reach, std::size_t count, std::uint8_t *sizes) {
    // word_size_portable at every place at once, in a loop the compiler vectorises: the running
    // minimum only falls while the size asked for rises, so the sizes that fit are counted.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *r = reach + i;
        std::uint8_t least = r[0];
        int n = least >= 1;
        least = std::min(least, r[1]);
        n += least >= 2;
        least = std::min(least, r[2]);
        n += least >= 3;
        least = std::min(least, r[3]);
        n += least >= 4;
        least = std::min(least, r[4]);
        n += least >= 5;
        least = std::min(least, r[5]);
        n += least >= 6;
        least = std::min(least, r[6]);
        n += least >= 7;
        sizes[i] = static_cast<std::uint8_t>(n);
    }
}

} // namespace steim2_detail

namespace {

// The differences of one record and how far they are worked out: a block at a time, as far as
// the words get, since a record of large differences ends long before the most it could hold.
struct record_differences {
    const std::int32_t *samples;
    std::size_t n;      // samples the record could take at most
    std::int32_t first; // the first difference
    std::int32_t *d;
    std::uint8_t *r;
    std::uint8_t *sizes; // the size of a word that starts at each difference
    std::size_t ready = 0;
    std::size_t sized = 0; // sizes[0, sized) are known

    void extend() {
        constexpr std::size_t BLOCK = 128;
        const std::size_t to = std::min(n, ready + BLOCK);
        differences(samples, ready, to, first, d, r);
        ready = to;
        if (ready == n) {
            // Past the end no word may reach.
            std::fill(d + n, d + n + LOOK_AHEAD, 0);
            std::fill(r + n, r + n + LOOK_AHEAD, std::uint8_t{0});
        }
        // A word's size needs the reach of the seven differences from its start on.
        const std::size_t known = ready == n ? n : ready - std::min(ready, WORD_MOST - 1);
        if (known > sized)
            steim2_detail::word_sizes(r + sized, known - sized, sizes + sized);
        sized = std::max(sized, known);
    }
};

// The frames of one record; false when a difference needs more than 30 bits. Built for AVX2 as
// well (the words' vector shifts) and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
bool fill_frames(record_differences &diffs, std::size_t frames, unsigned char *out, steim2_fill &fill) {
    const std::size_t n = diffs.n;
    std::size_t at = 0;
    std::size_t frame = 0;
    diffs.extend();
    for (; frame < frames && at < n; ++frame) {
        unsigned char *f = out + frame * FRAME_WORDS * 4;
        std::uint32_t nibbles = 0;
        std::size_t word = 1;
        if (frame == 0) {
            put_be32(f + 4, static_cast<std::uint32_t>(diffs.samples[0]));
            word = 3;
        }
        for (; word < FRAME_WORDS && at < n; ++word) {
            while (at >= diffs.sized)
                diffs.extend();
            const int take = diffs.sizes[at];
            if (take == 0)
                return false;
            put_be32(f + 4 * word, make_word(diffs.d + at, take));
            nibbles |= LAYOUT[take].nibble << (30 - 2 * word);
            at += static_cast<std::size_t>(take);
        }
        // Words the samples did not reach stay zero, as libmseed leaves them.
        std::memset(f + 4 * word, 0, 4 * (FRAME_WORDS - word));
        put_be32(f, nibbles);
    }
    // The reverse integration constant: the last sample packed.
    put_be32(out + 8, static_cast<std::uint32_t>(diffs.samples[at - 1]));
    fill.samples = at;
    fill.frames = frame;
    return true;
}

} // namespace

steim2_fill steim2_encoder::encode(const std::int32_t *samples, std::size_t count,
                                   std::size_t frames, unsigned char *out,
                                   std::int32_t first_difference) {
    steim2_fill fill;
    if (count == 0 || frames == 0)
        return fill;
    // A record never holds more than seven samples a word; differences past that are not needed.
    const std::size_t n = std::min(count, frames * (FRAME_WORDS - 1) * WORD_MOST);
    diffs_.resize(n + LOOK_AHEAD);
    reach_.resize(n + LOOK_AHEAD);
    sizes_.resize(n);
    record_differences diffs{samples,      n, first_difference, diffs_.data(), reach_.data(),
                             sizes_.data()};
    fill.ok = fill_frames(diffs, frames, out, fill);
    return fill;
}

} // namespace mseed
