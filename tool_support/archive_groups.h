// Groups of an archive's files by station and UTC day, and the selection of groups.
#ifndef TRELVO_ARCHIVE_GROUPS_H
#define TRELVO_ARCHIVE_GROUPS_H

#include <cstddef>
#include <string>
#include <vector>

#include "archive_paths.h"

namespace archive {

// The files of one station's day, in the order they are combined: by half-hour slot, then by
// name (the byte order of their paths).
struct group {
    char station = 0;
    long long day = 0; // days since 1970-01-01
    std::vector<std::string> inputs;
    std::size_t borrowed = 0; // the first inputs, lent by the previous day (see below)
    // The first of the group's own inputs from FIRST_BORROWED_SLOT on (inputs' size when
    // none): where the next day's SDS group begins.
    std::size_t lends_from = 0;
};

// The first half-hour slot whose files the next day's SDS conversion reads too: a file's records
// can run on past its slot's end (a half-hour file lasts a little more than 30 minutes, one
// begun late runs into the next slot), so files from 23:00 on may hold samples of the next
// day. Each day's conversion keeps only its own day's samples.
constexpr int FIRST_BORROWED_SLOT = 46;

// A file that is not an input, and why.
struct skipped_file {
    std::string path;
    misfit why = misfit::NONE;
};

// Which groups a run takes.
struct selection {
    std::string stations; // the station characters; empty: every station
    bool has_from = false;
    long long from = 0; // first day taken
    bool has_to = false;
    long long to = 0; // last day taken
    bool selects(char station, long long day) const;
};

// Reads --stations: station characters, one after another or separated by commas ("QRS",
// "Q,R,S"). False for an empty list or an empty item between commas.
bool parse_stations(const std::string &text, std::string &stations);

// Reads a day "YYYY-MM-DD" (a date that exists) as days since 1970-01-01; false otherwise.
bool parse_day(const std::string &text, long long &day);

// The files of paths (any order) that the selection takes, grouped by station and day; the
// groups in order of day, then station. Files whose path does not fit go to skipped, in the
// order of paths; files that fit but are not selected go nowhere. Of several files of one
// station's half-hour slot (Q4081920.dat beside Q4081920.dat.gz, as compressing in place leaves
// them for a while), one is taken: the first by path among those not ending in ".gz" (gzip
// removes the plain file only once its copy is complete), else the first by path; the others go
// to skipped as misfit::DUPLICATE_SLOT, after the misfits.
std::vector<group> group_files(const std::vector<std::string> &paths, const selection &chosen,
                               std::vector<skipped_file> &skipped);

// group_files for SDS conversions: each group's inputs begin with its station's files of the
// previous day from FIRST_BORROWED_SLOT on (borrowed counts them; in slot order, lent whether
// or not their own day is selected), then its own, then, when its slot 47 is there, the next
// day's files of slot 0 (their first samples can lie before midnight); a selected day that only
// the previous day's files reach gets a group of them alone.
std::vector<group> group_files_borrowing(const std::vector<std::string> &paths,
                                         const selection &chosen,
                                         std::vector<skipped_file> &skipped);

} // namespace archive

#endif
