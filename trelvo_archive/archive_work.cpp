// The work on one group: reading its inputs, combining them, renaming the result into place.
#include "archive_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "archive_paths.h"
#include "tool_support.h"
#include "trelvo.h"

namespace archive {
namespace {

constexpr char MSG_CANT_MAKE_FOLDER[] = "Error: can't make folder %s: %s\n";
constexpr char MSG_CANT_RENAME[] = "Error: can't rename %s to %s: %s\n";
constexpr char MSG_INCOMPLETE[] =
    "Error: %s: the combine did not write every record read; %s left as it was\n";

using Trelvo::format_text;
using Trelvo::message_kind;

std::string reason_of(int error) { return std::strerror(error); }

} // namespace

std::string shown_text(const group_messages &messages, bool verbose) {
    std::string text;
    for (const Trelvo::message &m : messages)
        if (verbose || m.kind != Trelvo::message_kind::INFO || m.input.empty())
            text += m.text;
    return text;
}

void kept_messages::keep(const Trelvo::message &m, void *context) {
    static_cast<group_messages *>(context)->push_back(m);
}

group_messages kept_messages::take() {
    group_messages taken;
    taken.swap(messages_);
    return taken;
}

input_scan scan_inputs(const std::vector<std::string> &inputs, scan_reach reach,
                       scan_messages others, kept_messages &messages) {
    input_scan scan;
    // A null sink drops this thread's messages only.
    std::unique_ptr<Trelvo::thread_message_sink> silence;
    if (others == scan_messages::DROPPED)
        silence = std::make_unique<Trelvo::thread_message_sink>(nullptr, nullptr);
    for (const std::string &input : inputs) {
        std::unique_ptr<Trelvo::TRELVO> reader;
        try {
            reader = tools::open_quiet_reader(input.c_str());
        } catch (const Trelvo::fatal_error &e) {
            // The message the library would have ended the process with.
            messages.add(message_kind::ERROR, e.input(), e.what());
            ++scan.unreadable;
            continue;
        }
        scan.readable.push_back(input);
        if (reach == scan_reach::OPEN_ONLY)
            continue;
        const double duration =
            reader->is_newfile()
                ? Trelvo::record_duration(reader->get_length(), reader->get_frequency())
                : HUGE_VAL;
        while (reader->getdata() != -1)
            scan.spans.push_back({static_cast<long long>(reader->get_rectime(0)), duration});
        scan.damaged = scan.damaged || reader->ended_on_damage();
    }
    return scan;
}

namespace {

// Writes text to path, created or truncated, every write checked; with sync, fsync before the
// close.
bool write_text(const std::string &path, const std::string &text, bool sync, std::string &error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "can't write " + path + ": " + reason_of(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "can't write " + path + ": " + reason_of(n < 0 ? errno : EIO);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (sync && fsync(fd) != 0) {
        error = "can't write " + path + ": " + reason_of(errno);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        error = "can't write " + path + ": " + reason_of(errno);
        return false;
    }
    return true;
}

} // namespace

bool write_durable(const std::string &path, const std::string &text, std::string &error) {
    return write_text(path, text, true, error);
}

bool write_whole(const std::string &path, const std::string &text, std::string &error) {
    return write_text(path, text, false, error);
}

namespace {

// fsync of a file or folder by its path: 0, or the reason it failed.
int sync_reason(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int reason = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return reason;
}

} // namespace

bool sync_path(const std::string &path, std::string &error) {
    const int reason = sync_reason(path);
    if (reason != 0)
        error = "can't sync " + path + ": " + reason_of(reason);
    return reason == 0;
}

pending_group combine_group_pending(const combine_job &job, kept_messages &messages) {
    pending_group pending;
    group_result &r = pending.result;
    r.station = job.station;
    r.day = job.day;
    r.inputs = job.inputs.size();
    r.output = job.output;
    r.status = group_status::FAILED;
    r.action = group_action::NONE;

    const std::string folder = folder_of(job.output);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        messages.add(message_kind::ERROR, std::string(),
                     format_text(MSG_CANT_MAKE_FOLDER, folder.c_str(), made.message().c_str()));
        return pending;
    }
    const std::string part = temporary_name(job.output);
    // One read: the combine counts the records it reads, and passes over the inputs that cannot
    // be opened, whose messages come before the combine's, as a look at every input first
    // would have put them.
    std::vector<record_span> spans;
    group_messages unreadable;
    combine::options o = job.options;
    // The job's own observers (the index's) see the same read.
    o.on_record = [&spans, also = job.options.on_record](const combine::record_seen &seen) {
        spans.push_back({seen.instant, seen.timed ? seen.duration : HUGE_VAL});
        if (also)
            also(seen);
    };
    o.on_unreadable = [&unreadable, also = job.options.on_unreadable](
                          std::size_t k, const Trelvo::fatal_error &e) {
        unreadable.push_back({message_kind::ERROR, e.input(), e.what()});
        if (also)
            also(k, e);
    };
    const std::size_t first_said = messages.size();
    combine::outcome outcome = combine::outcome::FAILED;
    bool fatal = false;
    try {
        outcome = combine::combine_files(job.inputs, part, o);
    } catch (const Trelvo::fatal_error &e) {
        // An input that could be opened a moment ago no longer can.
        messages.add(message_kind::ERROR, e.input(), e.what());
        fatal = true;
    }
    bool damaged = false;
    for (std::size_t k = first_said; k < messages.size(); ++k)
        damaged = damaged || messages.kept()[k].kind == message_kind::DAMAGE;
    messages.insert(first_said, unreadable);
    // A combine that stopped before the end (refused, not written, an input gone) read only
    // part: the group's line still counts every record, so they are read once more, silently.
    if (fatal || (outcome != combine::outcome::OK && outcome != combine::outcome::DAMAGED &&
                  outcome != combine::outcome::CONFLICTS)) {
        kept_messages dropped;
        spans = scan_inputs(job.inputs, scan_reach::EVERY_RECORD, scan_messages::DROPPED, dropped)
                    .spans;
    }
    const day_figures figures = figure_day(std::move(spans), job.day);
    r.has_figures = true;
    r.records = figures.records;
    r.gaps = figures.gaps.size();

