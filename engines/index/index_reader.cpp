// The index's readers for a server: one SELECT per question, on a connection opened read-only.
#include <sqlite3.h>

#include "index_engine.h"
#include "index_statement.h"

namespace archive_index {
namespace {

// After a query's last row: true when every step went well, otherwise error set.
bool finished(const statement &q, sqlite3 *db, std::string &error) {
    // A step failure is reported from the connection's own last error, so this must run before
    // anything else uses db.
    if (q.failed())
        error = sqlite_error(db, "can't read the index");
    return !q.failed();
}

} // namespace

// Appends to stations without clearing it; a row whose station letter reads as '\0' is skipped
// rather than added.
bool database::read_stations(std::vector<char> &stations, std::string &error) {
    statement q(db_, "SELECT DISTINCT station FROM station_days ORDER BY station");
    while (q.row())
        if (q.column_letter(0) != '\0')
            stations.push_back(q.column_letter(0));
    return finished(q, db_, error);
}

bool database::read_station_days(char station, long long first_day, long long last_day,
                                 std::vector<day_row> &rows, std::string &error) {
    // BETWEEN is inclusive, so first_day equal to last_day reads one day; rows are appended in day
    // order to whatever rows already holds.
    statement q(db_, "SELECT station, day, files, borrowed, records, frequency, status, updated_ns "
                     "FROM station_days WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day");
    q.text(1, station_text(station));
    q.integer(2, first_day);
    q.integer(3, last_day);
    while (q.row()) {
        day_row d;
        d.station = q.column_letter(0);
        d.day = q.column_integer(1);
        d.files = q.column_integer(2);
        d.borrowed = q.column_integer(3);
        d.records = q.column_integer(4);
        // A NULL frequency means no frequency was recorded for the day: has_frequency turns false
        // and frequency is left at 0.0 instead of reading the column.
        d.has_frequency = !q.column_null(5);
        d.frequency = d.has_frequency ? q.column_real(5) : 0.0;
        d.status = q.column_text(6);
        d.updated_ns = q.column_integer(7);
        rows.push_back(std::move(d));
    }
    return finished(q, db_, error);
}

bool database::read_station_files(char station, long long first_day, long long last_day,
                                  std::vector<file_row> &files, std::string &error) {
    // Ordering by day, then slot, then path gives a stable order for the files within each day.
    statement q(db_, "SELECT " TRELVO_INDEX_FILE_COLUMNS " FROM files "
                     "WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day, slot, path");
    q.text(1, station_text(station));
    q.integer(2, first_day);
    q.integer(3, last_day);
    while (q.row())
        files.push_back(file_row_at(q));
    return finished(q, db_, error);
}

bool database::read_station_spans(char station, long long first_day, long long last_day,
                                  std::vector<day_span> &spans, std::string &error) {
    // Ordering by start first keeps spans in time order across day boundaries, with day only
    // breaking ties.
    statement q(db_, "SELECT station, day, start, end, samples, frequency FROM spans "
                     "WHERE station = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY start, day");
    q.text(1, station_text(station));
    q.integer(2, first_day);
    q.integer(3, last_day);
    while (q.row()) {
        day_span s;
        s.station = q.column_letter(0);
        s.day = q.column_integer(1);
        s.span = {q.column_real(2), q.column_real(3), q.column_integer(4), q.column_real(5)};
        spans.push_back(s);
    }
    return finished(q, db_, error);
}

bool database::read_percent_availability(std::vector<day_percent> &days, std::string &error) {
    statement q(db_, "SELECT station, day, channel, percent_availability FROM metrics "
                     "ORDER BY station, day, channel");
    while (q.row()) {
        const char station = q.column_letter(0);
        const long long day = q.column_integer(1);
        const long long channel = q.column_integer(2);
        // Rows for one station-day arrive together only because of the ORDER BY, so one
        // day_percent is opened per change of station or day. For example, rows (A,5,0), (A,5,2),
        // (A,6,1) give two entries.
        if (days.empty() || days.back().station != station || days.back().day != day) {
            days.push_back(day_percent());
            days.back().station = station;
            days.back().day = day;
        }
        // A channel outside 0 to 2 or a NULL percent leaves that slot at its day_percent()
        // default.
        if (channel >= 0 && channel < 3 && !q.column_null(3))
            days.back().percent[static_cast<std::size_t>(channel)] = q.column_real(3);
    }
    return finished(q, db_, error);
}

} // namespace archive_index
