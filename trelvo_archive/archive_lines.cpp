// The lines trelvo_archive writes to standard output.
#include "archive_lines.h"

#include <cmath>
#include <cstdio>

#include "tool_support.h"
#include "trelvo.h"

namespace archive {
namespace {

// Multiplying the day count by SECS_PER_DAY turns it into a count of seconds, which utc_day_text
// then renders as a date.
std::string day_text(long long day) {
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// A control byte or DEL is written as \xHH, so that a station byte of 0x01 shows as the four
// characters "\x01" and the line stays one line. Any other byte, including one of 0x80 or above,
// passes through unchanged as one character.
std::string station_text(char station) {
    const auto c = static_cast<unsigned char>(station);
    if (c < 0x20 || c == 0x7F) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", c);
        return text;
    }
    return std::string(1, station);
}

// A path with its control characters written out, so that a line stays one line.
std::string visible(const std::string &path) {
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is doubled so that an escape this loop writes cannot be mistaken for a
        // path that already held those characters: a path with the text a\x41 comes out as a\\x41.
        // Bytes of 0x80 and above pass through as they are.
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\r')
            out += "\\r";
        else if (ch == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            // The buffer fits the five bytes of "\xHH" plus its terminating NUL.
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", c);
            out += text;
        } else {
            out += ch;
        }
    }
    return out;
}

// Three decimals: 0.4123 seconds prints as "0.412".
std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

} // namespace

// UNKNOWN, and any value outside the enumerators that reaches the fallback return, both print as
// "-".
const char *status_word(group_status s) {
    switch (s) {
    case group_status::OK:
        return "ok";
    case group_status::DAMAGED:
        return "damaged";
    case group_status::CONFLICTS:
        return "conflicts";
    case group_status::FAILED:
        return "failed";
    case group_status::UNKNOWN:
        return "-";
    }
    return "-";
}

// Only two words map back to their own status. "failed", "-" and "ok" all read as OK, so a FAILED
// or UNKNOWN status does not survive a trip through its word.
group_status status_of_word(const std::string &word) {
    if (word == "damaged")
        return group_status::DAMAGED;
    return word == "conflicts" ? group_status::CONFLICTS : group_status::OK;
}

// A value outside the enumerators falls through to "none".
const char *action_word(group_action a) {
    switch (a) {
    case group_action::WRITTEN:
        return "written";
    case group_action::KEPT:
        return "kept";
    case group_action::PLANNED:
        return "planned";
    case group_action::NONE:
        return "none";
    case group_action::EMPTY:
        return "empty";
    case group_action::ORPHANED:
        return "orphaned";
    case group_action::PRUNED:
        return "pruned";
    }
    return "none";
}

std::string plan_line(std::size_t groups, std::size_t inputs, std::uint64_t bytes) {
    return "plan groups=" + std::to_string(groups) + " inputs=" + std::to_string(inputs) +
           " bytes=" + std::to_string(bytes);
}

// Gives other files the escaping that visible applies inside this file.
std::string visible_text(const std::string &text) { return visible(text); }