    bool complete = false;
    if (!fatal && outcome == combine::outcome::OK) {
        complete = true;
        r.status = !unreadable.empty() ? group_status::DAMAGED : group_status::OK;
    } else if (!fatal && outcome == combine::outcome::DAMAGED) {
        complete = true;
        r.status = group_status::DAMAGED;
    } else if (!fatal && outcome == combine::outcome::CONFLICTS) {
        complete = true;
        r.status = !unreadable.empty() ? group_status::DAMAGED : group_status::CONFLICTS;
    } else if (!fatal && outcome == combine::outcome::WRITE_FAILED && damaged) {
        // Damage alone would have kept the file: say why it was not.
        messages.add(message_kind::ERROR, std::string(),
                     format_text(MSG_INCOMPLETE, part.c_str(), job.output.c_str()));
    }
    if (!complete) {
        r.status = group_status::FAILED;
        unlink(part.c_str());
        return pending;
    }
    // Synced and renamed by complete_moves, with other groups' files where it can.
    r.action = group_action::WRITTEN;
    pending.moves.files.push_back({part, job.output, move_kind::OUTPUT});

    manifest m;
    m.options = options_text(job.options.sort, job.options.dedupe, job.options.unix_time);
    m.inputs = job.stamps;
    m.status = status_word(r.status);
    m.has_figures = true;
    m.records = figures.records;
    m.gaps = figures.gaps.size();
    m.covered = figures.covered;
    // The output goes in place all the same, but without its manifest the next run does it
    // again.
    if (!stage_manifest(manifest_name(job.output), m, pending.moves, messages))
        r.status = group_status::FAILED;
    return pending;
}

group_result complete_group(pending_group &pending, kept_messages &messages) {
    complete_moves({&pending.moves});
    group_messages said;
    settle_group(pending, said);
    messages.insert(messages.size(), said);
    return pending.result;
}

group_result combine_group(const combine_job &job, kept_messages &messages) {
    pending_group pending = combine_group_pending(job, messages);
    return complete_group(pending, messages);
}

bool stage_manifest(const std::string &path, const manifest &m, durable_moves &moves,
                    kept_messages &messages) {
    const std::string part = temporary_name(path);
    std::string error;
    if (!write_whole(part, manifest_text(m), error)) {
        messages.add(message_kind::ERROR, std::string(), "Error: " + error + "\n");
        unlink(part.c_str());
        return false;
    }
    moves.files.push_back({part, path, move_kind::MANIFEST});
    return true;
}

bool put_manifest(const std::string &path, const manifest &m, kept_messages &messages) {
    durable_moves moves;
    if (!stage_manifest(path, m, moves, messages))
        return false;
    complete_moves({&moves});
    messages.insert(messages.size(), moves.said);
    return moves.complete();
}

namespace {

// Each folder, once, with the groups that need it synced.
class folder_syncs {
public:
    void need(const std::string &folder, durable_moves *g) {
        for (auto &f : folders_)
            if (f.first == folder) {
                if (f.second.back() != g)
                    f.second.push_back(g);
                return;
            }
        folders_.push_back({folder, {g}});
    }
    bool has(const std::string &folder) const {
        for (const auto &f : folders_)
            if (f.first == folder)
                return true;
        return false;
    }
    // Syncs each folder; a group whose folder could not be synced is told so.
    void sync() {
        for (const auto &f : folders_) {
            std::string error;
            if (sync_path(f.first, error))
                continue;
            for (durable_moves *g : f.second) {
                g->folders_synced = false;
                g->said.push_back({message_kind::ERROR, std::string(), "Error: " + error + "\n"});
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::vector<durable_moves *>>> folders_;
};

// Syncs and renames file k of g; false, with the reason in g.said, when it fails.
bool place_file(durable_moves &g, std::size_t k) {
    const file_move &f = g.files[k];
    const auto say = [&g](const std::string &text) {
        g.said.push_back({message_kind::ERROR, std::string(), text});
    };
    if (const int reason = sync_reason(f.part)) {
        // A manifest's sync belongs to writing it, as put_manifest says; a day file's to the
        // engine's writing of it.
        say(f.kind == move_kind::OUTPUT
                ? "Error: can't sync " + f.part + ": " + reason_of(reason) + "\n"
            : f.kind == move_kind::MANIFEST
                ? "Error: can't write " + f.part + ": " + reason_of(reason) + "\n"
                : "Error: can't write " + f.final_name + ": " + reason_of(reason) + "\n");
        return false;
    }
    if (std::rename(f.part.c_str(), f.final_name.c_str()) != 0) {
        const std::string reason = reason_of(errno);
        say(f.kind == move_kind::OUTPUT
                ? format_text(MSG_CANT_RENAME, f.part.c_str(), f.final_name.c_str(), reason.c_str())
            : f.kind == move_kind::MANIFEST
                ? "Error: can't rename " + f.part + ": " + reason + "\n"
                : "Error: can't write " + f.final_name + ": " + reason + "\n");
        return false;
    }
    return true;
}

// The folder of g's manifest, or empty when it has none.
std::string manifest_folder(const durable_moves &g) {
    for (const file_move &f : g.files)
        if (f.kind == move_kind::MANIFEST)
            return folder_of(f.final_name);
    return std::string();
}

} // namespace

void complete_moves(const std::vector<durable_moves *> &groups) {
    std::vector<bool> stopped(groups.size(), false);
    // Nothing is left under a temporary name.
    const auto stop = [&](std::size_t n) {
        stopped[n] = true;
        durable_moves &g = *groups[n];
        for (std::size_t k = g.placed; k < g.files.size(); ++k)
            unlink(g.files[k].part.c_str());
    };
    folder_syncs before; // before the manifests' renames
    folder_syncs after;
    for (std::size_t n = 0; n < groups.size(); ++n) {
        durable_moves &g = *groups[n];
        g.placed = 0;
        g.folders_synced = true;
        const std::string own = manifest_folder(g);
        while (g.placed < g.files.size() && g.files[g.placed].kind != move_kind::MANIFEST) {
            if (!place_file(g, g.placed))
                break;
            const std::string folder = folder_of(g.files[g.placed].final_name);
            ++g.placed;
            // The manifest's own folder is synced once, after it.
            (folder == own ? after : before).need(folder, &g);
        }
        for (const std::string &folder : g.folders)
            (folder == own ? after : before).need(folder, &g);
        if (g.placed < g.files.size() && g.files[g.placed].kind != move_kind::MANIFEST)
            stop(n);
    }
    before.sync();
    for (std::size_t n = 0; n < groups.size(); ++n) {
        durable_moves &g = *groups[n];
        if (stopped[n])
            continue;
        if (!g.folders_synced) {
            stop(n);
            continue;
        }
        const std::string own = manifest_folder(g);
        for (; g.placed < g.files.size(); ++g.placed)
            if (!place_file(g, g.placed))
                break;
        if (g.placed < g.files.size())
            stop(n);
        else if (!own.empty())
            after.need(own, &g);
    }
    after.sync();
}

void settle_group(pending_group &pending, group_messages &messages) {
    const durable_moves &moves = pending.moves;
    group_result &r = pending.result;
    bool unplaced = false;
    for (std::size_t k = moves.placed; k < moves.files.size(); ++k)
        unplaced = unplaced || moves.files[k].kind != move_kind::MANIFEST;
    if (unplaced) {
        // The output, or a day file, stayed as it was.
        r.status = group_status::FAILED;
        r.action = group_action::NONE;
    } else if (!moves.complete()) {
        r.status = group_status::FAILED;
    }
    messages.insert(messages.end(), moves.said.begin(), moves.said.end());
}

} // namespace archive
