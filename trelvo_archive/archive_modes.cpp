// What trelvo_archive does once its command line is read: a run, a plan or a survey, each a
// group's work and its report on the group runner.
#include "archive_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "archive_figures.h"
#include "archive_index_modes.h"
#include "archive_layout.h"
#include "archive_lines.h"
#include "archive_lock.h"
#include "archive_manifest.h"
#include "archive_picture.h"
#include "archive_plan.h"
#include "archive_runner.h"
#include "archive_sds.h"
#include "archive_walk.h"
#include "archive_work.h"
#include "tool_support.h"

namespace archive {
namespace {

constexpr char MSG_CANT_MAKE_FOLDER[] = "Error: can't make folder %s: %s\n";
constexpr char MSG_LEFTOVERS[] = "Note: removed %zu temporary file(s) of an interrupted run\n";
constexpr char MSG_LEFTOVER_FOLDERS[] =
    "Note: removed %zu temporary folder(s) of interrupted plan commands\n";
constexpr char MSG_TOO_MANY_DAYS[] = "Error: %zu days are too many for one picture (at most %zu); "
                                     "choose fewer with --from and --to\n";
constexpr char MSG_TOO_NARROW[] =
    "Error: %zu days need a picture at least %d pixels wide; give a larger --width\n";
constexpr char MSG_TOO_LOW[] =
    "Error: %zu stations need a picture at least %d pixels high; give a larger --height\n";

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string absolute_path(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// Makes folder and its parents; false, with the message written, when that fails.
bool make_folder(const std::string &folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        std::fprintf(stderr, MSG_CANT_MAKE_FOLDER, folder.c_str(), made.message().c_str());
    return !made;
}

output_naming naming_of(const settings &s, const std::string &out_root) {
    output_naming naming;
    naming.root = out_root;
    naming.sds = s.sds;
    naming.name_template = s.name_template;
    naming.convert = s.convert;
    return naming;
}

// The meter of --progress over a runner's groups, or none.
template <class Outcome>
std::unique_ptr<tools::progress_meter> meter_for(const settings &s, group_runner<Outcome> &runner) {
    if (!s.progress)
        return nullptr;
    auto meter = std::make_unique<tools::progress_meter>(
        static_cast<double>(runner.groups().size()), tools::progress_unit::ITEMS, "groups",
        tools::stderr_is_terminal(), stderr);
    runner.set_progress(meter.get());
    return meter;
}

// What keeps a run's or a plan's outputs as they are: a manifest of the same options.
current_rule current_rule_of(const settings &s) {
    current_rule rule;
    rule.options = s.sds ? sds_options_text(s.convert)
                         : options_text(s.options.sort, s.options.dedupe, s.options.unix_time);
    rule.force = s.force;
    rule.output_is_pattern = s.sds;
    return rule;
}

// The result of a group whose output stays: what its manifest recorded.
group_result kept_result(const group_entry &g) {
    group_result r;
    r.station = g.station;
    r.day = g.day;
    r.inputs = g.inputs.size();
    r.output = g.output;
    r.action = group_action::KEPT;
    r.status = status_of_word(g.recorded.status);
    r.has_figures = g.recorded.has_figures;
    r.records = g.recorded.records;
    r.gaps = g.recorded.gaps;
    return r;
}

// trelvo_mseed names its temporary day files by its process: those of a process that still runs
// (a trelvo_mseed --sds writing into the same archive) are its own, not leftovers.
bool is_abandoned_sds_temporary(const std::string &file_name) {
    if (!mseed::is_sds_temporary_name(file_name))
        return false;
    const long process = std::strtol(file_name.c_str() + file_name.rfind(".tmp") + 4, nullptr, 10);
    if (process <= 0 || process > INT_MAX)
        return true;
    return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// ---------------------------------------------------------------------------------------
// Run: every group that is not current combined, or converted into SDS day files, now.

pending_group combine_day(const group_entry &g, const combine::options &options,
                          kept_messages &messages, index_feeds *feeds) {
    combine_job job;
    job.station = g.station;
    job.day = g.day;
    job.inputs = g.inputs;
    job.stamps = g.stamps;
    job.output = g.output;
    job.options = options;
    if (feeds == nullptr)
        return combine_group_pending(job, messages);
    // The feed's read is the combine's: its day is known before the renames.
    feed_ptr feed = feeds->attach(g, job.options);
    pending_group r = combine_group_pending(job, messages);
    feeds->finish(std::move(feed));
    return r;
}

pending_group convert_day(const group_entry &g, const std::string &sds_root,
                          const mseed::convert_options &convert, kept_messages &messages) {
    sds_job job;
    job.station = g.station;
    job.day = g.day;
    job.inputs = g.inputs;
    job.stamps = g.stamps;
    job.root = sds_root;
    job.options = convert;
    job.carry_in = g.carry_in;
    job.carry_before = g.lends_from;
    return convert_group_pending(job, messages);
}

// A run's group line, counted in totals; failed is set when the group was damaged or failed now.
std::string report_run(const group_state<pending_group> &g, run_totals &totals, bool &failed) {
    group_result r = g.outcome.result;
    r.seconds = g.seconds;
    if (g.current)
        r = kept_result(g);
    totals.add(r);
    if (r.action != group_action::KEPT &&
        (r.status == group_status::DAMAGED || r.status == group_status::CONFLICTS ||
         r.status == group_status::FAILED))
        failed = true;
    return group_line(r) + "\n";
}

// ---------------------------------------------------------------------------------------
// Plan: a command per group that is not current, for another engine to run.

// What every command of a plan shares.
struct plan_engine {
    std::string path;                         // combine_trelvo or trelvo_mseed, absolute
    bool sds = false;                         // trelvo_mseed into the SDS archive at sds_root
    std::string sds_root;                     // absolute
    mseed::convert_options convert;           // trelvo_mseed's codes and packing
    std::string lock;                         // the output root's lock file
    std::vector<std::string> combine_options; // combine_trelvo's --sort, --dedupe, --unix-time
};

// A plan's work on a group: which of its inputs the library can open. trelvo_mseed passes over
// an input it cannot open by itself: no scan needed.
input_scan scan_for_plan(const group_entry &g, bool sds, kept_messages &messages) {
    if (sds)
        return input_scan();
    return scan_inputs(g.inputs, scan_reach::OPEN_ONLY, scan_messages::DROPPED, messages);
}

// The files of a command beside the plan: base.list, base.log and base.manifest.
struct command_files {
    std::string list;             // the inputs, NUL-separated
    std::string log;              // the engine's messages
    std::string outcome;          // the engine's word for how its run went
    std::string pending_manifest; // the manifest without its status line
};

// A group's command: what its list holds and its line of shell. The one place where a plan of
// combined outputs and one of SDS day files differ.
struct planned_command {
    std::string list_text;
    std::string line;
};

planned_command plan_command_for(const plan_engine &engine, const group_state<input_scan> &g,
                                 const command_files &files) {
    planned_command planned;
    if (engine.sds) {
        sds_plan_command c;
        c.engine = engine.path;
        c.root = engine.sds_root;
        c.options = sds_engine_options(engine.convert, sds_station(g.station), g.day, g.carry_in);
        c.day_files = sds_day_files(std::string(), engine.convert, sds_station(g.station), g.day);
        c.list = files.list;
        c.log = files.log;
        c.outcome = files.outcome;
        c.pending_manifest = files.pending_manifest;
        c.manifest = g.manifest_path;
        c.lock = engine.lock;
        planned.list_text = list_text(g.inputs);
        planned.line = sds_plan_line(c);
        return planned;
    }
    plan_command c;
    c.engine = engine.path;
    c.options = engine.combine_options;
    c.output = g.output;
    c.list = files.list;
    c.log = files.log;
    c.outcome = files.outcome;
    c.pending_manifest = files.pending_manifest;
    c.lock = engine.lock;
    c.unreadable_inputs = g.outcome.unreadable > 0;
    planned.list_text = list_text(g.outcome.readable);
    planned.line = plan_line(c);
    return planned;
}

// Writes a group's input list and pending manifest (of options) beside the plan, named by the
// plan's line number, and yields its command line; false, with the message written, when one
// of them could not be written.
bool write_command(const plan_engine &engine, const group_state<input_scan> &g,
                   const std::string &options, const std::string &base, std::string &line) {
    const command_files files{base + ".list", base + ".log", base + ".outcome", base + ".manifest"};
    const planned_command planned = plan_command_for(engine, g, files);
    line = planned.line;
    manifest pending;
    pending.options = options;
    pending.inputs = g.stamps;
    if (engine.sds) {
        pending.carry_used = mseed::carry_text(mseed::carry_taken(g.carry_in, g.first_record));
        pending.first_record = mseed::carry_text(g.first_record);
        pending.carry_made = mseed::carry_text(g.carry_made);
    }
    std::string error;
    if (!write_durable(files.list, planned.list_text, error) ||
        !write_durable(files.pending_manifest, manifest_text(pending), error)) {
        std::fprintf(stderr, MSG_ERROR, error.c_str());
        return false;
    }
    return true;
}

// What a plan gathers while its groups are reported.
struct plan_book {
    plan_engine engine;
    std::string folder;     // PLAN.d: the commands' files
    std::string options;    // the pending manifests' options line
    std::string text;       // the plan's lines so far
    std::size_t lines = 0;  // and how many
    bool unwritten = false; // a list or manifest could not be written: no plan then
};

group_result planned_result(const group_state<input_scan> &g) {
    group_result r;
    r.station = g.station;
    r.day = g.day;
    r.inputs = g.inputs.size();
    r.output = g.output;
    r.status = group_status::UNKNOWN;
    r.action = group_action::PLANNED;
    r.seconds = g.seconds;
    return r;
}

// A plan's group line, counted in totals. A group that is not current gets its command in the
// book, its list and pending manifest beside the plan, until one could not be written.
std::string report_plan(const group_state<input_scan> &g, plan_book &book, run_totals &totals) {
    if (!g.current && !book.unwritten) {
        std::string line;
        const std::string base = join_path(book.folder, std::to_string(++book.lines));
        book.unwritten = !write_command(book.engine, g, book.options, base, line);
        book.text += line + "\n";
    }
    const group_result r = g.current ? kept_result(g) : planned_result(g);
    totals.add(r);
    return group_line(r) + "\n";
}

// What "scontrol show config" says, when Slurm is there to ask (empty otherwise); a controller
// that does not answer is given 10 s.
std::string slurm_config_text() {
    std::FILE *pipe = popen("timeout 10 scontrol show config 2>/dev/null", "r");
    if (pipe == nullptr)
        return std::string();
    std::string text;
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0 && text.size() < (1 << 20))
        text.append(block, n);
    pclose(pipe);
    return text;
}

// Removes what an earlier plan of the same name left in its folder.
void clear_plan_folder(const std::string &folder) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (ext == ".list" || ext == ".manifest" || ext == ".log" || ext == ".outcome" ||
            name.rfind("slurm-", 0) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

// Writes text to the plan at path, under a temporary name renamed into place; false, with the
// message written, on a failure.
bool put_plan(const std::string &path, const std::string &text) {
    std::string error;
    const std::string part = temporary_name(path);
    if (write_durable(part, text, error) && std::rename(part.c_str(), path.c_str()) == 0)
        return true;
    std::fprintf(
        stderr, MSG_ERROR,
        (error.empty() ? "can't rename " + part + ": " + std::strerror(errno) : error).c_str());
    unlink(part.c_str());
    return false;
}

// ---------------------------------------------------------------------------------------
// Survey: every group's files read for the availability.

struct surveyed_day {
    day_figures figures;
    bool damaged = false; // an input ended on damage or could not be read
};

surveyed_day survey_day(const group_entry &g, kept_messages &messages) {
    input_scan scan =
        scan_inputs(g.inputs, scan_reach::EVERY_RECORD, scan_messages::KEPT, messages);
    surveyed_day d;
    d.figures = figure_day(std::move(scan.spans), g.day);
    d.damaged = scan.damaged || scan.unreadable > 0;
    return d;
}

// A scale of a metric's values from low (light) to high (dark), labelled at both ends and
// between them.
shade_scale metric_shade(const std::string &metric, double low, double high) {
    shade_scale scale;
    scale.title = metric + " (worst channel):";
    const rgb light{242, 221, 184};
    const rgb dark{29, 79, 145};
    if (high > low)
        scale.stops = {{low, light}, {high, dark}};
    else
        scale.stops = {{low, dark}};
    const auto text = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%g", v);
        return std::string(t);
    };
    scale.labels.push_back({low, text(low)});
    if (high > low) {
        scale.labels.push_back({low + (high - low) / 2, text(low + (high - low) / 2)});
        scale.labels.push_back({high, text(high)});
    }
    scale.value_text = [metric, text](double v) { return metric + " " + text(v); };
    return scale;
}

// Gives the picture's cells the values of the metric --shade names and the scale its range;
// true when a day read for them was damaged. A day without a value (no samples) is drawn at
// the scale's light end.
bool shade_cells(const settings &s, availability_map &map) {
    std::size_t metric = 0;
    find_metric(s.shade, metric);
    std::vector<archive_index::day_index> days;
    // The survey has read the files and said what they hold.
    const bool failed = collect_days(s, days, true);
    bool any = false;
    double low = 0.0;
    double high = 0.0;
    std::vector<std::pair<availability_cell *, double>> valued;
    for (const archive_index::day_index &d : days) {
        const std::size_t row = map.stations.find(d.row.station);
        double v = 0.0;
        if (row == std::string::npos || d.row.day < map.first_day ||
            d.row.day >= map.first_day + static_cast<long long>(map.days) ||
            !shade_value(d, metric, v))
            continue;
        valued.push_back({&map.at(row, static_cast<std::size_t>(d.row.day - map.first_day)), v});
        low = any ? std::min(low, v) : v;
        high = any ? std::max(high, v) : v;
        any = true;
    }
    for (availability_cell &c : map.cells)
        c.value = low;
    for (const auto &cell : valued)
        cell.first->value = cell.second;
    map.shade = metric_shade(s.shade, low, high);
    return failed;
}

// A day's survey as the index stored it.
surveyed_day stored_day(const archive_index::day_index &d) {
    surveyed_day day;
    const archive_index::availability_figures &f = d.figures;
    day.figures.records = static_cast<std::uint64_t>(f.records);
    day.figures.untimed = static_cast<std::uint64_t>(f.untimed);
    day.figures.covered = f.covered;
    day.figures.any_timed = f.any_timed;
    day.figures.first = f.first;
    day.figures.last = f.last;
    for (const archive_index::record_gap &g : f.gaps)
        day.figures.gaps.push_back({g.from, g.to, g.step, g.missing});
    day.damaged = f.damaged;
    return day;
}

// The picture's rows (stations) and columns (days from --from, or the first group's, to --to,
// or the last group's), without cells.
availability_map map_of(const std::vector<group_state<surveyed_day>> &groups,
                        const selection &chosen) {
    availability_map map;
    for (const group &g : groups)
        if (map.stations.find(g.station) == std::string::npos)
            map.stations += g.station;
    std::sort(map.stations.begin(), map.stations.end());
    if (!groups.empty()) {
        const long long first = chosen.has_from ? chosen.from : groups.front().day;
        const long long last = chosen.has_to ? chosen.to : groups.back().day;
        map.first_day = first;
        map.days = static_cast<std::size_t>(last - first + 1);
    }
    return map;
}

// A survey's day and gap lines when lines are asked for, counted in totals and put in the
// picture's cell when it has one.
std::string report_day(const group_state<surveyed_day> &g, bool lines, availability_totals &totals,
                       availability_map &map) {
    const day_figures &f = g.outcome.figures;
    const bool damaged = g.outcome.damaged;
    std::string text;
    if (lines) {
        text += day_line(g.station, g.day, g.inputs.size(), f, damaged) + "\n";
        for (const gap_span &gap : f.gaps)
            text += gap_line(g.station, g.day, gap) + "\n";
    }
    ++totals.days;
    totals.ok += damaged ? 0 : 1;
    totals.damaged += damaged ? 1 : 0;
    totals.inputs += g.inputs.size();
    totals.records += f.records;
    totals.gaps += f.gaps.size();
    totals.shares += covered_share(f);
    if (!map.cells.empty() && g.day >= map.first_day &&
        g.day < map.first_day + static_cast<long long>(map.days)) {
        availability_cell &c =
            map.at(map.stations.find(g.station), static_cast<std::size_t>(g.day - map.first_day));
        c.present = true;
        c.value = covered_share(f);
        c.damaged = damaged;
    }
    return text;
}

} // namespace

int run_archive(const settings &s, index_feeds *given_feeds) {
    const clock_type::time_point t0 = clock_type::now();
    group_runner<pending_group> runner;
    // What is wrong with the command line as a whole shows before anything is written.
    if (!runner.prepare(s.root, s.chosen, naming_of(s, s.out_root), {s.out_root}))
        return tools::EXIT_USAGE;
    const prepared &p = runner.preparation();
    bool failed = !p.walk.errors.empty();
    if (!make_folder(s.out_root))
        return 1;
    const root_lock lock(lock_name(s.out_root));
    if (lock.held() == root_lock::state::BUSY) {
        std::fprintf(stderr, MSG_LOCKED, lock_name(s.out_root).c_str());
        return 1;
    }
    if (lock.held() == root_lock::state::UNUSABLE) {
        std::fprintf(stderr, MSG_CANT_LOCK, lock_name(s.out_root).c_str(), lock.reason().c_str());
        return 1;
    }
    std::vector<std::string> errors;
    std::size_t folders = 0;
    const std::size_t removed =
        remove_leftovers(s.out_root, errors, s.sds ? is_abandoned_sds_temporary : nullptr,
                         s.sds ? &folders : nullptr);
    if (removed > 0)
        std::fprintf(stderr, MSG_LEFTOVERS, removed);
    if (folders > 0)
        std::fprintf(stderr, MSG_LEFTOVER_FOLDERS, folders);
    for (const std::string &e : errors)
        std::fprintf(stderr, MSG_ERROR, e.c_str());
    failed = failed || !errors.empty();
    std::printf("%s\n", opening_line(p, runner.groups()).c_str());
    print_skipped(p);
    runner.find_current(current_rule_of(s));
    runner.chain_carries(naming_of(s, s.out_root), current_rule_of(s), false);

    // libmseed's first use sets its globals: once, before the threads.
    if (s.sds)
        mseed::prepare_libmseed();
    // The index days from the combines' read: with the inputs read in order (no --sort).
    index_feeds *feeds = nullptr;
    if (given_feeds != nullptr && !s.sds && !s.options.sort) {
        given_feeds->prepare(s, p);
        feeds = given_feeds;
    }
    run_totals totals;
    totals.skipped = p.skipped.size();
    const auto meter = meter_for(s, runner);
    runner.run(
        s.jobs, s.verbose,
        [&s, feeds](const group_state<pending_group> &g, kept_messages &messages) {
            return s.sds ? convert_day(g, s.out_root, s.convert, messages)
                         : combine_day(g, s.options, messages, feeds);
        },
        // The renames of groups done close together share their folders' syncs, away from
        // the threads that combine.
        [](const std::vector<group_state<pending_group> *> &batch) {
            std::vector<durable_moves *> moves;
            for (group_state<pending_group> *g : batch)
                moves.push_back(&g->outcome.moves);
            complete_moves(moves);
            for (group_state<pending_group> *g : batch)
                settle_group(g->outcome, g->messages);
        },
        [&](group_state<pending_group> &g) { return report_run(g, totals, failed); });
    if (meter)
        meter->finish(static_cast<double>(runner.groups().size()));
    std::set<std::string> written;
    for (const group_entry &g : runner.groups())
        written.insert(std::filesystem::path(g.manifest_path).lexically_normal().string());
    for (const orphan &o :
         find_orphans(naming_of(s, s.out_root), s.chosen, runner.preparation(), written)) {
        std::string error;
        const bool pruned = s.prune && prune_orphan(o, s.sds, error);
        if (!error.empty()) {
            std::fprintf(stderr, MSG_ERROR, error.c_str());
            std::fflush(stderr);
            failed = true;
        }
        std::printf("%s\n", group_line(orphan_result(o, pruned)).c_str());
    }
    totals.seconds = seconds_since(t0);
    std::printf("%s\n", total_line(totals).c_str());
    return tools::finish_stdout(failed ? 1 : 0);
}

int write_plan(const settings &s) {
    const clock_type::time_point t0 = clock_type::now();
    const std::string out_root = absolute_path(s.out_root);
    const std::string plan = absolute_path(s.plan);
    const std::string folder = plan + ".d";
    group_runner<input_scan> runner;
    if (!runner.prepare(absolute_path(s.root), s.chosen, naming_of(s, out_root),
                        {out_root, folder}))
        return tools::EXIT_USAGE;
    const prepared &p = runner.preparation();
    bool failed = !p.walk.errors.empty();
    std::printf("%s\n", opening_line(p, runner.groups()).c_str());
    print_skipped(p);
    if (!make_folder(folder) || !make_folder(out_root))
        return 1;
    // The commands take the output root's lock: it must be there for them to open.
    std::string reason;
    const int lock_fd = open_lock_file(lock_name(out_root), reason);
    if (lock_fd < 0) {
        std::fprintf(stderr, MSG_CANT_LOCK, lock_name(out_root).c_str(), reason.c_str());
        return 1;
    }
    close(lock_fd);
    clear_plan_folder(folder);
    const current_rule rule = current_rule_of(s);
    runner.find_current(rule);
    runner.chain_carries(naming_of(s, out_root), rule, true);

    plan_book book;
    book.engine.path = s.engine;
    book.engine.sds = s.sds;
    book.engine.sds_root = out_root;
    book.engine.convert = s.convert;
    book.engine.lock = lock_name(out_root);
    if (s.options.sort)
        book.engine.combine_options.push_back("--sort");
    if (s.options.dedupe)
        book.engine.combine_options.push_back("--dedupe");
    if (s.options.unix_time)
        book.engine.combine_options.push_back("--unix-time");
    book.folder = folder;
    book.options = rule.options;

    run_totals totals;
    totals.skipped = p.skipped.size();
    const auto meter = meter_for(s, runner);
    runner.run(
        s.jobs, s.verbose,
        [&s](const group_state<input_scan> &g, kept_messages &messages) {
            return scan_for_plan(g, s.sds, messages);
        },
        [&](group_state<input_scan> &g) { return report_plan(g, book, totals); });
    if (meter)
        meter->finish(static_cast<double>(runner.groups().size()));
    // A plan removes nothing, but says which earlier outputs no input reaches any more.
    std::set<std::string> planned;
    for (const group_entry &g : runner.groups())
        planned.insert(std::filesystem::path(g.manifest_path).lexically_normal().string());
    for (const orphan &o : find_orphans(naming_of(s, out_root), s.chosen, p, planned))
        std::printf("%s\n", group_line(orphan_result(o, false)).c_str());
    const bool plan_written = !book.unwritten && put_plan(plan, book.text);
    failed = failed || !plan_written;
    if (plan_written && !s.slurm.empty()) {
        std::string error;
        slurm_settings slurm = s.slurm_asked;
        slurm.script_path = absolute_path(s.slurm);
        if (!s.array_max_given) {
            const std::size_t limit = array_limit_of(slurm_config_text());
            if (limit > 0)
                slurm.array_max = limit;
        }
        if (!write_durable(s.slurm, slurm_script(plan, book.lines, folder, slurm), error)) {
            std::fprintf(stderr, MSG_ERROR, error.c_str());
            failed = true;
        } else {
            chmod(s.slurm.c_str(), 0755);
        }
    }
    totals.seconds = seconds_since(t0);
    std::printf("%s\n", total_line(totals).c_str());
    return tools::finish_stdout(failed ? 1 : 0);
}

int survey_archive(const settings &s) {
    group_runner<surveyed_day> runner;
    // Without outputs, nothing can clash.
    runner.prepare(s.root, s.chosen, output_naming(), {});
    const prepared &p = runner.preparation();
    bool failed = !p.walk.errors.empty();
    struct stat picture {};
    if (!s.picture.empty() && stat(s.picture.c_str(), &picture) == 0)
        for (const walked_file &f : p.walk.files)
            if (f.device == picture.st_dev && f.inode == picture.st_ino) {
                std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, s.picture.c_str());
                return tools::EXIT_USAGE;
            }
    print_skipped(p);

