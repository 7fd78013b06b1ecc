// Where trelvo_mseed's records go: one miniSEED file, or an SDS archive of day files, each
// written under a temporary name and renamed into place when complete.
#ifndef TRELVO_MSEED_OUTPUT_H
#define TRELVO_MSEED_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mseed_packer.h"

namespace mseed {

// A router that owns the files it writes.
class record_destination : public record_router {
public:
    // Completes every file: flushed, closed and (archive) renamed into place. False on the
    // first failure, which error() then tells.
    virtual bool finish() = 0;
    // After a failure: removes the temporary files of days not yet complete; complete day
    // files stay.
    virtual void abandon() = 0;
    // "can't write PATH: reason" of the failure, or empty.
    const std::string &error() const { return error_; }
    // After a finish that left its renames (open_sds_archive's leave_renames): each complete
    // file's temporary name and final name, in the order completed, handed over (abandon then
    // leaves them alone). Empty for other destinations.
    virtual std::vector<std::pair<std::string, std::string>> take_left_renames() { return {}; }

protected:
    std::string error_;
};

// All records into one file, created or truncated now; null with error set when it cannot be
// opened for writing.
std::unique_ptr<record_destination> open_single_file(const std::string &path, std::string &error);

// Records into day files below folder (created as needed): FOLDER/YEAR/NET/STA/CHAN.D/
// NET.STA.LOC.CHAN.D.YEAR.DAY, one per channel and day. An existing day file is replaced
// whole, by a rename, once its new content is complete; a day that the run comes back to is
// extended, not restarted. With defer_renames, every complete day file waits under its
// temporary name until finish renames them all, so that abandon leaves every day as it was;
// with leave_renames too, finish neither syncs nor renames them: take_left_renames hands them
// to the caller, whose job that then is.
std::unique_ptr<record_destination>
open_sds_archive(const std::string &folder, bool defer_renames = false, bool leave_renames = false);

// Whether path names (through links or other names too) a file that lies below the archive
// folder where a day file would.
bool lies_in_archive(const std::string &path, const std::string &folder);

} // namespace mseed

#endif
