// The index engine's streaming metrics: the spike window against a plain median computation,
// clipping, distinct values, and the time metrics of spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "day_metrics.h"

namespace {

using archive_index::channel_metrics;
using archive_index::span_row;
namespace detail = archive_index::detail;

// Takes its copy by value, so the sort leaves the caller's vector alone. The element at size/2 is
// the true median for the odd 41-sample windows used here; an empty vector would be out of bounds.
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

// Uniform integers in [−spread, spread]; divided by 8 when decimals is set, so those samples are
// multiples of 0.125.
std::vector<double> noise(unsigned seed, std::size_t n, int spread, bool decimals) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-spread, spread);
    std::vector<double> x;
    for (std::size_t i = 0; i < n; ++i)
        x.push_back(decimals ? d(rng) / 8.0 : d(rng));
    return x;
}

// Takes x by value and returns the copy with the sample at index at replaced.
std::vector<double> with(std::vector<double> x, std::size_t at, double v) {
    x[at] = v;
    return x;
}

// Index 20 is the first sample a window tests, and 79 is the last in 100 samples (100 − 21). The
// 40-sample case has no testable sample, so any spike reported there is wrong.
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
    // The window is cleared before its first add, with the same call that starts each new span
    // below.
    detail::spike_window w;
    w.clear();
    long long spikes = 0;
    // Only the count of true returns is compared with plain_spikes, not which sample each one
    // flagged.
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
    // The second span of 30 samples is shorter than a 41-sample window, so its plain count is zero
    // and the total must equal the first span's alone.
    w.clear();
    for (int i = 0; i < 30; ++i)
        spikes += w.add(i == 10 ? 9000 : 1) ? 1 : 0;
    EXPECT_EQ(spikes, plain_spikes(first));
}

// Spikes the plain way over spans: a window never reaches across the start of a span.
long long plain_spikes_in_spans(const std::vector<double> &x,
                                const std::vector<std::size_t> &starts) {
    long long spikes = 0;
    std::vector<std::size_t> bounds = starts;
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(x.size());
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
        spikes += plain_spikes(std::vector<double>(x.begin() + static_cast<long>(bounds[k]),
                                                   x.begin() + static_cast<long>(bounds[k + 1])));
    return spikes;
}

// A case for every way of feeding the window: spans start at starts (ascending).
struct differential_case {
    const char *name;
    std::vector<double> samples;
    // Ascending offsets no larger than samples.size(). Empty means one span over all samples, and
    // neighbours such as 541 and 542 make a one-sample span.
    std::vector<std::size_t> starts;
};

// Rows print as their names in test listings and failures.
void PrintTo(const differential_case &c, std::ostream *os) { *os << c.name; }

// A random walk of 16-bit samples with spikes of size jump at every period-th sample (from
// first), the walk kept within [-limit, limit].
std::vector<double> walk(unsigned seed, std::size_t n, int step, std::size_t first,
                         std::size_t period, int jump, int limit) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-step, step);
    std::vector<double> x;
    int level = 0;
    for (std::size_t i = 0; i < n; ++i) {
        level = std::max(-limit, std::min(limit, level + d(rng)));
        int v = level;
        if (period > 0 && i >= first && (i - first) % period == 0)
            v = std::max(-32768, std::min(32767, level + ((i / period) % 2 == 0 ? jump : -jump)));
        x.push_back(v);
    }
    return x;
}

// pick has six outcomes: 0, 1 and 2 give −32768, 32767 and 0, each one time in six; the other
// three give a uniform 16-bit value.
std::vector<double> extremes(unsigned seed, std::size_t n) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<double> x;
    for (std::size_t i = 0; i < n; ++i) {
        const int k = pick(rng);
        x.push_back(k == 0 ? -32768 : k == 1 ? 32767 : k == 2 ? 0 : any(rng));
    }
    return x;
}

std::vector<double> repeated(std::vector<double> pattern, std::size_t times) {
    std::vector<double> x;
    for (std::size_t i = 0; i < times; ++i)
        x.insert(x.end(), pattern.begin(), pattern.end());
    return x;
}

