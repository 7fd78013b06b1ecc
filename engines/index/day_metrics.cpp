// The streaming daily metrics: sample statistics, distinct values, clipping and spikes per
// channel, and availability, gaps and overlaps from a day's spans.
#include "day_metrics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace archive_index {
namespace detail {

namespace {

constexpr std::size_t MID = SPIKE_WINDOW / 2;
// The most samples a full window takes in one call of its kernel.
constexpr std::size_t CHUNK = 512;
constexpr std::int16_t LOWEST = INT16_MIN;
constexpr std::int16_t HIGHEST = INT16_MAX;

// How many of the first n values lie below x: where x goes, without a branch per value.
template <class T> std::size_t count_below(const T *values, std::size_t n, T x) {
    // A counter as wide as the values lets the loop run on vector lanes without widening.
    std::int32_t below = 0;
    for (std::size_t i = 0; i < n; ++i)
        below += values[i] < x ? 1 : 0;
    return static_cast<std::size_t>(below);
}

// Moves values[from, to) one place left (to from - 1), or values[from, to) one place right.
template <class T> void shift_left(T *values, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        values[i - 1] = values[i];
}
template <class T> void shift_right(T *values, std::size_t from, std::size_t to) {
    for (std::size_t i = to; i > from; --i)
        values[i] = values[i - 1];
}

bool is_16_bit(double x) { return x >= -32768.0 && x <= 32767.0 && x == std::floor(x); }

using sorted_block = spike_window::sorted_block;
constexpr std::size_t PADDED = spike_window::PADDED;

// Inserts x into the sorted values at b + 1 (b[0] the lowest value, the highest after them):
// each place takes the larger of its left neighbour and the smaller of itself and x.
void insert_sorted(std::int16_t *b, std::int16_t x) {
    std::int16_t out[PADDED];
    for (std::size_t i = 0; i < PADDED; ++i)
        out[i] = std::max(b[i], std::min(b[i + 1], x));
    std::memcpy(b + 1, out, sizeof out);
}

// The deviation median of a sorted window of SPIKE_WINDOW values whose median is sorted[MID]:
// the MID-th smallest deviation after the median's own zero, found by merging both sides
// outward; none stands for a side that has run out.
template <typename Value, typename Deviation>
Deviation sorted_deviation(const Value *sorted, Deviation none) {
    const Deviation median = sorted[MID];
    std::size_t left = MID;  // next below: sorted[left - 1]
    std::size_t right = MID; // next above: sorted[right + 1]
    Deviation deviation = 0;
    for (std::size_t taken = 0; taken < MID; ++taken) {
        const Deviation down = left > 0 ? median - sorted[left - 1] : none;
        const Deviation up = right + 1 < SPIKE_WINDOW ? sorted[right + 1] - median : none;
        if (down <= up) {
            deviation = down;
            --left;
        } else {
            deviation = up;
            ++right;
        }
    }
    return deviation;
}

// The exact test once the cheap bounds left it open.
bool integer_exact_spike(const std::int16_t *s, std::int32_t distance) {
    return distance > 10 * sorted_deviation<std::int16_t, std::int32_t>(s, INT32_MAX);
}

// What the cheap bounds on the deviation median (see spike_window::middle_is_spike) say of a
// centre sample at distance from the median of a full window with s[10] = low, s[30] = high.
enum class bound_verdict { NO_SPIKE, SPIKE, OPEN };

inline bound_verdict bound_spike(std::int32_t distance, std::int32_t low, std::int32_t median,
                                 std::int32_t high) {
    const std::int32_t below = median - low;
    const std::int32_t above = high - median;
    if (distance <= 10 * std::min(below, above))
        return bound_verdict::NO_SPIKE;
    if (distance > 10 * std::max(below, above))
        return bound_verdict::SPIKE;
    return bound_verdict::OPEN;
}

// Whether centre is a spike of the full window of sorted values s.
bool integer_spike(std::int32_t centre, const std::int16_t *s) {
    const std::int32_t distance = std::abs(centre - s[MID]);
    const bound_verdict v = bound_spike(distance, s[MID / 2], s[MID], s[MID + MID / 2]);
    return v == bound_verdict::SPIKE ||
           (v == bound_verdict::OPEN && integer_exact_spike(s, distance));
}

// Adds count samples to a full window in portable code. line holds the window's samples
// oldest first, then the count new ones: sample j removes line[j], inserts line[j + 41] and
// tests line[j + 21]. Per sample, in two passes: the values with the outgoing one removed (a
// place at or past it takes its right neighbour), then each place takes the larger of its left
// neighbour and the smaller of itself and the incoming value.
std::size_t full_block_scalar(std::int16_t *b, const std::int16_t *line, std::size_t count) {
    std::size_t spikes = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int16_t old = line[j];
        const std::int16_t in = line[j + SPIKE_WINDOW];
        // r[k] is place k of b with old removed; r[0] stays the lowest value.
        std::int16_t r[PADDED + 1];
        for (std::size_t k = 0; k <= PADDED; ++k)
            r[k] = b[k] < old ? b[k] : b[k + 1];
        for (std::size_t i = 0; i < PADDED; ++i)
            b[i + 1] = std::max(r[i], std::min(r[i + 1], in));
        if (integer_spike(line[j + MID + 1], b + 1))
            ++spikes;
    }
    return spikes;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TRELVO_WINDOW_AVX2 1

// The sorted values as six 128-bit registers of eight: moving a lane to its neighbour's place
// stays within one register pair (no lane-crossing shuffle, which some AVX2 processors take
// slowly), with the three-operand forms of AVX2's encoding.
// Each place takes its left neighbour, the first from before.
__attribute__((target("avx2"))) inline __m128i from_left(__m128i before, __m128i v) {
    return _mm_alignr_epi8(v, before, 14);
}
// Each place takes its right neighbour, the last from after.
__attribute__((target("avx2"))) inline __m128i from_right(__m128i v, __m128i after) {
    return _mm_alignr_epi8(after, v, 2);
}
// v where v < old, otherwise its right neighbour: old removed.
__attribute__((target("avx2"))) inline __m128i removed(__m128i v, __m128i right, __m128i old) {
    return _mm_blendv_epi8(right, v, _mm_cmpgt_epi16(old, v));
}

// full_block_scalar with the sorted values in registers for the whole block.
__attribute__((target("avx2"))) std::size_t
full_block_avx2(std::int16_t *b, const std::int16_t *line, std::size_t count) {
    constexpr int N = static_cast<int>(PADDED / 8);
    __m128i v[N];
    for (int k = 0; k < N; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 1 + 8 * k));
    const __m128i low = _mm_set1_epi16(LOWEST);
    const __m128i high = _mm_set1_epi16(HIGHEST);
    std::size_t spikes = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const __m128i old = _mm_set1_epi16(line[j]);
        const __m128i in = _mm_set1_epi16(line[j + SPIKE_WINDOW]);
        // Old removed first (a place at or past it takes its right neighbour), then each place
        // takes the larger of its left neighbour and the smaller of itself and in: six
        // instructions a register, one compare with old per place. The last register holds the
        // window's largest value at its first place and the highest 16-bit value after it; with
        // old (never above that largest value) removed it holds only the highest value, so it
        // takes the larger of the place before it and in, in two.
        __m128i r[N - 1];
        for (int k = 0; k + 1 < N; ++k)
            r[k] = removed(v[k], from_right(v[k], v[k + 1]), old);
        for (int k = 0; k + 1 < N; ++k)
            v[k] = _mm_max_epi16(from_left(k == 0 ? low : r[k - 1], r[k]), _mm_min_epi16(r[k], in));
        v[N - 1] = _mm_max_epi16(from_left(r[N - 2], high), in);
        // s[10], s[20] and s[30]: lane 2 of the second register, 4 of the third, 6 of the
        // fourth.
        const auto low_value = static_cast<std::int16_t>(_mm_extract_epi16(v[1], 2));
        const auto median = static_cast<std::int16_t>(_mm_extract_epi16(v[2], 4));
        const auto high_value = static_cast<std::int16_t>(_mm_extract_epi16(v[3], 6));
        const std::int32_t distance = std::abs(line[j + MID + 1] - median);
        const bound_verdict verdict = bound_spike(distance, low_value, median, high_value);
        if (verdict == bound_verdict::OPEN) {
            for (int k = 0; k < N; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(b + 1 + 8 * k), v[k]);
            spikes += integer_exact_spike(b + 1, distance) ? 1 : 0;
        } else {
            spikes += verdict == bound_verdict::SPIKE ? 1 : 0;
        }
    }
    for (int k = 0; k < N; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(b + 1 + 8 * k), v[k]);
    return spikes;
}
#endif

} // namespace

