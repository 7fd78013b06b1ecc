// The archive index: an SQLite database of an archive's files, its station-days' continuous
// spans and their daily quality metrics, with the computation of a station-day from its files,
// the writer trelvo_archive uses and the reader its other readers use.
#ifndef TRELVO_INDEX_ENGINE_H
#define TRELVO_INDEX_ENGINE_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace Trelvo {
class TRELVO;
}

namespace archive_index {

// The schema this engine writes and reads; a database of another version is refused.
constexpr int SCHEMA_VERSION = 1;
// The index's name below an archive root when no other file is named.
constexpr char DEFAULT_FILE_NAME[] = ".trelvo-index.sqlite";

// Whether a file name (no folder) is the index's or one of SQLite's files beside it (-wal,
// -shm, -journal): a walk over the archive passes over them.
bool is_index_name(const std::string &file_name);

// One input file as the index holds it. Instants are Unix seconds.
struct file_row {
    std::string path; // relative to the root
    char station = 0;
    long long day = 0; // days since 1970-01-01
    int slot = 0;
    long long size = 0;
    long long mtime_ns = 0;
    bool opened = false;     // the library could open and recognise it (form and header known)
    std::string form;        // "binary" | "text"
    std::string compression; // "none" | "gzip"
    std::string header_kind; // "new" | "old"
    long long record_length = 0;
    double frequency = 0.0;
    long long records = 0;
    bool timed = false; // a record placed in time was read: the instants below are known
    double first_instant = 0.0;
    double last_instant = 0.0;
    double end_instant = 0.0;
    std::string status = "ok"; // "ok" | "damaged" | "failed"
    std::string message;       // the damage or failure message, "" when ok
};

// A continuous stretch of a station-day: [start, end), end = last sample + 1 / frequency.
struct span_row {
    double start = 0.0;
    double end = 0.0;
    long long samples = 0;
    double frequency = 0.0;
};

// The daily metrics of one channel (see the trelvo_archive man page for their definitions).
struct channel_metrics {
    double percent_availability = 0.0; // covered seconds of the day / 86400 x 100
    long long num_gaps = 0;
    double max_gap = 0.0; // seconds
    long long num_overlaps = 0;
    bool has_samples = false; // without samples the sample_* values are unknown (NULL)
    double sample_min = 0.0;
    double sample_max = 0.0;
    double sample_mean = 0.0;
    double sample_rms = 0.0; // the samples' standard deviation
    long long sample_unique = 0;
    long long num_clipped = 0;
    long long num_spikes = 0;
};

// The names of the metrics, in the order of channel_metrics and of the columns.
extern const std::array<const char *, 11> METRIC_NAMES;
// A metric's value by its index in METRIC_NAMES; false when it is unknown (no samples).
bool metric_value(const channel_metrics &m, std::size_t metric, double &value);

// A gap between two records of the day's own files (the availability lines' gaps).
struct record_gap {
    long long from = 0;
    long long to = 0;
    long long step = 0;
    double missing = 0.0;
};

// What the availability survey shows of a station-day: its own files' records only.
struct availability_figures {
    long long records = 0;
    long long untimed = 0;
    double covered = 0.0; // seconds of the day
    bool any_timed = false;
    long long first = 0;
    long long last = 0;
    bool damaged = false; // an own input was damaged or could not be read
    std::vector<record_gap> gaps;
};

// One station-day.
struct day_row {
    char station = 0;
    long long day = 0;
    long long files = 0;    // the day's own inputs
    long long borrowed = 0; // the previous day's inputs from slot 46 on
    long long records = 0;  // records read from all inputs
    bool has_frequency = false;
    double frequency = 0.0;
    std::string status = "ok"; // worst of its inputs
    long long updated_ns = 0;
    std::string inputs_key; // what the day was computed from: paths, sizes, times
};

// A station-day with everything the index holds of it.
struct day_index {
    day_row row;
    std::vector<file_row> files; // the day's own files (the borrowed ones belong to their day)
    std::vector<span_row> spans; // in the order the inputs gave them
    std::array<channel_metrics, 3> metrics;
    availability_figures figures;
};

// An input of a station-day: its row so far (path and stamps filled) and where it lies.
struct day_input {
    std::string full_path; // as it is opened
    file_row file;         // path (relative), station, day, slot, size and mtime_ns set
    bool borrowed = false; // a previous day's file lent to this day
};

// The key of a station-day's inputs in their order: changes when any path, size or time does.
std::string inputs_key(const std::vector<day_input> &inputs);

// What the key of a station-day takes of one input (path relative to the root, not owned).
struct key_input {
    const std::string *path = nullptr;
    long long size = 0;
    long long mtime_ns = 0;
    bool borrowed = false;
};
// inputs_key from what it takes of each input, without the inputs' rows: the same key.
std::string inputs_key(const std::vector<key_input> &inputs);

// One record as index_day reads it, for the availability figures of the caller.
struct record_seen {
    long long instant = 0;
    double duration = 0.0; // not finite for a record that cannot be placed in time
    bool own = false;      // of the day's own files
};

// Reads every input of a station-day (borrowed first, as given) once, with the reading library
// in its throwing mode, and computes the day: file rows of the own inputs, spans by the
// library's step rule clipped to the day, the metrics, in bounded memory (a window of 41
// samples per channel). Records go to records when it is given (the caller figures the
// availability from them). The library's messages go to the thread's sink as usual; a file that
// cannot be opened gets status failed with the library's message, a damaged one its damage
// message. Never throws for a fatal error of the library.
day_index index_day(char station, long long day, const std::vector<day_input> &inputs,
                    std::vector<record_seen> *records);

// A station-day computed from its inputs as they are read, by whoever reads them: index_day
// reads them itself, a combine pushes what its own read meets. The inputs are told in their
// order, each either unreadable or opened, its records, done; the same events give the same
// day as index_day, field for field (but updated_ns).
class day_builder {
public:
    // The day of station over inputs (borrowed first, as index_day takes them); with
    // keep_records, finish hands back every record for the caller's availability figures.
    day_builder(char station, long long day, std::vector<day_input> inputs, bool keep_records);
    ~day_builder();
    day_builder(const day_builder &) = delete;
    day_builder &operator=(const day_builder &) = delete;