// decimals_from_a_text_file holds 90000.25, which makes every feed of that case go one double at a
// time.
std::vector<differential_case> differential_cases() {
    std::vector<double> steps;
    for (int level : {0, 500, -500, 32767, -32768, 3})
        steps.insert(steps.end(), 60, level);
    std::vector<double> edges = walk(11, 300, 3, 0, 0, 0, 100);
    // Index 100 starts a span, where no window tests; the plain count decides whether each placed
    // spike is found.
    for (std::size_t at : {20u, 21u, 100u, 120u, 121u, 178u, 279u})
        edges[at] = at % 2 == 0 ? 3000 : -3000; // first and last tested places of each span
    std::vector<double> text = noise(12, 600, 4000, true);
    text[300] = 90000.25;
    std::vector<double> mixed = walk(13, 400, 5, 50, 97, 4000, 2000);
    mixed[200] = 0.5; // a text file's decimal inside a span of 16-bit values
    return {
        {"random_walk_with_spikes", walk(1, 3000, 20, 7, 113, 5000, 3000), {}},
        {"random_walk_in_spans", walk(2, 3000, 20, 3, 61, 2500, 3000), {41, 500, 541, 542, 2000}},
        {"tight_noise_many_spikes", walk(3, 2000, 1, 0, 23, 30, 2), {}},
        {"flat_line", std::vector<double>(500, -7), {}},
        {"flat_line_with_single_offsets",
         with(with(std::vector<double>(300, 4), 20, 5), 150, 3),
         {100}},
        {"steps_between_levels_and_limits", steps, {}},
        {"spikes_at_window_edges_across_span_ends", edges, {100, 200}},
        {"ties_of_two_values", repeated({1, 1, 1, 2, 2}, 200), {}},
        {"half_ties_and_a_jump", with(repeated({0, 0, 0, 0, 1, 1, 1, 1, 9}, 60), 270, 700), {}},
        {"extreme_values_both_limits", extremes(14, 3000), {1000}},
        {"limits_as_spikes_in_quiet_data",
         with(with(walk(15, 400, 1, 0, 0, 0, 5), 100, -32768), 300, 32767),
         {}},
        {"decimals_from_a_text_file", text, {}},
        {"integers_turning_to_decimals_mid_span", mixed, {300}},
        {"shorter_spans_than_a_window", walk(16, 200, 9, 0, 7, 800, 50), {40, 80, 121, 161}},
    };
}

// Whether every sample is a 16-bit value (what the binary form gives).
bool all_16_bit(const std::vector<double> &x) {
    return std::all_of(x.begin(), x.end(),
                       [](double v) { return v >= -32768 && v <= 32767 && v == std::floor(v); });
}

struct feed_path {
    const char *name;
    detail::window_path path;
    std::size_t block; // samples per add_block; 0: one add(double) per sample
};

// Seven feeds: the scalar path one sample at a time and in blocks that divide spans unevenly, and
// the same for the automatic path, which takes AVX2 where the processor has it.
const feed_path FEED_PATHS[] = {
    {"scalar_per_sample", detail::window_path::SCALAR, 0},
    {"scalar_blocks_of_1", detail::window_path::SCALAR, 1},
    {"scalar_blocks_of_7", detail::window_path::SCALAR, 7},
    {"scalar_blocks_of_512", detail::window_path::SCALAR, 512},
    {"automatic_per_sample", detail::window_path::AUTO, 0},
    {"automatic_blocks_of_7", detail::window_path::AUTO, 7},
    {"automatic_blocks_of_512", detail::window_path::AUTO, 512},
};

void PrintTo(const feed_path &f, std::ostream *os) { *os << f.name; }

