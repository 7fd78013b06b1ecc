// Reading the archive index with SQLite's C API: a statement per question, rows into structs.
#include "serve_catalog.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <utility>

namespace serve {

namespace {

// A prepared statement, finalized on every path.
class statement {
public:
    statement(sqlite3 *db, const std::string &path, const char *sql) : path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw catalog_error(path_ + ": " + sqlite3_errmsg(db));
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    void bind(int k, long long v) { sqlite3_bind_int64(stmt_, k, v); }
    void bind(int k, const std::string &v) {
        sqlite3_bind_text(stmt_, k, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw catalog_error(path_ + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    long long integer(int k) { return sqlite3_column_int64(stmt_, k); }
    double real(int k) { return sqlite3_column_double(stmt_, k); }
    bool null(int k) { return sqlite3_column_type(stmt_, k) == SQLITE_NULL; }
    std::string text(int k) {
        const unsigned char *t = sqlite3_column_text(stmt_, k);
        return t ? std::string(reinterpret_cast<const char *>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, k)))
                 : std::string();
    }
    char letter(int k) {
        const std::string t = text(k);
        return t.size() == 1 ? t[0] : '\0';
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
    std::string path_;
};

std::map<std::string, std::unique_ptr<catalog>> &thread_catalogs() {
    thread_local std::map<std::string, std::unique_ptr<catalog>> open;
    return open;
}

} // namespace

catalog &thread_catalog(const std::string &path) {
    std::unique_ptr<catalog> &c = thread_catalogs()[path];
    struct stat st;
    const bool known = stat(path.c_str(), &st) == 0;
    if (c && known && (c->device != st.st_dev || c->inode != st.st_ino))
        c.reset();
    if (!c) {
        c = std::make_unique<catalog>(path);
        if (known) {
            c->device = st.st_dev;
            c->inode = st.st_ino;
        }
    }
    return *c;
}

void forget_thread_catalog(const std::string &path) { thread_catalogs().erase(path); }

catalog::catalog(const std::string &path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw catalog_error("can't open the index " + path + ": " + why);
    }
    // A writer holds its transaction briefly: wait for it rather than fail the request.
    sqlite3_busy_timeout(db_, 5000);
    try {
        statement s(db_, path_, "SELECT version FROM schema_version");
        if (!s.step() || s.integer(0) != INDEX_SCHEMA_VERSION)
            throw catalog_error(path + ": not an index of schema version " +
                                std::to_string(INDEX_SCHEMA_VERSION));
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

catalog::~catalog() { sqlite3_close(db_); }

std::vector<char> catalog::stations() {
    statement s(db_, path_, "SELECT DISTINCT station FROM station_days ORDER BY station");
    std::vector<char> out;
    while (s.step())
        if (s.letter(0))
            out.push_back(s.letter(0));
    return out;
}

std::vector<station_day> catalog::station_days(char station, long long first_day,
                                               long long last_day) {
    statement s(db_, path_,
                "SELECT station, day, files, borrowed, records, frequency, status, updated_ns "
                "FROM station_days WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day");
    s.bind(1, std::string(1, station));
    s.bind(2, first_day);
    s.bind(3, last_day);
    std::vector<station_day> out;
    while (s.step()) {
        station_day d;
        d.station = s.letter(0);
        d.day = s.integer(1);
        d.files = s.integer(2);
        d.borrowed = s.integer(3);
        d.records = s.integer(4);
        d.frequency = s.null(5) ? 0.0 : s.real(5);
        d.status = s.text(6);
        d.updated_ns = s.integer(7);
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> catalog::day_inputs(char station, long long day) {
    statement s(db_, path_,
                "SELECT path FROM files WHERE station = ?1 AND "
                "((day = ?2 - 1 AND slot >= 46) OR day = ?2) ORDER BY day, slot, path");
    s.bind(1, std::string(1, station));
    s.bind(2, day);
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

std::vector<span_row> catalog::spans(char station, long long first_day, long long last_day) {
    statement s(db_, path_,
                "SELECT station, day, start, end, samples, frequency FROM spans "
                "WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY start, day");
    s.bind(1, std::string(1, station));
    s.bind(2, first_day);
    s.bind(3, last_day);
    std::vector<span_row> out;
    while (s.step()) {
        span_row r;
        r.station = s.letter(0);
        r.day = s.integer(1);
        r.start = s.real(2);
        r.end = s.real(3);
        r.samples = s.integer(4);
        r.frequency = s.real(5);
        out.push_back(r);
    }
    return out;
}

std::vector<day_metrics> catalog::availability() {
    statement s(db_, path_,
                "SELECT station, day, channel, percent_availability FROM metrics "
                "ORDER BY station, day, channel");
    std::vector<day_metrics> out;
    while (s.step()) {
        const char station = s.letter(0);
        const long long day = s.integer(1);
        const long long channel = s.integer(2);
        if (out.empty() || out.back().station != station || out.back().day != day) {
            out.push_back(day_metrics());
            out.back().station = station;
            out.back().day = day;
        }
        if (channel >= 0 && channel < 3 && !s.null(3))
            out.back().percent[channel] = s.real(3);
    }
    return out;
}

} // namespace serve
