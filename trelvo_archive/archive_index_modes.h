// trelvo_archive's modes on the archive index: --index (build or update it), --metrics (the
// daily metrics, from the index when it is current), and the survey's reading of the index.
#ifndef TRELVO_ARCHIVE_INDEX_MODES_H
#define TRELVO_ARCHIVE_INDEX_MODES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive_modes.h"
#include "archive_runner.h"
#include "combine_engine.h"
#include "index_engine.h"

namespace archive {

// The index a run reads or writes: --index-file, or ROOT/.trelvo-index.sqlite.
std::string index_path(const settings &s);

class day_feed;
// Ends a day_feed where its type is known.
struct day_feed_deleter {
    void operator()(day_feed *feed) const;
};
using feed_ptr = std::unique_ptr<day_feed, day_feed_deleter>;

// The index days that a run's combines compute from their own read (--out DIR --index without
// --sort, which reads the inputs in order): made before the run, fed on its threads, taken by
// index_archive. A day's own files come from the combine's read; the previous day's files it
// borrows (from slot 46 on), which another group combines, are read for it once more.
class index_feeds {
public:
    index_feeds();
    ~index_feeds();
    // Wants the station-days of the run's walk p that the index of s does not hold current.
    void prepare(const settings &s, const prepared &p);
    index_feeds(const index_feeds &) = delete;
    index_feeds &operator=(const index_feeds &) = delete;

    // On the group's thread, before its combine: sets the observers of o so that the combine's
    // read computes the group's index day, and reads the day's borrowed files. Null, with o as
    // it was, when the group's inputs are not its index day's own. The feed captures the
    // thread's messages while it lives: it must end (finish) on this thread, before the sink
    // in force when it began.
    feed_ptr attach(const group &g, combine::options &o);
    // Ends a feed after its combine; the day is kept when the combine read every input through.
    void finish(feed_ptr feed);
    // Takes the day of station and day computed from inputs of key key, with the messages its
    // read gave as index_day would have given them; false when none was.
    bool take(char station, long long day, const std::string &key, archive_index::day_index &d,
              group_messages &said);
    // How many index days the run's combines computed (for tests and the report).
    std::size_t computed() const;

private:
    struct pending {
        std::vector<archive_index::day_input> inputs;
    };
    std::map<std::pair<char, long long>, pending> wanted_;
    struct done_day {
        archive_index::day_index day;
        group_messages said;
    };
    mutable std::mutex lock_;
    std::map<std::pair<char, long long>, done_day> done_;
    std::size_t computed_ = 0;
};

// --index: every station-day whose inputs (paths, sizes, times) changed since the index last
// saw them is read again and written in one transaction of its own; days no input reaches any
// more are removed. Holds the lock of the index's folder (the archive root's by default). After
// a run (settings.out_root set) the output root is no part of the archive. A line per day and a
// total line; 1 when a day done now was damaged or failed, a folder could not be read, the
// index could not be written, or another run holds the lock. With feeds, a day they computed
// from the run's read (for the same inputs) is written without reading its files again.
int index_archive(const settings &s, index_feeds *feeds = nullptr);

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
