// The index database: its schema, opening for writing and reading, one transaction per
// station-day, and the reads of trelvo_archive, the server and Python.
#include <sqlite3.h>

#include <cmath>
#include <cstring>

#include "index_engine.h"
#include "index_statement.h"

namespace archive_index {
namespace {

// Version 1. Times are Unix seconds (REAL, microsecond meaning), days count from 1970-01-01.
// The columns after the agreed ones (inputs_key to own_damaged), record_gaps and
// unreached_days are the writer's own: the currency of a day and what --availability shows.
constexpr char SCHEMA[] = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE files (
  path TEXT PRIMARY KEY,
  station TEXT NOT NULL, day INTEGER NOT NULL, slot INTEGER NOT NULL,
  size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,
  form TEXT, compression TEXT, header_kind TEXT, record_length INTEGER, frequency REAL,
  records INTEGER NOT NULL,
  first_instant REAL, last_instant REAL, end_instant REAL,
  status TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT ''
);
CREATE INDEX files_by_station_day ON files(station, day, slot, path);
CREATE TABLE station_days (
  station TEXT NOT NULL, day INTEGER NOT NULL,
  files INTEGER NOT NULL, borrowed INTEGER NOT NULL, records INTEGER NOT NULL,
  frequency REAL, status TEXT NOT NULL, updated_ns INTEGER NOT NULL,
  inputs_key TEXT NOT NULL DEFAULT '',
  own_records INTEGER NOT NULL DEFAULT 0, untimed INTEGER NOT NULL DEFAULT 0,
  covered REAL NOT NULL DEFAULT 0, first_record INTEGER, last_record INTEGER,
  own_damaged INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (station, day)
);
CREATE TABLE spans (
  station TEXT NOT NULL, day INTEGER NOT NULL,
  start REAL NOT NULL, end REAL NOT NULL,
  samples INTEGER NOT NULL, frequency REAL NOT NULL
);
CREATE INDEX spans_by_station_day ON spans(station, day, start);
CREATE TABLE metrics (
  station TEXT NOT NULL, day INTEGER NOT NULL, channel INTEGER NOT NULL,
  percent_availability REAL, num_gaps INTEGER, max_gap REAL, num_overlaps INTEGER,
  sample_min REAL, sample_max REAL, sample_mean REAL, sample_rms REAL,
  sample_unique INTEGER, num_clipped INTEGER, num_spikes INTEGER,
  PRIMARY KEY (station, day, channel)
);
CREATE TABLE record_gaps (
  station TEXT NOT NULL, day INTEGER NOT NULL,
  from_instant INTEGER NOT NULL, to_instant INTEGER NOT NULL, step INTEGER NOT NULL,
  missing REAL NOT NULL
);
CREATE INDEX record_gaps_by_station_day ON record_gaps(station, day);
CREATE TABLE unreached_days (
  station TEXT NOT NULL, day INTEGER NOT NULL, inputs_key TEXT NOT NULL,
  PRIMARY KEY (station, day)
);
)sql";

// Runs one or more SQL statements with no result rows (the whole schema goes through here in one
// call); on failure error takes SQLite's message, or "unknown error" when it gives none, and the
// message buffer is freed either way.
bool execute(sqlite3 *db, const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = std::string(message != nullptr ? message : "unknown error");
    sqlite3_free(message);
    return false;
}

// The schema's version, or 0 when the database has no version table (a new, empty file).
bool read_version(sqlite3 *db, int &version, std::string &error) {
    // Reset first, so that a database without the table reports 0 instead of whatever the caller
    // passed in.
    version = 0;
    // A file that sqlite3_open_v2 has only just created has no tables, so the count is 0; this is
    // the sign that open_for_writing must lay down the schema.
    statement has(db, "SELECT count(*) FROM sqlite_master WHERE name = 'schema_version'");
    if (!has.ok() || !has.row()) {
        error = sqlite_error(db, "can't read the schema");
        return false;
    }
    if (has.column_integer(0) == 0)
        return true;
    statement v(db, "SELECT version FROM schema_version");
    if (!v.ok()) {
        error = sqlite_error(db, "can't read the schema version");
        return false;
    }
    // A version table with no row also leaves version at 0.
    if (v.row())
        version = static_cast<int>(v.column_integer(0));
    return true;
}

// Runs body inside one transaction: committed when it yields true, rolled back otherwise.
template <class Body> bool in_transaction(sqlite3 *db, std::string &error, Body &&body) {
    // IMMEDIATE takes the write lock at BEGIN, so a second writer waits here on the busy timeout
    // instead of failing at its first write inside the body.
    if (!execute(db, "BEGIN IMMEDIATE", error))
        return false;
    // COMMIT runs only when the body succeeded. A failing body and a failing COMMIT both fall
    // through to the rollback below.
    if (body() && execute(db, "COMMIT", error))
        return true;
    // Some body steps return false without filling error (write_day's unreached_days insert does
    // this). They get SQLite's last message instead.
    if (error.empty())
        error = sqlite3_errmsg(db);
    // The rollback's own error is thrown away so that error keeps the cause of the failure.
    std::string ignored;
    execute(db, "ROLLBACK", ignored);
    return false;
}

// Clears the station-day from all six tables, including unreached_days. This lets write_day store
// a day either as a full row or as a key alone, never both, and lets remove_day leave nothing
// behind.
bool delete_day(sqlite3 *db, char station, long long day, std::string &error) {
    for (const char *sql : {"DELETE FROM files WHERE station = ?1 AND day = ?2",
                            "DELETE FROM station_days WHERE station = ?1 AND day = ?2",
                            "DELETE FROM spans WHERE station = ?1 AND day = ?2",
                            "DELETE FROM metrics WHERE station = ?1 AND day = ?2",
                            "DELETE FROM record_gaps WHERE station = ?1 AND day = ?2",
                            "DELETE FROM unreached_days WHERE station = ?1 AND day = ?2"}) {
        statement s(db, sql);
        if (!s.ok()) {
            error = sqlite_error(db, "can't prepare");
            return false;
        }
        // station_text gives the station's TEXT form, the same one the inserts bind, so the WHERE
        // clause matches their rows.
        s.text(1, station_text(station));
        s.integer(2, day);
        if (!s.run()) {
            error = sqlite_error(db, "can't remove a day");
            return false;
        }
    }
    return true;
}

// One prepared statement is bound and run once per file. Because path is the primary key, OR
// REPLACE overwrites a row with the same path even when it belongs to another station-day that
// delete_day did not clear, instead of failing the whole transaction.
bool insert_files(sqlite3 *db, const day_index &d, std::string &error) {
    statement s(db, "INSERT OR REPLACE INTO files (path, station, day, slot, size, mtime_ns, form, "
                    "compression, header_kind, record_length, frequency, records, first_instant, "
                    "last_instant, end_instant, status, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    if (!s.ok()) {
        error = sqlite_error(db, "can't prepare");
        return false;
    }
    for (const file_row &f : d.files) {
        s.text(1, f.path);
        s.text(2, station_text(f.station));
        s.integer(3, f.day);
        s.integer(4, f.slot);
        s.integer(5, f.size);
        s.integer(6, f.mtime_ns);
        // Form, compression, header kind, record length and frequency are bound only for a file
        // the library opened; the schema allows NULL in these columns.
        if (f.opened) {
            s.text(7, f.form);
            s.text(8, f.compression);
            s.text(9, f.header_kind);
            s.integer(10, f.record_length);
            s.real(11, f.frequency);
        }
        s.integer(12, f.records);
        // The three instants are bound only when a timed record was read, because otherwise they
        // are unknown.
        if (f.timed) {
            s.real(13, f.first_instant);
            s.real(14, f.last_instant);
            s.real(15, f.end_instant);
        }
        s.text(16, f.status);
        s.text(17, f.message);
        if (!s.run()) {
            error = sqlite_error(db, "can't write a file's row");
            return false;
        }
    }
    return true;
}

// Writes the day's row together with its availability figures in the writer's own columns. A plain
// INSERT is enough because delete_day has already freed the (station, day) key in this same
// transaction.
bool insert_day_row(sqlite3 *db, const day_index &d, std::string &error) {
    const day_row &r = d.row;
    const availability_figures &f = d.figures;
    statement s(db, "INSERT INTO station_days (station, day, files, borrowed, records, frequency, "
                    "status, updated_ns, inputs_key, own_records, untimed, covered, first_record, "
                    "last_record, own_damaged) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                    "?11, ?12, ?13, ?14, ?15)");
    if (!s.ok()) {
        error = sqlite_error(db, "can't prepare");
        return false;
    }
    s.text(1, station_text(r.station));
    s.integer(2, r.day);
    s.integer(3, r.files);
    s.integer(4, r.borrowed);
    s.integer(5, r.records);
    // An unknown frequency is left unbound. read_days rebuilds has_frequency from whether this
    // column is NULL.
    if (r.has_frequency)
        s.real(6, r.frequency);
    s.text(7, r.status);
    s.integer(8, r.updated_ns);
    s.text(9, r.inputs_key);
    s.integer(10, f.records);
    s.integer(11, f.untimed);
    s.real(12, f.covered);
    // first_record and last_record are bound only when some record was timed; read_days takes
    // any_timed from whether first_record is NULL.
    if (f.any_timed) {
        s.integer(13, f.first);
        s.integer(14, f.last);
    }
    s.integer(15, f.damaged ? 1 : 0);
    if (!s.run()) {
        error = sqlite_error(db, "can't write a day's row");
        return false;
    }
    return true;
}

// Spans are inserted in vector order. read_days reads them back ORDER BY rowid, so the order the
// inputs gave them survives the round trip.
bool insert_spans(sqlite3 *db, const day_index &d, std::string &error) {
    statement s(db, "INSERT INTO spans (station, day, start, end, samples, frequency) VALUES "
                    "(?1, ?2, ?3, ?4, ?5, ?6)");
    if (!s.ok()) {
        error = sqlite_error(db, "can't prepare");
        return false;
    }
    for (const span_row &sp : d.spans) {
        s.text(1, station_text(d.row.station));
        s.integer(2, d.row.day);
        s.real(3, sp.start);
        s.real(4, sp.end);
        s.integer(5, sp.samples);
        s.real(6, sp.frequency);
        if (!s.run()) {
            error = sqlite_error(db, "can't write a span");
            return false;
        }
    }
    return true;
}

// Writes exactly three rows, one for each of channels 0, 1 and 2, keyed by (station, day,
// channel).
bool insert_metrics(sqlite3 *db, const day_index &d, std::string &error) {
    statement s(db, "INSERT INTO metrics (station, day, channel, percent_availability, num_gaps, "
                    "max_gap, num_overlaps, sample_min, sample_max, sample_mean, sample_rms, "
                    "sample_unique, num_clipped, num_spikes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    if (!s.ok()) {
        error = sqlite_error(db, "can't prepare");
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        const channel_metrics &m = d.metrics[static_cast<std::size_t>(c)];
        s.text(1, station_text(d.row.station));
        s.integer(2, d.row.day);
        s.integer(3, c);
        s.real(4, m.percent_availability);
        s.integer(5, m.num_gaps);
        s.real(6, m.max_gap);
        s.integer(7, m.num_overlaps);
        // The four sample statistics are bound only when the channel had samples. read_days takes
        // has_samples from whether sample_min is NULL. The counts below are always written.
        if (m.has_samples) {
            s.real(8, m.sample_min);
            s.real(9, m.sample_max);
            s.real(10, m.sample_mean);
            s.real(11, m.sample_rms);
        }
        s.integer(12, m.sample_unique);
        s.integer(13, m.num_clipped);
        s.integer(14, m.num_spikes);
        if (!s.run()) {
            error = sqlite_error(db, "can't write metrics");
            return false;
        }
    }
    return true;
}

// Gaps are written in vector order and read back by rowid, like spans.
bool insert_gaps(sqlite3 *db, const day_index &d, std::string &error) {
    statement s(db, "INSERT INTO record_gaps (station, day, from_instant, to_instant, step, "
                    "missing) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!s.ok()) {
        error = sqlite_error(db, "can't prepare");
        return false;
    }
    for (const record_gap &g : d.figures.gaps) {
        s.text(1, station_text(d.row.station));
        s.integer(2, d.row.day);
        s.integer(3, g.from);
        s.integer(4, g.to);
        s.integer(5, g.step);
        s.real(6, g.missing);
        if (!s.run()) {
            error = sqlite_error(db, "can't write a gap");
            return false;
        }
    }
    return true;
}

// The handle is owned by a unique_ptr whose deleter is sqlite3_close from the start. SQLite
// usually hands back a handle even when the open fails; the message is read from that handle
// before reset closes it.
std::unique_ptr<sqlite3, int (*)(sqlite3 *)> open_connection(const std::string &path, int flags,
                                                             std::string &error) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> owned(db, sqlite3_close);
    if (rc != SQLITE_OK) {
        error = sqlite_error(db, "can't open index " + path);
        owned.reset();
        return owned;
    }
    // A writer holds the database only for one day's transaction: readers and the next writer
    // wait that long rather than fail.
    sqlite3_busy_timeout(db, 10000);
    return owned;
}

} // namespace

