// The miniSEED engine: what front ends may use of it. The SEED vocabulary (codes, encodings,
// instants, SDS paths) and the conversion of data files, in order, into one miniSEED file or an
// SDS archive, optionally only the samples of a time window.
#ifndef TRELVO_MSEED_ENGINE_H
#define TRELVO_MSEED_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mseed {

// ---------------------------------------------------------------------------------------
// Codes

// The SEED codes of one channel's records.
struct stream_codes {
    std::string network;
    std::string station;
    std::string location;
    std::string channel;
    bool operator==(const stream_codes &o) const {
        return network == o.network && station == o.station && location == o.location &&
               channel == o.channel;
    }
    bool operator!=(const stream_codes &o) const { return !(*this == o); }
};

// Whether text is a SEED code of min_size to max_size upper-case letters and digits.
bool is_code(const std::string &text, std::size_t min_size, std::size_t max_size);
constexpr std::size_t NETWORK_MAX = 2;
constexpr std::size_t STATION_MAX = 5;
constexpr std::size_t LOCATION_MAX = 2;
constexpr std::size_t CHANNEL_SIZE = 3;

// The station code a header's station letter gives: the letter or digit, upper-cased; empty
// when the header has no such letter.
std::string station_from_letter(char letter);

// Three channel codes "C1,C2,C3" for components 0, 1 and 2: each three upper-case letters or
// digits, all different. False, leaving channels alone, for anything else.
bool parse_channels(const std::string &text, std::array<std::string, 3> &channels);

// The SEED band code of a sampling rate in hertz, for a broadband sensor (corner period of
// 10 s or more): F from 1000 Hz, C from 250, H from 80, B from 10, M above 1, L above 0.1,
// V above 0.01, U from 0.001, R from 0.0001, P from 0.00001, T from 0.000001, Q below.
char band_code(double frequency);
// The default channels at a sampling rate: band code, instrument H (high-gain seismometer),
// orientations Z, N, E.
std::array<std::string, 3> default_channels(double frequency);

// ---------------------------------------------------------------------------------------
// Encodings and records

enum class sample_encoding { STEIM2, STEIM1, INT32, INT16 };

// "steim2", "steim1", "int32", "int16" to the encoding; false for anything else.
bool parse_encoding(const std::string &text, sample_encoding &encoding);
const char *encoding_name(sample_encoding encoding);
// The SEED data encoding format number (blockette 1000): 11, 10, 3, 1.
int seed_format(sample_encoding encoding);

// "512" or "4096" to the record length in bytes; false for anything else.
bool parse_record_length(const std::string &text, int &bytes);

// The most samples one record can hold in the encoding, with the tool's 64 bytes of header
// (fixed header, blockettes 1000 and 1001): Steim frames of 15 words at most 7 (Steim-2) or 4
// (Steim-1) differences each, or samples of 4 or 2 bytes. Once more are waiting, the next
// record is full.
std::size_t record_sample_limit(sample_encoding encoding, int record_length);

// ---------------------------------------------------------------------------------------
// Samples

// The integers an encoding carries whatever their neighbours: int16 its 16 bits; int32 all of
// 32; the Steim encodings values whose differences fit their widest difference (32 bits for
// Steim-1, 30 for Steim-2).
struct value_range {
    std::int32_t low;
    std::int32_t high;
};
value_range carried_range(sample_encoding encoding);

// What the toolkit writes for a value it cannot store.
constexpr std::int32_t MISSING_VALUE = -32768;

// What converting a run of samples met.
struct conversion_counts {
    std::uint64_t rounded = 0;  // not whole numbers: rounded to the nearest, halves away from 0
    std::uint64_t replaced = 0; // not numbers, or outside the carried range: MISSING_VALUE
    void add(const conversion_counts &o) {
        rounded += o.rounded;
        replaced += o.replaced;
    }
};

// Converts count samples to integers for an encoding: whole numbers in the carried range as
// they are (-32768 too), others rounded to the nearest integer (halves away from zero), and
// those that are not numbers or whose rounded value lies outside the range as MISSING_VALUE.
void convert_samples(const double *samples, std::size_t count, value_range range, std::int32_t *out,
                     conversion_counts &counts);

// count samples as a binary file stores them (little-endian 16-bit words) into out: what
// convert_samples gives for their values, which every encoding carries, without the detour.
void widen_words(const char *words, std::size_t count, std::int32_t *out);

