// The run every mode of trelvo_archive shares: preparing the groups, deciding which are current,
// and writing each group's report.
#include "archive_runner.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "archive_paths.h"
#include "archive_sds.h"
#include "trelvo.h"

namespace archive {
namespace {

constexpr char MSG_SAME_OUTPUT[] =
    "Error: the output name template gives %s %s and %s %s the same output %s; nothing done\n";
constexpr char MSG_SAME_STATION_CODE[] =
    "Error: stations %s and %s give the same SDS station code %s; nothing done\n";
// Caps how much of one manifest read_manifest takes in: 64 << 20 is 67108864 bytes (64 MiB), and a
// file past that counts as no manifest rather than being parsed.
constexpr std::size_t MANIFEST_LIMIT = 64 << 20;

std::string day_text(long long day) {
    // Turns a day count into its UTC text by scaling it to seconds; day 2 becomes 2 * SECS_PER_DAY
    // seconds before utc_day_text formats it.
    return Trelvo::utc_day_text(day * Trelvo::TRELVO::SECS_PER_DAY);
}

// Day files are named by the codes; whether one is an input, trelvo_mseed's core tells.
bool name_sds_outputs(const output_naming &naming, std::vector<group_entry> &groups) {
    // Keyed by manifest path, so two stations whose codes map to one SDS station code collide
    // here. The char value is the first station to claim that path, kept for the error message.
    std::map<std::string, char> owner;
    for (group_entry &g : groups) {
        const std::string station = sds_station(g.station);
        g.output = sds_day_files(naming.root, naming.convert, station, g.day);
        g.manifest_path = sds_manifest(naming.root, naming.convert, station, g.day);
        const auto seen = owner.emplace(g.manifest_path, g.station);
        // An empty SDS station code is never treated as a clash. Any other repeat stops the whole
        // naming with false before later groups get their paths.
        if (!station.empty() && !seen.second) {
            std::fprintf(stderr, MSG_SAME_STATION_CODE, std::string(1, seen.first->second).c_str(),
                         std::string(1, g.station).c_str(), station.c_str());
            return false;
        }
    }
    return true;
}

// Combined outputs by the template; none may be another's or an input, and those that lie in
// the archive (an output root inside it) are no misfits.
bool name_outputs(const output_naming &naming, const std::vector<std::string> &paths, prepared &p,
                  std::vector<group_entry> &groups) {
    // Files that fit the convention are inputs, of this run or of another selection.
    std::set<std::pair<dev_t, ino_t>> inputs;
    // paths[i] must name p.walk.files[i]; prepare_groups builds both in the same order. Only files
    // whose path reads as a place with no misfit count as inputs, and they are matched later by
    // device and inode rather than by name.
    for (std::size_t i = 0; i < p.walk.files.size(); ++i) {
        place where;
        if (read_place(paths[i], where) == misfit::NONE)
            inputs.insert({p.walk.files[i].device, p.walk.files[i].inode});
    }
    std::map<std::string, std::size_t> owner;
    std::set<std::pair<dev_t, ino_t>> existing;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        group_entry &g = groups[i];
        g.output = join_path(naming.root, expand_template(naming.name_template, g.station, g.day));
        g.manifest_path = manifest_name(g.output);
        // The map remembers the index of the first group given each output, so the error can name
        // both groups' stations and days.
        const auto seen = owner.emplace(g.output, i);
        if (!seen.second) {
            const group_entry &h = groups[seen.first->second];
            std::fprintf(stderr, MSG_SAME_OUTPUT, std::string(1, h.station).c_str(),
                         day_text(h.day).c_str(), std::string(1, g.station).c_str(),
                         day_text(g.day).c_str(), g.output.c_str());
            return false;
        }
        struct stat st {};
        // An output that does not exist yet needs no check. One that exists is refused when it is
        // the same file (device and inode) as an input, even through another name.
        if (stat(g.output.c_str(), &st) == 0) {
            if (inputs.count({st.st_dev, st.st_ino}) != 0) {
                std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, g.output.c_str());
                return false;
            }
            existing.insert({st.st_dev, st.st_ino});
        }
    }
    // Walked files that are this run's own existing outputs were listed as skipped misfits. They
    // are dropped here, matched by device and inode, so outputs kept inside the archive are not
    // reported.
    p.skipped.erase(std::remove_if(p.skipped.begin(), p.skipped.end(),
                                   [&](const skipped_file &k) {
                                       struct stat st {};
                                       return stat(k.path.c_str(), &st) == 0 &&
                                              existing.count({st.st_dev, st.st_ino}) != 0;
                                   }),
                    p.skipped.end());
    return true;
}

