// The streaming daily metrics: sample statistics, distinct values, clipping and spikes per
// channel, and availability, gaps and overlaps from a day's spans.
#include "day_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace archive_index {
namespace detail {

bool spike_window::add(double x) {
    if (count_ == SPIKE_WINDOW) {
        const double old = ring_[head_];
        double *at = std::lower_bound(sorted_.begin(), sorted_.end(), old);
        std::copy(at + 1, sorted_.end(), at);
        ring_[head_] = x;
        head_ = (head_ + 1) % SPIKE_WINDOW;
        double *last = sorted_.begin() + (SPIKE_WINDOW - 1);
        double *to = std::upper_bound(sorted_.begin(), last, x);
        std::copy_backward(to, last, sorted_.end());
        *to = x;
        return middle_is_spike();
    }
    ring_[count_] = x;
    double *end = sorted_.begin() + count_;
    double *to = std::upper_bound(sorted_.begin(), end, x);
    std::copy_backward(to, end, end + 1);
    *to = x;
    ++count_;
    head_ = 0;
    return count_ == SPIKE_WINDOW && middle_is_spike();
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
    if (!std::isfinite(x))
        return true;
    const double t = std::trunc(x);
    return t <= -32768.0 || t >= 32767.0;
}

channel_accumulator::channel_accumulator() : small_values_(65536 / 64, 0) {}

void channel_accumulator::add(double x) {
    if (is_clipped(x))
        ++clipped_;
    if (!std::isfinite(x))
        return;
    ++count_;
    if (count_ == 1) {
        min_ = max_ = x;
    } else {
        min_ = std::min(min_, x);
        max_ = std::max(max_, x);
    }
    const double delta = x - mean_;
    mean_ += delta / static_cast<double>(count_);
    m2_ += delta * (x - mean_);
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
    m.sample_mean = mean_;
    m.sample_rms = count_ > 0 ? std::sqrt(m2_ / static_cast<double>(count_)) : 0.0;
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