// This order is shared by metric_value's values array and by the metrics table's columns after
// channel. A new metric must go in the same place in all three.
const std::array<const char *, 11> METRIC_NAMES = {
    "percent_availability", "num_gaps",    "max_gap",     "num_overlaps",
    "sample_min",           "sample_max",  "sample_mean", "sample_rms",
    "sample_unique",        "num_clipped", "num_spikes"};

bool metric_value(const channel_metrics &m, std::size_t metric, double &value) {
    // The array is built before the bounds check, but it is indexed only after that check passes.
    const double values[] = {m.percent_availability,
                             static_cast<double>(m.num_gaps),
                             m.max_gap,
                             static_cast<double>(m.num_overlaps),
                             m.sample_min,
                             m.sample_max,
                             m.sample_mean,
                             m.sample_rms,
                             static_cast<double>(m.sample_unique),
                             static_cast<double>(m.num_clipped),
                             static_cast<double>(m.num_spikes)};
    // Indices 4 to 7 are sample_min to sample_rms, which have no value without samples.
    // sample_unique, num_clipped and num_spikes (8 to 10) stay known as counts. For example,
    // metric 6 with has_samples false returns false and leaves value untouched.
    if (metric >= METRIC_NAMES.size() || (metric >= 4 && metric <= 7 && !m.has_samples))
        return false;
    value = values[metric];
    return true;
}

