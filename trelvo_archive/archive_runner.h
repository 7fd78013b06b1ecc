// The run every mode of trelvo_archive shares: the walk and grouping, which groups are current,
// each group's work on the pool with its messages kept apart, and the reports in group order.
#ifndef TRELVO_ARCHIVE_RUNNER_H
#define TRELVO_ARCHIVE_RUNNER_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive_groups.h"
#include "archive_lines.h"
#include "archive_manifest.h"
#include "archive_pool.h"
#include "archive_walk.h"
#include "archive_work.h"
#include "mseed_engine.h"
#include "progress_meter.h"

namespace archive {

// Messages that the runner and the modes both write.
constexpr char MSG_ERROR[] = "Error: %s\n";
constexpr char MSG_OUTPUT_IS_INPUT[] = "Error: output %s is a file of the archive; nothing done\n";

// A group's messages (group_messages: what the library and the engines said while its work
// ran) are kept until its report and then written to standard error by show_messages.

// Writes a group's messages, as shown_text shows them, to standard error, after heading (a
// line of its own) when there are any.
void show_messages(const group_messages &messages, bool verbose, const std::string &heading);

// Where a run writes and how it names each group's output there.
struct output_naming {
    std::string root;               // the output root; empty: no outputs (a survey)
    bool sds = false;               // root is an SDS archive: groups by group_files_borrowing
    std::string name_template;      // combined outputs: their names below root
    mseed::convert_options convert; // SDS: the codes that name the day files
};

// A group of the run with its output, its manifest and whether its output stays.
struct group_entry : group {
    explicit group_entry(group g = group()) : group(std::move(g)) {}
    std::string output;              // empty without an output root
    std::string manifest_path;       // the manifest that describes the output
    std::vector<input_stamp> stamps; // the inputs as a manifest names them (find_current)
    bool current = false;            // the output stays as it is: the group's work does not run
    manifest recorded;               // the manifest that made it current
    // SDS: where the group's first record stands (the previous day's carry), and where the
    // next day's group begins, when known before the group's work (carry_made_known).
    mseed::segment_carry carry_in;
    mseed::segment_carry first_record; // with carry_made: the group's first record
    mseed::segment_carry carry_made;
    bool carry_made_known = false;
};

// The walk behind a run's groups.
struct prepared {
    walk_result walk;
    std::vector<skipped_file> skipped;                    // by path
    std::unordered_map<std::string, std::size_t> file_of; // joined path -> walk.files index
};

// Walks root (passing over the folders of avoid), writes the walk's errors to standard error
// and groups the files chosen takes (borrowing for SDS: group_files_borrowing), each group
// with its output and manifest when naming has a root. False, with the message written, when
// two groups would write one output or an output is an input: nothing may be written then.
bool prepare_groups(const std::string &root, const selection &chosen, const output_naming &naming,
                    const std::vector<std::string> &avoid, prepared &p,
                    std::vector<group_entry> &groups);

// Writes a "skipped" line per skipped file to standard output.
void print_skipped(const prepared &p);

// What lets a group's output stay as it is.
struct current_rule {
    std::string options;            // the options line this run's outputs would get
    bool force = false;             // no output stays: every group again
    bool output_is_pattern = false; // SDS: the output is a pattern of day files
};

// Fills g.stamps from the walk and decides g.current (with g.recorded) by its manifest.
void find_current(const prepared &p, const current_rule &rule, group_entry &g);

// SDS: gives every group its carry_in, the carry that the station's previous day makes, and
// keeps a group current (find_current) only when its first record takes that carry as the
// manifest says it took the carry of its run (mseed::carry_taken). A day's carry
// comes from its manifest when that is current, otherwise from mseed::follow_carry over its
// inputs: back from the run's first day of a station to a day whose manifest names the same
// inputs or that follows a day without files, then forward in day order, so that every group
// gets the carry that one conversion of the station's days in order gives, whichever group runs
// first. With every_made, each group that is not current gets its carry_made too (a plan's
// pending manifests); otherwise only those whose next day needs it. The stations' chains run
// side by side on the pool (run_in_order), as many at once as the thread budget has jobs.
void chain_carries(const prepared &p, const output_naming &naming, const current_rule &rule,
                   bool every_made, std::vector<group_entry *> &groups);

// An earlier run's output (its manifest proves it was written under this run's naming) whose
// station and day are selected but that no group of this run writes: no input reaches it.
struct orphan {
    char station = 0;
    long long day = 0;
    std::string output; // a path, or for SDS the pattern of the day files
    std::string manifest_path;
    manifest recorded;
    bool inputs_gone = false; // none of the inputs its manifest names is in the archive
};

// The orphans below naming.root, in path order: every manifest there that reads whole, that
// this run's naming gives to a station and day of one of its inputs, that chosen selects, and
// that is none of written (the manifests of this run's groups).
std::vector<orphan> find_orphans(const output_naming &naming, const selection &chosen,
                                 const prepared &p, const std::set<std::string> &written);

// Removes an orphan's output (every day file of the pattern) and then its manifest. False, with
// error set, when one could not be removed.
bool prune_orphan(const orphan &o, bool pattern, std::string &error);

// An orphan's group line: what its manifest recorded, no input, action orphaned or pruned.
group_result orphan_result(const orphan &o, bool pruned);

// Writes a group's report: its messages (as shown, after heading) to standard error, then lines
// (each ended by a newline; none when empty) to standard output.
// With a meter, the messages go through it (so that a redrawn progress line stays whole).
void write_report(const group_messages &messages, const std::string &heading,
                  const std::string &lines, bool verbose, tools::progress_meter *meter = nullptr);

// The sizes of a group's inputs by the walk.
std::uint64_t input_bytes(const prepared &p, const group &g);

// The opening line of a run or a plan over groups (plan_line): every group, its inputs and
// their sizes by the walk.
template <class Group>
std::string opening_line(const prepared &p, const std::vector<Group> &groups) {
    std::size_t inputs = 0;
    std::uint64_t bytes = 0;
    for (const group &g : groups) {
        inputs += g.inputs.size();
        bytes += input_bytes(p, g);
    }
    return plan_line(groups.size(), inputs, bytes);
}

// One group through a run: the group, what its work gave and what it said.
template <class Outcome> struct group_state : group_entry {
    explicit group_state(group_entry entry) : group_entry(std::move(entry)) {}
    double seconds = 0.0; // how long its work took
    Outcome outcome{};
    group_messages messages;
};

// Runs a mode over the archive's groups. A mode gives the work of a group and its report;
// Outcome is what the work hands to the report.
template <class Outcome> class group_runner {
public:
    // A group's work, on a pool thread: the library's messages of that thread go to messages.
    using work_function = std::function<Outcome(const group_state<Outcome> &, kept_messages &)>;
    // A group's report, on the calling thread in group order: what the outcome does to the
    // mode's totals and files, and the group's lines for standard output ("" for none).
    using report_function = std::function<std::string(group_state<Outcome> &)>;

    // prepare_groups into this runner's groups; false when nothing may be written.
    bool prepare(const std::string &root, const selection &chosen, const output_naming &naming,
                 const std::vector<std::string> &avoid) {
        std::vector<group_entry> entries;
        const bool prepared_whole = prepare_groups(root, chosen, naming, avoid, prepared_, entries);
        groups_.reserve(entries.size());
        for (group_entry &e : entries)
            groups_.emplace_back(std::move(e));
        return prepared_whole;
    }

    // Decides which groups are current (see find_current); without it, none is.
    void find_current(const current_rule &rule) {
        for (group_state<Outcome> &g : groups_)
            archive::find_current(prepared_, rule, g);
    }

    // Marks as current the groups is_current says stay as they are (a mode's own currency,
    // such as the index's).
    void mark_current(const std::function<bool(const group_entry &)> &is_current) {
        for (group_state<Outcome> &g : groups_)
            g.current = is_current(g);
    }

    // chain_carries over this runner's groups, after find_current.
    void chain_carries(const output_naming &naming, const current_rule &rule, bool every_made) {
        std::vector<group_entry *> entries;
        for (group_state<Outcome> &g : groups_)
            entries.push_back(&g);
        archive::chain_carries(prepared_, naming, rule, every_made, entries);
    }

    // What is left of the work of several groups at once, on the pool's finishing thread (see
    // run_in_order): groups whose work is done, in order, none of them current.
    using finish_function = std::function<void(const std::vector<group_state<Outcome> *> &)>;

    // Runs work for each group that is not current on jobs threads, and for every group in
    // order, as soon as it and the groups before it are done, report and then write_report with
    // the group's messages; its outcome and messages are then released. An exception of a work
    // or a report stops the run (the groups before it have been reported) and is thrown here
    // once the threads are joined.
    void run(unsigned jobs, bool verbose, const work_function &work,
             const report_function &report) {
        run(jobs, verbose, work, finish_function(), report);
    }

    // run, with finish between the works and their reports (when not empty): a group is
    // reported only once the finish of a batch that held it is done, and the batch's time is
    // added to the seconds of each of its groups.
    void run(unsigned jobs, bool verbose, const work_function &work, const finish_function &finish,
             const report_function &report) {
        std::function<void(const std::vector<std::size_t> &)> finish_batch;
        if (finish)
            finish_batch = [&](const std::vector<std::size_t> &batch) {
                std::vector<group_state<Outcome> *> worked;
                for (std::size_t i : batch)
                    if (!groups_[i].current)
                        worked.push_back(&groups_[i]);
                if (worked.empty())
                    return;
                const auto started = std::chrono::steady_clock::now();
                finish(worked);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                for (group_state<Outcome> *g : worked)
                    g->seconds += seconds;
            };
        // No more workers than groups to work on: a run with every group current starts one.
        std::size_t pending = 0;
        for (const group_state<Outcome> &g : groups_)
            pending += g.current ? 0 : 1;
        const auto workers =
            static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, pending)));
        run_in_order(
            groups_.size(), workers,
            [&](std::size_t i) {
                group_state<Outcome> &g = groups_[i];
                if (g.current)
                    return;
                const auto started = std::chrono::steady_clock::now();
                kept_messages capture;
                g.outcome = work(g, capture);
                g.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                g.messages = capture.take();
            },
            finish_batch,
            [&](std::size_t i) {
                group_state<Outcome> &g = groups_[i];
                write_report(g.messages, group_heading(g.station, g.day), report(g), verbose,
                             progress_);
                if (progress_ != nullptr)
                    progress_->update(static_cast<double>(i + 1));
                // A long run keeps no more than the groups still waiting for their report.
                g.outcome = Outcome();
                group_messages().swap(g.messages);
            });
    }

    // Counts each group reported on meter (not owned; null for none).
    void set_progress(tools::progress_meter *meter) { progress_ = meter; }

    const prepared &preparation() const { return prepared_; }
    const std::vector<group_state<Outcome>> &groups() const { return groups_; }

private:
    prepared prepared_;
    std::vector<group_state<Outcome>> groups_;
    tools::progress_meter *progress_ = nullptr;
};

} // namespace archive

#endif
