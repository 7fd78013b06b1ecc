// The pure part of trelvo_info: the walk over neighbouring records and the text of every line
// it prints. Instants, their texts and the gap rule are the reading library's.
#ifndef TRELVO_INFO_CORE_H
#define TRELVO_INFO_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"
#include "trelvo.h"

namespace info {

// ---------------------------------------------------------------------------------------
// Texts of values

// "10:30:00": a number of seconds as hours, minutes and seconds (hours may exceed 23).
std::string clock_text(long long seconds);
using tools::decimal_text;
// A sample value in the fewest digits that read back to the same double: "111", "1.9", "nan".
std::string sample_text(double value);
// A field value as written after "key=": as is when it holds no blank, quote, backslash or
// control character and is not empty; otherwise in double quotes with C escapes.
std::string field_value(const std::string &text);

// ---------------------------------------------------------------------------------------
// The gap rule between two neighbouring records: the reading library's

using tools::step_kind;

// "gap", "overlap", "backward" ("regular" for CONTINUOUS).
const char *step_name(step_kind s);
// Seconds the record after a step starts away from the end of the one before: |step - duration|.
double step_size(long long step, double duration);

using tools::gap_walk;
using tools::irregular_step;
using tools::record_point;

// ---------------------------------------------------------------------------------------
// Lines

// Counts of irregular steps.
struct step_counts {
    unsigned long long gaps = 0;
    unsigned long long overlaps = 0;
    unsigned long long backward = 0;
    void add(step_kind s);
};

enum class file_status { OK, DAMAGED, FAILED };

// What is known of one file after reading it.
struct info_summary {
    std::string path;
    file_status status = file_status::OK;
    bool opened = false; // the reader was made: the header fields below are known
    bool binary = false;
    bool gzip = false;
    bool new_type = true; // FT_NEW: records carry time words
    bool unixtime = false;
    std::size_t length = 0;
    double frequency = 0.0;
    int gain = 0;
    char station = 0;
    std::string date; // header date and time texts, empty when absent
    std::string time;
    long long path_day = 0; // start of day from the path, 0 when it names none
    long long time_base = 0;
    std::uint64_t records = 0;
    long long first = 0; // instants of the first and last record, in file order
    long long last = 0;
    long long earliest = 0; // smallest and largest record instant
    long long latest = 0;
    bool checked = false; // steps between its records were checked
    step_counts steps;    // inside the file
};

// Whether the file's records carry instants worth comparing: FT_NEW and a usable frequency.
bool has_times(const info_summary &f);

// Sums over all files, for the closing line.
struct info_totals {
    unsigned long long files = 0;
    unsigned long long ok = 0;
    unsigned long long damaged = 0;
    unsigned long long failed = 0;
    unsigned long long records = 0;
    bool any_time = false; // some file with times had a record
    long long earliest = 0;
    long long latest = 0;
    double latest_end = 0.0; // latest record instant plus its duration
    // Samples per component, by sampling frequency: the recorded seconds are summed from whole
    // counts, so that many files do not add up rounding errors.
    std::vector<std::pair<double, unsigned long long>> samples;
    // Seconds of samples of every file with a usable frequency.
    double recorded() const;
    step_counts steps; // inside files and between them
    void add(const info_summary &f);
};

// "file path=... status=ok form=text compression=plain kind=S length=512 ...": everything known of
// one file, in a fixed order, "-" for what is unknown or does not apply.
std::string file_line(const info_summary &f);
// "total files=4 ok=4 ...": the closing line.
std::string total_line(const info_totals &t);
// "gap from_file=... from_record=... from=... to_file=... to_record=... to=... step=...
// size=... tolerance=...".
std::string event_line(const irregular_step &e);
// "note file=... reason=...".
std::string note_line(const std::string &file, const char *reason);
// "record file=... index=... instant=... words=...,... min=a,b,c max=a,b,c"; without time
// words (FT_OLD) instant and words are "-".
std::string record_line(const std::string &file, std::uint64_t index, bool has_time,
                        long long instant, int word0, int word1, const double *min,
                        const double *max);

} // namespace info

#endif
