// The index engine's prepared SQLite statements and the files table's row, shared by its writer
// and its readers.
#ifndef TRELVO_INDEX_STATEMENT_H
#define TRELVO_INDEX_STATEMENT_H

#include <sqlite3.h>

#include <string>

#include "index_engine.h"

namespace archive_index {

// what, a colon and SQLite's words for the connection's last failure.
inline std::string sqlite_error(sqlite3 *db, const std::string &what) {
    return what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// A station letter as the one-letter text the tables hold.
inline std::string station_text(char station) { return std::string(1, station); }

// A prepared statement, finalized with its scope.
class statement {
public:
    statement(sqlite3 *db, const char *sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
    }
    ~statement() { sqlite3_finalize(s_); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt *get() const { return s_; }
    void text(int i, const std::string &v) {
        sqlite3_bind_text(s_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, long long v) { sqlite3_bind_int64(s_, i, v); }
    void real(int i, double v) { sqlite3_bind_double(s_, i, v); }
    void null(int i) { sqlite3_bind_null(s_, i); }
    // Runs a statement that gives no rows; resets it for the next use.
    bool run() {
        const int rc = sqlite3_step(s_);
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        return rc == SQLITE_DONE;
    }
    // True while a row is there; false at the end, or when it could not be prepared or stepped
    // (then failed()).
    bool row() {
        if (!ok_)
            return false;
        const int rc = sqlite3_step(s_);
        failed_ = rc != SQLITE_ROW && rc != SQLITE_DONE;
        return rc == SQLITE_ROW;
    }
    bool failed() const { return !ok_ || failed_; }
    std::string column_text(int i) const {
        const unsigned char *t = sqlite3_column_text(s_, i);
        return t != nullptr ? reinterpret_cast<const char *>(t) : std::string();
    }
    // A one-letter text column as its letter; '\0' for anything else.
    char column_letter(int i) const {
        const std::string t = column_text(i);
        return t.size() == 1 ? t[0] : '\0';
    }
    long long column_integer(int i) const { return sqlite3_column_int64(s_, i); }
    double column_real(int i) const { return sqlite3_column_double(s_, i); }
    bool column_null(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

private:
    sqlite3_stmt *s_ = nullptr;
    bool ok_ = false;
    bool failed_ = false;
};

// The columns of a files row, in the order file_row_at reads them.
#define TRELVO_INDEX_FILE_COLUMNS                                                                  \
    "path, station, day, slot, size, mtime_ns, form, compression, header_kind, record_length, "    \
    "frequency, records, first_instant, last_instant, end_instant, status, message"

// The files row that s stands on, selected with TRELVO_INDEX_FILE_COLUMNS.
inline file_row file_row_at(const statement &s) {
    file_row f;
    f.path = s.column_text(0);
    const std::string station = s.column_text(1);
    f.station = station.empty() ? '\0' : station[0];
    f.day = s.column_integer(2);
    f.slot = static_cast<int>(s.column_integer(3));
    f.size = s.column_integer(4);
    f.mtime_ns = s.column_integer(5);
    f.opened = !s.column_null(6);
    f.form = s.column_text(6);
    f.compression = s.column_text(7);
    f.header_kind = s.column_text(8);
    f.record_length = s.column_integer(9);
    f.frequency = s.column_real(10);
    f.records = s.column_integer(11);
    f.timed = !s.column_null(12);
    f.first_instant = s.column_real(12);
    f.last_instant = s.column_real(13);
    f.end_instant = s.column_real(14);
    f.status = s.column_text(15);
    f.message = s.column_text(16);
    return f;
}

} // namespace archive_index

#endif
