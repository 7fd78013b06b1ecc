// The tests' index builder: files read through the library, rows written with SQLite.
#include "serve_index_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <tuple>

#include <gtest/gtest.h>

#include "trelvo.h"

namespace fixture {

namespace {

// Builds a SQLite index for the server tests by reading each listed file with the trelvo reader
// and filling the tables that SCHEMA creates. read_file takes station, day and slot from the path,
// and the rate and each record's start and end from the reader, noting whether the file ended
// damaged or failed. write_index sorts these rows and groups them by station and day, and a file
// from slot 46 on whose records run past midnight is also lent to the next day. Per day it joins
// adjoining records into spans cut to the day, then writes the files, spans, station_days and
// metrics rows in a single transaction.
const char *const SCHEMA = R"(
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE files (path TEXT PRIMARY KEY, station TEXT NOT NULL, day INTEGER NOT NULL,
  slot INTEGER NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, form TEXT,
  compression TEXT, header_kind TEXT, record_length INTEGER, frequency REAL,
  records INTEGER NOT NULL, first_instant REAL, last_instant REAL, end_instant REAL,
  status TEXT NOT NULL, message TEXT NOT NULL DEFAULT '');
CREATE INDEX files_by_station_day ON files(station, day, slot, path);
CREATE TABLE station_days (station TEXT NOT NULL, day INTEGER NOT NULL, files INTEGER NOT NULL,
  borrowed INTEGER NOT NULL, records INTEGER NOT NULL, frequency REAL, status TEXT NOT NULL,
  updated_ns INTEGER NOT NULL, PRIMARY KEY (station, day));
CREATE TABLE spans (station TEXT NOT NULL, day INTEGER NOT NULL, start REAL NOT NULL,
  end REAL NOT NULL, samples INTEGER NOT NULL, frequency REAL NOT NULL);
CREATE INDEX spans_by_station_day ON spans(station, day, start);
CREATE TABLE metrics (station TEXT NOT NULL, day INTEGER NOT NULL, channel INTEGER NOT NULL,
  percent_availability REAL, num_gaps INTEGER, max_gap REAL, num_overlaps INTEGER,
  sample_min REAL, sample_max REAL, sample_mean REAL, sample_rms REAL, sample_unique INTEGER,
  num_clipped INTEGER, num_spikes INTEGER, PRIMARY KEY (station, day, channel));
)";

// Seconds since 1970; end is start plus the duration of one record at the file's rate.
struct record_time {
    double start;
    double end;
    double frequency;
};

// status is "ok", "damaged" or "failed"; records stays empty when none could be read.
struct file_row {
    std::string path;
    char station;
    long long day;
    int slot;
    std::string status = "ok";
    double frequency = 0;
    std::vector<record_time> records;
};

// Message sink that throws every message away, so reading the test files prints nothing.
void drop(const Trelvo::message &, void *) {}

file_row read_file(const std::string &root, const std::string &relative) {
    // Groups 3 to 5 are the year, month and day of the day directory, group 6 is the single
    // station character, and group 7 is the two-digit slot after five more digits.
    static const std::regex RULE(R"((\d{4})/(\d{2})/(\d{4})(\d{2})(\d{2})/(.)\d{5}(\d{2})\..*)");
    std::smatch m;
    file_row f;
    f.path = relative;
    EXPECT_TRUE(std::regex_match(relative, m, RULE)) << relative;
    f.station = m[6].str()[0];
    // Days since 1970, so day * 86400 below is the day's midnight in seconds.
    f.day = Trelvo::days_from_civil(std::stoll(m[3]), std::stoll(m[4]), std::stoll(m[5]));
    f.slot = std::stoi(m[7]);
    Trelvo::thread_message_sink quiet(drop, nullptr);
    // With messages dropped and fatal mode on, a reader failure arrives as fatal_error and is
    // caught below as "failed". Records read before the failure stay in f.
    Trelvo::thread_fatal_mode throws(true);
    try {
        Trelvo::TRELVO_arguments args;
        args.m_quiet = true;
        std::unique_ptr<Trelvo::TRELVO> r(Trelvo::detect((root + "/" + relative).c_str(), &args));
        f.frequency = r->get_frequency();
        // Every record of a file gets the same duration, taken from the record length and the
        // rate.
        const double duration = Trelvo::record_duration(r->get_length(), f.frequency);
        while (r->getdata() != -1) {
            const double start = static_cast<double>(r->get_rectime(0));
            f.records.push_back({start, start + duration, f.frequency});
        }
        // Records read before the damage are kept, and only the status changes.
        if (r->ended_on_damage())
            f.status = "damaged";
    } catch (const Trelvo::fatal_error &) {
        f.status = "failed";
    }
    return f;
}

void exec(sqlite3 *db, const std::string &sql) {
    char *error = nullptr;
    // On failure this prints SQLite's message together with the statement that failed.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
}

std::string quoted(const std::string &t) { return "'" + t + "'"; }

} // namespace

