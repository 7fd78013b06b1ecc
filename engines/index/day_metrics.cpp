// The streaming daily metrics: sample statistics, distinct values, clipping and spikes per
// channel, and availability, gaps and overlaps from a day's spans.
#include "day_metrics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace archive_index {
namespace detail {

namespace {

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

} // namespace

void spike_window::clear() {
    count_ = 0;
    head_ = 0;
    integers_ = true;
    integer_sorted_.fill(INT32_MAX);
    integer_sorted_[0] = INT32_MIN;
}

bool spike_window::add(double x) {
    if (integers_ && is_16_bit(x))
        return add_integer(static_cast<std::int32_t>(x));
    if (integers_)
        to_doubles();
    return add_double(x);
}

void spike_window::to_doubles() {
    for (std::size_t i = 0; i < count_; ++i) {
        ring_[i] = integer_ring_[i];
        sorted_[i] = integer_sorted_[i + 1];
    }
    integers_ = false;
}

bool spike_window::add_integer(std::int32_t x) {
    std::int32_t *s = integer_sorted_.data() + 1;
    if (count_ == SPIKE_WINDOW) {
        const std::int32_t old = integer_ring_[head_];
        const std::size_t at = count_below(s, PADDED, old);
        shift_left(s, at + 1, SPIKE_WINDOW);
        s[SPIKE_WINDOW - 1] = INT32_MAX;
        integer_ring_[head_] = x;
        head_ = (head_ + 1) % SPIKE_WINDOW;
    } else {
        integer_ring_[count_] = x;
    }
    const std::size_t filled = count_ == SPIKE_WINDOW ? SPIKE_WINDOW - 1 : count_;
    const std::size_t to = count_below(s, PADDED, x);
    shift_right(s, to, filled);
    s[to] = x;
    if (count_ < SPIKE_WINDOW)
        ++count_;
    return count_ == SPIKE_WINDOW && integer_middle_is_spike();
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

bool spike_window::integer_middle_is_spike() const {
    constexpr std::size_t MID = SPIKE_WINDOW / 2;
    const std::int32_t *s = integer_sorted_.data() + 1;
    const std::int32_t x = integer_ring_[(head_ + MID) % SPIKE_WINDOW];
    const std::int32_t median = s[MID];
    const std::int32_t distance = std::abs(x - median);
    // As middle_is_spike, in exact integers.
    const std::int32_t below = median - s[MID / 2];
    const std::int32_t above = s[MID + MID / 2] - median;
    if (distance <= 10 * std::min(below, above))
        return false;
    if (distance > 10 * std::max(below, above))
        return true;
    std::size_t left = MID;
    std::size_t right = MID;
    std::int32_t deviation = 0;
    for (std::size_t taken = 0; taken < MID; ++taken) {
        const std::int32_t down = left > 0 ? median - s[left - 1] : INT32_MAX;
        const std::int32_t up = right + 1 < SPIKE_WINDOW ? s[right + 1] - median : INT32_MAX;
        if (down <= up) {
            deviation = down;
            --left;
        } else {
            deviation = up;
            ++right;
        }
    }
    return distance > 10 * deviation;
}

bool spike_window::middle_is_spike() const {
    constexpr std::size_t MID = SPIKE_WINDOW / 2;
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
    // The MID-th smallest deviation after the median's own zero: merge both sides outward.
    std::size_t left = MID;  // next below: sorted_[left - 1]
    std::size_t right = MID; // next above: sorted_[right + 1]
    double deviation = 0.0;
    for (std::size_t taken = 0; taken < MID; ++taken) {
        const double down = left > 0 ? median - sorted_[left - 1] : HUGE_VAL;
        const double up = right + 1 < SPIKE_WINDOW ? sorted_[right + 1] - median : HUGE_VAL;
        if (down <= up) {
            deviation = down;
            --left;
        } else {
            deviation = up;
            ++right;
        }
    }
    return distance > SPIKE_FACTOR * deviation;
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

channel_accumulator::channel_accumulator() : small_values_(65536 / 64, 0) {
    spikes_window_.clear();
}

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
    if (x >= -32768.0 && x <= 32767.0 && x == std::floor(x)) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(x) + 32768);
        std::uint64_t &word = small_values_[v / 64];
        const std::uint64_t bit = std::uint64_t{1} << (v % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++small_count_;
        }
    } else if (other_values_.size() < OTHER_VALUES_LIMIT) {
        std::uint64_t pattern = 0;
        std::memcpy(&pattern, &x, sizeof pattern);
        other_values_.insert(pattern);
    }
    if (spikes_window_.add(x))
        ++spikes_;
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
    m.sample_unique = small_count_ + static_cast<long long>(other_values_.size());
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
