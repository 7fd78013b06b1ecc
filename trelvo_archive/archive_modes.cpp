// What trelvo_archive does once its command line is read: a run, a plan or a survey.
#include "archive_modes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "archive_figures.h"
#include "archive_layout.h"
#include "archive_lines.h"
#include "archive_manifest.h"
#include "archive_picture.h"
#include "archive_plan.h"
#include "archive_pool.h"
#include "archive_sds.h"
#include "archive_walk.h"
#include "archive_work.h"
#include "tool_support.h"
#include "trelvo.h"

namespace archive {
namespace {

constexpr char MSG_ERROR[] = "Error: %s\n";
constexpr char MSG_LOCKED[] = "Error: another trelvo_archive run holds %s; nothing done\n";
constexpr char MSG_SAME_OUTPUT[] =
    "Error: the output name template gives %s %s and %s %s the same output %s; nothing done\n";
constexpr char MSG_OUTPUT_IS_INPUT[] = "Error: output %s is a file of the archive; nothing done\n";
constexpr char MSG_SAME_STATION_CODE[] =
    "Error: stations %s and %s give the same SDS station code %s; nothing done\n";
constexpr char MSG_LEFTOVERS[] = "Note: removed %zu temporary file(s) of an interrupted run\n";
constexpr std::size_t MANIFEST_LIMIT = 64 << 20;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string day_text(long long day) {
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// The archive's groups as a run sees them.
struct prepared {
    walk_result walk;
    std::vector<group> groups;
    std::vector<skipped_file> skipped;
    std::unordered_map<std::string, std::size_t> file_of; // joined path -> walk.files index
    std::vector<std::string> outputs;                     // per group, when there is an out root
    std::vector<std::string> manifests;                   // beside each output
};

// Walks and groups; writes the walk's errors. False (exit status 2 given) when outputs clash.
bool prepare(const settings &s, const std::vector<std::string> &avoid, prepared &p) {
    p.walk = walk_archive(s.root, avoid);
    for (const std::string &e : p.walk.errors)
        std::fprintf(stderr, MSG_ERROR, e.c_str());
    std::vector<std::string> paths;
    paths.reserve(p.walk.files.size());
    for (std::size_t i = 0; i < p.walk.files.size(); ++i) {
        paths.push_back(join_path(s.root, p.walk.files[i].relative));
        p.file_of[paths.back()] = i;
    }
    p.groups = s.sds ? group_files_borrowing(paths, s.chosen, p.skipped)
                     : group_files(paths, s.chosen, p.skipped);
    p.skipped.insert(p.skipped.end(), p.walk.others.begin(), p.walk.others.end());
    std::stable_sort(p.skipped.begin(), p.skipped.end(),
                     [](const skipped_file &a, const skipped_file &b) { return a.path < b.path; });
    if (s.out_root.empty())
        return true;
    if (s.sds) {
        // Day files are named by the codes; whether one is an input, trelvo_mseed's core tells.
        std::map<std::string, char> owner;
        for (const group &g : p.groups) {
            const std::string station = sds_station(g.station);
            p.outputs.push_back(sds_day_files(s.out_root, s.convert, station, g.day));
            p.manifests.push_back(sds_manifest(s.out_root, s.convert, station, g.day));
            const auto seen = owner.emplace(p.manifests.back(), g.station);
            if (!station.empty() && !seen.second) {
                std::fprintf(stderr, MSG_SAME_STATION_CODE,
                             std::string(1, seen.first->second).c_str(),
                             std::string(1, g.station).c_str(), station.c_str());
                return false;
            }
        }
        return true;
    }

    // Files that fit the convention are inputs, of this run or of another selection.
    std::set<std::pair<dev_t, ino_t>> inputs;
    for (std::size_t i = 0; i < p.walk.files.size(); ++i) {
        place where;
        if (read_place(paths[i], where) == misfit::NONE)
            inputs.insert({p.walk.files[i].device, p.walk.files[i].inode});
    }
    std::map<std::string, std::size_t> owner;
    std::set<std::pair<dev_t, ino_t>> existing;
    for (std::size_t i = 0; i < p.groups.size(); ++i) {
        const group &g = p.groups[i];
        p.outputs.push_back(
            join_path(s.out_root, expand_template(s.name_template, g.station, g.day)));
        p.manifests.push_back(manifest_name(p.outputs.back()));
        const auto seen = owner.emplace(p.outputs.back(), i);
        if (!seen.second) {
            const group &h = p.groups[seen.first->second];
            std::fprintf(stderr, MSG_SAME_OUTPUT, std::string(1, h.station).c_str(),
                         day_text(h.day).c_str(), std::string(1, g.station).c_str(),
                         day_text(g.day).c_str(), p.outputs.back().c_str());
            return false;
        }
        struct stat st {};
        if (stat(p.outputs.back().c_str(), &st) == 0) {
            if (inputs.count({st.st_dev, st.st_ino}) != 0) {
                std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, p.outputs.back().c_str());
                return false;
            }
            existing.insert({st.st_dev, st.st_ino});
        }
    }
    // Outputs that lie in the archive (an output root inside it) are no misfits.
    p.skipped.erase(std::remove_if(p.skipped.begin(), p.skipped.end(),
                                   [&](const skipped_file &k) {
                                       struct stat st {};
                                       return stat(k.path.c_str(), &st) == 0 &&
                                              existing.count({st.st_dev, st.st_ino}) != 0;
                                   }),
                    p.skipped.end());
    return true;
}

void print_skipped(const prepared &p) {
    for (const skipped_file &k : p.skipped)
        std::printf("%s\n", skipped_line(k).c_str());
    std::fflush(stdout);
}

std::vector<input_stamp> stamps_of(const prepared &p, const group &g) {
    std::vector<input_stamp> stamps;
    for (const std::string &path : g.inputs) {
        const walked_file &f = p.walk.files[p.file_of.at(path)];
        stamps.push_back({f.relative, f.size, f.mtime_ns});
    }
    return stamps;
}

// The manifest at path, when there is one that reads whole.
bool read_manifest(const std::string &path, manifest &m) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
        if (text.size() > MANIFEST_LIMIT)
            return false;
    }
    return parse_manifest(text, m);
}

