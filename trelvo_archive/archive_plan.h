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
    std::string list;                 // the input list (NUL-separated) the command reads
    std::string log;                  // where the engine's messages are kept
    std::string pending_manifest;     // the manifest without its status line
    std::string manifest;             // where it goes once the day files are in place
    std::string outcome;              // where the engine writes how its run went
    std::string lock;                 // the SDS archive's lock file (lock_name), made already
};

// One line of POSIX shell that, run on its own, converts the group into its day files (the
// engine writes each under a temporary name and renames it into place) and then puts the
// manifest in place, durably, with status ok (engine's exit status 0) or damaged (1, with the
// engine's word for its run "damaged" in the outcome file, as for plan_line). The line's exit
// status: 0 when ok, 1 when damaged, the engine's status otherwise (no manifest is written then).
// The lock as for plan_line: shared while the engine converts, exclusive for the manifest.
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
