// The pure part of trelvo_plot: instants on the command line, axis ticks, amplitude ranges and
// the per-column envelope of the samples.
#include "plot_core.h"

#include "trelvo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plot {
namespace {

constexpr long long SECS_PER_DAY = Trelvo::TRELVO::SECS_PER_DAY;

using Trelvo::floor_div;

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.s" of an instant in tenths of a second.
std::string clock_label(long long tenths, int seconds_digits) {
    // floor_div keeps instants before 1970 inside their day. tenths = -5 gives secs = -1 and
    // in_day = 86399, so the label is "23:59:59.5", because the tenth is -5 - (-10) = 5.
    const long long secs = floor_div(tenths, 10);
    const long long in_day = secs - floor_div(secs, SECS_PER_DAY) * SECS_PER_DAY;
    char buf[32];
    // 0 gives "HH:MM" and 2 gives "HH:MM:SS"; any other value, 3 from time_ticks, adds the tenth.
    if (seconds_digits == 0)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", in_day / 3600, in_day / 60 % 60);
    else if (seconds_digits == 2)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", in_day / 3600, in_day / 60 % 60,
                      in_day % 60);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%lld", in_day / 3600, in_day / 60 % 60,
                      in_day % 60, tenths - secs * 10);
    return buf;
}

std::string date_label(long long secs) { return Trelvo::utc_day_text(secs); }

// Multiples of step from lo to hi, as integers k with k * step in [lo, hi].
void multiples(double lo, double hi, double step, long long &first, long long &last) {
    // A little slack so that a tick exactly at an end is not lost to rounding.
    const double eps = 1e-9;
    // With lo = 0.3, hi = 2.0 and step 0.5: first = ceil(0.6) = 1 and last = floor(4) = 4, giving
    // ticks 0.5 to 2.0. When no multiple lies inside, last < first and callers loop zero times.
    first = static_cast<long long>(std::ceil(lo / step - eps));
    last = static_cast<long long>(std::floor(hi / step + eps));
}

} // namespace

bool parse_instant(const std::string &text, double &seconds) {
    return Trelvo::parse_utc_text(text, seconds);
}

std::vector<axis_tick> time_ticks(double t0, double t1, int max_ticks) {
    static const double steps[] = {0.1,  0.2,   0.5,   1,     2,     5,         10,       15,
                                   30,   60,    120,   300,   600,   900,       1800,     3600,
                                   7200, 10800, 21600, 43200, 86400, 2 * 86400, 7 * 86400};
    // At least two ticks are asked for, so the step table is tried with a sensible limit.
    max_ticks = std::max(max_ticks, 2);
    double step = 0.0;
    long long first = 0, last = 0;
    // Steps are tried from smallest up, so the first one giving no more than max_ticks ticks is
    // the finest that fits. Multiples are counted from 1970, which puts steps that divide a day on
    // midnight.
    for (const double s : steps) {
        multiples(t0, t1, s, first, last);
        if (last - first + 1 <= max_ticks) {
            step = s;
            break;
        }
    }
    if (step == 0.0) {
        // Beyond weeks: a whole number of weeks.
        const double weeks = std::ceil((t1 - t0) / (7.0 * 86400.0) / max_ticks);
        step = weeks * 7 * 86400;
        multiples(t0, t1, step, first, last);
    }
    // 3 selects the "HH:MM:SS.s" form in clock_label.
    const int seconds_digits = step < 1.0 ? 3 : step < 60.0 ? 2 : 0;
    const long long first_day = floor_div(static_cast<long long>(std::floor(t0)), SECS_PER_DAY);
    std::vector<axis_tick> ticks;
    for (long long k = first; k <= last; ++k) {
        axis_tick t;
        t.at = static_cast<double>(k) * step;
        // The tick is rounded to whole tenths so the midnight test below is exact integer
        // arithmetic, free of floating error in k * step.
        const long long tenths = std::llround(t.at * 10.0);
        // A midnight after the first day says which day begins there.
        if (tenths % (SECS_PER_DAY * 10) == 0 &&
            (step >= 86400.0 || floor_div(tenths, SECS_PER_DAY * 10) != first_day))
            t.label = date_label(tenths / 10);
        else
            t.label = clock_label(tenths, seconds_digits);
        ticks.push_back(t);
    }
    return ticks;
}

std::vector<axis_tick> value_ticks(double lo, double hi, int max_ticks) {
    max_ticks = std::max(max_ticks, 2);
    // Example with lo = -3, hi = 17 and max_ticks 5: raw = 4 and power = 1. Step 1 gives 21 ticks
    // and step 2 gives 10, but step 5 gives 0, 5, 10, 15.
    const double raw = (hi - lo) / max_ticks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 0.0;
    long long first = 0, last = 0;
    // Up to four decades of 1, 2 and 5 are tried, twelve steps in all.
    for (int round = 0; step == 0.0 && round < 4; ++round, power *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            multiples(lo, hi, m * power, first, last);
            if (last - first + 1 <= max_ticks) {
                step = m * power;
                break;
            }
        }
    }
    // No tick at all when none of the twelve steps fits.
    if (step == 0.0)
        return {};
    // A step of 0.5 has log10 -0.301, so it gets one decimal; steps of 1 or more get none. The
    // 1e-9 keeps a log10 that lands just below a whole number from adding a decimal.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    std::vector<axis_tick> ticks;
    for (long long k = first; k <= last; ++k) {
        axis_tick t;
        t.at = static_cast<double>(k) * step;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, t.at);
        t.label = buf;
        ticks.push_back(t);
    }
    return ticks;
}