// The manifest at path, when there is one that reads whole.
bool read_manifest(const std::string &path, manifest &m) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    char block[65536];
    // The loop also runs once more when a short final read set failbit but still delivered bytes
    // (gcount > 0), so the last partial block is kept.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
        // The size is checked after each 64 KiB block, so at most one block past the limit is ever
        // held.
        if (text.size() > MANIFEST_LIMIT)
            return false;
    }
    return parse_manifest(text, m);
}

// Whether the output of a group is there: a regular file, or, for a pattern of SDS day files,
// at least one of them (none when its manifest says the day had no record).
bool output_exists(const std::string &output, bool pattern, const manifest &recorded) {
    if (!pattern) {
        struct stat st {};
        return stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // A day whose manifest records zero records was left with no day files, so an empty glob is
    // expected there and still counts as present.
    if (recorded.has_figures && recorded.records == 0)
        return true;
    glob_t found{};
    // Only whether any file matches matters, so the results are left unsorted. Any glob error
    // counts as no output.
    const bool any = glob(output.c_str(), GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// Whether the output whose manifest lies at manifest_path stays as it is: the manifest was
// written with options for these stamps and the output is there. recorded then holds the
// manifest.
bool is_group_current(const std::string &manifest_path, const std::string &output, bool pattern,
                      const std::string &options, bool force,
                      const std::vector<input_stamp> &stamps, manifest &recorded) {
    // With force set, or with no readable manifest, the group is never current, and recorded is
    // not read further.
    if (force || !read_manifest(manifest_path, recorded))
        return false;
    return is_current(recorded, options, stamps, output_exists(output, pattern, recorded));
}

} // namespace

void show_messages(const group_messages &messages, bool verbose, const std::string &heading) {
    // Nothing is written when the messages show nothing at this verbosity. Otherwise the heading
    // goes on its own line before them, and stderr is flushed.
    const std::string shown = shown_text(messages, verbose);
    if (!shown.empty()) {
        std::fputs((heading + "\n" + shown).c_str(), stderr);
        std::fflush(stderr);
    }
}

bool prepare_groups(const std::string &root, const selection &chosen, const output_naming &naming,
                    const std::vector<std::string> &avoid, prepared &p,
                    std::vector<group_entry> &groups) {
    // Walk errors are printed but do not stop the preparation; the groups are built from whatever
    // files the walk did find.
    p.walk = walk_archive(root, avoid);
    for (const std::string &e : p.walk.errors)
        std::fprintf(stderr, MSG_ERROR, e.c_str());
    std::vector<std::string> paths;
    paths.reserve(p.walk.files.size());
    for (std::size_t i = 0; i < p.walk.files.size(); ++i) {
        // file_of maps each joined path back to its index in p.walk.files. find_current and
        // input_bytes look inputs up through this map.
        paths.push_back(join_path(root, p.walk.files[i].relative));
        p.file_of[paths.back()] = i;
    }
    // For SDS, grouping borrows across days: see lends_from, used below as the next day's start.
    std::vector<group> found = naming.sds ? group_files_borrowing(paths, chosen, p.skipped)
                                          : group_files(paths, chosen, p.skipped);
    groups.clear();
    groups.reserve(found.size());
    for (group &g : found)
        groups.emplace_back(std::move(g));
    // The walk's other files join the grouping's skipped files. The stable sort by path then gives
    // one ordered list, and equal paths keep their order.
    p.skipped.insert(p.skipped.end(), p.walk.others.begin(), p.walk.others.end());
    std::stable_sort(p.skipped.begin(), p.skipped.end(),
                     [](const skipped_file &a, const skipped_file &b) { return a.path < b.path; });
    // Without an output root, groups get no output or manifest path, and no clash check is made.
    if (naming.root.empty())
        return true;
    return naming.sds ? name_sds_outputs(naming, groups) : name_outputs(naming, paths, p, groups);
}

void print_skipped(const prepared &p) {
    for (const skipped_file &k : p.skipped)
        std::printf("%s\n", skipped_line(k).c_str());
    std::fflush(stdout);
}

void find_current(const prepared &p, const current_rule &rule, group_entry &g) {
    // Each stamp is the input's path relative to the root, its size and its mtime in nanoseconds,
    // in input order. file_of.at throws for an input that did not come from this walk.
    g.stamps.clear();
    for (const std::string &path : g.inputs) {
        const walked_file &f = p.walk.files[p.file_of.at(path)];
        g.stamps.push_back({f.relative, f.size, f.mtime_ns});
    }
    g.current = is_group_current(g.manifest_path, g.output, rule.output_is_pattern, rule.options,
                                 rule.force, g.stamps, g.recorded);
}

void chain_carries(const prepared &p, const output_naming &naming, const current_rule &rule,
                   bool every_made, std::vector<group_entry *> &groups) {
    // Carries chain only SDS days; combined outputs have none.
    if (!naming.sds || groups.empty())
        return;
    // The selected stations' days, selected or not: a day's carry may come from before the run.
    selection stations;
    // Only the stations are selected, not the days, so the grouping below sees every walked day of
    // those stations. in_run finds which of them belong to this run.
    std::map<std::pair<char, long long>, group_entry *> in_run;
    for (group_entry *g : groups) {
        if (stations.stations.find(g->station) == std::string::npos)
            stations.stations += g->station;
        in_run[{g->station, g->day}] = g;
    }
    std::vector<std::string> paths;
    paths.reserve(p.file_of.size());
    for (const auto &entry : p.file_of)
        paths.push_back(entry.first);
    std::vector<skipped_file> ignored;
    const std::vector<group> every = group_files_borrowing(paths, stations, ignored);
    std::map<char, std::vector<const group *>> days_of; // each station's, in day order
    for (const group &g : every)
        days_of[g.station].push_back(&g);

    // Turns a group into the day description that mseed's carry functions take: its day, its
    // inputs and where the next day's data begins.
    const auto sds_day_of = [](const group &g) {
        mseed::sds_day d;
        d.day = g.day;
        d.inputs = g.inputs;
        d.next_begins = g.lends_from;
        return d;
    };
    // The carry a day's manifest made, when it names the day's inputs as they are now.
    const auto recorded_carry = [&](const group &g, mseed::segment_carry &made) {
        std::vector<input_stamp> stamps;
        for (const std::string &path : g.inputs) {
            const walked_file &f = p.walk.files[p.file_of.at(path)];
            stamps.push_back({f.relative, f.size, f.mtime_ns});
        }
        manifest recorded;
        // A day's recorded carry is trusted only if force is off, its manifest reads whole, the
        // manifest is current for the day's present stamps, and its made carry parses.
        return !rule.force &&
               read_manifest(
                   sds_manifest(naming.root, naming.convert, sds_station(g.station), g.day),
                   recorded) &&
               is_current(recorded, rule.options, stamps, true) &&
               mseed::parse_carry(recorded.carry_made, made);
    };

    // Each station's days chain on their own: the stations on the pool, their days in order.
    std::vector<std::pair<char, std::vector<const group *>>> chains(days_of.begin(), days_of.end());
    // Each call touches only one station's group_entries, and in_run is only read here, so
    // stations can run on separate threads.
    const auto chain_station = [&](std::size_t k) {
        const auto &station = chains[k];
        const std::vector<const group *> &days = station.second;
        std::size_t first_run = days.size();
        std::size_t last = 0;
        // first_run and last bound the run's days within the station's chain; days between them
        // that are not in the run are still followed to carry data across.
        for (std::size_t i = 0; i < days.size(); ++i)
            if (in_run.count({station.first, days[i]->day}) != 0) {
                first_run = std::min(first_run, i);
                last = i;
            }
        if (first_run == days.size())
            return;
        // Back to a day whose manifest tells its carry, or to one after a day without files.
        std::size_t begin = first_run;
        mseed::segment_carry carry;
        bool told = false;
        // The walk back stops at a gap in days, at the first day, or at a day whose manifest gives
        // its carry. Example: days 10, 11, 12 with only 12 in the run; if 11's manifest tells its
        // carry, begin returns to 12 and carry already holds 11's.
        while (begin > 0 && days[begin - 1]->day + 1 == days[begin]->day && !told) {
            --begin;
            told = recorded_carry(*days[begin], carry);
        }
        if (told)
            ++begin;
        for (std::size_t i = begin; i <= last; ++i) {
            const group &day = *days[i];
            // The begin day takes the carry found above. Each later day takes the carry that the
            // day before handed on, through that day's inputs and lends_from.
            if (i > begin)
                carry = mseed::carry_into(sds_day_of(*days[i - 1]), day.day, carry);
            const auto run = in_run.find({station.first, day.day});
            group_entry *g = run == in_run.end() ? nullptr : run->second;
            mseed::segment_carry made;
            mseed::segment_carry first;
            bool known = false;
            if (g != nullptr) {
                g->carry_in = carry;
                // A redone previous day that moved the phase of this day's first record
                // redoes this one; one that changed only what the record does not continue,
                // not.
                g->current =
                    g->current && mseed::parse_carry(g->recorded.first_record, first) &&
                    g->recorded.carry_used == mseed::carry_text(mseed::carry_taken(carry, first)) &&
                    mseed::parse_carry(g->recorded.carry_made, made);
                known = g->current;
            }
            // A day after a day without files starts afresh.
            const bool next_needs = i < last && days[i + 1]->day == day.day + 1;
            // The day is followed (its inputs read to learn its carry) only when the next day
            // needs that carry, or when every_made asks for it on every run day.
            if (!known && (next_needs || (every_made && g != nullptr))) {
                const mseed::convert_report followed = mseed::follow_day(
                    sds_day_of(day), naming.convert, sds_station(day.station), carry);
                made = followed.carry;
                first = followed.first_record;
                known = true;
            }
            if (g != nullptr) {
                g->first_record = first;
                g->carry_made = made;
                g->carry_made_known = known;
            }
            // An unknown carry hands the next day an empty one, so it starts afresh instead of
            // taking a stale carry.
            carry = known ? made : mseed::segment_carry();
        }
    };
    // Stations run on the thread budget; nothing is reported per station, because results land in
    // the group_entries.
    run_in_order(chains.size(), Trelvo::get_thread_budget(), chain_station, [](std::size_t) {});
}

std::vector<orphan> find_orphans(const output_naming &naming, const selection &chosen,
                                 const prepared &p, const std::set<std::string> &written) {
    std::vector<orphan> found;
    // With no output root there are no manifests to look through.
    if (naming.root.empty())
        return found;
    std::set<std::string> walked;
    for (const walked_file &f : p.walk.files)
        walked.insert(f.relative);
    std::vector<std::string> manifests;
    std::error_code ec;
    // The walk skips folders it may not enter. Any other error ends it quietly with the manifests
    // found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(
             naming.root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_manifest_name(name) && it->is_regular_file(ec))
            manifests.push_back(it->path().string());
    }
    // Sorted so that orphans come out in path order whatever order the directory walk took.
    std::sort(manifests.begin(), manifests.end());
    for (const std::string &path : manifests) {
        const std::string normal = std::filesystem::path(path).lexically_normal().string();
        orphan o;
        // Manifests this run wrote, compared in lexically normal form, are never orphans.
        // Unreadable manifests are passed over.
        if (written.count(normal) != 0 || !read_manifest(path, o.recorded))
            continue;
        // The station and day whose manifest this is by this run's naming, if any: an input's
        // own day, or for SDS the day after it, which its last samples may reach.
        bool named = false;
        for (const input_stamp &in : o.recorded.inputs) {
            place where;
            if (read_place(in.path, where) != misfit::NONE)
                continue;
            // For SDS the input's day and the day after are both tried (a day's last samples may
            // reach into the next). Otherwise only the input's own day is tried.
            for (long long day = where.day; day <= where.day + (naming.sds ? 1 : 0) && !named;
                 ++day) {
                const std::string output =
                    naming.sds ? sds_day_files(naming.root, naming.convert,
                                               sds_station(where.station), day)
                               : join_path(naming.root, expand_template(naming.name_template,
                                                                        where.station, day));
                const std::string manifest_path =
                    naming.sds
                        ? sds_manifest(naming.root, naming.convert, sds_station(where.station), day)
                        : manifest_name(output);
                // A manifest counts as an orphan only if this run's naming would put that station
                // and day's manifest at exactly this path. A manifest listing no readable inputs
                // is never named.
                if (std::filesystem::path(manifest_path).lexically_normal().string() != normal)
                    continue;
                named = true;
                o.station = where.station;
                o.day = day;
                o.output = output;
                o.manifest_path = manifest_path;
            }
            if (named)
                break;
        }
        // Orphans outside the chosen stations and days are left alone.
        if (!named || !chosen.selects(o.station, o.day))
            continue;
        o.inputs_gone = true;
        // inputs_gone is true only when none of the recorded inputs is still among the walked
        // files; otherwise the reason is that the run did not reach the day.
        for (const input_stamp &in : o.recorded.inputs)
            o.inputs_gone = o.inputs_gone && walked.count(in.path) == 0;
        found.push_back(std::move(o));
    }
    return found;
}