// Only the default name is recognised. ".trelvo-index.sqlite-wal" leaves "-wal" after the prefix
// and gives true; ".trelvo-index.sqlite.bak" leaves ".bak" and gives false; a name shorter than
// the prefix fails the compare.
bool is_index_name(const std::string &file_name) {
    const std::string base = DEFAULT_FILE_NAME;
    if (file_name.compare(0, base.size(), base) != 0)
        return false;
    const std::string rest = file_name.substr(base.size());
    return rest.empty() || rest == "-wal" || rest == "-shm" || rest == "-journal";
}

// WAL mode is set on every writing open, before the version is read, so that readers opened
// read-only can keep reading while this connection writes.
std::unique_ptr<database> database::open_for_writing(const std::string &path, std::string &error) {
    auto db = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db)
        return nullptr;
    int version = 0;
    if (!execute(db.get(), "PRAGMA journal_mode = WAL", error) ||
        !execute(db.get(), "PRAGMA synchronous = NORMAL", error) ||
        !read_version(db.get(), version, error)) {
        // Each step wrote its own message into error; the path is put in front of it.
        error = "can't open index " + path + ": " + error;
        return nullptr;
    }
    // Version 0 means a file without the schema, which is then created in one transaction so that
    // a failure leaves no half-made tables.
    if (version == 0 &&
        !in_transaction(db.get(), error, [&]() { return execute(db.get(), SCHEMA, error); })) {
        error = "can't make index " + path + ": " + error;
        return nullptr;
    }
    // A version of 0 here means the schema was just created, which is accepted. Any other number
    // but SCHEMA_VERSION is refused.
    if (version != 0 && version != SCHEMA_VERSION) {
        error = "index " + path + " has schema version " + std::to_string(version) +
                "; this program writes version " + std::to_string(SCHEMA_VERSION);
        return nullptr;
    }
    return std::unique_ptr<database>(new database(db.release()));
}

