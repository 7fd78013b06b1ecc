// trelvo_archive's SDS output: where a station's day files and its manifest lie, the day's
// window of samples, the matching trelvo_mseed options, and the conversion of one group.
#ifndef TRELVO_ARCHIVE_SDS_H
#define TRELVO_ARCHIVE_SDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "archive_lines.h"
#include "archive_manifest.h"
#include "archive_work.h"
#include "mseed_engine.h"

namespace archive {

// The SEED station code of an archive's station letter: the letter or digit, upper-cased;
// empty for any other character.
std::string sds_station(char station);

// A station's day files below root, as a shell pattern over the channels:
// ROOT/2014/XX/Q/*.D/XX.Q..*.D.2014.231.
std::string sds_day_files(const std::string &root, const mseed::convert_options &options,
                          const std::string &station, long long day);

// The manifest of a station's day below root, in the station's folder:
// ROOT/2014/XX/Q/.XX.Q..2014.231.manifest.
std::string sds_manifest(const std::string &root, const mseed::convert_options &options,
                         const std::string &station, long long day);

// The options line of an SDS manifest: "sds network=XX location= channels=- encoding=steim2
// record_length=4096" (channels "-": by each input's rate); a manifest of other options does
// not describe the day files this run would write.
std::string sds_options_text(const mseed::convert_options &options);

// trelvo_mseed's options for a station's day: the codes and packing of options, --station,
// the day's window as --start and --end, and --carry when the day continues carry_in.
std::vector<std::string> sds_engine_options(const mseed::convert_options &options,
                                            const std::string &station, long long day,
                                            const mseed::segment_carry &carry_in);

// A group to convert.
struct sds_job {
    char station = 0;
    long long day = 0;
    std::vector<std::string> inputs; // paths: the borrowed ones first, all in slot order
    std::vector<input_stamp> stamps; // the same inputs as the manifest names them
    std::string root;                // the SDS archive
    mseed::convert_options options;  // codes and packing; station and window are the job's
    mseed::segment_carry carry_in;   // where the day's first record stands
    std::size_t carry_before = 0;    // the first input of the next day's group
};

// Converts the group's inputs with mseed::convert_to_sds into the station's day files of the
// day (the samples of that day only; each file written under a temporary name and renamed
// into place when complete), removes the day's earlier day files that it did not write again
// (action EMPTY when it wrote none), syncs the folders of the day files written and removed,
// then puts the manifest in place when the conversion was ok or damaged, with the carry it used
// and the one it made. The messages of the conversion go to
// messages. Nothing is thrown for a fatal error of the library.
group_result convert_group(const sds_job &job, kept_messages &messages);

// convert_group up to the renames: the day files it wrote and then the manifest lie under their
// temporary names, not yet synced, in the pending group's moves, for complete_moves and then
// settle_group (the day's earlier day files that it did not write again are removed already).
pending_group convert_group_pending(const sds_job &job, kept_messages &messages);

} // namespace archive

#endif