    // The inputs, as given.
    const std::vector<day_input> &inputs() const;
    // How many inputs have been told done (or unreadable) so far: the next one's position.
    std::size_t inputs_done() const;

    // The next input could not be opened or recognised; message is the library's.
    void input_unreadable(const std::string &message);
    // The next input is open in reader (its header read, no record yet).
    void input_opened(const Trelvo::TRELVO &reader);
    // The current record of the input that is open (reader's current samples, as words when
    // it keeps them), at instant (the library's rule, get_rectime(0)).
    void add_record(const Trelvo::TRELVO &reader, long long instant);
    // The open input is read: to its end (damaged when it ended on damage) or stopped by a
    // fatal error (failed); message holds the damage and error texts said while it was read.
    void input_done(bool damaged, bool failed, const std::string &message);
    // Reads the next input itself (as index_day does), its messages to the thread's sink.
    void read_next_input();

    // The day, once every input is done; records receives every record when kept.
    day_index finish(std::vector<record_seen> *records);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// A span of a station-day, as the readers give it.
struct day_span {
    char station = 0;
    long long day = 0;
    span_row span;
};

// A station-day's percent_availability per channel; negative when unknown.
struct day_percent {
    char station = 0;
    long long day = 0;
    std::array<double, 3> percent = {-1.0, -1.0, -1.0};
};

// The currency of a stored day: its inputs' key.
using stored_keys = std::map<std::pair<char, long long>, std::string>;

// An open index database; the connection closes with it.
class database {
public:
    // Opens (creates, with the schema, when missing) path for writing: WAL mode, a busy timeout.
    // Null with error set when it cannot be opened or holds another schema version.
    static std::unique_ptr<database> open_for_writing(const std::string &path, std::string &error);
    // Opens path read-only (works while a writer updates it). Null with error set when it
    // does not exist, cannot be read or holds another schema version.
    static std::unique_ptr<database> open_for_reading(const std::string &path, std::string &error);
    ~database();
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    // Every stored station-day's key (also days only borrowed files reach without a sample).
    bool read_keys(stored_keys &keys, std::string &error);
    // Replaces a station-day whole, in one transaction: its row (or, when no sample reaches
    // a day of borrowed files only, its key alone), own files, spans, metrics, figures.
    bool write_day(const day_index &d, std::string &error);
    // Removes everything of a station-day in one transaction.
    bool remove_day(char station, long long day, std::string &error);

    // Reader API. Days in order of day, then station; only days with a row.
    bool read_days(std::vector<day_index> &days, std::string &error);
    // The files of the index, by path.
    bool read_files(std::vector<file_row> &files, std::string &error);

    // The readers of a server, which keeps its connection open while a writer adds days: each
    // call is one statement, so it sees the index as one commit left it. They read only the
    // columns every version-1 index has. Station letters of the days with a row, in order.
    bool read_stations(std::vector<char> &stations, std::string &error);
    // A station's day rows from first_day to last_day, by day; inputs_key left empty.
    bool read_station_days(char station, long long first_day, long long last_day,
                           std::vector<day_row> &rows, std::string &error);
    // A station's files of first_day to last_day, by day, slot and path.
    bool read_station_files(char station, long long first_day, long long last_day,
                            std::vector<file_row> &files, std::string &error);
    // A station's spans of first_day to last_day, by start, then day.
    bool read_station_spans(char station, long long first_day, long long last_day,
                            std::vector<day_span> &spans, std::string &error);
    // Every station-day's percent_availability per channel, by station and day.
    bool read_percent_availability(std::vector<day_percent> &days, std::string &error);

    sqlite3 *handle() const { return db_; }

private:
    explicit database(sqlite3 *db) : db_(db) {}
    sqlite3 *db_;
};

// Nanoseconds since 1970 now (the updated_ns of rows written now).
long long now_ns();

} // namespace archive_index

#endif