    availability_map map = map_of(runner.groups(), s.chosen);
    if (!s.picture.empty() && map.days > MAX_PICTURE_DAYS) {
        std::fprintf(stderr, MSG_TOO_MANY_DAYS, map.days, MAX_PICTURE_DAYS);
        return tools::EXIT_USAGE;
    }
    if (!s.picture.empty()) {
        // Laying the legend out measures its text: fontconfig's caches, released on the way out.
        const layout l = availability_layout(map, s.picture_asked);
        if (s.picture_asked.width > 0 && s.picture_asked.width < smallest_width(map.days)) {
            std::fprintf(stderr, MSG_TOO_NARROW, map.days, smallest_width(map.days));
            tools::release_picture_caches();
            return tools::EXIT_USAGE;
        }
        const int lowest = smallest_height(map.stations.size(), l.legend_lines);
        if (s.picture_asked.height > 0 && s.picture_asked.height < lowest) {
            std::fprintf(stderr, MSG_TOO_LOW, map.stations.size(), lowest);
            tools::release_picture_caches();
            return tools::EXIT_USAGE;
        }
    }
    if (!s.picture.empty())
        map.cells.assign(map.stations.size() * map.days, availability_cell());

    // A current index holds each day's figures: no data file is read then.
    std::map<std::pair<char, long long>, archive_index::day_index> stored;
    const bool from_index = read_current_days(s, p, stored);

    availability_totals totals;
    totals.skipped = p.skipped.size();
    const auto meter = meter_for(s, runner);
    runner.run(
        s.jobs, s.verbose,
        [&](const group_state<surveyed_day> &g, kept_messages &messages) {
            return from_index ? stored_day(stored.at({g.station, g.day})) : survey_day(g, messages);
        },
        [&](group_state<surveyed_day> &g) {
            failed = failed || g.outcome.damaged;
            return report_day(g, s.availability_lines, totals, map);
        });
    if (!s.shade.empty() && !map.cells.empty())
        failed = shade_cells(s, map) || failed;
    if (meter)
        meter->finish(static_cast<double>(runner.groups().size()));
    if (s.availability_lines)
        std::printf("%s\n", availability_total_line(totals).c_str());
    if (!s.picture.empty()) {
        tools::picture_format format = tools::picture_format::PNG;
        tools::picture_format_of(s.picture, format);
        std::string error;
        if (!draw_availability(map, s.picture, format, s.picture_asked, error)) {
            std::fprintf(stderr, MSG_ERROR, error.c_str());
            failed = true;
        }
        tools::release_picture_caches();
    }
    return tools::finish_stdout(failed ? 1 : 0);
}

} // namespace archive