// The day is formatted the same way day_text does it, by multiplying by SECS_PER_DAY.
std::string group_heading(char station, long long day) {
    return std::string("group station=") + station +
           " day=" + Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// Records and gaps show "-" unless has_figures is set. The reason field appears only when reason
// is non-null, between action and seconds. The output path is escaped so that a newline in it
// cannot split the line.
std::string group_line(const group_result &r) {
    return "group station=" + station_text(r.station) + " day=" + day_text(r.day) +
           " inputs=" + std::to_string(r.inputs) +
           " records=" + (r.has_figures ? std::to_string(r.records) : "-") +
           " gaps=" + (r.has_figures ? std::to_string(r.gaps) : "-") +
           " status=" + status_word(r.status) + " action=" + action_word(r.action) +
           (r.reason != nullptr ? std::string(" reason=") + r.reason : std::string()) +
           " seconds=" + seconds_text(r.seconds) + " output=" + visible(r.output);
}

// Each result adds one to groups and at most one to each of the action and status counters. NONE,
// EMPTY, ORPHANED, PRUNED and UNKNOWN are counted only in groups. skipped and seconds are never
// touched here; the caller sets them.
void run_totals::add(const group_result &r) {
    ++groups;
    written += r.action == group_action::WRITTEN ? 1 : 0;
    kept += r.action == group_action::KEPT ? 1 : 0;
    planned += r.action == group_action::PLANNED ? 1 : 0;
    ok += r.status == group_status::OK ? 1 : 0;
    damaged += r.status == group_status::DAMAGED ? 1 : 0;
    conflicts += r.status == group_status::CONFLICTS ? 1 : 0;
    failed += r.status == group_status::FAILED ? 1 : 0;
    inputs += r.inputs;
    // Records and gaps of a group shown as "-" are left out of the totals.
    if (r.has_figures) {
        records += r.records;
        gaps += r.gaps;
    }
}

std::string total_line(const run_totals &t) {
    return "total groups=" + std::to_string(t.groups) + " written=" + std::to_string(t.written) +
           " kept=" + std::to_string(t.kept) + " planned=" + std::to_string(t.planned) +
           " ok=" + std::to_string(t.ok) + " damaged=" + std::to_string(t.damaged) +
           " conflicts=" + std::to_string(t.conflicts) + " failed=" + std::to_string(t.failed) +
           " skipped=" + std::to_string(t.skipped) + " inputs=" + std::to_string(t.inputs) +
           " records=" + std::to_string(t.records) + " gaps=" + std::to_string(t.gaps) +
           " seconds=" + seconds_text(t.seconds);
}

std::string skipped_line(const skipped_file &s) {
    return "skipped path=" + visible(s.path) + " reason=" + misfit_word(s.why);
}

// The share is clamped to the range 0 to 1 before printing: 1.00004 prints as "1.0000" and -0.1 as
// "0.0000". A NaN also prints as "0.0000", because std::max(0.0, NaN) returns its first argument.
std::string share_text(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", std::min(1.0, std::max(0.0, share)));
    return text;
}

std::string day_line(char station, long long day, std::size_t inputs, const day_figures &f,
                     bool damaged) {
    // first and last are printed only when some record was timed. The status here is only ok or
    // damaged, and gaps is the count of f.gaps.
    return "day station=" + station_text(station) + " day=" + day_text(day) +
           " inputs=" + std::to_string(inputs) + " records=" + std::to_string(f.records) +
           " untimed=" + std::to_string(f.untimed) + " covered=" + share_text(covered_share(f)) +
           " gaps=" + std::to_string(f.gaps.size()) + " status=" + (damaged ? "damaged" : "ok") +
           " first=" + (f.any_timed ? Trelvo::utc_text(f.first) : "-") +
           " last=" + (f.any_timed ? Trelvo::utc_text(f.last) : "-");
}

std::string gap_line(char station, long long day, const gap_span &g) {
    return "gap station=" + station_text(station) + " day=" + day_text(day) +
           " from=" + Trelvo::utc_text(g.from) + " to=" + Trelvo::utc_text(g.to) +
           " step=" + std::to_string(g.step) + " size=" + tools::decimal_text(g.missing);
}

std::string availability_total_line(const availability_totals &t) {
    // covered is the mean of the days' shares. Zero days print 0 instead of dividing by zero;
    // shares summing to 1.9 over 2 days print "0.9500".
    return "total days=" + std::to_string(t.days) + " ok=" + std::to_string(t.ok) +
           " damaged=" + std::to_string(t.damaged) + " skipped=" + std::to_string(t.skipped) +
           " inputs=" + std::to_string(t.inputs) + " records=" + std::to_string(t.records) +
           " gaps=" + std::to_string(t.gaps) +
           " covered=" + share_text(t.days == 0 ? 0.0 : t.shares / static_cast<double>(t.days));
}

} // namespace archive
