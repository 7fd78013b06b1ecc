// The lines trelvo_archive writes to standard output: one per group, per skipped file, per
// station-day and gap of the availability, and the totals. Each starts with its kind, then
// key=value fields in a fixed order ("-" where a value is not known).
#ifndef TRELVO_ARCHIVE_LINES_H
#define TRELVO_ARCHIVE_LINES_H

#include <cstdint>
#include <string>

#include "archive_figures.h"
#include "archive_groups.h"

namespace archive {

// How a group's output stands after the run.
enum class group_status {
    OK,        // every input read to a clean end, the output complete
    DAMAGED,   // written with every record that could be read; an input was damaged or unreadable
    CONFLICTS, // written; dedupe dropped records that differ from those kept at the same instant
    FAILED,    // nothing written under the final name (an earlier output stays as it was)
    UNKNOWN,   // not run yet (a plan)
};
// What the run did with the group.
enum class group_action {
    WRITTEN,  // combined now and renamed into place
    KEPT,     // up to date: left as it is
    PLANNED,  // a command in the plan
    NONE,     // could not be done
    EMPTY,    // done, but no input gave the group a sample: no output (an earlier one removed)
    ORPHANED, // an earlier run's output that no input reaches any more: left as it is
    PRUNED,   // such an output, removed with its manifest (--prune)
};

const char *status_word(group_status s);
// The status a manifest records by its word ("damaged", "conflicts"; any other: OK).
group_status status_of_word(const std::string &word);
const char *action_word(group_action a);

// A group's outcome, as its line shows it.
struct group_result {
    char station = 0;
    long long day = 0;
    std::size_t inputs = 0;
    bool has_figures = false;
    std::uint64_t records = 0;
    std::uint64_t gaps = 0;
    group_status status = group_status::UNKNOWN;
    group_action action = group_action::NONE;
    double seconds = 0.0;
    std::string output;
    const char *reason = nullptr; // why an output is orphaned (shown before seconds), or none
};

// The opening line of a run or a plan, before any group line: "plan groups=28 inputs=1344
// bytes=290304000" (every selected group, current or not, their inputs and the inputs' sizes).
std::string plan_line(std::size_t groups, std::size_t inputs, std::uint64_t bytes);

// text with its control characters written out (\n, \t, \r, \xHH; a backslash doubled), so
// that a line stays one line.
std::string visible_text(const std::string &text);

// The line on standard error before a group's messages: "group station=Q day=2014-08-19".
std::string group_heading(char station, long long day);

// "group station=Q day=2014-08-19 inputs=48 records=3375 gaps=0 status=ok action=written
// seconds=0.412 output=PATH"; an orphaned output's line has "reason=WORD" before seconds.
std::string group_line(const group_result &r);

// Totals of a run over groups.
struct run_totals {
    std::size_t groups = 0;
    std::size_t written = 0;
    std::size_t kept = 0;
    std::size_t planned = 0;
    std::size_t ok = 0;
    std::size_t damaged = 0;
    std::size_t conflicts = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t inputs = 0;
    std::uint64_t records = 0;
    std::uint64_t gaps = 0;
    double seconds = 0.0;
    void add(const group_result &r);
};

// "total groups=28 written=27 kept=0 planned=0 ok=26 damaged=1 failed=1 skipped=3
// inputs=1344 records=94080 gaps=2 seconds=12.345"
std::string total_line(const run_totals &t);

// "skipped path=PATH reason=no-date"; control characters of the path as \n, \t, \r or \xHH.
std::string skipped_line(const skipped_file &s);

// Availability of a station's day: "day station=Q day=2014-08-19 inputs=48 records=3375
// untimed=0 covered=0.9997 gaps=1 status=ok first=INSTANT last=INSTANT" (covered: the share of
// the day).
std::string day_line(char station, long long day, std::size_t inputs, const day_figures &f,
                     bool damaged);
// "gap station=Q day=2014-08-19 from=INSTANT to=INSTANT step=1621 size=1595.4"
std::string gap_line(char station, long long day, const gap_span &g);

// Totals of the availability: "total days=28 ok=27 damaged=1 skipped=3 inputs=1344
// records=94080 gaps=2 covered=0.9871" (covered: the mean share over the days).
struct availability_totals {
    std::size_t days = 0;
    std::size_t ok = 0;
    std::size_t damaged = 0;
    std::size_t skipped = 0;
    std::size_t inputs = 0;
    std::uint64_t records = 0;
    std::uint64_t gaps = 0;
    double shares = 0.0; // sum of the days' shares
};
std::string availability_total_line(const availability_totals &t);

// A share with four decimals. A day of whole-second instants falls short of its end by a
// fraction of a second and still reads 1.0000; one record of 25.6 s missing reads 0.9997.
std::string share_text(double share);

} // namespace archive

#endif
