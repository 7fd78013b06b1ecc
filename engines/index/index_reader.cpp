// The index's readers for a server: one SELECT per question, on a connection opened read-only.
#include <sqlite3.h>

#include "index_engine.h"

namespace archive_index {
namespace {

// A prepared query whose failures (preparing or stepping) end as error text.
class query {
public:
    query(sqlite3 *db, const char *sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            failed_ = true;
    }
    ~query() { sqlite3_finalize(s_); }
    query(const query &) = delete;
    query &operator=(const query &) = delete;
    void bind(int i, long long v) { sqlite3_bind_int64(s_, i, v); }
    void bind(int i, char station) {
        const char text[2] = {station, '\0'};
        sqlite3_bind_text(s_, i, text, 1, SQLITE_TRANSIENT);
    }
    // True while a row is there; false at the end or on a failure (then failed()).
    bool row() {
        if (failed_)
            return false;
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        failed_ = rc != SQLITE_DONE;
        return false;
    }
    // After the last row: true when all went well, otherwise error set.
    bool done(std::string &error) const {
        if (failed_)
            error = std::string("can't read the index: ") + sqlite3_errmsg(db_);
        return !failed_;
    }
    std::string text(int i) const {
        const unsigned char *t = sqlite3_column_text(s_, i);
        return t != nullptr ? std::string(reinterpret_cast<const char *>(t),
                                          static_cast<std::size_t>(sqlite3_column_bytes(s_, i)))
                            : std::string();
    }
    char letter(int i) const {
        const std::string t = text(i);
        return t.size() == 1 ? t[0] : '\0';
    }
    long long integer(int i) const { return sqlite3_column_int64(s_, i); }
    double real(int i) const { return sqlite3_column_double(s_, i); }
    bool null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

private:
    sqlite3 *db_;
    sqlite3_stmt *s_ = nullptr;
    bool failed_ = false;
};

} // namespace

bool database::read_stations(std::vector<char> &stations, std::string &error) {
    query q(db_, "SELECT DISTINCT station FROM station_days ORDER BY station");
    while (q.row())
        if (q.letter(0) != '\0')
            stations.push_back(q.letter(0));
    return q.done(error);
}

bool database::read_station_days(char station, long long first_day, long long last_day,
                                 std::vector<day_row> &rows, std::string &error) {
    query q(db_, "SELECT station, day, files, borrowed, records, frequency, status, updated_ns "
                 "FROM station_days WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day");
    q.bind(1, station);
    q.bind(2, first_day);
    q.bind(3, last_day);
    while (q.row()) {
        day_row d;
        d.station = q.letter(0);
        d.day = q.integer(1);
        d.files = q.integer(2);
        d.borrowed = q.integer(3);
        d.records = q.integer(4);
        d.has_frequency = !q.null(5);
        d.frequency = d.has_frequency ? q.real(5) : 0.0;
        d.status = q.text(6);
        d.updated_ns = q.integer(7);
        rows.push_back(std::move(d));
    }
    return q.done(error);
}

bool database::read_station_files(char station, long long first_day, long long last_day,
                                  std::vector<file_row> &files, std::string &error) {
    query q(db_, "SELECT path, station, day, slot, size, mtime_ns, form, compression, "
                 "header_kind, record_length, frequency, records, first_instant, "
                 "last_instant, end_instant, status, message FROM files "
                 "WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day, slot, path");
    q.bind(1, station);
    q.bind(2, first_day);
    q.bind(3, last_day);
    while (q.row()) {
        file_row f;
        f.path = q.text(0);
        f.station = q.letter(1);
        f.day = q.integer(2);
        f.slot = static_cast<int>(q.integer(3));
        f.size = q.integer(4);
        f.mtime_ns = q.integer(5);
        f.opened = !q.null(6);
        f.form = q.text(6);
        f.compression = q.text(7);
        f.header_kind = q.text(8);
        f.record_length = q.integer(9);
        f.frequency = q.real(10);
        f.records = q.integer(11);
        f.timed = !q.null(12);
        f.first_instant = q.real(12);
        f.last_instant = q.real(13);
        f.end_instant = q.real(14);
        f.status = q.text(15);
        f.message = q.text(16);
        files.push_back(std::move(f));
    }
    return q.done(error);
}

bool database::read_station_spans(char station, long long first_day, long long last_day,
                                  std::vector<day_span> &spans, std::string &error) {
    query q(db_, "SELECT station, day, start, end, samples, frequency FROM spans "
                 "WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY start, day");
    q.bind(1, station);
    q.bind(2, first_day);
    q.bind(3, last_day);
    while (q.row()) {
        day_span s;
        s.station = q.letter(0);
        s.day = q.integer(1);
        s.span = {q.real(2), q.real(3), q.integer(4), q.real(5)};
        spans.push_back(s);
    }
    return q.done(error);
}

bool database::read_percent_availability(std::vector<day_percent> &days, std::string &error) {
    query q(db_, "SELECT station, day, channel, percent_availability FROM metrics "
                 "ORDER BY station, day, channel");
    while (q.row()) {
        const char station = q.letter(0);
        const long long day = q.integer(1);
        const long long channel = q.integer(2);
        if (days.empty() || days.back().station != station || days.back().day != day) {
            days.push_back(day_percent());
            days.back().station = station;
            days.back().day = day;
        }
        if (channel >= 0 && channel < 3 && !q.null(3))
            days.back().percent[static_cast<std::size_t>(channel)] = q.real(3);
    }
    return q.done(error);
}

} // namespace archive_index