bool window_uses_avx2() {
#ifdef TRELVO_WINDOW_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

spike_window::spike_window(window_path path)
    : avx2_(path == window_path::AUTO && window_uses_avx2()) {
    clear();
}

void spike_window::clear() {
    count_ = 0;
    head_ = 0;
    integers_ = true;
    integer_sorted_.fill(HIGHEST);
    integer_sorted_[0] = LOWEST;
}

bool spike_window::add(double x) {
    if (integers_ && is_16_bit(x))
        return add_integer(static_cast<std::int16_t>(x));
    if (integers_)
        to_doubles();
    return add_double(x);
}

std::size_t spike_window::add_block(const std::int16_t *x, std::size_t count) {
    std::size_t spikes = 0;
    std::size_t j = 0;
    while (j < count && (!integers_ || count_ < SPIKE_WINDOW))
        spikes += add(x[j++]) ? 1 : 0;
    // The full window's samples oldest first, then the new ones, a chunk at a time: each
    // sample's outgoing and centre values lie in one line.
    std::int16_t line[SPIKE_WINDOW + CHUNK];
    while (j < count) {
        const std::size_t n = std::min(CHUNK, count - j);
        for (std::size_t i = 0; i < SPIKE_WINDOW; ++i)
            line[i] = integer_ring_[(head_ + i) % SPIKE_WINDOW];
        std::memcpy(line + SPIKE_WINDOW, x + j, n * sizeof x[0]);
#ifdef TRELVO_WINDOW_AVX2
        if (avx2_)
            spikes += full_block_avx2(integer_sorted_.data(), line, n);
        else
#endif
            spikes += full_block_scalar(integer_sorted_.data(), line, n);
        std::memcpy(integer_ring_.data(), line + n, sizeof integer_ring_);
        head_ = 0;
        j += n;
    }
    return spikes;
}

void spike_window::to_doubles() {
    for (std::size_t i = 0; i < count_; ++i) {
        ring_[i] = integer_ring_[i];
        sorted_[i] = integer_sorted_[i + 1];
    }
    integers_ = false;
}

bool spike_window::add_integer(std::int16_t x) {
    if (count_ == SPIKE_WINDOW) {
        // One sample (a text file's): the kernel reads only the outgoing, centre and incoming
        // places of its line.
        std::int16_t line[SPIKE_WINDOW + 1];
        line[0] = integer_ring_[head_];
        integer_ring_[head_] = x;
        head_ = head_ + 1 == SPIKE_WINDOW ? 0 : head_ + 1;
        line[MID + 1] = integer_ring_[(head_ + MID) % SPIKE_WINDOW];
        line[SPIKE_WINDOW] = x;
#ifdef TRELVO_WINDOW_AVX2
        if (avx2_)
            return full_block_avx2(integer_sorted_.data(), line, 1) == 1;
#endif
        return full_block_scalar(integer_sorted_.data(), line, 1) == 1;
    }
    integer_ring_[count_++] = x;
    insert_sorted(integer_sorted_.data(), x);
    if (count_ < SPIKE_WINDOW)
        return false;
    return integer_spike(integer_ring_[MID], integer_sorted_.data() + 1);
}

bool spike_window::add_double(double x) {
    double *s = sorted_.data();
    if (count_ == SPIKE_WINDOW) {
        const double old = ring_[head_];
        const std::size_t at = count_below(s, SPIKE_WINDOW, old);
        shift_left(s, at + 1, SPIKE_WINDOW);
        ring_[head_] = x;
        head_ = (head_ + 1) % SPIKE_WINDOW;
    } else {
        ring_[count_] = x;
    }
    const std::size_t filled = count_ == SPIKE_WINDOW ? SPIKE_WINDOW - 1 : count_;
    const std::size_t to = count_below(s, filled, x);
    shift_right(s, to, filled);
    s[to] = x;
    if (count_ < SPIKE_WINDOW)
        ++count_;
    return count_ == SPIKE_WINDOW && middle_is_spike();
}

bool spike_window::middle_is_spike() const {
    const double x = ring_[(head_ + MID) % SPIKE_WINDOW];
    const double median = sorted_[MID];
    const double distance = std::fabs(x - median);
    // The deviation median lies between these two, since the 21 middle samples deviate by no
    // more than the larger and only the 19 inside them by less than the smaller: most samples
    // are decided without it.
    const double below = median - sorted_[MID / 2];
    const double above = sorted_[MID + MID / 2] - median;
    if (distance <= SPIKE_FACTOR * std::min(below, above))
        return false;
    if (distance > SPIKE_FACTOR * std::max(below, above))
        return true;
    return distance > SPIKE_FACTOR * sorted_deviation<double, double>(sorted_.data(), HUGE_VAL);
}

bool is_clipped(double x) {
    // Most samples: inside the limits, so neither at them after truncation nor a NaN.
    if (x > -32768.0 && x < 32767.0)
        return false;
    if (!std::isfinite(x))
        return true;
    const double t = std::trunc(x);
    return t <= -32768.0 || t >= 32767.0;
}

namespace {

// What a block of 16-bit samples adds to a channel's sums.
struct block_sums {
    std::int64_t sum = 0;     // of x - shift
    std::int64_t squares = 0; // of (x - shift)^2
    std::int32_t low = INT16_MAX;
    std::int32_t high = INT16_MIN;
    std::int64_t clipped = 0; // at a 16-bit limit
};

__attribute__((always_inline)) inline block_sums sum_block(const std::int16_t *x, std::size_t count,
                                                           std::int32_t shift) {
    block_sums b;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t v = x[i];
        const std::int32_t d = v - shift;
        b.sum += d;
        b.squares += static_cast<std::int64_t>(d) * d;
        b.low = std::min(b.low, v);
        b.high = std::max(b.high, v);
        b.clipped += (v == INT16_MIN || v == INT16_MAX) ? 1 : 0;
    }
    return b;
}

block_sums sum_block_scalar(const std::int16_t *x, std::size_t count, std::int32_t shift) {
    return sum_block(x, count, shift);
}

#ifdef TRELVO_WINDOW_AVX2
__attribute__((target("avx2"))) block_sums sum_block_avx2(const std::int16_t *x, std::size_t count,
                                                          std::int32_t shift) {
    return sum_block(x, count, shift);
}
#endif

} // namespace