// Whether group i's output stays as it is; recorded then holds its manifest. An SDS day's
// manifest stands for its day files: it is put in place after them.
bool is_group_current(const settings &s, const prepared &p, std::size_t i,
                      const std::vector<input_stamp> &stamps, manifest &recorded) {
    if (s.force || !read_manifest(p.manifests[i], recorded))
        return false;
    const std::string &witness = s.sds ? p.manifests[i] : p.outputs[i];
    struct stat st {};
    const bool exists = stat(witness.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const long long mtime = exists ? static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                                         static_cast<long long>(st.st_mtim.tv_nsec)
                                   : 0;
    return is_current(recorded,
                      s.sds ? sds_options_text(s.convert)
                            : options_text(s.options.sort, s.options.dedupe, s.options.unix_time),
                      stamps, exists, mtime);
}

group_result kept_result(const group &g, const std::string &output, const manifest &m) {
    group_result r;
    r.station = g.station;
    r.day = g.day;
    r.inputs = g.inputs.size();
    r.output = output;
    r.action = group_action::KEPT;
    r.status = m.status == "damaged"     ? group_status::DAMAGED
               : m.status == "conflicts" ? group_status::CONFLICTS
                                         : group_status::OK;
    r.has_figures = m.has_figures;
    r.records = m.records;
    r.gaps = m.gaps;
    return r;
}

// Holds the output root's lock for the life of the run; false when another run has it.
class root_lock {
public:
    explicit root_lock(const std::string &path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~root_lock() {
        if (fd_ >= 0)
            close(fd_);
    }
    root_lock(const root_lock &) = delete;
    root_lock &operator=(const root_lock &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

std::string absolute_path(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

void print_group(const group_messages &messages, const group_result &r, bool verbose) {
    const std::string shown = shown_text(messages, verbose);
    if (!shown.empty()) {
        std::fputs(shown.c_str(), stderr);
        std::fflush(stderr);
    }
    std::printf("%s\n", group_line(r).c_str());
    std::fflush(stdout);
}

} // namespace

int run_archive(const settings &s) {
    const clock_type::time_point t0 = clock_type::now();
    // What is wrong with the command line as a whole shows before anything is written.
    prepared p;
    if (!prepare(s, {s.out_root}, p))
        return tools::EXIT_USAGE;
    int status = p.walk.errors.empty() ? 0 : 1;
    std::error_code made;
    std::filesystem::create_directories(s.out_root, made);
    if (made) {
        std::fprintf(stderr, "Error: can't make folder %s: %s\n", s.out_root.c_str(),
                     made.message().c_str());
        return 1;
    }
    const root_lock lock(lock_name(s.out_root));
    if (!lock.held()) {
        std::fprintf(stderr, MSG_LOCKED, lock_name(s.out_root).c_str());
        return 1;
    }
    std::vector<std::string> errors;
    const std::size_t removed =
        remove_leftovers(s.out_root, errors, s.sds ? mseed::is_sds_temporary_name : nullptr);
    if (removed > 0)
        std::fprintf(stderr, MSG_LEFTOVERS, removed);
    for (const std::string &e : errors)
        std::fprintf(stderr, MSG_ERROR, e.c_str());
    if (!errors.empty())
        status = 1;
    print_skipped(p);

    const std::size_t n = p.groups.size();
    std::vector<group_result> results(n);
    std::vector<group_messages> messages(n);
    std::vector<std::vector<input_stamp>> stamps(n);
    std::vector<char> kept(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        stamps[i] = stamps_of(p, p.groups[i]);
        manifest recorded;
        if (is_group_current(s, p, i, stamps[i], recorded)) {
            kept[i] = 1;
            results[i] = kept_result(p.groups[i], p.outputs[i], recorded);
        }
    }

    // libmseed's first use sets its globals: once, before the threads.
    if (s.sds)
        mseed::prepare_libmseed();
    run_totals totals;
    totals.skipped = p.skipped.size();
    run_in_order(
        n, s.jobs,
        [&](std::size_t i) {
            if (kept[i])
                return;
            const clock_type::time_point started = clock_type::now();
            kept_messages capture;
            if (s.sds) {
                sds_job job;
                job.station = p.groups[i].station;
                job.day = p.groups[i].day;
                job.inputs = p.groups[i].inputs;
                job.stamps = stamps[i];
                job.root = s.out_root;
                job.options = s.convert;
                results[i] = convert_group(job, capture);
                results[i].seconds = seconds_since(started);
                messages[i] = capture.take();
                return;
            }
            combine_job job;
            job.station = p.groups[i].station;
            job.day = p.groups[i].day;
            job.inputs = p.groups[i].inputs;
            job.stamps = stamps[i];
            job.output = p.outputs[i];
            job.options = s.options;
            results[i] = combine_group(job, capture);
            results[i].seconds = seconds_since(started);
            messages[i] = capture.take();
        },
        [&](std::size_t i) {
            print_group(messages[i], results[i], s.verbose);
            group_messages().swap(messages[i]);
            totals.add(results[i]);
            if (results[i].action != group_action::KEPT &&
                (results[i].status == group_status::DAMAGED ||
                 results[i].status == group_status::CONFLICTS ||
                 results[i].status == group_status::FAILED))
                status = 1;
        });
    totals.seconds = seconds_since(t0);
    std::printf("%s\n", total_line(totals).c_str());
    return tools::finish_stdout(status);
}

int write_plan(const settings &s) {
    const clock_type::time_point t0 = clock_type::now();
    settings abs = s;
    abs.root = absolute_path(s.root);
    abs.out_root = absolute_path(s.out_root);
    const std::string plan = absolute_path(s.plan);
    const std::string folder = plan + ".d";
    prepared p;
    if (!prepare(abs, {abs.out_root, folder}, p))
        return tools::EXIT_USAGE;
    int status = p.walk.errors.empty() ? 0 : 1;
    print_skipped(p);

    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "Error: can't make folder %s: %s\n", folder.c_str(),
                     made.message().c_str());
        return 1;
    }
    // What an earlier plan of the same name left.
    for (const auto &entry : std::filesystem::directory_iterator(folder, made)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (ext == ".list" || ext == ".manifest" || ext == ".log" || ext == ".outcome" ||
            name.rfind("slurm-", 0) == 0)
            std::filesystem::remove(entry.path(), made);
    }

    const std::string options =
        s.sds ? sds_options_text(s.convert)
              : options_text(s.options.sort, s.options.dedupe, s.options.unix_time);
    std::vector<std::string> engine_options;
    if (s.options.sort)
        engine_options.push_back("--sort");
    if (s.options.dedupe)
        engine_options.push_back("--dedupe");
    if (s.options.unix_time)
        engine_options.push_back("--unix-time");

    const std::size_t n = p.groups.size();
    std::vector<group_result> results(n);
    std::vector<group_messages> messages(n);
    std::vector<input_scan> scans(n);
    std::vector<std::vector<input_stamp>> stamps(n);
    std::vector<char> kept(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        stamps[i] = stamps_of(p, p.groups[i]);
        manifest recorded;
        if (is_group_current(abs, p, i, stamps[i], recorded)) {
            kept[i] = 1;
            results[i] = kept_result(p.groups[i], p.outputs[i], recorded);
        }
    }

    std::string plan_text;
    std::size_t lines = 0;
    bool unwritten = false; // a list or manifest could not be written: no plan then
    run_totals totals;
    totals.skipped = p.skipped.size();
    run_in_order(
        n, s.jobs,
        [&](std::size_t i) {
            if (kept[i])
                return;
            const clock_type::time_point started = clock_type::now();
            // trelvo_mseed passes over an input it cannot open by itself: no scan needed.
            if (!s.sds) {
                kept_messages capture;
                scans[i] = scan_inputs(p.groups[i].inputs, false, true, capture);
                messages[i] = capture.take();
            }
            results[i].station = p.groups[i].station;
            results[i].day = p.groups[i].day;
            results[i].inputs = p.groups[i].inputs.size();
            results[i].output = p.outputs[i];
            results[i].status = group_status::UNKNOWN;
            results[i].action = group_action::PLANNED;
            results[i].seconds = seconds_since(started);
        },
        [&](std::size_t i) {
            if (!kept[i] && !unwritten && s.sds) {
                const std::string base = join_path(folder, std::to_string(++lines));
                const std::string station = sds_station(p.groups[i].station);
                sds_plan_command c;
                c.engine = s.engine;
                c.root = abs.out_root;
                c.options = sds_engine_options(s.convert, station, p.groups[i].day);
                c.list = base + ".list";
                c.log = base + ".log";
                c.outcome = base + ".outcome";
                c.pending_manifest = base + ".manifest";
                c.manifest = p.manifests[i];
                manifest pending;
                pending.options = options;
                pending.inputs = stamps[i];
                std::string error;
                if (!write_durable(c.list, list_text(p.groups[i].inputs), error) ||
                    !write_durable(c.pending_manifest, manifest_text(pending), error)) {
                    std::fprintf(stderr, MSG_ERROR, error.c_str());
                    unwritten = true;
                }
                plan_text += sds_plan_line(c) + "\n";
            } else if (!kept[i] && !unwritten) {
                const std::string base = join_path(folder, std::to_string(++lines));
                plan_command c;
                c.engine = s.engine;
                c.options = engine_options;
                c.output = p.outputs[i];
                c.list = base + ".list";
                c.log = base + ".log";
                c.outcome = base + ".outcome";
                c.pending_manifest = base + ".manifest";
                c.unreadable_inputs = scans[i].unreadable > 0;
                manifest pending;
                pending.options = options;
                pending.inputs = stamps[i];
                std::string error;
                if (!write_durable(c.list, list_text(scans[i].readable), error) ||
                    !write_durable(c.pending_manifest, manifest_text(pending), error)) {
                    std::fprintf(stderr, MSG_ERROR, error.c_str());
                    unwritten = true;
                }
                plan_text += plan_line(c) + "\n";
            }
            input_scan().readable.swap(scans[i].readable);
            print_group(messages[i], results[i], s.verbose);
            totals.add(results[i]);
        });
    if (unwritten)
        status = 1;
    bool plan_written = false;
    if (!unwritten) {
        std::string error;
        const std::string part = temporary_name(plan);
        plan_written =
            write_durable(part, plan_text, error) && std::rename(part.c_str(), plan.c_str()) == 0;
        if (!plan_written) {
            std::fprintf(
                stderr, MSG_ERROR,
                (error.empty() ? "can't rename " + part + ": " + std::strerror(errno) : error)
                    .c_str());
            unlink(part.c_str());
            status = 1;
        }
    }
    if (plan_written && !s.slurm.empty()) {
        std::string error;
        if (!write_durable(s.slurm, slurm_script(plan, lines, folder), error)) {
            std::fprintf(stderr, MSG_ERROR, error.c_str());
            status = 1;
        } else {
            chmod(s.slurm.c_str(), 0755);
        }
    }
    totals.seconds = seconds_since(t0);
    std::printf("%s\n", total_line(totals).c_str());
    return tools::finish_stdout(status);
}

int survey_archive(const settings &s) {
    prepared p;
    prepare(s, {}, p);
    int status = p.walk.errors.empty() ? 0 : 1;
    struct stat picture {};
    if (!s.picture.empty() && stat(s.picture.c_str(), &picture) == 0)
        for (const walked_file &f : p.walk.files)
            if (f.device == picture.st_dev && f.inode == picture.st_ino) {
                std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, s.picture.c_str());
                return tools::EXIT_USAGE;
            }
    print_skipped(p);

    // The picture's rows and columns.
    availability_map map;
    for (const group &g : p.groups)
        if (map.stations.find(g.station) == std::string::npos)
            map.stations += g.station;
    std::sort(map.stations.begin(), map.stations.end());
    if (!p.groups.empty()) {
        long long first = p.groups.front().day;
        long long last = p.groups.back().day;
        if (s.chosen.has_from)
            first = s.chosen.from;
        if (s.chosen.has_to)
            last = s.chosen.to;
        map.first_day = first;
        map.days = static_cast<std::size_t>(last - first + 1);
    }
    if (!s.picture.empty() && map.days > MAX_PICTURE_DAYS) {
        std::fprintf(stderr,
                     "Error: %zu days are too many for one picture (at most %zu); choose "
                     "fewer with --from and --to\n",
                     map.days, MAX_PICTURE_DAYS);
        return tools::EXIT_USAGE;
    }
    if (!s.picture.empty())
        map.cells.assign(map.stations.size() * map.days, availability_cell());

    const std::size_t n = p.groups.size();
    std::vector<day_figures> figures(n);
    std::vector<input_scan> scans(n);
    std::vector<group_messages> messages(n);
    availability_totals totals;
    totals.skipped = p.skipped.size();
    run_in_order(
        n, s.jobs,
        [&](std::size_t i) {
            kept_messages capture;
            scans[i] = scan_inputs(p.groups[i].inputs, true, false, capture);
            figures[i] = figure_day(std::move(scans[i].spans), p.groups[i].day);
            std::vector<record_span>().swap(scans[i].spans);
            messages[i] = capture.take();
        },
        [&](std::size_t i) {
            const group &g = p.groups[i];
            const bool damaged = scans[i].damaged || scans[i].unreadable > 0;
            const std::string shown = shown_text(messages[i], s.verbose);
            if (!shown.empty()) {
                std::fputs(shown.c_str(), stderr);
                std::fflush(stderr);
            }
            if (s.availability_lines) {
                std::printf(
                    "%s\n",
                    day_line(g.station, g.day, g.inputs.size(), figures[i], damaged).c_str());
                for (const gap_span &gap : figures[i].gaps)
                    std::printf("%s\n", gap_line(g.station, g.day, gap).c_str());
                std::fflush(stdout);
            }
            ++totals.days;
            totals.ok += damaged ? 0 : 1;
            totals.damaged += damaged ? 1 : 0;
            totals.inputs += g.inputs.size();
            totals.records += figures[i].records;
            totals.gaps += figures[i].gaps.size();
            totals.shares += covered_share(figures[i]);
            if (damaged)
                status = 1;
            if (!map.cells.empty() && g.day >= map.first_day &&
                g.day < map.first_day + static_cast<long long>(map.days)) {
                availability_cell &c = map.at(map.stations.find(g.station),
                                              static_cast<std::size_t>(g.day - map.first_day));
                c.present = true;
                c.share = covered_share(figures[i]);
                c.damaged = damaged;
            }
            figures[i] = day_figures();
            group_messages().swap(messages[i]);
        });
    if (s.availability_lines)
        std::printf("%s\n", availability_total_line(totals).c_str());
    if (!s.picture.empty()) {
        picture_format format = picture_format::PNG;
        picture_format_of(s.picture, format);
        std::string error;
        if (!draw_availability(map, s.picture, format, error)) {
            std::fprintf(stderr, MSG_ERROR, error.c_str());
            status = 1;
        }
        release_picture_caches();
    }
    return tools::finish_stdout(status);
}

} // namespace archive
