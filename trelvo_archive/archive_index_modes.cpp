// trelvo_archive's modes on the archive index: building and updating it, the daily metrics, and
// what the availability survey reads from it.
#include "archive_index_modes.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "archive_figures.h"
#include "archive_lock.h"
#include "archive_paths.h"
#include "tool_support.h"
#include "trelvo.h"

namespace archive {
namespace {

using archive_index::day_index;
using day_key = std::pair<char, long long>;

constexpr char MSG_INDEX_ERROR[] = "Error: %s\n";

// Elapsed seconds on the steady clock, which wall-clock changes do not affect; used for the
// seconds= figures.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Day numbers count days since 1970, so multiplying by SECS_PER_DAY gives the instant of the day's
// first second.
std::string day_text(long long day) {
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// The index's station-days: an SDS day's inputs, the previous day's late files first.
output_naming index_naming() {
    output_naming naming;
    naming.sds = true;
    return naming;
}

// Calls take(i, file, where) for each input i of g that its index day reads, in order: the
// next day's first files an SDS group reads after its own belong to that day, since by their
// time words they reach no sample of this one.
template <class Take> void for_day_inputs(const group &g, const prepared &p, Take &&take) {
    // Each input keeps its position i in g.inputs, so i < g.borrowed still marks the previous
    // day's files. Own inputs whose place names another day are left out.
    for (std::size_t i = 0; i < g.inputs.size(); ++i) {
        const walked_file &f = p.walk.files[p.file_of.at(g.inputs[i])];
        place where;
        read_place(g.inputs[i], where);
        if (i >= g.borrowed && where.day != g.day)
            continue;
        take(i, f, where);
    }
}

// Each row carries the full path used for reading, plus the root-relative path, place, size and
// mtime that the stored rows hold.
std::vector<archive_index::day_input> inputs_of(const group &g, const prepared &p) {
    std::vector<archive_index::day_input> inputs;
    for_day_inputs(g, p, [&](std::size_t i, const walked_file &f, const place &where) {
        archive_index::day_input in;
        in.full_path = g.inputs[i];
        in.file.path = f.relative;
        in.file.station = where.station;
        in.file.day = where.day;
        in.file.slot = where.slot;
        in.file.size = f.size;
        in.file.mtime_ns = f.mtime_ns;
        in.borrowed = i < g.borrowed;
        inputs.push_back(std::move(in));
    });
    return inputs;
}

// The key of g's index day, without its inputs' rows (the currency check of every day).
std::string key_of(const group &g, const prepared &p) {
    // key_input holds a pointer to the walked file's relative path, so these inputs are usable
    // only while p lives.
    std::vector<archive_index::key_input> inputs;
    for_day_inputs(g, p, [&](std::size_t i, const walked_file &f, const place &) {
        inputs.push_back({&f.relative, f.size, f.mtime_ns, i < g.borrowed});
    });
    return archive_index::inputs_key(inputs);
}

// The availability of a day's own files by the survey's own figures, from the records its
// read saw, so that the index gives the survey's lines exactly.
day_index with_figures(day_index d, const std::vector<archive_index::record_seen> &seen) {
    // Only the day's own records feed the figures; borrowed records stay out. figure_day's
    // unsigned counts are stored as long long.
    std::vector<record_span> own;
    for (const archive_index::record_seen &r : seen)
        if (r.own)
            own.push_back({r.instant, r.duration});
    const day_figures f = figure_day(std::move(own), d.row.day);
    d.figures.records = static_cast<long long>(f.records);
    d.figures.untimed = static_cast<long long>(f.untimed);
    d.figures.covered = f.covered;
    d.figures.any_timed = f.any_timed;
    d.figures.first = f.first;
    d.figures.last = f.last;
    for (const gap_span &gap : f.gaps)
        d.figures.gaps.push_back({gap.from, gap.to, gap.step, gap.missing});
    return d;
}

// A station-day read now: the index's computation with the availability figures.
day_index compute_day(const group &g, const prepared &p) {
    // index_day reads the inputs and reports every record it saw through seen, and the figures are
    // made from those records.
    std::vector<archive_index::record_seen> seen;
    day_index d = archive_index::index_day(g.station, g.day, inputs_of(g, p), &seen);
    return with_figures(std::move(d), seen);
}

// Whether a computed day is one the index keeps a row for: own files, or a sample.
bool has_row(const day_index &d) { return d.row.files > 0 || !d.spans.empty(); }

// The keys of the index's station-days that the selection takes.
archive_index::stored_keys selected_keys(const archive_index::stored_keys &keys,
                                         const selection &chosen) {
    // Stored keys outside the selection are dropped, so the comparison with walked_keys sees the
    // same station-days on both sides.
    archive_index::stored_keys taken;
    for (const auto &k : keys)
        if (chosen.selects(k.first.first, k.first.second))
            taken.insert(k);
    return taken;
}

// The keys of the walk's station-days as the index groups them.
archive_index::stored_keys walked_keys(const std::vector<group> &groups, const prepared &p) {
    archive_index::stored_keys keys;
    for (const group &g : groups)
        keys[{g.station, g.day}] = key_of(g, p);
    return keys;
}

// Files that grouping skips are collected in ignored and discarded; only the groups matter here.
std::vector<group> index_groups(const std::string &root, const prepared &p,
                                const selection &chosen) {
    std::vector<std::string> paths;
    for (const walked_file &f : p.walk.files)
        paths.push_back(join_path(root, f.relative));
    std::vector<skipped_file> ignored;
    return group_files_borrowing(paths, chosen, ignored);
}

// Reads the stored days of the selection when the index at path is current for it.
bool read_if_current(const std::string &path, const std::vector<group> &groups, const prepared &p,
                     const selection &chosen, std::vector<day_index> &days) {
    // A missing index, one that cannot be opened or read, or any difference in station-days or
    // keys gives false, and the caller then computes the days itself. For example, a single new
    // day in the walk makes the key maps differ, so no stored day is used.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    std::string error;
    const std::unique_ptr<archive_index::database> db =
        archive_index::database::open_for_reading(path, error);
    archive_index::stored_keys keys;
    if (!db || !db->read_keys(keys, error))
        return false;
    if (selected_keys(keys, chosen) != walked_keys(groups, p))
        return false;
    std::vector<day_index> all;
    if (!db->read_days(all, error))
        return false;
    // A writer may have finished a day between the keys and the rows: check again.
    for (day_index &d : all) {
        if (!chosen.selects(d.row.station, d.row.day))
            continue;
        const auto k = keys.find({d.row.station, d.row.day});
        if (k == keys.end() || k->second != d.row.inputs_key)
            return false;
        // Days already pushed stay in place when a later row fails the check. collect_days clears
        // them, and read_current_days reads into a vector of its own.
        days.push_back(std::move(d));
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// --index

struct index_totals {
    // Counts for the closing total line. failed counts both failed writes and written days whose
    // status is neither ok nor damaged.
    std::size_t days = 0, written = 0, kept = 0, removed = 0, ok = 0, damaged = 0, failed = 0;
    std::size_t skipped = 0, files = 0;
    long long records = 0;
};

// Kept and removed days pass no computed day, so records, spans and status print "-". For example,
// a kept day with two own files and one borrowed shows files=2 borrowed=1 records=- spans=-
// status=- action=kept seconds=0.000.
std::string index_line(char station, long long day, std::size_t files, std::size_t borrowed,
                       const day_index *d, const char *action, double seconds) {
    return "index station=" + std::string(1, station) + " day=" + day_text(day) +
           " files=" + std::to_string(files) + " borrowed=" + std::to_string(borrowed) +
           " records=" + (d != nullptr ? std::to_string(d->row.records) : "-") +
           " spans=" + (d != nullptr ? std::to_string(d->spans.size()) : "-") +
           " status=" + (d != nullptr ? d->row.status : "-") + " action=" + action +
           " seconds=" + Trelvo::format_text("%.3f", seconds);
}

// ---------------------------------------------------------------------------------------
// --metrics

std::string value_text(const archive_index::channel_metrics &m, std::size_t metric) {
    // A value that metric_value cannot give prints as "-"; any other uses at most six decimals.
    double v = 0.0;
    if (!archive_index::metric_value(m, metric, v))
        return "-";
    return tools::decimal_text(v);
}

// Whether a metric counts (an integer) rather than measures.
bool is_count(std::size_t metric) { return metric == 1 || metric == 3 || metric >= 8; }

// Writes the metrics of days in the format asked for.
void write_metrics(const std::vector<day_index> &days, const std::string &format) {
    // Each day gives three rows, one per channel c = 0, 1, 2, in the order of days. json prints a
    // single array indented by one space. csv prints a header and then one row per channel. Any
    // other format prints key=value lines.
    const auto &names = archive_index::METRIC_NAMES;
    if (format == "json") {
        nlohmann::json rows = nlohmann::json::array();
        for (const day_index &d : days)
            for (std::size_t c = 0; c < 3; ++c) {
                nlohmann::json row;
                row["station"] = std::string(1, d.row.station);
                row["day"] = day_text(d.row.day);
                row["channel"] = c;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    double v = 0.0;
                    // A missing value becomes JSON null. Counts go out as integers, truncated
                    // toward zero, and other metrics as numbers.
                    if (!archive_index::metric_value(d.metrics[c], i, v))
                        row[names[i]] = nullptr;
                    else if (is_count(i))
                        row[names[i]] = static_cast<long long>(v);
                    else
                        row[names[i]] = v;
                }
                rows.push_back(std::move(row));
            }
        std::printf("%s\n", rows.dump(1).c_str());
        return;
    }
    if (format == "csv") {
        std::string header = "station,day,channel";
        for (const char *n : names)
            header += std::string(",") + n;
        std::printf("%s\n", header.c_str());
    }
    for (const day_index &d : days)
        for (std::size_t c = 0; c < 3; ++c) {
            std::string line;
            if (format == "csv") {
                line = std::string(1, d.row.station) + "," + day_text(d.row.day) + "," +
                       std::to_string(c);
                for (std::size_t i = 0; i < names.size(); ++i) {
                    double v = 0.0;
                    // Full precision for programs: the shortest text that reads back the same.
                    line += "," + (!archive_index::metric_value(d.metrics[c], i, v) ? std::string()
                                   : is_count(i) ? std::to_string(static_cast<long long>(v))
                                                 : nlohmann::json(v).dump());
                }
            } else {
                line = "metrics station=" + std::string(1, d.row.station) +
                       " day=" + day_text(d.row.day) + " channel=" + std::to_string(c);
                for (std::size_t i = 0; i < names.size(); ++i)
                    line += std::string(" ") + names[i] + "=" + value_text(d.metrics[c], i);
            }
            std::printf("%s\n", line.c_str());
        }
}

} // namespace

// One group's index day while its combine reads: the combine's events in the builder's
// terms, and the messages that index_day's own read would have given.
class day_feed {
public:
    // The thread sink set up here sends each message of this thread to keep, with this feed as
    // context. Borrowed inputs are counted from builder_.inputs() because the inputs vector was
    // moved into builder_.
    day_feed(char station, long long day, std::vector<archive_index::day_input> inputs)
        : builder_(station, day, std::move(inputs), true), sink_(&keep, this) {
        for (const archive_index::day_input &in : builder_.inputs())
            borrowed_ += in.borrowed ? 1 : 0;
    }

    // Reads the borrowed inputs (another group combines them): their messages are the index's.
    void read_borrowed() {
        // While this flag is set, keep stores every message in said_ and hands none on, since this
        // group's combine does not read these files.
        reading_borrowed_ = true;
        for (std::size_t i = 0; i < borrowed_; ++i)
            builder_.read_next_input();
        reading_borrowed_ = false;
    }

    // The failure is kept under the combine's input number k and told to the builder only when a
    // later input or finish reaches it, so the builder sees its inputs in order.
    void unreadable(std::size_t k, const Trelvo::fatal_error &e) {
        pending_[k] = {e.input(), e.what()};
    }
    void opened(std::size_t k, const Trelvo::TRELVO &reader) {
        // The combine's input k is the builder's input borrowed_ + k. Earlier unreadable inputs
        // are told first; if the builder then stands anywhere else, the feed is broken and takes
        // no further part.
        tell_unreadable(k);
        if (broken_ || builder_.inputs_done() != borrowed_ + k) {
            broken_ = true;
            return;
        }
        builder_.input_opened(reader);
        in_input_ = true;
        // text_ starts empty for each input, so each input_done gets only that input's texts.
        text_.clear();
    }
    void record(const combine::record_seen &seen) {
        // Records that arrive outside an open input, or after the feed broke, are not given to the
        // builder.
        if (!broken_ && in_input_)
            builder_.add_record(*seen.reader, seen.instant);
    }
    void ended(const Trelvo::TRELVO &reader) {
        if (broken_ || !in_input_)
            return;
        builder_.input_done(reader.ended_on_damage(), false, text_);
        in_input_ = false;
    }

    // The day, when the combine read every input through: its figures and messages too.
    bool finish(day_index &d, group_messages &said) {
        // Trailing inputs may all have been unreadable, and passing the input count as k lets the
        // loop reach every one of them. A broken feed, an input left open or any input unaccounted
        // for gives false.
        tell_unreadable(builder_.inputs().size());
        if (broken_ || in_input_ || builder_.inputs_done() != builder_.inputs().size())
            return false;
        std::vector<archive_index::record_seen> seen;
        d = with_figures(builder_.finish(&seen), seen);
        said = std::move(said_);
        return true;
    }

private:
    // Tells the builder of the unreadable inputs before the combine's input k.
    void tell_unreadable(std::size_t k) {
        // Brings the builder up to input borrowed_ + k. Each input it still lacks must have a
        // recorded failure at inputs_done - borrowed_ in the combine's numbering. For example,
        // with borrowed_ 1, k 2 and inputs_done 1, pending entries 0 and 1 are told; if entry 0 is
        // missing, the feed breaks.
        while (!broken_ && builder_.inputs_done() < borrowed_ + k &&
               builder_.inputs_done() < builder_.inputs().size()) {
            const auto p = pending_.find(builder_.inputs_done() - borrowed_);
            if (p == pending_.end()) {
                broken_ = true;
                return;
            }
            // As index_day says it when the file cannot be opened.
            said_.push_back({Trelvo::message_kind::ERROR, p->second.first, p->second.second});
            builder_.input_unreadable(p->second.second);
        }
    }

    // context is the day_feed handed to sink_ in the constructor.
    static void keep(const Trelvo::message &m, void *context) {
        auto *self = static_cast<day_feed *>(context);
        if (self->reading_borrowed_) {
            self->said_.push_back(m);
            return;
        }
        // Outside the borrowed read, every message goes on through sink_. What follows decides
        // only which messages are also kept for the index.
        self->sink_.pass_on(m);
        // A quiet reader, as index_day's, says no information (announcements).
        if (!self->in_input_ || m.kind == Trelvo::message_kind::INFO)
            return;
        self->said_.push_back(m);
        // Only damage, error and fatal texts go into text_, which input_done receives; other kinds
        // are kept in said_ alone.
        if (m.kind == Trelvo::message_kind::DAMAGE || m.kind == Trelvo::message_kind::ERROR ||
            m.kind == Trelvo::message_kind::FATAL)
            self->text_ += m.text;
    }

    archive_index::day_builder builder_;
    // Borrowed inputs, which the builder's numbering puts before the combine's inputs.
    std::size_t borrowed_ = 0;
    bool reading_borrowed_ = false;
    bool in_input_ = false;
    // Set once the combine's inputs stop lining up with the builder's, and never cleared.
    bool broken_ = false;
    std::string text_; // the open input's damage and error texts
    group_messages said_;
    std::map<std::size_t, std::pair<std::string, std::string>> pending_; // unreadable inputs
    // Declared last, so it is destroyed first: no message reaches keep after the other members are
    // gone.
    Trelvo::thread_message_sink sink_;
};

// Defined here, where day_feed is a complete type, so delete runs its destructor.
void day_feed_deleter::operator()(day_feed *feed) const { delete feed; }

index_feeds::index_feeds() = default;

// Unless force is set, stored keys are read when an index file exists. If it cannot be opened or
// read, stored stays empty and every day is wanted. Days whose stored key equals the key of their
// inputs now are not wanted.
void index_feeds::prepare(const settings &s, const prepared &p) {
    archive_index::stored_keys stored;
    const std::string path = index_path(s);
    struct stat st {};
    if (!s.force && stat(path.c_str(), &st) == 0) {
        std::string error;
        const std::unique_ptr<archive_index::database> db =
            archive_index::database::open_for_reading(path, error);
        if (db)
            db->read_keys(stored, error);
    }
    for (const group &g : index_groups(s.root, p, selection())) {
        std::vector<archive_index::day_input> inputs = inputs_of(g, p);
        const auto k = stored.find({g.station, g.day});
        if (k != stored.end() && k->second == archive_index::inputs_key(inputs))
            continue;
        wanted_[{g.station, g.day}] = pending{std::move(inputs)};
    }
}

index_feeds::~index_feeds() = default;

// A feed is attached only for a wanted day whose own inputs are exactly this group's, in the same
// order. Any other group gets none, and index_archive reads that day itself.
feed_ptr index_feeds::attach(const group &g, combine::options &o) {
    const auto w = wanted_.find({g.station, g.day});
    if (w == wanted_.end())
        return nullptr;
    std::vector<std::string> own;
    for (const archive_index::day_input &in : w->second.inputs)
        if (!in.borrowed)
            own.push_back(in.full_path);
    if (own != g.inputs)
        return nullptr;
    feed_ptr feed(new day_feed(g.station, g.day, w->second.inputs));
    // Borrowed inputs are read before the combine starts, so the builder holds them ahead of the
    // combine's input 0.
    feed->read_borrowed();
    day_feed *f = feed.get();
    // The callbacks hold a plain pointer, so the returned feed must outlive the combine that calls
    // them.
    o.on_unreadable = [f](std::size_t k, const Trelvo::fatal_error &e) { f->unreadable(k, e); };
    o.on_input = [f](std::size_t k, const Trelvo::TRELVO &r) { f->opened(k, r); };
    o.on_record = [f](const combine::record_seen &seen) { f->record(seen); };
    o.on_input_end = [f](std::size_t, const Trelvo::TRELVO &r) { f->ended(r); };
    return feed;
}

void index_feeds::finish(feed_ptr feed) {
    // A null feed, meaning a group without one, is allowed and does nothing.
    if (!feed)
        return;
    done_day d;
    const bool whole = feed->finish(d.day, d.said);
    // Its sink ends here, on the thread it began on.
    feed.reset();
    // A day not read through whole is dropped, so take finds nothing and the day is computed by
    // index_archive.
    if (!whole)
        return;
    // done_ and computed_ are guarded by lock_, which take and computed also hold.
    const std::lock_guard<std::mutex> hold(lock_);
    const day_key key{d.day.row.station, d.day.row.day};
    done_[key] = std::move(d);
    ++computed_;
}

bool index_feeds::take(char station, long long day, const std::string &key, day_index &d,
                       group_messages &said) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = done_.find({station, day});
    // The day is used only when its key equals the group's key now. It is erased, so each day is
    // taken at most once.
    if (found == done_.end() || found->second.day.row.inputs_key != key)
        return false;
    d = std::move(found->second.day);
    said = std::move(found->second.said);
    done_.erase(found);
    return true;
}

std::size_t index_feeds::computed() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return computed_;
}

// An empty index_file means the default file name in the archive root.
std::string index_path(const settings &s) {
    return s.index_file.empty() ? join_path(s.root, archive_index::DEFAULT_FILE_NAME)
                                : s.index_file;
}

// The steps run in this order: walk the archive, take the lock beside the index, open the index
// and read its keys, list skipped files, mark current days, run the groups, remove stored days
// that no group produced, and print the total.
int index_archive(const settings &s, index_feeds *feeds) {
    const auto t0 = std::chrono::steady_clock::now();
    group_runner<day_index> runner;
    // A run's output root inside the archive holds no input.
    std::vector<std::string> avoid;
    if (!s.out_root.empty())
        avoid.push_back(s.out_root);
    runner.prepare(s.root, selection(), index_naming(), avoid);
    const prepared &p = runner.preparation();
    // Errors in the walk already make the run fail, though the index is still updated.
    bool failed = !p.walk.errors.empty();
    const std::string path = index_path(s);
    const std::string lock_path = lock_name(folder_of(path));
    // The lock is held until the function returns. A busy or unusable lock ends the run with
    // status 1 before the index is opened.
    const root_lock lock(lock_path);
    if (lock.held() == root_lock::state::BUSY) {
        std::fprintf(stderr, MSG_LOCKED, lock_path.c_str());
        return 1;
    }
    if (lock.held() == root_lock::state::UNUSABLE) {
        std::fprintf(stderr, MSG_CANT_LOCK, lock_path.c_str(), lock.reason().c_str());
        return 1;
    }
    std::string error;
    const std::unique_ptr<archive_index::database> db =
        archive_index::database::open_for_writing(path, error);
    archive_index::stored_keys stored;
    if (!db || !db->read_keys(stored, error)) {
        std::fprintf(stderr, MSG_INDEX_ERROR, error.c_str());
        return 1;
    }
    // After a run, its own lines named the skipped files.
    if (s.out_root.empty())
        print_skipped(p);
    // A day is current, and not read again, when its stored key equals its key now; force makes
    // every day be computed.
    runner.mark_current([&](const group_entry &g) {
        const auto k = stored.find({g.station, g.day});
        return !s.force && k != stored.end() && k->second == key_of(g, p);
    });
    index_totals totals;
    totals.skipped = p.skipped.size();
    std::set<day_key> present;
    runner.run(
        s.jobs, s.verbose,
        [&p, feeds](const group_state<day_index> &g, kept_messages &messages) {
            day_index d;
            group_messages said;
            // A day a feed computed during the run is used when its key still matches, and its
            // messages are replayed. Otherwise the day is read now.
            if (feeds != nullptr && feeds->take(g.station, g.day, key_of(g, p), d, said)) {
                // What its read said, as if it had been read now.
                for (const Trelvo::message &m : said)
                    messages.add(m.kind, m.input, m.text);
                return d;
            }
            return compute_day(g, p);
        },
        [&](group_state<day_index> &g) {
            // Every group counts as present, including one whose write fails, so its stored row is
            // not removed below.
            present.insert({g.station, g.day});
            ++totals.days;
            const std::size_t own = g.inputs.size() - g.borrowed;
            totals.files += own;
            if (g.current) {
                ++totals.kept;
                return index_line(g.station, g.day, own, g.borrowed, nullptr, "kept", 0.0) + "\n";
            }
            std::string why;
            // A failed write marks the run failed and counts the day as failed; its line still
            // shows the computed figures.
            if (!db->write_day(g.outcome, why)) {
                std::fprintf(stderr, MSG_INDEX_ERROR, why.c_str());
                std::fflush(stderr);
                failed = true;
                ++totals.failed;
                return index_line(g.station, g.day, own, g.borrowed, &g.outcome, "failed",
                                  g.seconds) +
                       "\n";
            }
            ++totals.written;
            totals.records += g.outcome.row.records;
            const std::string &status = g.outcome.row.status;
            // Any status other than ok or damaged counts as failed, and any status but ok fails
            // the run.
            if (status == "ok")
                ++totals.ok;
            else if (status == "damaged")
                ++totals.damaged;
            else
                ++totals.failed;
            failed = failed || status != "ok";
            return index_line(g.station, g.day, own, g.borrowed, &g.outcome, "written", g.seconds) +
                   "\n";
        });
    // Stored days that no group produced, such as days whose files are all gone, are removed. A
    // removal that fails marks the run failed, and the next removal goes on.
    for (const auto &k : stored) {
        if (present.count(k.first) != 0)
            continue;
        std::string why;
        if (!db->remove_day(k.first.first, k.first.second, why)) {
            std::fprintf(stderr, MSG_INDEX_ERROR, why.c_str());
            failed = true;
            continue;
        }
        ++totals.removed;
        std::printf(
            "%s\n",
            index_line(k.first.first, k.first.second, 0, 0, nullptr, "removed", 0.0).c_str());
    }
    std::printf("total days=%zu written=%zu kept=%zu removed=%zu ok=%zu damaged=%zu failed=%zu "
                "skipped=%zu files=%zu records=%lld seconds=%.3f\n",
                totals.days, totals.written, totals.kept, totals.removed, totals.ok, totals.damaged,
                totals.failed, totals.skipped, totals.files, totals.records, seconds_since(t0));
    // finish_stdout can still turn status 0 into 1 if standard output fails.
    return tools::finish_stdout(failed ? 1 : 0);
}

// Returns true when something failed: a walk error, or any day whose status is not ok. Days come
// from the index when it is current for the selection; otherwise every group is read.
bool collect_days(const settings &s, std::vector<day_index> &days, bool quiet) {
    group_runner<day_index> runner;
    runner.prepare(s.root, s.chosen, index_naming(), {});
    const prepared &p = runner.preparation();
    bool failed = !p.walk.errors.empty();
    std::vector<group> groups;
    for (const group &g : runner.groups())
        groups.push_back(g);
    days.clear();
    if (!read_if_current(index_path(s), groups, p, s.chosen, days)) {
        // read_if_current may have pushed some days before giving false, so days is cleared before
        // the run.
        days.clear();
        runner.run(
            s.jobs, s.verbose,
            [&p](const group_state<day_index> &g, kept_messages &) { return compute_day(g, p); },
            [&](group_state<day_index> &g) {
                // Days without a row, with no own files and no sample, are left out, as the index
                // keeps none for them.
                if (has_row(g.outcome))
                    days.push_back(std::move(g.outcome));
                if (quiet)
                    g.messages.clear();
                return std::string();
            });
    }
    for (const day_index &d : days)
        failed = failed || d.row.status != "ok";
    return failed;
}

int print_metrics(const settings &s) {
    // Only the key=value format lists skipped files, so csv and json output holds nothing but
    // their own format.
    if (s.metrics_format.empty()) {
        // The skipped files, as every mode lists them, before the metrics.
        group_runner<day_index> lister;
        lister.prepare(s.root, s.chosen, index_naming(), {});
        print_skipped(lister.preparation());
    }
    std::vector<day_index> days;
    const bool failed = collect_days(s, days, false);
    write_metrics(days, s.metrics_format);
    return tools::finish_stdout(failed ? 1 : 0);
}

bool find_metric(const std::string &name, std::size_t &metric) {
    // Names match exactly. metric gets the position in METRIC_NAMES and is left untouched when no
    // name matches.
    for (std::size_t i = 0; i < archive_index::METRIC_NAMES.size(); ++i)
        if (name == archive_index::METRIC_NAMES[i]) {
            metric = i;
            return true;
        }
    return false;
}

// The channels' values are combined into one: the least for metric 0 and the greatest for any
// other. Channels without a value are passed over, and false means none had one. For example,
// values 3 and 5 give 3 for metric 0 and 5 otherwise.
bool shade_value(const day_index &d, std::size_t metric, double &value) {
    bool any = false;
    for (const archive_index::channel_metrics &m : d.metrics) {
        double v = 0.0;
        if (!archive_index::metric_value(m, metric, v))
            continue;
        value = !any ? v : metric == 0 ? std::min(value, v) : std::max(value, v);
        any = true;
    }
    return any;
}

// stored is local, so on false days is left as it was. On true, each stored day of the selection
// goes in under its station and day, replacing any entry already there.
bool read_current_days(const settings &s, const prepared &p,
                       std::map<std::pair<char, long long>, day_index> &days) {
    std::vector<day_index> stored;
    if (!read_if_current(index_path(s), index_groups(s.root, p, s.chosen), p, s.chosen, stored))
        return false;
    for (day_index &d : stored)
        days[{d.row.station, d.row.day}] = std::move(d);
    return true;
}

} // namespace archive
