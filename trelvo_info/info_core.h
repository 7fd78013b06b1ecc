// The pure part of trelvo_info: time arithmetic, the gap rule, and the text of every line it
// prints.
#ifndef TRELVO_INFO_CORE_H
#define TRELVO_INFO_CORE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace info {

// ---------------------------------------------------------------------------------------
// Texts of values

// a / b rounded toward negative infinity (b > 0 or b < 0, not 0).
long long floor_div(long long a, long long b);

// "2014-08-19T10:00:00Z" for seconds since 1970 (UTC); instants before 1970 work too.
std::string iso_instant(long long seconds);
// The same with six decimals of the second: "2014-08-19T10:00:00.050000Z". micros is 0 to
// 999999.
std::string iso_instant_micros(long long seconds, long micros);
// "2014-08-19": the UTC day of an instant.
std::string day_text(long long seconds);
// "10:30:00": a number of seconds as hours, minutes and seconds (hours may exceed 23).
std::string clock_text(long long seconds);
// A number of seconds or hertz with at most six decimals, trailing zeros dropped: "25.6",
// "20", "-3.5"; "-" when it is not finite.
std::string decimal_text(double value);
// A sample value in the fewest digits that read back to the same double: "111", "1.9", "nan".
std::string sample_text(double value);
// A field value as written after "key=": as is when it holds no blank, quote, backslash or
// control character and is not empty; otherwise in double quotes with C escapes.
std::string field_value(const std::string &text);

// ---------------------------------------------------------------------------------------
// Time of records and samples

// Seconds one record lasts: length / frequency; not finite when the frequency is not a
// positive number.
double record_duration(std::size_t length, double frequency);

// An instant split into whole seconds and microseconds (0 to 999999).
struct Instant {
    long long seconds = 0;
    long micros = 0;
};
// The instant of sample `offset` counted from `start` at `frequency` hertz, rounded to the
// microsecond; start itself when the frequency is not a positive finite number.
Instant sample_instant(long long start, std::uint64_t offset, double frequency);

// ---------------------------------------------------------------------------------------
// The gap rule between two neighbouring records

enum class Step { REGULAR, GAP, OVERLAP, BACKWARD };

// next - current, plus one day when the difference is below -86000 (a jump back over
// midnight counts as a day forward), as the reading library counts it.
long long adjusted_step(long long current, long long next);
// The largest |step| the reading library accepts without a gap: duration + 2 seconds.
double tolerance(double duration);
// How the record after a step relates to the one before it, given one record's duration:
// GAP when step exceeds the tolerance (starts more than 2 s late), BACKWARD when it is below
// minus the tolerance, OVERLAP when it starts more than 2 s before the previous record ends
// without being BACKWARD, REGULAR otherwise. GAP and BACKWARD are what the library counts
// as time gaps.
Step classify(long long step, double duration);
// "gap", "overlap", "backward" ("regular" for REGULAR).
const char *step_name(Step s);
// Seconds the record after a step starts away from the end of the one before: |step - duration|.
double step_size(long long step, double duration);

// One record as the gap check sees it. file points to a string that outlives the check.
struct RecordPoint {
    const char *file = nullptr;
    std::uint64_t index = 0;
    long long instant = 0;
    double duration = 0.0;
};

// An irregular step between two neighbouring records.
struct Event {
    Step kind = Step::REGULAR;
    RecordPoint from;
    RecordPoint to;
    long long step = 0;
};

// Walks the records of all files in order and finds the irregular steps between neighbours,
// inside a file and from one file's last record to the next file's first.
class GapWalk {
public:
    // Checks the step from the previous record to p (nothing for the first one) and
    // remembers p. Returns true and fills event when the step is not regular.
    bool next(const RecordPoint &p, Event &event);
    // Forgets the previous record: the next one is not compared with anything.
    void cut() { has_previous_ = false; }

private:
    bool has_previous_ = false;
    RecordPoint previous_;
};

// ---------------------------------------------------------------------------------------
// Lines

// Counts of irregular steps.
struct StepCounts {
    unsigned long long gaps = 0;
    unsigned long long overlaps = 0;
    unsigned long long backward = 0;
    void add(Step s);
};

enum class Status { OK, DAMAGED, FAILED };

// What is known of one file after reading it.
struct FileSummary {
    std::string path;
    Status status = Status::OK;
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
    StepCounts steps;     // inside the file
};

// Whether the file's records carry instants worth comparing: FT_NEW and a usable frequency.
bool has_times(const FileSummary &f);

// Sums over all files, for the closing line.
struct Totals {
    unsigned long long files = 0;
    unsigned long long ok = 0;
    unsigned long long damaged = 0;
    unsigned long long failed = 0;
    unsigned long long records = 0;
    bool any_time = false; // some file with times had a record
    long long earliest = 0;
    long long latest = 0;
    double latest_end = 0.0; // latest record instant plus its duration
    double recorded = 0.0;   // seconds of samples: records x duration, summed
    StepCounts steps;        // inside files and between them
    void add(const FileSummary &f);
};

// "file path=... status=ok form=text compression=plain kind=S length=512 ...": everything known of
// one file, in a fixed order, "-" for what is unknown or does not apply.
std::string file_line(const FileSummary &f);
// "total files=4 ok=4 ...": the closing line.
std::string total_line(const Totals &t);
// "gap from_file=... from_record=... from=... to_file=... to_record=... to=... step=...
// size=... tolerance=...".
std::string event_line(const Event &e);
// "note file=... reason=...".
std::string note_line(const std::string &file, const char *reason);
// "record file=... index=... instant=... words=...,... min=a,b,c max=a,b,c"; without time
// words (FT_OLD) instant and words are "-".
std::string record_line(const std::string &file, std::uint64_t index, bool has_time,
                        long long instant, int word0, int word1, const double *min,
                        const double *max);

} // namespace info

#endif
