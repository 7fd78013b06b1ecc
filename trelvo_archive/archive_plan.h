// The text of a plan: one shell command per group for GNU parallel or any runner of command
// lines, the input lists those commands read, and a Slurm array job over the plan's lines.
#ifndef TRELVO_ARCHIVE_PLAN_H
#define TRELVO_ARCHIVE_PLAN_H

#include <cstddef>
#include <string>
#include <vector>

namespace archive {

// A word for a POSIX shell: in single quotes, a quote inside as '\''.
std::string shell_quote(const std::string &word);

// One group's command.
struct plan_command {
    std::string engine;               // combine_trelvo, an absolute path
    std::vector<std::string> options; // its combining options: --sort, --dedupe, ...
    std::string output;               // the final output path
    std::string list;                 // the input list (NUL-separated) the command reads
    std::string log;                  // where the engine's messages are kept
    std::string outcome;              // where the engine writes how its run went
    std::string pending_manifest;     // the manifest without its status line
    std::string lock;                 // the output root's lock file (lock_name), made already
    bool unreadable_inputs = false;   // inputs were left out of the list: damaged at best
};

// One line of POSIX shell that, run on its own (by sh, bash or zsh, from any folder), combines
// the group into a temporary name beside the output and renames it into place only when the
// engine got through every input: exit status 0 (status ok), or 1 with the engine's own word
// for its run "damaged" (every record read was written: status damaged). The engine writes that
// word into the outcome file that the environment variable TRELVO_OUTCOME_FILE names; a run cut
// short by a fatal error writes none. The data reach the disk (sync) before the rename, then the
// manifest follows the same way. The line's exit status: 0 when ok, 1 when damaged, the engine's
// status otherwise (the temporary file is then removed and the final name left as it was).
// The command holds the root's lock shared while it works, so that no trelvo_archive run (which
// holds it exclusively) starts meanwhile, and exclusively while it renames: its temporary names
// are its own (mktemp), and the output and its manifest are put in place as a pair, so that two
// plans' commands for one output, run at once, leave one command's output with its manifest.
std::string plan_line(const plan_command &c);

// One group's command for an SDS archive.
struct sds_plan_command {
    std::string engine;               // trelvo_mseed, an absolute path
    std::string root;                 // the SDS archive
    std::vector<std::string> options; // its codes, packing and the day's --start and --end
    std::string day_files;            // the day's files below root, '*' for the channel
    std::string list;                 // the input list (NUL-separated) the command reads
    std::string log;                  // where the engine's messages are kept
    std::string pending_manifest;     // the manifest without its status line
    std::string manifest;             // where it goes once the day files are in place
    std::string outcome;              // where the engine writes how its run went
    std::string lock;                 // the SDS archive's lock file (lock_name), made already
};

// One line of POSIX shell (sh or bash) that, run on its own, replaces the station's day whole.
// It removes the day's manifest first (a command cut short leaves the day not current, for the
// next run to do again), converts the group into a folder of its own inside root (a temporary
// name, ROOT/.NET.STA.LOC.YEAR.DAY.XXXXXXXX.trelvo-part, whose writer_lock_name the command and
// its engine hold locked while they work there), and then, under the root's lock held
// exclusively, removes the day's earlier files (day_files), renames the new ones in (each
// synced before, their folders after) and puts the manifest in place, durably, with status ok
// (engine's exit status 0) or damaged (1, with the engine's word for its run "damaged" in the
// outcome file, as for plan_line); still holding the lock, it removes every such folder in root
// whose writer's lock no process holds (left by a command killed). A day that gets no sample is
// left without day files, and its manifest says "records 0" (with gaps 0 and covered 0.000), as
// the in-process run's. The line's exit status: 0 when ok, 1 when damaged, the engine's status
// otherwise (the day files are then left as they were, without a manifest). The root's lock is held
// shared while the engine converts, so that two commands for one day, run at once, leave one
// command's day whole with its manifest.
std::string sds_plan_line(const sds_plan_command &c);

// The content of an input list: every name ended by a NUL byte.
std::string list_text(const std::vector<std::string> &names);

// What a Slurm script asks of the cluster beyond one processor and 256 MB per task.
struct slurm_settings {
    std::vector<std::string> options; // each a "#SBATCH OPTION" line (no control characters)
    unsigned long throttle = 0;       // at most this many tasks at once ("%N"); 0: no limit
    std::size_t array_max = 1000;     // the most tasks (and highest index) of one array
    std::string script_path;          // where the script lies, absolute: it submits itself
};

// A Slurm batch script whose array task K runs line K of the plan at plan_path (lines counts
// them); log_folder receives each task's output (no --output line when it is empty or holds
// characters that a #SBATCH line cannot carry). A plan of more lines than settings.array_max
// gets a script that, run with sh, submits the plan as arrays of at most array_max tasks one
// after another (sbatch --wait each; its task K runs line OFFSET + K) and exits with the highest
// status of their tasks.
std::string slurm_script(const std::string &plan_path, std::size_t lines,
                         const std::string &log_folder,
                         const slurm_settings &settings = slurm_settings());

// The most tasks one array may hold by the text of "scontrol show config" (its MaxArraySize
// less one, the highest index); 0 when the text does not say.
std::size_t array_limit_of(const std::string &config_text);

} // namespace archive

#endif
