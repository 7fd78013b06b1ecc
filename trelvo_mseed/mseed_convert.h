// Converting a list of inputs, in order, into one miniSEED file or an SDS archive, optionally
// only the samples of a time window: trelvo_mseed's one code path, callable by other programs.
#ifndef TRELVO_MSEED_CONVERT_H
#define TRELVO_MSEED_CONVERT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mseed_core.h"
#include "mseed_packer.h"

namespace mseed {

// How a conversion names and packs what it writes, and which samples it keeps.
struct ConvertOptions {
    std::string network = "XX";
    std::string station; // empty: each input's own header letter
    std::string location;
    bool channels_given = false;
    std::array<std::string, 3> channels; // when given; otherwise by each input's rate
    PackSettings pack;
    TimeWindow window; // samples whose instants lie outside are left out
};

// The options of a conversion that a command line sets, by their names after the dashes:
// "network", "station", "location", "channels", "encoding", "record-length", "start", "end".
enum class ConvertOption {
    NETWORK,
    STATION,
    LOCATION,
    CHANNELS,
    ENCODING,
    RECORD_LENGTH,
    START,
    END
};
const char *option_name(ConvertOption option);

// Sets option from its value text. Empty when the value is right; otherwise the text of the
// usage error ("--network must be 1 or 2 upper-case letters or digits: X-Y"), options
// unchanged. --start and --end take a UTC instant as Trelvo::parse_utc_text reads it.
std::string set_option(ConvertOption option, const std::string &value, ConvertOptions &options);

// Empty when the window can hold samples (its start before its end); otherwise the text of
// the usage error.
std::string check_window(const TimeWindow &window);

// The text of a window's instant as --start and --end take it back: "2014-08-20T00:00:00Z",
// with six decimals when it has a fraction.
std::string window_instant_text(Micros instant);

// How a conversion went.
enum class Outcome {
    OK,      // every input read to a clean end and converted
    DAMAGED, // an input was damaged or could not be read; the rest was converted and written
    FAILED,  // an output could not be written, or nothing was: see refused
};

struct ConvertReport {
    Outcome outcome = Outcome::FAILED;
    // FAILED before anything was written because an input cannot be converted (an old-type
    // file, a rate miniSEED cannot state, no station code): trelvo_mseed's exit status 2.
    bool refused = false;
    std::size_t unreadable = 0; // inputs that could not be opened or read
    std::size_t damaged = 0;    // inputs that ended on damage
    std::uint64_t records = 0;  // records with samples in the window
    std::uint64_t segments = 0; // segments (continuous traces) with samples in the window
    std::uint64_t samples = 0;  // samples written, per channel
    std::uint64_t left_out = 0; // samples per channel outside the window
    double covered = 0.0;       // seconds the samples written last (count over rate)
};

// An extended regular expression matching the lines by which a conversion reports a failure
// of its own (an output that could not be written or would be an input, samples libmseed could
// not pack), as against an input's damage: what tells trelvo_mseed's exit status 1 apart.
constexpr char FAILURE_LINES[] =
    "^Error: (can't write |libmseed could not pack |input .* lies in the archive |output .* is "
    "also an input)";

// Converts inputs, in order, into destination: one miniSEED file (created or truncated), or,
// with archive, the SDS archive below that folder (each day file written under a temporary name
// and renamed into place when complete). Every message (the reading library's, the refusals,
// the notes, the write failures) goes through Trelvo::write_message, so a thread with its own
// Trelvo::thread_message_sink gets its conversion's messages alone; the text is what
// trelvo_mseed shows. Fatal errors of the library never end the process (the calling thread
// throws for the time of the call). Nothing is written when an output would be an input, or an
// input lies in the archive where a day file would (FAILED), or an input cannot be converted
// (FAILED, refused). Safe to run on several threads at once for different destinations, once
// prepare_libmseed() has run.
ConvertReport convert_files(const std::vector<std::string> &inputs, const std::string &destination,
                            bool archive, const ConvertOptions &options);

// convert_files into the SDS archive below folder.
inline ConvertReport convert_to_sds(const std::string &folder,
                                    const std::vector<std::string> &inputs,
                                    const ConvertOptions &options) {
    return convert_files(inputs, folder, true, options);
}

} // namespace mseed

#endif
