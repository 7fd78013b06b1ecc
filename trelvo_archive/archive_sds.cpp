// trelvo_archive's SDS output: names, windows and the conversion of one station's day.
#include "archive_sds.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive_paths.h"
#include "trelvo.h"

namespace archive {
namespace {

// Written when sds_station gives an empty code for the group's letter; the group then ends FAILED
// with action NONE, before any conversion or manifest.
constexpr char MSG_NO_STATION_CODE[] =
    "Error: station letter %s gives no SEED station code (a letter or digit); day not converted\n";

constexpr char MSG_CANT_REMOVE[] = "Error: can't remove %s: %s\n";

// The day files that match pattern, each with its file's identity.
std::map<std::string, std::pair<dev_t, ino_t>> day_files_now(const std::string &pattern) {
    // Keyed by path, each with its device and inode; lstat keeps only regular files, so a symbolic
    // link that matches is left out. No match or a glob failure gives an empty map.
    std::map<std::string, std::pair<dev_t, ino_t>> files;
    glob_t found{};
    if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0)
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat st {};
            if (lstat(found.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode))
                files[found.gl_pathv[i]] = {st.st_dev, st.st_ino};
        }
    globfree(&found);
    return files;
}

// The channel "*" makes sds_day_path a pattern that matches the day file of every channel of the
// station.
mseed::stream_codes day_codes(const mseed::convert_options &options, const std::string &station) {
    return {options.network, station, options.location, "*"};
}

} // namespace

std::string sds_station(char station) { return mseed::station_from_letter(station); }

std::string sds_day_files(const std::string &root, const mseed::convert_options &options,
                          const std::string &station, long long day) {
    return join_path(root, mseed::sds_day_path(day_codes(options, station), day));
}

std::string sds_manifest(const std::string &root, const mseed::convert_options &options,
                         const std::string &station, long long day) {
    const std::string files = sds_day_files(root, options, station, day);
    // NET.STA.LOC.*.D.YEAR.DAY without its channel and type: NET.STA.LOC.YEAR.DAY.
    std::string name = name_of(files);
    name.erase(name.find(".*.D.") + 1, 4);
    // The manifest lies two folders above the day files, its leading dot keeping it apart from
    // them.
    return join_path(folder_of(folder_of(files)), "." + name + ".manifest");
}

// The manifest's options line: a change of network, location, channels, encoding or record length
// changes it, and dedupe adds a word only when set.
std::string sds_options_text(const mseed::convert_options &options) {
    const std::string channels =
        options.channels_given
            ? options.channels[0] + "," + options.channels[1] + "," + options.channels[2]
            : "-";
    return "sds network=" + options.network + " location=" + options.location +
           " channels=" + channels + " encoding=" + mseed::encoding_name(options.pack.encoding) +
           " record_length=" + std::to_string(options.pack.record_length) +
           (options.dedupe ? " dedupe=1" : "");
}

std::vector<std::string> sds_engine_options(const mseed::convert_options &options,
                                            const std::string &station, long long day,
                                            const mseed::segment_carry &carry_in) {
    const mseed::time_window window = mseed::day_window(day);
    // Words for the engine's command line, with the day's window as start and end; location is
    // added only when not empty, and the carry only when carry_in has a record.
    std::vector<std::string> words{"--network", options.network, "--station", station};
    if (!options.location.empty())
        words.insert(words.end(), {"--location", options.location});
    if (options.channels_given)
        words.insert(words.end(), {"--channels", options.channels[0] + "," + options.channels[1] +
                                                     "," + options.channels[2]});
    words.insert(words.end(), {"--encoding", mseed::encoding_name(options.pack.encoding),
                               "--record-length", std::to_string(options.pack.record_length),
                               "--start", mseed::window_instant_text(window.from), "--end",
                               mseed::window_instant_text(window.to)});
    if (options.dedupe)
        words.push_back("--dedupe");
    if (carry_in.has_record)
        words.insert(words.end(), {"--carry", mseed::carry_text(carry_in)});
    return words;
}

