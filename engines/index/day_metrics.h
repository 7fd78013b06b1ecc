// The streaming parts of the daily metrics: one channel's sample statistics with its spike
// window, and the time metrics of a day's spans. Private to the index engine and its tests.
#ifndef TRELVO_INDEX_DAY_METRICS_H
#define TRELVO_INDEX_DAY_METRICS_H

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "index_engine.h"

namespace archive_index {
namespace detail {

// Samples around the one tested for a spike: 20 before, the sample, 20 after.
constexpr std::size_t SPIKE_WINDOW = 41;
// A sample is a spike when its distance from the window's median exceeds this many median
// absolute deviations.
constexpr double SPIKE_FACTOR = 10.0;
// Distinct values that are not 16-bit integers are counted exactly up to this many; past it a
// channel's count stops growing (see sample_unique in the man page).
constexpr std::size_t OTHER_VALUES_LIMIT = 65536;
// The step rule's tolerance: holes and overlaps of spans up to this many seconds are none.
constexpr double SPAN_TOLERANCE = 2.0;

// How a spike window updates its sorted 16-bit samples: with AVX2 where the processor has it
// (chosen at run time; the build takes no flags for one kind of processor), or in portable code.
enum class window_path {
    AUTO,   // AVX2 when the processor has it, otherwise SCALAR
    SCALAR, // portable code on any processor (what tests compare AVX2 against)
};

// Whether a window of window_path::AUTO takes the AVX2 path on this processor.
bool window_uses_avx2();

// A sliding window of SPIKE_WINDOW finite samples, kept sorted, that tells whether the sample
// at its middle is a spike once it is full. While every sample of the span is a 16-bit integer
// (always, for the binary form) the window holds 16-bit values, updated per sample in one
// branch-free pass (the outgoing value removed, the incoming one inserted, by compares); the
// first other value turns it into a window of doubles until the span ends.
class spike_window {
public:
    explicit spike_window(window_path path = window_path::AUTO);
    // Forgets every sample: a new span begins.
    void clear();
    // Adds x (finite); true when the window is full and its middle sample is a spike.
    bool add(double x);
    // Adds count 16-bit samples one after another; how many of them made a spike.
    std::size_t add_block(const std::int16_t *x, std::size_t count);

    // The sorted 16-bit values: one value below (the lowest 16-bit one) at 0, the window from
    // 1, then the highest 16-bit value up to the end; laid out for vector loads around it.
    static constexpr std::size_t PADDED = 48;
    using sorted_block = std::array<std::int16_t, PADDED + 16>;

private:
    bool add_integer(std::int16_t x);
    bool add_double(double x);
    void to_doubles();
    bool middle_is_spike() const;
    bool avx2_;
    bool integers_ = true;
    std::array<std::int16_t, SPIKE_WINDOW> integer_ring_{};
    alignas(32) sorted_block integer_sorted_{};
    std::array<double, SPIKE_WINDOW> ring_{};
    std::array<double, SPIKE_WINDOW> sorted_{};
    std::size_t count_ = 0;
    std::size_t head_ = 0; // the oldest sample in the ring once full
};

// One channel's samples of a day, one at a time, in constant memory.
class channel_accumulator {
public:
    explicit channel_accumulator(window_path path = window_path::AUTO);
    // A new continuous span begins: no spike window reaches across.
    void start_span() { spikes_window_.clear(); }
    void add(double x);
    // Adds count samples one after another.
    void add(const double *x, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            add(x[i]);
    }
    // Adds count 16-bit samples (the binary form's) one after another, in blocks: the same
    // metrics as adding each as a double.
    void add_block(const std::int16_t *x, std::size_t count);
    // Fills the sample metrics of m (the time metrics are the spans').
    void finish(channel_metrics &m) const;

private:
    std::uint64_t count_ = 0; // finite samples
    double min_ = 0.0;
    double max_ = 0.0;
    double shift_ = 0.0;   // the first sample: sums of differences from it keep their precision
    double sum_ = 0.0;     // of x - shift_
    double squares_ = 0.0; // of (x - shift_)^2
    // The sums hold integers small enough that a block's integer sums added to them give the
    // bits that adding each sample would (shift_ is a 16-bit integer, every sum exact).
    bool integral_ = true;
    std::int64_t clipped_ = 0;
    std::int64_t spikes_ = 0;
    bool avx2_;                                      // the block sums on AVX2
    std::vector<std::uint8_t> small_values_;         // 1 for each 16-bit integer value met
    std::unordered_set<std::uint64_t> other_values_; // bit patterns of the other values
    spike_window spikes_window_;
};

// Whether the binary form cannot hold x as it is: at a 16-bit limit after truncation toward
// zero (-32768, 32767 and beyond), or not a number.
bool is_clipped(double x);

// The time metrics of a day's spans (any order): availability, gaps (holes longer than the
// tolerance, also from midnight to the first sample and from the last to the next midnight),
// the longest gap and the overlaps.
void time_metrics(const std::vector<span_row> &spans, long long day, channel_metrics &m);

} // namespace detail
} // namespace archive_index

#endif
