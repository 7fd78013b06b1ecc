// The manifest beside each output: what it was made from, how, and how that went; and the
// rule that lets a later run keep the output as it is.
#ifndef TRELVO_ARCHIVE_MANIFEST_H
#define TRELVO_ARCHIVE_MANIFEST_H

#include <string>
#include <vector>

namespace archive {

// An input as a run saw it: its path below the archive root, size and modification time.
struct input_stamp {
    std::string path;
    long long size = 0;
    long long mtime_ns = 0; // nanoseconds since 1970
    bool operator==(const input_stamp &o) const {
        return path == o.path && size == o.size && mtime_ns == o.mtime_ns;
    }
    bool operator!=(const input_stamp &o) const { return !(*this == o); }
};

// What a manifest holds. Text form, one item a line:
//   trelvo_archive manifest 1
//   options sort=0 dedupe=0 unix_time=0
//   input SIZE MTIME_NS PATH          (one per input, in combining order)
//   carry_used WORD / first_record WORD / carry_made WORD   (SDS days, mseed::carry_text's
//       words: the carry the day's first record took, that record, and where the next day's
//       group begins)
//   status ok|damaged                 (last but for the figures: a plan's command adds it)
//   records N / gaps N / covered SECONDS   (figures of the run, when it knew them)
struct manifest {
    std::string options;
    std::vector<input_stamp> inputs;
    std::string carry_used; // empty: none recorded (combined outputs, older manifests)
    std::string first_record;
    std::string carry_made;
    std::string status; // "ok", "damaged", or empty while the output is not complete
    bool has_figures = false;
    unsigned long long records = 0;
    unsigned long long gaps = 0;
    double covered = 0.0; // seconds of the day that records cover
};

// The options line's value for a run's combining options; a manifest of other options does
// not describe the output this run would write.
std::string options_text(bool sort, bool dedupe, bool unix_time);

// The text of m. Without status, the text ends after the inputs (what a plan's command
// completes with its "status" line).
std::string manifest_text(const manifest &m);

// Reads a manifest's text; false when it is not one (another version, a line that does not
// fit), with m then half filled.
bool parse_manifest(const std::string &text, manifest &m);

// Whether a group's output can stay as it is: the output exists, and the manifest beside it is
// complete (has a status), was written with the same options and names the same inputs with the
// same sizes and times. The clock plays no part: an input stamped in the future (a logger with a
// wrong clock) is as current as any once its manifest names it.
bool is_current(const manifest &recorded, const std::string &options,
                const std::vector<input_stamp> &inputs, bool output_exists);

} // namespace archive

#endif
