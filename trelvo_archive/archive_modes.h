// What trelvo_archive does once its command line is read: a run over the groups in this
// process, a plan for other engines, or a survey of the archive's availability.
#ifndef TRELVO_ARCHIVE_MODES_H
#define TRELVO_ARCHIVE_MODES_H

#include <string>

#include "archive_groups.h"
#include "archive_layout.h"
#include "archive_paths.h"
#include "archive_plan.h"
#include "combine_engine.h"
#include "mseed_engine.h"

namespace archive {

struct settings {
    std::string root;     // the archive
    std::string out_root; // outputs below it (run and plan): combined files or an SDS archive
    bool sds = false;     // out_root is an SDS archive of miniSEED day files
    std::string name_template = DEFAULT_TEMPLATE;
    selection chosen;
    combine::options options;       // sort, dedupe, unix_time
    mseed::convert_options convert; // codes and packing of SDS day files
    unsigned jobs = 1;
    bool force = false;    // every selected group again, whatever the manifests say
    bool prune = false;    // a run removes the orphaned outputs (find_orphans) it reports
    bool verbose = false;  // also the engine's "File: " announcements
    bool progress = false; // groups reported of all, on standard error
    // Plan
    std::string plan;           // the plan file
    std::string slurm;          // the Slurm array script, or empty
    slurm_settings slurm_asked; // its #SBATCH options, throttle and array limit (script_path unset)
    bool array_max_given = false; // --slurm-array-max: no asking scontrol
    std::string engine;           // combine_trelvo (trelvo_mseed) for the plan's commands, absolute
    // Survey
    std::string picture;             // the availability picture, or empty
    picture_size picture_asked;      // --width and --height, 0 when not given
    bool availability_lines = false; // day and gap lines
    // Index
    bool index = false;         // --index: build or update the archive index
    std::string index_file;     // the index, when not ROOT/.trelvo-index.sqlite
    bool metrics = false;       // --metrics: the daily metrics per station-day and channel
    std::string metrics_format; // "" (lines), "csv" or "json"
    std::string shade;          // the picture's cells shaded by this metric, or empty
};

class index_feeds;

// Each writes its lines to standard output and the library's messages, each group's
// together, to standard error; the return value is the exit status.
//
// run_archive: every selected group that is not current is combined into its output (or
// converted into its SDS day files), on settings.jobs threads; then a line for each earlier
// output that no input reaches any more (removed with --prune); 1 when a group was damaged or
// failed, a folder could not be read, an orphan could not be pruned, or another run holds the
// output root's lock. With feeds (--out DIR --index), each combine's read also computes the
// index day of its group where feeds allow it (see index_feeds).
int run_archive(const settings &s, index_feeds *feeds = nullptr);
// write_plan: the plan file with one command per group that is not current, their input lists
// and manifests in PLAN.d/, and the Slurm script; 1 when these could not be written or a folder
// could not be read.
int write_plan(const settings &s);
// survey_archive: reads every selected group's files (or the index, when it is current for
// them) and writes day lines (and gap lines) and
// the picture as settings ask; 1 when a day was damaged, a folder could not be read or the
// picture could not be written.
int survey_archive(const settings &s);

} // namespace archive

#endif