// Without SQLITE_OPEN_CREATE, a missing file fails at open instead of being created.
std::unique_ptr<database> database::open_for_reading(const std::string &path, std::string &error) {
    auto db = open_connection(path, SQLITE_OPEN_READONLY, error);
    if (!db)
        return nullptr;
    int version = 0;
    if (!read_version(db.get(), version, error)) {
        error = "can't read index " + path + ": " + error;
        return nullptr;
    }
    // Unlike the writer, a version of 0 is refused too: a reader cannot create the schema.
    if (version != SCHEMA_VERSION) {
        error = "index " + path + " has schema version " + std::to_string(version) +
                "; this program reads version " + std::to_string(SCHEMA_VERSION);
        return nullptr;
    }
    return std::unique_ptr<database>(new database(db.release()));
}

database::~database() { sqlite3_close(db_); }

// Collects keys from both tables a stored day can live in. A later row with the same station and
// day overwrites an earlier one through operator[].
bool database::read_keys(stored_keys &keys, std::string &error) {
    for (const char *sql : {"SELECT station, day, inputs_key FROM station_days",
                            "SELECT station, day, inputs_key FROM unreached_days"}) {
        statement s(db_, sql);
        if (!s.ok()) {
            error = sqlite_error(db_, "can't read the index");
            return false;
        }
        while (s.row()) {
            const std::string station = s.column_text(0);
            // An empty station text maps to '\0'; otherwise the first letter is the station.
            keys[{station.empty() ? '\0' : station[0], s.column_integer(1)}] = s.column_text(2);
        }
    }
    // A day whose files are indexed but that has no row (none can be, but a key must not
    // hide such a day): an empty key is never current.
    statement f(db_, "SELECT DISTINCT station, day FROM files");
    if (!f.ok()) {
        error = sqlite_error(db_, "can't read the index");
        return false;
    }
    while (f.row()) {
        const std::string station = f.column_text(0);
        keys.emplace(std::make_pair(station.empty() ? '\0' : station[0], f.column_integer(1)),
                     std::string());
    }
    return true;
}