// ---------------------------------------------------------------------------------------
// Time

// An instant in microseconds since 1970 (UTC): libmseed's high-precision time.
using micro_instant = long long;
constexpr long long MICROS = 1000000;

// The instant of sample offset after a segment that starts at start (whole seconds) at
// frequency hertz, in microseconds: the reading library's sample instant.
micro_instant sample_micros(long long start, std::uint64_t offset, double frequency);

// The day (counted from 1970-01-01) that holds an instant in microseconds.
long long day_of(micro_instant instant);

// How many of the count samples from offset on (of a segment starting at start) lie before
// the start of day + 1, i.e. within day or earlier; count when all of them do.
std::size_t samples_within_day(long long start, std::uint64_t offset, double frequency,
                               std::size_t count, long long day);

// A stretch of time [from, to) in microseconds: what a conversion keeps of its samples. The
// default one holds every instant.
struct time_window {
    micro_instant from = std::numeric_limits<micro_instant>::min();
    micro_instant to = std::numeric_limits<micro_instant>::max();
    bool holds_everything() const {
        return from == std::numeric_limits<micro_instant>::min() &&
               to == std::numeric_limits<micro_instant>::max();
    }
};

// Samples first to end - 1 of a run of samples.
struct sample_span {
    std::size_t first;
    std::size_t end;
};

// Which of the count samples from offset on (of a segment starting at start) lie in window, by
// their sample instants: one span, since the instants grow with the offset; first == end when
// none does.
sample_span samples_in_window(long long start, std::uint64_t offset, double frequency,
                              std::size_t count, const time_window &window);

// ---------------------------------------------------------------------------------------
// SDS archive

// The path of a day file below the archive folder:
// YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DAY, day of the year in three digits.
std::string sds_day_path(const stream_codes &codes, long long day);

// Whether a path below the archive folder has the shape of a day file (any codes, any day).
bool is_sds_day_path(const std::string &relative);

// The name a day file is written under, beside it, until it is complete:
// ".NET.STA.LOC.CHAN.D.YEAR.DAY.tmpPROCESS-COUNT" for the day file's name.
std::string sds_temporary_name(const std::string &day_file_name, long process, unsigned long count);
// Whether a file name (no folder) is such a temporary name: left over by an interrupted run.
bool is_sds_temporary_name(const std::string &file_name);

// ---------------------------------------------------------------------------------------
// Packing

// How records are made: encoding, record length in bytes, data quality D, big-endian.
struct pack_settings {
    sample_encoding encoding = sample_encoding::STEIM2;
    int record_length = 4096;
};

// libmseed reads its byte-order environment variables into globals on first use: packing and
// reading one record here, before threads pack side by side, leaves no first use to them.
void prepare_libmseed();

// The sampling rate as SEED writes it (factor and multiplier): true when libmseed can state
// frequency that way.
bool is_writable_rate(double frequency);

// ---------------------------------------------------------------------------------------
// Conversion

// Where a conversion stands between two records: enough for a conversion that begins with the
// next record to give every sample the instant (and so the day) that one conversion of both
// input lists gives. Time words are whole seconds, records often begin a fraction after them:
// a segment's instants run on by count from its first record, which may lie days earlier.
struct segment_carry {
    bool has_record = false;  // false: no record before; the next one starts a segment
    long long instant = 0;    // the record before: its time word (seconds since 1970)
    double duration = 0.0;    // its duration in seconds
    double frequency = 0.0;   // its rate
    long long start = 0;      // its segment's start (whole seconds since 1970)
    std::uint64_t offset = 0; // samples of that segment before the next record
    bool operator==(const segment_carry &o) const {
        return has_record == o.has_record &&
               (!has_record ||
                (instant == o.instant && duration == o.duration && frequency == o.frequency &&
                 start == o.start && offset == o.offset));
    }
    bool operator!=(const segment_carry &o) const { return !(*this == o); }
};

// A carry as one word: "-" without a record, otherwise
// "INSTANT/DURATION/FREQUENCY/START/OFFSET" (the doubles to the last bit, as %a writes them).
std::string carry_text(const segment_carry &carry);
// Reads carry_text's word; false, carry unchanged, for anything else.
bool parse_carry(const std::string &text, segment_carry &carry);

