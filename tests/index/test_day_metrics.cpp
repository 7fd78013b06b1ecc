// The index engine's streaming metrics: the spike window against a plain median computation,
// clipping, distinct values, and the time metrics of spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "day_metrics.h"

namespace {

using archive_index::channel_metrics;
using archive_index::span_row;
namespace detail = archive_index::detail;

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Spikes the plain way: for each sample with 20 on either side, the window's median and its
// median absolute deviation, sorted anew.
long long plain_spikes(const std::vector<double> &x) {
    long long spikes = 0;
    for (std::size_t i = 20; i + 20 < x.size(); ++i) {
        const std::vector<double> w(x.begin() + static_cast<long>(i) - 20,
                                    x.begin() + static_cast<long>(i) + 21);
        const double med = median_of(w);
        std::vector<double> dev;
        for (double v : w)
            dev.push_back(std::fabs(v - med));
        if (std::fabs(x[i] - med) > 10 * median_of(dev))
            ++spikes;
    }
    return spikes;
}

struct spike_case {
    const char *name;
    std::vector<double> samples;
};

std::vector<double> noise(unsigned seed, std::size_t n, int spread, bool decimals) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-spread, spread);
    std::vector<double> x;
    for (std::size_t i = 0; i < n; ++i)
        x.push_back(decimals ? d(rng) / 8.0 : d(rng));
    return x;
}

std::vector<double> with(std::vector<double> x, std::size_t at, double v) {
    x[at] = v;
    return x;
}

std::vector<spike_case> spike_cases() {
    std::vector<double> step(200, 5.0);
    std::fill(step.begin() + 100, step.end(), 9.0);
    std::vector<double> turns = noise(3, 300, 40, false);
    turns[150] = 2.5; // the window turns to doubles mid-span
    return {
        {"noise_without_spikes", noise(1, 400, 100, false)},
        {"one_spike", with(noise(2, 400, 100, false), 200, 5000)},
        {"spike_at_the_first_tested_sample", with(noise(4, 100, 50, false), 20, -9000)},
        {"spike_at_the_last_tested_sample", with(noise(5, 100, 50, false), 79, 9000)},
        {"flat_line_with_one_step_off", with(std::vector<double>(100, 7.0), 50, 8.0)},
        {"flat_line", std::vector<double>(100, 7.0)},
        {"a_step_between_two_levels", step},
        {"decimals", with(noise(6, 300, 400, true), 100, 800.5)},
        {"integers_then_a_decimal", turns},
        {"heavy_ties", with(noise(7, 300, 1, false), 120, 3)},
        {"shorter_than_a_window", with(noise(8, 40, 10, false), 20, 900)},
    };
}

class SpikeWindow : public ::testing::TestWithParam<spike_case> {};

TEST_P(SpikeWindow, CountsWhatAPlainMedianCountFinds) {
    const std::vector<double> &x = GetParam().samples;
    detail::spike_window w;
    w.clear();
    long long spikes = 0;
    for (double v : x)
        spikes += w.add(v) ? 1 : 0;
    EXPECT_EQ(spikes, plain_spikes(x));
}

INSTANTIATE_TEST_SUITE_P(Cases, SpikeWindow, ::testing::ValuesIn(spike_cases()),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SpikeWindow, ANewSpanStartsAnEmptyWindow) {
    // The spike lies 10 samples into the second span: no window reaches back across.
    std::vector<double> first = noise(9, 50, 10, false);
    detail::spike_window w;
    w.clear();
    long long spikes = 0;
    for (double v : first)
        spikes += w.add(v) ? 1 : 0;
    w.clear();
    for (int i = 0; i < 30; ++i)
        spikes += w.add(i == 10 ? 9000 : 1) ? 1 : 0;
    EXPECT_EQ(spikes, plain_spikes(first));
}

struct clip_case {
    const char *name;
    double value;
    bool clipped;
};

const clip_case CLIP_CASES[] = {
    {"lowest_limit", -32768, true},
    {"highest_limit", 32767, true},
    {"just_inside_the_top", 32766.9, false},
    {"truncated_to_the_top", 32767.5, true},
    {"just_inside_the_bottom", -32767.9, false},
    {"beyond_the_bottom", -40000, true},
    {"zero", 0, false},
    {"not_a_number", std::numeric_limits<double>::quiet_NaN(), true},
    {"infinite", std::numeric_limits<double>::infinity(), true},
};