axis_range padded_range(double lo, double hi) {
    // The negated test also catches NaN; lo == hi == v gives v - 1 to v + 1.
    if (!(hi > lo))
        return axis_range{lo - 1.0, lo + 1.0};
    // lo = 0 and hi = 100 give -5 to 105.
    const double pad = 0.05 * (hi - lo);
    return axis_range{lo - pad, hi + pad};
}

// Each of the three components gets width empty columns, so memory follows the width only.
time_columns::time_columns(std::size_t width, double t0, double t1)
    : width_(width), t0_(t0), t1_(t1), step_((t1 - t0) / static_cast<double>(width)),
      covered_(width, false), gap_(width, false), damaged_(width, false) {
    for (auto &cells : cells_)
        cells.assign(width, time_column());
}

long time_columns::column_of(double t) const {
    const double pos = (t - t0_) / step_;
    // The negated test also rejects NaN. With t0 = 0, t1 = 60 and width 600, step is 0.1 and t =
    // 12.34 falls into column 123.
    if (!(pos >= 0.0) || pos >= static_cast<double>(width_))
        return -1;
    return static_cast<long>(pos);
}

void time_columns::add_samples(std::size_t c, double start, double interval, const double *values,
                               std::size_t n) {
    std::vector<time_column> &cells = cells_[c];
    const double pos0 = (start - t0_) / step_;
    const double dpos = interval / step_;
    const double w = static_cast<double>(width_);
    for (std::size_t i = 0; i < n; ++i) {
        // Each position comes from i directly rather than from a running sum, so rounding does not
        // build up over long runs.
        const double pos = pos0 + static_cast<double>(i) * dpos;
        if (!(pos >= 0.0) || pos >= w)
            continue;
        time_column &col = cells[static_cast<std::size_t>(pos)];
        const double v = values[i];
        // A sample that cannot be drawn only sets the mark; it leaves the envelope and first/last
        // alone.
        if (v == NOT_STORED || !std::isfinite(v)) {
            col.marked = true;
            continue;
        }
        if (!col.any) {
            col.any = true;
            col.min = col.max = col.first = v;
        } else {
            col.min = std::min(col.min, v);
            col.max = std::max(col.max, v);
        }
        // last follows every drawable sample, while first is set only once, for the join to the
        // next column.
        col.last = v;
    }
}

bool time_columns::touched(double a, double b, std::size_t &first, std::size_t &last) const {
    const double pa = (a - t0_) / step_;
    const double pb = (b - t0_) / step_;
    const double w = static_cast<double>(width_);
    // Nothing is touched when the span is empty or reversed, ends at or before t0, or starts at or
    // after t1.
    if (!(pa < pb) || pb <= 0.0 || pa >= w)
        return false;
    first = pa <= 0.0 ? 0 : static_cast<std::size_t>(pa);
    const double end = std::ceil(pb);
    // A span ending exactly on a column border does not reach the next column. With step 1: a =
    // 2.5 and b = 4 give columns 2 to 3.
    last = end >= w ? width_ - 1 : static_cast<std::size_t>(end) - 1;
    return first <= last;
}

void time_columns::cover(double a, double b) {
    std::size_t first = 0, last = 0;
    if (touched(a, b, first, last))
        for (std::size_t k = first; k <= last; ++k)
            covered_[k] = true;
}

void time_columns::mark_gap(double a, double b) {
    std::size_t first = 0, last = 0;
    if (touched(a, b, first, last))
        for (std::size_t k = first; k <= last; ++k)
            gap_[k] = true;
}

void time_columns::mark_damaged(double a, double b) {
    std::size_t first = 0, last = 0;
    // The fallback below also handles an empty span, such as a == b for damage between records
    // that meet.
    if (a < b && touched(a, b, first, last)) {
        for (std::size_t k = first; k <= last; ++k)
            damaged_[k] = true;
        any_damaged_ = true;
        return;
    }
    // Damage between two records that meet, or at the axis's end: the column where it lies.
    const long k = column_of(std::min(a, std::nextafter(t1_, t0_)));
    if (k >= 0) {
        damaged_[static_cast<std::size_t>(k)] = true;
        any_damaged_ = true;
    }
}

// lo and hi are left as the caller set them when no column holds a drawable sample.
bool time_columns::value_range(std::size_t c, double &lo, double &hi) const {
    bool any = false;
    for (const time_column &col : cells_[c]) {
        if (!col.any)
            continue;
        lo = any ? std::min(lo, col.min) : col.min;
        hi = any ? std::max(hi, col.max) : col.max;
        any = true;
    }
    return any;
}

} // namespace plot