channel_accumulator::channel_accumulator(window_path path)
    : avx2_(path == window_path::AUTO && window_uses_avx2()), small_values_(65536, 0),
      spikes_window_(path) {}

void channel_accumulator::add(double x) {
    if (is_clipped(x))
        ++clipped_;
    if (!std::isfinite(x))
        return;
    if (count_++ == 0) {
        min_ = max_ = shift_ = x;
    } else {
        min_ = std::min(min_, x);
        max_ = std::max(max_, x);
    }
    const double d = x - shift_;
    sum_ += d;
    squares_ += d * d;
    integral_ = integral_ && is_16_bit(shift_) && is_16_bit(x);
    if (x >= -32768.0 && x <= 32767.0 && x == std::floor(x)) {
        small_values_[static_cast<std::size_t>(static_cast<std::int32_t>(x) + 32768)] = 1;
    } else if (other_values_.size() < OTHER_VALUES_LIMIT) {
        std::uint64_t pattern = 0;
        std::memcpy(&pattern, &x, sizeof pattern);
        other_values_.insert(pattern);
    }
    if (spikes_window_.add(x))
        ++spikes_;
}

void channel_accumulator::add_block(const std::int16_t *x, std::size_t count) {
    if (count == 0)
        return;
    if (count_ == 0) {
        min_ = max_ = shift_ = x[0];
        integral_ = true;
    }
    // With every partial sum an integer below 2^53, the double sums are exact: the block's
    // integer sums added at once give the same bits.
    constexpr double EXACT = 9007199254740992.0;
    const double most = static_cast<double>(count);
    if (!integral_ || std::fabs(sum_) + most * 65535.0 >= EXACT ||
        squares_ + most * 65535.0 * 65535.0 >= EXACT) {
        for (std::size_t i = 0; i < count; ++i)
            add(x[i]);
        return;
    }
    const auto shift = static_cast<std::int32_t>(shift_);
#ifdef TRELVO_WINDOW_AVX2
    const block_sums b =
        avx2_ ? sum_block_avx2(x, count, shift) : sum_block_scalar(x, count, shift);
#else
    const block_sums b = sum_block_scalar(x, count, shift);
#endif
    // Stores only: no load waits on the one before, as a test of each value would.
    std::uint8_t *seen = small_values_.data();
    for (std::size_t i = 0; i < count; ++i)
        seen[static_cast<std::size_t>(static_cast<std::int32_t>(x[i]) + 32768)] = 1;
    count_ += count;
    min_ = std::min(min_, static_cast<double>(b.low));
    max_ = std::max(max_, static_cast<double>(b.high));
    sum_ += static_cast<double>(b.sum);
    squares_ += static_cast<double>(b.squares);
    clipped_ += b.clipped;
    spikes_ += static_cast<std::int64_t>(spikes_window_.add_block(x, count));
}