pending_group convert_group_pending(const sds_job &job, kept_messages &messages) {
    // The result starts FAILED with no action, so every early return below reports a failure.
    pending_group pending;
    group_result &r = pending.result;
    r.station = job.station;
    r.day = job.day;
    r.inputs = job.inputs.size();
    r.status = group_status::FAILED;
    r.action = group_action::NONE;
    const std::string station = sds_station(job.station);
    r.output = sds_day_files(job.root, job.options, station, job.day);
    if (station.empty()) {
        messages.add(Trelvo::message_kind::ERROR, std::string(),
                     Trelvo::format_text(MSG_NO_STATION_CODE, std::string(1, job.station).c_str()));
        return pending;
    }
    // sds_day_options fits the job's options to this station and day, with the carry from the
    // previous day and carry_before.
    mseed::convert_options options =
        mseed::sds_day_options(job.options, station, job.day, job.carry_in, job.carry_before);
    // Each input is read once: the conversion's own read gives the group's counts. Its day
    // files are synced and renamed with the manifest, away from the thread that converts.
    options.single_read = true;
    options.leave_renames = true;
    // Taken before the conversion, so that day files it no longer writes can be found and removed
    // below.
    const auto before = day_files_now(r.output);
    const mseed::convert_report report = mseed::convert_to_sds(job.root, job.inputs, options);
    r.has_figures = true;
    r.records = report.records;
    r.gaps = report.gaps;
    // A failed conversion keeps its record and gap counts, but stages no moves and no manifest.
    if (report.outcome == mseed::convert_outcome::FAILED)
        return pending;
    r.status = report.outcome == mseed::convert_outcome::OK          ? group_status::OK
               : report.outcome == mseed::convert_outcome::CONFLICTS ? group_status::CONFLICTS
                                                                     : group_status::DAMAGED;
    // A day with zero records still counts as converted, with action EMPTY.
    r.action = report.records > 0 ? group_action::WRITTEN : group_action::EMPTY;
    // A day file that lay there before and that the conversion did not write again holds
    // samples no input gives the day any more.
    std::set<std::string> rewritten;
    // Each left_to_rename pair is the written file and its final name; lexically_normal lets two
    // spellings of one path compare equal.
    for (const auto &left : report.left_to_rename)
        rewritten.insert(std::filesystem::path(left.second).lexically_normal().string());
    for (const auto &old : before) {
        if (rewritten.count(std::filesystem::path(old.first).lexically_normal().string()) != 0)
            continue;
        // When a stale file cannot be removed, this conversion's unrenamed files are removed too
        // and no manifest is staged, so the day stays not current and runs again.
        if (unlink(old.first.c_str()) != 0) {
            messages.add(
                Trelvo::message_kind::ERROR, std::string(),
                Trelvo::format_text(MSG_CANT_REMOVE, old.first.c_str(), std::strerror(errno)));
            r.status = group_status::FAILED;
            for (const auto &left : report.left_to_rename)
                unlink(left.first.c_str());
            return pending;
        }
    }
    // Each written file is staged as a DAY_FILE move to its final name, done later by
    // complete_moves.
    for (const auto &left : report.left_to_rename)
        pending.moves.files.push_back({left.first, left.second, move_kind::DAY_FILE});
    // The renames and the removals reach the disk before the manifest that vouches for them:
    // complete_moves syncs the day files' folders, and these, before the manifest's rename.
    for (const auto &file : before)
        pending.moves.folders.push_back(folder_of(file.first));

    const std::string path = sds_manifest(job.root, job.options, station, job.day);
    std::error_code made;
    std::filesystem::create_directories(folder_of(path), made);
    manifest m;
    m.options = sds_options_text(job.options);
    m.inputs = job.stamps;
    // Records which carry the first record actually took, so a later run can check that the
    // previous day's carry still matches it.
    m.carry_used = mseed::carry_text(mseed::carry_taken(job.carry_in, report.first_record));
    m.first_record = mseed::carry_text(report.first_record);
    m.carry_made = mseed::carry_text(report.carry);
    m.status = status_word(r.status);
    m.has_figures = true;
    m.records = r.records;
    m.gaps = r.gaps;
    m.covered = report.covered;
    // The day files are in place, but without the manifest the next run does the day again.
    if (!stage_manifest(path, m, pending.moves, messages))
        r.status = group_status::FAILED;
    return pending;
}

// Converts and completes the moves on one thread: the group's renames, syncs and manifest are done
// before it returns.
group_result convert_group(const sds_job &job, kept_messages &messages) {
    pending_group pending = convert_group_pending(job, messages);
    return complete_group(pending, messages);
}

} // namespace archive
