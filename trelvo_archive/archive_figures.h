// What a station's day holds: records, the share of the day they cover, and the gaps between
// them, from the instants and durations of its records.
#ifndef TRELVO_ARCHIVE_FIGURES_H
#define TRELVO_ARCHIVE_FIGURES_H

#include <cstdint>
#include <vector>

namespace archive {

// One record in time: its instant (seconds since 1970) and how long it lasts (not finite for
// a record that cannot be placed in time).
struct record_span {
    long long instant = 0;
    double duration = 0.0;
};

// A gap between two records, by the reading library's step rule.
struct gap_span {
    long long from = 0;   // instant of the record before it
    long long to = 0;     // instant of the record after it
    long long step = 0;   // to - from
    double missing = 0.0; // seconds from the end of the record before to the start of the next
};

struct day_figures {
    std::uint64_t records = 0;
    std::uint64_t untimed = 0; // records that cannot be placed in time
    double covered = 0.0;      // seconds of the day that records cover
    bool any_timed = false;
    long long first = 0; // instant of the earliest record placed in time
    long long last = 0;  // instant of the latest one
    std::vector<gap_span> gaps;
};

// The figures of the records of a day (days since 1970-01-01), in any order. Records are
// taken in order of their instants; a gap is where the next record starts later than the
// library's step rule allows after the record that reaches furthest so far. Records between
// gaps cover their whole span (instants are whole seconds, durations need not be); coverage
// counts only time within the day.
day_figures figure_day(std::vector<record_span> spans, long long day);

// The covered share of a day, 0 to 1.
double covered_share(const day_figures &f);

} // namespace archive

#endif