// Feeds x, span by span, through a path into a window; the spikes it counted.
long long window_spikes(const differential_case &c, const feed_path &f) {
    detail::spike_window w(f.path);
    std::vector<std::size_t> bounds = c.starts;
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(c.samples.size());
    long long spikes = 0;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        w.clear();
        for (std::size_t i = bounds[k]; i < bounds[k + 1];) {
            const std::size_t n = f.block == 0 ? 1 : std::min(f.block, bounds[k + 1] - i);
            if (f.block == 0 || !all_16_bit(c.samples)) {
                for (std::size_t j = i; j < i + n; ++j)
                    spikes += w.add(c.samples[j]) ? 1 : 0;
            } else {
                // The conversion is exact because every sample passed all_16_bit; add_block
                // returns the spikes it found in the block.
                std::vector<std::int16_t> words(c.samples.begin() + static_cast<long>(i),
                                                c.samples.begin() + static_cast<long>(i + n));
                spikes += static_cast<long long>(w.add_block(words.data(), n));
            }
            i += n;
        }
    }
    return spikes;
}

// Combine crosses the 14 cases with the 7 feeds, giving 98 tests, each checked against the plain
// count over the same spans.
class SpikeWindowPaths : public ::testing::TestWithParam<std::tuple<differential_case, feed_path>> {
};

