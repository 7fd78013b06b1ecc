// Reading the archive index through the index engine's readers, rows into the server's structs.
#include "serve_catalog.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <utility>

namespace serve {

namespace {

// One map per thread, keyed by index path, so each connection is used only by its own thread and
// needs no lock.
std::map<std::string, std::unique_ptr<catalog>> &thread_catalogs() {
    thread_local std::map<std::string, std::unique_ptr<catalog>> open;
    return open;
}

} // namespace

catalog &thread_catalog(const std::string &path) {
    // operator[] makes an empty slot on first use; a slot left empty by a failed open is retried
    // on the next call.
    std::unique_ptr<catalog> &c = thread_catalogs()[path];
    struct stat st;
    // When stat fails, an existing connection is kept as is.
    const bool known = stat(path.c_str(), &st) == 0;
    // Another device or inode means another file now sits at the path, such as a copy renamed over
    // the index; the old connection is closed and a new one opened.
    if (c && known && (c->device != st.st_dev || c->inode != st.st_ino))
        c.reset();
    if (!c) {
        c = std::make_unique<catalog>(path);
        // When stat failed, device and inode stay 0, and a later successful stat is compared with
        // those.
        if (known) {
            c->device = st.st_dev;
            c->inode = st.st_ino;
        }
    }
    return *c;
}

// Erasing destroys the catalog and closes its connection; a path not in the map changes nothing.
void forget_thread_catalog(const std::string &path) { thread_catalogs().erase(path); }

catalog::catalog(const std::string &path) : path_(path) {
    std::string error;
    db_ = archive_index::database::open_for_reading(path, error);
    // A null database reports failure; its error text is thrown unchanged.
    if (!db_)
        throw catalog_error(error);
}

catalog::~catalog() = default;

std::vector<char> catalog::stations() {
    std::vector<char> out;
    std::string error;
    // Each reader reports failure by returning false; its text is thrown with the index path in
    // front.
    if (!db_->read_stations(out, error))
        throw catalog_error(path_ + ": " + error);
    return out;
}

std::vector<station_day> catalog::station_days(char station, long long first_day,
                                               long long last_day) {
    std::vector<archive_index::day_row> rows;
    std::string error;
    if (!db_->read_station_days(station, first_day, last_day, rows, error))
        throw catalog_error(path_ + ": " + error);
    std::vector<station_day> out;
    out.reserve(rows.size());
    for (const archive_index::day_row &r : rows) {
        station_day d;
        d.station = r.station;
        d.day = r.day;
        d.files = r.files;
        d.borrowed = r.borrowed;
        d.records = r.records;
        // A row without a frequency gets 0.0.
        d.frequency = r.has_frequency ? r.frequency : 0.0;
        d.status = r.status;
        d.updated_ns = r.updated_ns;
        out.push_back(d);
    }
    return out;
}

std::vector<archive_index::file_row> catalog::station_files(char station, long long first_day,
                                                            long long last_day) {
    std::vector<archive_index::file_row> files;
    std::string error;
    if (!db_->read_station_files(station, first_day, last_day, files, error))
        throw catalog_error(path_ + ": " + error);
    return files;
}

std::vector<span_row> catalog::spans(char station, long long first_day, long long last_day) {
    std::vector<archive_index::day_span> spans;
    std::string error;
    if (!db_->read_station_spans(station, first_day, last_day, spans, error))
        throw catalog_error(path_ + ": " + error);
    std::vector<span_row> out;
    out.reserve(spans.size());
    for (const archive_index::day_span &s : spans) {
        span_row r;
        r.station = s.station;
        r.day = s.day;
        r.start = s.span.start;
        r.end = s.span.end;
        r.samples = s.span.samples;
        r.frequency = s.span.frequency;
        out.push_back(r);
    }
    return out;
}

std::vector<day_metrics> catalog::availability() {
    std::vector<archive_index::day_percent> days;
    std::string error;
    if (!db_->read_percent_availability(days, error))
        throw catalog_error(path_ + ": " + error);
    std::vector<day_metrics> out;
    out.reserve(days.size());
    for (const archive_index::day_percent &d : days) {
        day_metrics m;
        m.station = d.station;
        m.day = d.day;
        for (std::size_t c = 0; c < 3; ++c)
            m.percent[c] = d.percent[c];
        out.push_back(m);
    }
    return out;
}

} // namespace serve