void channel_accumulator::finish(channel_metrics &m) const {
    m.has_samples = count_ > 0;
    m.sample_min = min_;
    m.sample_max = max_;
    const double n = static_cast<double>(count_);
    const double mean_shift = count_ > 0 ? sum_ / n : 0.0;
    m.sample_mean = shift_ + mean_shift;
    m.sample_rms =
        count_ > 0 ? std::sqrt(std::max(0.0, squares_ / n - mean_shift * mean_shift)) : 0.0;
    const auto small =
        std::count(small_values_.begin(), small_values_.end(), static_cast<std::uint8_t>(1));
    m.sample_unique = static_cast<long long>(small) + static_cast<long long>(other_values_.size());
    m.num_clipped = clipped_;
    m.num_spikes = spikes_;
}

void time_metrics(const std::vector<span_row> &spans, long long day, channel_metrics &m) {
    const double day_start = static_cast<double>(day) * 86400.0;
    const double day_end = day_start + 86400.0;
    std::vector<span_row> sorted(spans);
    std::sort(sorted.begin(), sorted.end(),
              [](const span_row &a, const span_row &b) { return a.start < b.start; });
    double covered = 0.0;
    double reach = day_start; // the end of the data so far
    bool any = false;
    auto hole = [&](double from, double to) {
        if (to - from > SPAN_TOLERANCE) {
            ++m.num_gaps;
            m.max_gap = std::max(m.max_gap, to - from);
        }
    };
    for (const span_row &s : sorted) {
        if (s.end <= s.start)
            continue;
        if (s.start > reach) {
            hole(reach, s.start);
        } else if (any && s.start < reach - SPAN_TOLERANCE) {
            ++m.num_overlaps;
        }
        if (s.end > reach) {
            covered += s.end - std::max(s.start, reach);
            reach = s.end;
        }
        any = true;
    }
    hole(reach, day_end);
    m.percent_availability = std::min(100.0, covered / 86400.0 * 100.0);
}

} // namespace detail
} // namespace archive_index