TEST_P(SpikeWindowPaths, CountWhatThePlainDefinitionCounts) {
    const differential_case &c = std::get<0>(GetParam());
    const long long expected = plain_spikes_in_spans(c.samples, c.starts);
    EXPECT_EQ(window_spikes(c, std::get<1>(GetParam())), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpikeWindowPaths,
                         ::testing::Combine(::testing::ValuesIn(differential_cases()),
                                            ::testing::ValuesIn(FEED_PATHS)),
                         [](const auto &row) {
                             // Names join case and feed, as in flat_line_scalar_blocks_of_7.
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

TEST(SpikeWindowPaths, TheCasesHaveSpikesToFind) {
    // A differential table of windows that never see a spike would pass a window that finds none.
    long long with_spikes = 0;
    for (const differential_case &c : differential_cases())
        with_spikes += plain_spikes_in_spans(c.samples, c.starts) > 0 ? 1 : 0;
    // At least ten of the fourteen cases must hold a plain spike.
    EXPECT_GE(with_spikes, 10);
}

TEST(SpikeWindowPaths, AutomaticTakesAvx2WhereTheProcessorHasIt) {
#if defined(__x86_64__) && defined(__GNUC__)
    // AUTO must pick AVX2 exactly when the processor reports it; other builds never use it.
    EXPECT_EQ(detail::window_uses_avx2(), __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(detail::window_uses_avx2());
#endif
}

// Every sample metric of a, bit for bit, as b has it.
void expect_same_metrics(const channel_metrics &a, const channel_metrics &b) {
    EXPECT_EQ(a.has_samples, b.has_samples);
    for (const auto &pair :
         {std::make_pair(a.sample_min, b.sample_min), std::make_pair(a.sample_max, b.sample_max),
          std::make_pair(a.sample_mean, b.sample_mean), std::make_pair(a.sample_rms, b.sample_rms)})
        EXPECT_EQ(std::memcmp(&pair.first, &pair.second, sizeof(double)), 0)
            << pair.first << " against " << pair.second;
    EXPECT_EQ(a.sample_unique, b.sample_unique);
    EXPECT_EQ(a.num_clipped, b.num_clipped);
    EXPECT_EQ(a.num_spikes, b.num_spikes);
}

struct block_case {
    const char *name;
    std::vector<double> before;  // added one by one as doubles first (a text file's)
    std::vector<double> samples; // 16-bit values, added in blocks or one by one
    bool long_case = false;      // millions of samples: the automatic path alone, for time
};

// The lowest value, then the highest n times: each square (65535^2) as large as it can be.
std::vector<double> far_from_the_first(std::size_t n) {
    std::vector<double> x(n + 1, 32767);
    x[0] = -32768;
    return x;
}

void PrintTo(const block_case &c, std::ostream *os) { *os << c.name; }

// Some cases start with doubles, so the accumulator must carry state from add(double) into
// add_block: integral doubles, a decimal, or a NaN.
std::vector<block_case> block_cases() {
    return {
        {"random_walk", {}, walk(21, 5000, 30, 5, 301, 9000, 20000)},
        {"extremes", {}, extremes(22, 4000)},
        {"after_integral_doubles", {3, -4, 5}, walk(23, 2000, 10, 0, 0, 0, 500)},
        {"after_a_decimal", {2.5}, walk(24, 2000, 10, 0, 0, 0, 500)},
        {"after_a_not_a_number",
         {std::numeric_limits<double>::quiet_NaN()},
         walk(25, 1000, 10, 0, 0, 0, 500)},
        // The squares' sum passes 2^53, where adding doubles one by one starts rounding.
        {"sums_past_exact_doubles", {}, far_from_the_first(2200000), true},
    };
}

class BlockAccumulator : public ::testing::TestWithParam<block_case> {};

// The reference feeds every value through add(double). The other accumulator feeds before the same
// way, then the 16-bit samples in blocks of 512, the last block shorter, and every metric must
// match bit for bit.
TEST_P(BlockAccumulator, GivesTheMetricsOfOneSampleAtATime) {
    const block_case &c = GetParam();
    detail::channel_accumulator one;
    for (double v : c.before)
        one.add(v);
    for (double v : c.samples)
        one.add(v);
    channel_metrics a;
    one.finish(a);
    // The int16 conversion is exact because every case's samples are 16-bit integers.
    const std::vector<std::int16_t> words(c.samples.begin(), c.samples.end());
    for (const detail::window_path path :
         {detail::window_path::SCALAR, detail::window_path::AUTO}) {
        if (c.long_case && path == detail::window_path::SCALAR)
            continue;
        SCOPED_TRACE(path == detail::window_path::SCALAR ? "scalar" : "automatic");
        detail::channel_accumulator blocks(path);
        for (double v : c.before)
            blocks.add(v);
        for (std::size_t i = 0; i < words.size(); i += 512)
            blocks.add_block(words.data() + i, std::min<std::size_t>(512, words.size() - i));
        channel_metrics b;
        blocks.finish(b);
        expect_same_metrics(b, a);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockAccumulator, ::testing::ValuesIn(block_cases()),
                         [](const auto &row) { return std::string(row.param.name); });

struct clip_case {
    const char *name;
    double value;
    bool clipped;
};

// The table fixes the rule: both limits and anything beyond them count, as do NaN and infinity,
// while 32766.9 and −32767.9 do not; 32767.5 counts.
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

// Nine adds: −0.0 and 0.0 count as one distinct value and NaN as none, giving 5. The mean leaves
// the NaN out: (3 + 3 + 0 + 0 + 2.5 + 2.5 + 40000 − 32768)/8 = 905.375.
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
    // sample_rms is checked against the standard deviation about the mean, dividing by 8, not
    // against the root of the mean square.
    EXPECT_NEAR(m.sample_rms, std::sqrt(var), 1e-9);
}

// A NaN alone still counts as clipped, but leaves no sample for has_samples or sample_unique.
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
    // Percent of the day's 86400 s covered, followed by the number of gaps, the longest gap in
    // seconds, and the number of overlaps.
    double percent;
    long long gaps;
    double max_gap;
    long long overlaps;
};

// DAY is a day number; T0 = DAY × 86400 is that day's start in seconds, and every span is placed
// from it.
const long long DAY = 16301;
const double T0 = DAY * 86400.0;

// A 2 s hole is no gap but still lowers availability to (86400 − 2)/864 ≈ 99.9977 %; 2.5 s is a
// gap. An overlap of 3 s counts, 2 s does not, and neither lifts availability past 100. The empty
// day is one gap of 86400 s, a half day ends in a 43200 s gap, and out-of-order spans give the gap
// from 30000 to 60000.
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
    // time_metrics fills the time fields of m checked here from the spans of day DAY.
    detail::time_metrics(c.spans, DAY, m);
    EXPECT_NEAR(m.percent_availability, c.percent, 1e-9);
    EXPECT_EQ(m.num_gaps, c.gaps);
    EXPECT_NEAR(m.max_gap, c.max_gap, 1e-9);
    EXPECT_EQ(m.num_overlaps, c.overlaps);
}

INSTANTIATE_TEST_SUITE_P(Spans, TimeMetrics, ::testing::ValuesIn(time_cases()),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
