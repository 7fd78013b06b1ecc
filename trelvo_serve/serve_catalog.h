// The archive index as the server reads it: the index engine's readers on a read-only
// connection, their rows in the server's terms.
#ifndef TRELVO_SERVE_CATALOG_H
#define TRELVO_SERVE_CATALOG_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "index_engine.h"

namespace serve {

// A row of station_days.
struct station_day {
    char station = 0;
    long long day = 0;
    long long files = 0;
    long long borrowed = 0;
    long long records = 0;
    double frequency = 0.0; // 0 when the index has none
    std::string status;     // "ok", "damaged" or "failed"
    long long updated_ns = 0;
};

// A row of spans: [start, end) in seconds since 1970.
struct span_row {
    char station = 0;
    long long day = 0;
    double start = 0.0;
    double end = 0.0;
    long long samples = 0;
    double frequency = 0.0;
};

// A station-day's percent_availability per channel (negative when unknown).
struct day_metrics {
    char station = 0;
    long long day = 0;
    double percent[3] = {-1.0, -1.0, -1.0};
};

// What went wrong with the index: its text names the file.
class catalog_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One read-only connection to the index; one per thread at a time. Every method throws
// catalog_error when SQLite fails.
class catalog {
public:
    // Opens path read-only (it must exist) and checks its schema version (the index engine's
    // open_for_reading, whose text the error carries).
    explicit catalog(const std::string &path);
    ~catalog();
    catalog(const catalog &) = delete;
    catalog &operator=(const catalog &) = delete;

    // The station letters, in order.
    std::vector<char> stations();
    // The rows of a station from first_day to last_day, by day.
    std::vector<station_day> station_days(char station, long long first_day, long long last_day);
    // A station's files from first_day to last_day, by day, slot and path (paths relative to
    // the archive's root).
    std::vector<archive_index::file_row> station_files(char station, long long first_day,
                                                       long long last_day);
    // The spans of a station from first_day to last_day, by start.
    std::vector<span_row> spans(char station, long long first_day, long long last_day);
    // The percent_availability of every station-day.
    std::vector<day_metrics> availability();

    // The file the connection reads (device and inode when it was opened).
    unsigned long long device = 0;
    unsigned long long inode = 0;

private:
    std::unique_ptr<archive_index::database> db_;
    std::string path_;
};

// The calling thread's connection to the index at path, opened on first use and kept: opening
// and checking the schema per request would cost more than most queries. Opened again when
// another file has taken the path (an index replaced by a copy). Throws catalog_error when it
// cannot be opened.
catalog &thread_catalog(const std::string &path);
// Closes the calling thread's connection to path, so that the next use opens it again (after a
// failure).
void forget_thread_catalog(const std::string &path);

} // namespace serve

#endif
