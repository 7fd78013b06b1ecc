// trelvo_archive's modes on the archive index: --index (build or update it), --metrics (the
// daily metrics, from the index when it is current), and the survey's reading of the index.
#ifndef TRELVO_ARCHIVE_INDEX_MODES_H
#define TRELVO_ARCHIVE_INDEX_MODES_H

#include <map>
#include <string>
#include <utility>

#include "archive_modes.h"
#include "archive_runner.h"
#include "index_engine.h"

namespace archive {

// The index a run reads or writes: --index-file, or ROOT/.trelvo-index.sqlite.
std::string index_path(const settings &s);

// --index: every station-day whose inputs (paths, sizes, times) changed since the index last
// saw them is read again and written in one transaction of its own; days no input reaches any
// more are removed. Holds the lock of the index's folder (the archive root's by default). After
// a run (settings.out_root set) the output root is no part of the archive. A line per day and a
// total line; 1 when a day done now was damaged or failed, a folder could not be read, the
// index could not be written, or another run holds the lock.
int index_archive(const settings &s);

// --metrics: a line per station-day and channel (or CSV, or JSON, by settings.metrics_format),
// from the index when it is current for the selection, otherwise from the files. 1 when a day
// was damaged or failed (read now) or a folder could not be read.
int print_metrics(const settings &s);

// The stored station-days when the index is current for the survey's groups (every selected
// station-day's inputs as the index saw them); false, leaving days empty, otherwise.
bool read_current_days(const settings &s, const prepared &p,
                       std::map<std::pair<char, long long>, archive_index::day_index> &days);

// The index of a metric in archive_index::METRIC_NAMES by its name; false when there is none.
bool find_metric(const std::string &name, std::size_t &metric);

// The value --shade gives a station-day: the worst of its channels' (the smallest
// percent_availability, the largest of any other metric); false when no channel has one.
bool shade_value(const archive_index::day_index &d, std::size_t metric, double &value);

// The station-days of the selection with their metrics, from the index when it is current,
// otherwise read from the files now (their messages on standard error unless quiet: a second
// read of files already read); true when a day was damaged or failed.
bool collect_days(const settings &s, std::vector<archive_index::day_index> &days, bool quiet);

} // namespace archive

#endif