// Delete and insert run in one transaction, so readers see either the old day or the new one in
// full.
bool database::write_day(const day_index &d, std::string &error) {
    return in_transaction(db_, error, [&]() {
        if (!delete_day(db_, d.row.station, d.row.day, error) || !insert_files(db_, d, error))
            return false;
        // A day with no own files and no span gets only its key in unreached_days; the day row,
        // metrics and gaps are not written.
        if (d.row.files == 0 && d.spans.empty()) {
            statement s(db_, "INSERT INTO unreached_days (station, day, inputs_key) VALUES "
                             "(?1, ?2, ?3)");
            // Returns false with error still empty; in_transaction fills it in from
            // sqlite3_errmsg.
            if (!s.ok())
                return false;
            s.text(1, station_text(d.row.station));
            s.integer(2, d.row.day);
            s.text(3, d.row.inputs_key);
            return s.run();
        }
        return insert_day_row(db_, d, error) && insert_spans(db_, d, error) &&
               insert_metrics(db_, d, error) && insert_gaps(db_, d, error);
    });
}

// Wrapped in a transaction so that the six deletes take effect together.
bool database::remove_day(char station, long long day, std::string &error) {
    return in_transaction(db_, error, [&]() { return delete_day(db_, station, day, error); });
}

// The four statements are prepared once. The per-day queries for spans, metrics and gaps are reset
// and re-bound for each day row. Days are appended to days, so anything already in it stays.
bool database::read_days(std::vector<day_index> &days, std::string &error) {
    statement r(db_, "SELECT station, day, files, borrowed, records, frequency, status, "
                     "updated_ns, inputs_key, own_records, untimed, covered, first_record, "
                     "last_record, own_damaged FROM station_days ORDER BY day, station");
    statement sp(db_, "SELECT start, end, samples, frequency FROM spans WHERE station = ?1 AND "
                      "day = ?2 ORDER BY rowid");
    statement m(db_, "SELECT channel, percent_availability, num_gaps, max_gap, num_overlaps, "
                     "sample_min, sample_max, sample_mean, sample_rms, sample_unique, "
                     "num_clipped, num_spikes FROM metrics WHERE station = ?1 AND day = ?2");
    statement g(db_, "SELECT from_instant, to_instant, step, missing FROM record_gaps WHERE "
                     "station = ?1 AND day = ?2 ORDER BY rowid");
    if (!r.ok() || !sp.ok() || !m.ok() || !g.ok()) {
        error = sqlite_error(db_, "can't read the index");
        return false;
    }
    // One read transaction: a writer's day that commits meanwhile is seen whole or not at all.
    if (!execute(db_, "BEGIN", error))
        return false;
    while (r.row()) {
        day_index d;
        const std::string station = r.column_text(0);
        d.row.station = station.empty() ? '\0' : station[0];
        d.row.day = r.column_integer(1);
        d.row.files = r.column_integer(2);
        d.row.borrowed = r.column_integer(3);
        d.row.records = r.column_integer(4);
        d.row.has_frequency = !r.column_null(5);
        d.row.frequency = r.column_real(5);
        d.row.status = r.column_text(6);
        d.row.updated_ns = r.column_integer(7);
        d.row.inputs_key = r.column_text(8);
        d.figures.records = r.column_integer(9);
        d.figures.untimed = r.column_integer(10);
        d.figures.covered = r.column_real(11);
        d.figures.any_timed = !r.column_null(12);
        d.figures.first = r.column_integer(12);
        d.figures.last = r.column_integer(13);
        d.figures.damaged = r.column_integer(14) != 0;
        // sqlite3_reset on the raw handle lets each query run again for the next day. The station
        // is bound as the stored text just read, so the match does not depend on station_text.
        for (statement *s : {&sp, &m, &g}) {
            sqlite3_reset(s->get());
            s->text(1, station);
            s->integer(2, d.row.day);
        }
        while (sp.row())
            d.spans.push_back(
                {sp.column_real(0), sp.column_real(1), sp.column_integer(2), sp.column_real(3)});
        while (m.row()) {
            const long long c = m.column_integer(0);
            // A channel outside 0 to 2 is skipped so that it cannot index past the three-element
            // array.
            if (c < 0 || c > 2)
                continue;
            channel_metrics &x = d.metrics[static_cast<std::size_t>(c)];
            x.percent_availability = m.column_real(1);
            x.num_gaps = m.column_integer(2);
            x.max_gap = m.column_real(3);
            x.num_overlaps = m.column_integer(4);
            x.has_samples = !m.column_null(5);
            x.sample_min = m.column_real(5);
            x.sample_max = m.column_real(6);
            x.sample_mean = m.column_real(7);
            x.sample_rms = m.column_real(8);
            x.sample_unique = m.column_integer(9);
            x.num_clipped = m.column_integer(10);
            x.num_spikes = m.column_integer(11);
        }
        while (g.row())
            d.figures.gaps.push_back(
                {g.column_integer(0), g.column_integer(1), g.column_integer(2), g.column_real(3)});
        days.push_back(std::move(d));
    }
    // Committing a read-only transaction only ends it, so its error is not reported.
    std::string ignored;
    execute(db_, "COMMIT", ignored);
    return true;
}

// The column list and file_row_at both come from index_statement.h and have to agree on order.
// Rows are appended to files by path, and anything already in files stays.
bool database::read_files(std::vector<file_row> &files, std::string &error) {
    statement s(db_, "SELECT " TRELVO_INDEX_FILE_COLUMNS " FROM files ORDER BY path");
    if (!s.ok()) {
        error = sqlite_error(db_, "can't read the index");
        return false;
    }
    while (s.row())
        files.push_back(file_row_at(s));
    return true;
}

} // namespace archive_index