// A record as the conversion read it, for an observer (convert_options::on_record).
struct record_read {
    std::size_t input = 0;   // index of its input in the conversion's inputs
    long long instant = 0;   // its time word, seconds since 1970, by the library's rule
    double duration = 0.0;   // samples / frequency
    double frequency = 0.0;  // sampling frequency, Hz
    std::size_t samples = 0; // samples per channel
};

// How a conversion names and packs what it writes, and which samples it keeps.
struct convert_options {
    std::string network = "XX";
    std::string station; // empty: each input's own header letter
    std::string location;
    bool channels_given = false;
    std::array<std::string, 3> channels; // when given; otherwise by each input's rate
    pack_settings pack;
    time_window window; // samples whose instants lie outside are left out
    // A record whose instant was already written for its stream (codes and rate) is dropped,
    // whatever the order the inputs bring it in: a duplicate when its samples are the same, a
    // conflict (warned of, the first kept) when not; overlaps are warned of and kept.
    bool dedupe = false;
    // Where the first record read stands: when carry_in has a record and the first record
    // continues it (same rate, a regular step by the library's rule), the first record's
    // samples continue carry_in's segment at its offset; otherwise (and by default) the first
    // record starts a segment at its own time word.
    segment_carry carry_in;
    // The report's carry is taken just before the first record of this input (an index into
    // the inputs); from inputs.size() on, after the last record.
    std::size_t carry_before = std::numeric_limits<std::size_t>::max();
    // Into an archive: each input opened once, at its turn, instead of a look at every input
    // before the first record is converted. The messages are held and said at the end in the
    // order that look gives them (every look's messages, an unreadable input's among them,
    // before the conversion's), so their text is the same; the day files wait under their
    // temporary names until the end, so that an input refused at its turn leaves nothing
    // written (the inputs are then looked at as without single_read, for the refusals' own
    // messages). Into one file it changes nothing.
    bool single_read = false;
    // With single_read: the complete day files are left under their temporary names, not yet
    // synced, in the report's left_to_rename, for the caller to sync and rename over their day
    // files (the conversion's earlier day files stay until then). The caller removes them when
    // it does not.
    bool leave_renames = false;
    // Called for every record read, in the order the conversion reads them, before the window
    // and de-duplication decide what of it is written. Empty: nothing is called. follow_carry
    // calls no observer.
    std::function<void(const record_read &)> on_record;
};

// The options of a conversion that a command line sets, by their names after the dashes:
// "network", "station", "location", "channels", "encoding", "record-length", "start", "end",
// "carry" (carry_in, as carry_text writes it).
enum class convert_option {
    NETWORK,
    STATION,
    LOCATION,
    CHANNELS,
    ENCODING,
    RECORD_LENGTH,
    START,
    END,
    CARRY
};
const char *option_name(convert_option option);

// Sets option from its value text. Empty when the value is right; otherwise the text of the
// usage error ("--network must be 1 or 2 upper-case letters or digits: X-Y"), options
// unchanged. --start and --end take a UTC instant as Trelvo::parse_utc_text reads it.
std::string set_option(convert_option option, const std::string &value, convert_options &options);

// Empty when the window can hold samples (its start before its end); otherwise the text of
// the usage error.
std::string check_window(const time_window &window);

// The text of a window's instant as --start and --end take it back: "2014-08-20T00:00:00Z",
// with six decimals when it has a fraction.
std::string window_instant_text(micro_instant instant);

// How a conversion went.
enum class convert_outcome {
    OK,        // every input read to a clean end and converted
    DAMAGED,   // an input was damaged or could not be read; the rest was converted and written
    FAILED,    // an output could not be written, or nothing was: see refused
    CONFLICTS, // dedupe dropped records that differ from those written at the same instant;
               // the rest was converted and written
};