bool prune_orphan(const orphan &o, bool pattern, std::string &error) {
    std::vector<std::string> outputs{o.output};
    // For an SDS pattern, only the day files that exist now are removed; a glob that finds none
    // leaves only the manifest to remove.
    if (pattern) {
        outputs.clear();
        glob_t found{};
        if (glob(o.output.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
            outputs.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        globfree(&found);
    }
    // The manifest goes last: a prune cut short leaves it to find the orphan again.
    outputs.push_back(o.manifest_path);
    for (const std::string &path : outputs)
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "can't remove " + path + ": " + std::strerror(errno);
            return false;
        }
    return true;
}

group_result orphan_result(const orphan &o, bool pruned) {
    // An orphan counts no inputs of this run. Its status and figures come from its manifest, and
    // the action tells whether it was pruned or only found.
    group_result r;
    r.station = o.station;
    r.day = o.day;
    r.inputs = 0;
    r.output = o.output;
    r.status = status_of_word(o.recorded.status);
    r.has_figures = o.recorded.has_figures;
    r.records = o.recorded.records;
    r.gaps = o.recorded.gaps;
    r.action = pruned ? group_action::PRUNED : group_action::ORPHANED;
    r.reason = o.inputs_gone ? "inputs-gone" : "not-reached";
    return r;
}

void write_report(const group_messages &messages, const std::string &heading,
                  const std::string &lines, bool verbose, tools::progress_meter *meter) {
    // Without a progress meter the messages go straight to stderr; with one, the meter writes
    // them, so they are not mixed into its display.
    if (meter == nullptr) {
        show_messages(messages, verbose, heading);
    } else {
        const std::string shown = shown_text(messages, verbose);
        if (!shown.empty())
            meter->write_message(heading + "\n" + shown);
    }
    if (!lines.empty()) {
        // The report lines go to stdout and are flushed at once, so they appear in order with the
        // messages.
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
    }
}

std::uint64_t input_bytes(const prepared &p, const group &g) {
    std::uint64_t bytes = 0;
    for (const std::string &path : g.inputs) {
        const auto at = p.file_of.find(path);
        // An input missing from file_of adds nothing here, where find_current would throw instead.
        if (at != p.file_of.end())
            bytes += static_cast<std::uint64_t>(p.walk.files[at->second].size);
    }
    return bytes;
}

} // namespace archive