void write_index(const std::string &root, const std::vector<std::string> &relative_paths,
                 const std::string &index_file, long long updated_ns) {
    // Removes an earlier index and its WAL side files so the schema can be created fresh; removing
    // a file that doesn't exist simply fails.
    for (const char *suffix : {"", "-wal", "-shm"})
        std::remove((index_file + suffix).c_str());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(index_file.c_str(), &db), SQLITE_OK);
    // Closes the database on every way out, including the early return of a failed ASSERT.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(db, sqlite3_close);
    exec(db, "PRAGMA journal_mode=WAL;");
    exec(db, SCHEMA);
    exec(db, "BEGIN;");
    std::vector<file_row> files;
    for (const std::string &p : relative_paths)
        files.push_back(read_file(root, p));
    // Slot order within each station and day is what lets the span joining below meet records in
    // time order.
    std::sort(files.begin(), files.end(), [](const file_row &a, const file_row &b) {
        return std::tie(a.station, a.day, a.slot, a.path) <
               std::tie(b.station, b.day, b.slot, b.path);
    });
    // The station-days any input reaches, with their inputs (borrowed ones first).
    std::map<std::pair<char, long long>, std::vector<const file_row *>> days;
    for (const file_row &f : files) {
        char sql[1024];
        const bool read = !f.records.empty();
        // size and mtime_ns are written as 0 and the format columns as NULL. frequency is NULL
        // when unknown (0). first_instant and last_instant are the first and last record starts
        // and end_instant the last record's end, all NULL when no record was read.
        std::snprintf(
            sql, sizeof sql,
            "INSERT INTO files VALUES (%s, '%c', %lld, %d, 0, 0, NULL, NULL, NULL, "
            "NULL, %s, %zu, %s, %s, %s, '%s', '');",
            quoted(f.path).c_str(), f.station, f.day, f.slot,
            f.frequency > 0 ? std::to_string(f.frequency).c_str() : "NULL", f.records.size(),
            read ? std::to_string(f.records.front().start).c_str() : "NULL",
            read ? std::to_string(f.records.back().start).c_str() : "NULL",
            read ? std::to_string(f.records.back().end).c_str() : "NULL", f.status.c_str());
        exec(db, sql);
        days[{f.station, f.day}].push_back(&f);
        // The lent file goes to the front of the next day's list because its records come before
        // that day's own files, so joining still sees them in time order.
        if (f.slot >= 46 && read && f.records.back().end > static_cast<double>(f.day + 1) * 86400.0)
            days[{f.station, f.day + 1}].insert(days[{f.station, f.day + 1}].begin(), &f);
    }
    for (const auto &d : days) {
        const char station = d.first.first;
        const long long day = d.first.second;
        const double from = static_cast<double>(day) * 86400.0, to = from + 86400.0;
        long long own = 0, borrowed = 0, records = 0;
        double frequency = 0;
        std::string status = "ok";
        std::vector<record_time> spans;
        for (const file_row *f : d.second) {
            (f->day == day ? own : borrowed)++;
            // Any non-ok status replaces "ok" or "damaged", but "failed" is never replaced.
            // Damaged then failed gives "failed", and failed then damaged stays "failed".
            if (f->status != "ok" && status != "failed")
                status = f->status;
            for (const record_time &r : f->records) {
                // Only records that overlap the day count; one ending exactly at midnight belongs
                // to the day before only.
                if (r.end <= from || r.start >= to)
                    continue;
                ++records;
                frequency = r.frequency;
                // A record starting less than 1 s from where the current span ends extends that
                // span. A span ending at 100.0 and a record starting at 100.4 become one span,
                // which keeps the first record's frequency.
                if (!spans.empty() && std::fabs(r.start - spans.back().end) < 1.0)
                    spans.back().end = r.end;
                else
                    spans.push_back(r);
            }
        }
        double covered = 0;
        // A copy, so cutting to the day's bounds doesn't change spans. The sample count is the cut
        // length times the rate, rounded: 3600 s at 100 Hz gives 360000.
        for (record_time s : spans) {
            s.start = std::max(s.start, from);
            s.end = std::min(s.end, to);
            covered += s.end - s.start;
            char sql[512];
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO spans VALUES ('%c', %lld, %.6f, %.6f, %lld, %.6f);", station,
                          day, s.start, s.end, std::llround((s.end - s.start) * s.frequency),
                          s.frequency);
            exec(db, sql);
        }
        char sql[512];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO station_days VALUES ('%c', %lld, %lld, %lld, %lld, %s, '%s', "
                      "%lld);",
                      station, day, own, borrowed, records,
                      frequency > 0 ? std::to_string(frequency).c_str() : "NULL", status.c_str(),
                      updated_ns);
        exec(db, sql);
        for (int c = 0; c < 3; ++c) {
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO metrics (station, day, channel, percent_availability) "
                          "VALUES ('%c', %lld, %d, %.6f);",
                          station, day, c, covered / 864.0);
            exec(db, sql);
        }
    }
    exec(db, "COMMIT;");
}

} // namespace fixture