struct convert_report {
    convert_outcome outcome = convert_outcome::FAILED;
    // FAILED before anything was written because an input cannot be converted (an old-type
    // file, a rate miniSEED cannot state, no station code): trelvo_mseed's exit status 2.
    bool refused = false;
    std::size_t unreadable = 0; // inputs that could not be opened or read
    std::size_t damaged = 0;    // inputs that ended on damage
    std::size_t undated = 0;    // inputs placed in 1970: minute/second words, no day in the path
    std::uint64_t records = 0;  // records with samples in the window
    std::uint64_t segments = 0; // segments (continuous traces) with samples in the window
    // Gaps by the library's step rule between two such segments of one stream (codes and
    // rate); a new stream, an overlap or a jump back starts a segment but is no gap.
    std::uint64_t gaps = 0;
    std::uint64_t samples = 0;  // samples written, per channel
    std::uint64_t left_out = 0; // samples per channel outside the window
    double covered = 0.0;       // seconds the samples written last (count over rate)
    // With dedupe: records dropped as the same again, records dropped as conflicts, records
    // written although they overlap one written before.
    std::uint64_t duplicates = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t overlaps = 0;
    // Where the conversion stood before the first record of input carry_before (or after the
    // last record): the carry_in of a conversion that begins with that input.
    segment_carry carry;
    // The first record read (instant, duration, frequency; no start or offset), if any.
    segment_carry first_record;
    // With leave_renames, when the conversion was not FAILED: each complete day file as its
    // temporary name and its day file, in the order completed.
    std::vector<std::pair<std::string, std::string>> left_to_rename;
};

// The carry as a conversion whose first record is first (a report's first_record) takes it:
// carry itself when first continues it (the same rate, a regular step by the library's rule)
// or when there is no first record (the carry then passes through); otherwise none, the first
// record starting a segment of its own. Two carries with the same carry_taken give that
// conversion the same output.
segment_carry carry_taken(const segment_carry &carry, const segment_carry &first);

// Converts inputs, in order, into destination: one miniSEED file (created or truncated), or,
// with archive, the SDS archive below that folder (each day file written under a temporary name
// and renamed into place when complete). Every message (the reading library's, the refusals,
// the notes, the write failures) goes through Trelvo::write_message with its kind (DAMAGE for
// the readers' damage, ERROR for an unreadable input, a refusal or a write failure, WARNING for
// notes and warnings, INFO for dedupe's closing "Summary:" line), so a thread with its own
// Trelvo::thread_message_sink gets its conversion's messages alone; the text is what trelvo_mseed
// shows. Fatal errors of the library never end the process (the calling thread throws for the time
// of the call). Nothing is written when an output would be an input, or an input lies in the
// archive where a day file would (FAILED), or an input cannot be converted (FAILED, refused). Safe
// to run on several threads at once for different destinations, once prepare_libmseed() has run.
convert_report convert_files(const std::vector<std::string> &inputs, const std::string &destination,
                             bool archive, const convert_options &options);

// The carry convert_files would report for inputs and options, from their records up to
// input carry_before alone (the report's figures count those): nothing is written and no
// message is given (the conversion that writes gives them). Reads the inputs once more, without
// packing: the start of a conversion that begins where this one's carry_before is.
convert_report follow_carry(const std::vector<std::string> &inputs, const convert_options &options);

// ---------------------------------------------------------------------------------------
// SDS days and the carry from one to the next

// [00:00 of day, 00:00 of the next day), in microseconds: what an SDS day's conversion keeps.
time_window day_window(long long day);

// The conversion of one station's SDS day: the codes and packing of options, station, the
// day's window, the carry its first record continues and the input where the next day's group
// begins (the report's carry is taken there).
convert_options sds_day_options(const convert_options &options, const std::string &station,
                                long long day, const segment_carry &carry_in,
                                std::size_t next_begins);

// One station's SDS day as its conversion reads it: the inputs in order (the previous day's
// late files first) and the first of them the next day's group begins with (inputs.size()
// when none).
struct sds_day {
    long long day = 0;
    std::vector<std::string> inputs;
    std::size_t next_begins = 0;
};

// Where day's conversion, begun at carry_in, stands before input next_begins: the report's
// carry is what the day after takes, its first_record the day's first record (follow_carry:
// the inputs are read, nothing is written, no message given). The one rule for every day of
// every tool, so that a day's samples get the instants one conversion of the whole run of days
// gives them.
convert_report follow_day(const sds_day &day, const convert_options &options,
                          const std::string &station, const segment_carry &carry_in);

// The carry_in of the day after before: made (what follow_day gave for before) when that day
// follows before directly; none after a day without files, whose next day starts afresh.
segment_carry carry_into(const sds_day &before, long long day, const segment_carry &made);

// convert_files into the SDS archive below folder.
inline convert_report convert_to_sds(const std::string &folder,
                                     const std::vector<std::string> &inputs,
                                     const convert_options &options) {
    return convert_files(inputs, folder, true, options);
}

} // namespace mseed

#endif
