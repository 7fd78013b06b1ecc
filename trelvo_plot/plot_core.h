// The pure part of trelvo_plot: instants on the command line, axis ticks, amplitude ranges and
// the per-column envelope of the samples.
#ifndef TRELVO_PLOT_CORE_H
#define TRELVO_PLOT_CORE_H

#include <cstddef>
#include <string>
#include <vector>

namespace plot {

// ---------------------------------------------------------------------------------------
// Instants given on the command line

// Reads an instant in UTC as seconds since 1970, as the reading library does (the same
// text that every tool accepts). Accepted forms:
//   2014-08-19T10:00:00Z, 2014-08-19T10:00:00.25Z   (ISO 8601, UTC: the Z is required)
//   2014-08-19                                       (the start of that day, 00:00:00 UTC)
//   1408442400, 1408442400.25                        (seconds since 1970, UTC)
// False, leaving seconds alone, for anything else (also a date that does not exist).
bool parse_instant(const std::string &text, double &seconds);

// ---------------------------------------------------------------------------------------
// Axes

struct axis_tick {
    double at = 0.0; // seconds since 1970 (time axis) or a sample value (amplitude axis)
    std::string label;
};

// Ticks of a UTC time axis from t0 to t1 (t0 < t1), at most max_ticks of them, at multiples
// of a round step (0.1 s to 30 s, 1 to 30 minutes, 1 to 12 hours, days) counted from
// midnight. Labels: "HH:MM" for steps of a minute or more, "HH:MM:SS" below that,
// "HH:MM:SS.s" below a second; a tick at a midnight after the day t0 falls on, and every
// tick of steps of a day or more, is labelled with its date, "2014-08-20".
std::vector<axis_tick> time_ticks(double t0, double t1, int max_ticks);

// Ticks of an amplitude axis from lo to hi (lo < hi), at most max_ticks of them, at
// multiples of 1, 2 or 5 times a power of ten, labelled with as few decimals as the step
// needs ("-500", "0.25").
std::vector<axis_tick> value_ticks(double lo, double hi, int max_ticks);

// The amplitude range a panel shows for values from lo to hi: 5% of the span added on each
// side, so that the extremes do not touch the frame; a constant value v (lo == hi) gets
// v - 1 to v + 1, which puts its line in the middle.
struct axis_range {
    double lo = 0.0;
    double hi = 0.0;
};
axis_range padded_range(double lo, double hi);

// ---------------------------------------------------------------------------------------
// Columns of the time axis

// The value the writer stores for a sample it could not represent; drawn as a mark, not as
// a value.
constexpr double NOT_STORED = -32768.0;

// What the samples of one component that fall into one pixel column have left.
struct time_column {
    bool any = false;    // some drawable sample fell here; the four values below are set
    bool marked = false; // some sample here was NOT_STORED or not a finite number
    double min = 0.0;
    double max = 0.0;
    double first = 0.0; // the first and last drawable sample in reading order
    double last = 0.0;
};

// The time axis from t0 to t1 cut into `width` equal columns, each keeping the envelope of
// the samples of every component that fall into it, and whether data covers it or a gap
// touches it. Its size depends on the width only, never on the number of samples.
class time_columns {
public:
    static constexpr std::size_t COMPONENTS = 3;

    // width > 0 and t0 < t1.
    time_columns(std::size_t width, double t0, double t1);

    std::size_t width() const { return width_; }
    double start() const { return t0_; }
    double end() const { return t1_; }
    double seconds_per_column() const { return step_; }
    // The column that instant t falls into, or -1 when it is outside [t0, t1).
    long column_of(double t) const;

    // Adds n samples of component c (0, 1 or 2): sample i at start + i * interval seconds.
    // Samples outside [t0, t1) are passed over.
    void add_samples(std::size_t c, double start, double interval, const double *values,
                     std::size_t n);
    // Data covers the time from a to b: no column touched by it is drawn as missing for want
    // of data.
    void cover(double a, double b);
    // Data is missing from a to b: every column that the time touches is drawn as a gap,
    // however narrow the gap.
    void mark_gap(double a, double b);

    // An input was damaged or unreadable between a and b (the end of the data before it and
    // the start of the data after): every column the time touches, and at least the column
    // of a, gets the damage mark.
    void mark_damaged(double a, double b);

    const time_column &at(std::size_t c, std::size_t k) const { return cells_[c][k]; }
    // True when the column carries the damage mark.
    bool damaged(std::size_t k) const { return damaged_[k]; }
    bool any_damaged() const { return any_damaged_; }
    // True when the column is drawn as missing data: nothing covers it, or a gap touches it.
    bool shaded(std::size_t k) const { return !covered_[k] || gap_[k]; }
    // The smallest and largest drawable sample of component c; false when it has none.
    bool value_range(std::size_t c, double &lo, double &hi) const;

private:
    // The columns [first, last] that the time from a to b touches (a < b); false when none.
    bool touched(double a, double b, std::size_t &first, std::size_t &last) const;

    std::size_t width_;
    double t0_;
    double t1_;
    double step_;
    std::vector<time_column> cells_[COMPONENTS];
    std::vector<bool> covered_;
    std::vector<bool> gap_;
    std::vector<bool> damaged_;
    bool any_damaged_ = false;
};

} // namespace plot

#endif