class Clipping : public ::testing::TestWithParam<clip_case> {};

TEST_P(Clipping, TheLimitsAndWhatTheBinaryFormCannotHold) {
    EXPECT_EQ(detail::is_clipped(GetParam().value), GetParam().clipped);
}

INSTANTIATE_TEST_SUITE_P(Values, Clipping, ::testing::ValuesIn(CLIP_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ChannelAccumulator, DistinctValuesStatisticsAndNotANumber) {
    detail::channel_accumulator a;
    for (double v : {3.0, 3.0, -0.0, 0.0, 2.5, 2.5, 40000.0, -32768.0})
        a.add(v);
    a.add(std::numeric_limits<double>::quiet_NaN());
    channel_metrics m;
    a.finish(m);
    EXPECT_TRUE(m.has_samples);
    EXPECT_EQ(m.sample_unique, 5); // 3, 0 (either sign), 2.5, 40000, -32768
    EXPECT_EQ(m.num_clipped, 3);   // 40000, -32768 and the NaN
    EXPECT_EQ(m.sample_min, -32768.0);
    EXPECT_EQ(m.sample_max, 40000.0);
    const std::vector<double> x = {3, 3, 0, 0, 2.5, 2.5, 40000, -32768};
    double mean = 0;
    for (double v : x)
        mean += v / 8;
    double var = 0;
    for (double v : x)
        var += (v - mean) * (v - mean) / 8;
    EXPECT_NEAR(m.sample_mean, mean, 1e-9);
    EXPECT_NEAR(m.sample_rms, std::sqrt(var), 1e-9);
}

TEST(ChannelAccumulator, WithoutSamplesTheSampleMetricsAreUnknown) {
    detail::channel_accumulator a;
    a.add(std::numeric_limits<double>::quiet_NaN());
    channel_metrics m;
    a.finish(m);
    EXPECT_FALSE(m.has_samples);
    EXPECT_EQ(m.num_clipped, 1);
    EXPECT_EQ(m.sample_unique, 0);
}

struct time_case {
    const char *name;
    std::vector<span_row> spans; // seconds from the day's start
    double percent;
    long long gaps;
    double max_gap;
    long long overlaps;
};

const long long DAY = 16301;
const double T0 = DAY * 86400.0;

std::vector<time_case> time_cases() {
    return {
        {"whole_day", {{T0, T0 + 86400, 1728000, 20}}, 100, 0, 0, 0},
        {"no_span", {}, 0, 1, 86400, 0},
        {"half_day_from_midnight", {{T0, T0 + 43200, 864000, 20}}, 50, 1, 43200, 0},
        {"hole_of_2_s_is_no_gap",
         {{T0, T0 + 1000, 20000, 20}, {T0 + 1002, T0 + 86400, 1707960, 20}},
         (86400 - 2) / 864.0,
         0,
         0,
         0},
        {"hole_just_over_2_s",
         {{T0, T0 + 1000, 20000, 20}, {T0 + 1002.5, T0 + 86400, 1707950, 20}},
         (86400 - 2.5) / 864.0,
         1,
         2.5,
         0},
        {"overlap_of_3_s",
         {{T0, T0 + 50000, 1000000, 20}, {T0 + 49997, T0 + 86400, 1, 20}},
         100,
         0,
         0,
         1},
        {"overlap_of_2_s_is_none",
         {{T0, T0 + 50000, 1000000, 20}, {T0 + 49998, T0 + 86400, 1, 20}},
         100,
         0,
         0,
         0},
        {"spans_in_any_order",
         {{T0 + 60000, T0 + 86400, 1, 20}, {T0, T0 + 30000, 1, 20}},
         (86400 - 30000) / 864.0,
         1,
         30000,
         0},
    };
}

class TimeMetrics : public ::testing::TestWithParam<time_case> {};

TEST_P(TimeMetrics, AvailabilityGapsAndOverlaps) {
    const time_case &c = GetParam();
    channel_metrics m;
    detail::time_metrics(c.spans, DAY, m);
    EXPECT_NEAR(m.percent_availability, c.percent, 1e-9);
    EXPECT_EQ(m.num_gaps, c.gaps);
    EXPECT_NEAR(m.max_gap, c.max_gap, 1e-9);
    EXPECT_EQ(m.num_overlaps, c.overlaps);
}

INSTANTIATE_TEST_SUITE_P(Spans, TimeMetrics, ::testing::ValuesIn(time_cases()),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
