// The work on one group, on whichever thread runs it: reading its inputs, combining them into
// a temporary name and renaming the result into place with its manifest, surveying a day.
#ifndef TRELVO_ARCHIVE_WORK_H
#define TRELVO_ARCHIVE_WORK_H

#include <string>
#include <vector>

#include "archive_figures.h"
#include "archive_lines.h"
#include "archive_manifest.h"
#include "combine_engine.h"
#include "trelvo.h"

namespace archive {

// The messages of one group, in the order they were written, each with its kind.
using group_messages = std::vector<Trelvo::message>;

// The text of messages as a group shows them on standard error: every message, except the
// information about single inputs (the engine's announcements of the files it opens) unless
// verbose.
std::string shown_text(const group_messages &messages, bool verbose);

// While it lives, the reading library's messages written on the calling thread are kept here,
// in order, instead of going to the process's sink (through Trelvo::thread_message_sink):
// each group's messages stay together whatever runs on the other threads.
class kept_messages {
public:
    kept_messages() : sink_(&keep, &messages_) {}
    kept_messages(const kept_messages &) = delete;
    kept_messages &operator=(const kept_messages &) = delete;
    // Adds a message of the archive's own, as if the library had written it.
    void add(Trelvo::message_kind kind, const std::string &input, const std::string &text) {
        messages_.push_back({kind, input, text});
    }
    // The messages kept so far, which are then forgotten.
    group_messages take();
    // How many messages are kept now, and the messages kept (for a look back at their kinds).
    std::size_t size() const { return messages_.size(); }
    const group_messages &kept() const { return messages_; }
    // Puts messages before the one at position at, as if they had been written then.
    void insert(std::size_t at, const group_messages &messages) {
        messages_.insert(messages_.begin() + static_cast<long>(at), messages.begin(),
                         messages.end());
    }

private:
    static void keep(const Trelvo::message &m, void *context);
    group_messages messages_;
    Trelvo::thread_message_sink sink_;
};

// What reading a group's inputs found.
struct input_scan {
    std::vector<std::string> readable; // inputs the library could open, in their order
    std::size_t unreadable = 0;        // inputs it could not open or recognise
    bool damaged = false;              // an input ended on damage
    std::vector<record_span> spans;    // every record read, when records were read
};

// How far a scan reads each input it opens.
enum class scan_reach {
    OPEN_ONLY,    // no record
    EVERY_RECORD, // every record (look-ahead off): the spans of the day's figures
};
// Where the library's own messages go while a scan reads: its announcements and damage.
enum class scan_messages {
    KEPT,    // to the group's messages
    DROPPED, // nowhere
};

// Opens every input with the reading library (in its throwing mode): an input that cannot be
// opened or recognised counts as unreadable and its message goes to messages either way; reach
// tells whether records are read too, others where the library's other messages go.
input_scan scan_inputs(const std::vector<std::string> &inputs, scan_reach reach,
                       scan_messages others, kept_messages &messages);

// A group to combine.
struct combine_job {
    char station = 0;
    long long day = 0;
    std::vector<std::string> inputs; // paths, in combining order
    std::vector<input_stamp> stamps; // the same inputs as the manifest names them
    std::string output;
    combine::options options;
};

// What a file to be put in place is, for the words of its failures.
enum class move_kind {
    OUTPUT,   // a combined output: "can't sync PART", "can't rename PART to NAME"
    MANIFEST, // put_manifest's words: "can't write PART", "can't rename PART"
    DAY_FILE, // the miniSEED engine's: "can't write NAME"
};

// A file written under a temporary name (part), to be made durable and renamed over its final
// name.
struct file_move {
    std::string part;
    std::string final_name;
    move_kind kind = move_kind::OUTPUT;
};

// What a group's work leaves to be put in place: its files, in order. complete_moves fills in
// how far it got.
struct durable_moves {
    std::vector<file_move> files;
    // Folders whose entries the work changed otherwise (a file removed): synced with those of
    // the renames, before the manifest's.
    std::vector<std::string> folders;
    std::size_t placed = 0;      // files synced and renamed, from the first on
    bool folders_synced = false; // and then their folders synced
    group_messages said;         // the failures, as errors
    bool complete() const { return placed == files.size() && folders_synced; }
};

// Puts several groups' files in place at once, so that every rename survives a power cut and
// a manifest never reaches the disk before what it vouches for: first, for each group in order,
// each of its files but the manifests synced (fsync) and renamed over its final name; then the
// folders of those renames and the groups' other folders that are not their manifest's folder,
// each once; then each group's manifest synced and renamed; then the remaining folders (the
// manifests', and those of groups without one), each once, however many groups' files they
// got. A group stops at its first failure (that file and its later ones removed, its manifest
// too when a file or folder before it failed). A group one of whose folders could not be
// synced is not complete either. Failures go to each group's said, in the words of
// combine_group and put_manifest.
void complete_moves(const std::vector<durable_moves *> &groups);

// A group's result, with the files its work left to complete_moves.
struct pending_group {
    group_result result;
    durable_moves moves;
};

// After complete_moves: what the moves did to the result (a group whose output or one of whose
// day files was not renamed has no action, one whose manifest or folder failed is FAILED) and
// their messages appended to messages.
void settle_group(pending_group &pending, group_messages &messages);

// Completes a group's moves at once, on the calling thread, and settles it: the result, with the
// moves' messages added to messages.
group_result complete_group(pending_group &pending, kept_messages &messages);

// Combines the group's readable inputs with combine::combine_files into a temporary name beside
// the output, counting its records and gaps from the same read (those that cannot be opened or
// recognised are passed over, their messages first), and, when every readable input was read to
// its end and
// every record written, makes the file durable (fsync), renames it over the output and does
// the same with the manifest. Otherwise the temporary file is removed and the output left as it
// was. The library's and the combine's messages go to messages. Nothing is thrown for a fatal
// error of the library.
group_result combine_group(const combine_job &job, kept_messages &messages);

// combine_group up to the renames: the output and (when it is to be renamed) its manifest lie
// under their temporary names, not yet synced, in the pending group's moves, for complete_moves
// and then settle_group; the result is what combine_group gives when every move succeeds.
pending_group combine_group_pending(const combine_job &job, kept_messages &messages);

// Writes the manifest m to path durably under its temporary name and renames it into place,
// then syncs its folder. False, with the reason in messages, on a failure (nothing is left
// under a temporary name).
bool put_manifest(const std::string &path, const manifest &m, kept_messages &messages);

// Writes the manifest m under its temporary name, not yet synced, and adds it to moves (after
// the files there, so that it is renamed last). False, with the reason in messages, when it
// could not be written (nothing is left under the temporary name).
bool stage_manifest(const std::string &path, const manifest &m, durable_moves &moves,
                    kept_messages &messages);

// Writes text to path: created or truncated, every write checked, then fsync and close. False
// with error set ("can't write PATH: reason") on a failure.
bool write_durable(const std::string &path, const std::string &text, std::string &error);

// write_durable without the fsync: the file is synced later, before its rename.
bool write_whole(const std::string &path, const std::string &text, std::string &error);

// fsync of a file or a folder by its path. False with error set on a failure.
bool sync_path(const std::string &path, std::string &error);

} // namespace archive

#endif
