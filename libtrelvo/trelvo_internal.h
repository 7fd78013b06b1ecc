// Private part of the reading library: its message table, the fatal road and the pure cores
// (header recognizers, number scan, path and date parsing, detection decision) that tests and
// fuzz targets reach. Never installed.
#ifndef TRELVO_INTERNAL_H
#define TRELVO_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "trelvo.h"

namespace Trelvo {

// The content of one input, opened once: plain bytes as they are, or gzip members inflated in
// turn (trailing bytes after a member are passed over, as zlib's own reader does). A pipe is
// read exactly once, so detection's probe and the reader share one stream.
//
// Members of regular files are inflated with ISA-L where the library was built with it; when
// ISA-L finds a member broken (or cut off), the member is inflated again with zlib from its
// start, and the bytes already handed out are skipped, so that what is delivered before the
// fault and the words that name it are zlib's. Pipes and builds without ISA-L use zlib alone.
class input_stream {
public:
    input_stream();
    ~input_stream();
    input_stream(const input_stream &) = delete;
    input_stream &operator=(const input_stream &) = delete;

    // Opens path for reading; false (errno tells why) when it cannot be opened. A stream given
    // back to a pool is opened again for its next input: the buffers and inflaters stay, the
    // state of the last input (its faults included) does not.
    bool open(const char *path);
    // Whether a bulk read would hand the stream to a read-ahead thread when a slot is free.
    bool reads_ahead() const;
    // Closes the input and forgets its state, keeping the buffers; then open() again.
    void reset();
    // The read-ahead thread to use instead of one of the stream's own; null: its own.
    void use_pool(input_pool::state *pool) { helper = pool; }
    // Up to n bytes of content; fewer only at the end, for good. failed() then tells whether
    // the end was a fault; bytes inflated before a fault are all handed out first.
    std::size_t read(char *buf, std::size_t n);
    // The content ended on a fault: a read error or a broken gzip stream. Like the two below,
    // asked only once read() has come to the end.
    bool failed() const { return fault != NO_FAULT; }
    // The fault was in the gzip stream (cut off, corrupt), not in reading the file.
    bool failed_in_stream() const { return fault == STREAM_FAULT; }
    // "<path>: <reason>", as zlib words it.
    const std::string &fault_message() const { return fault_text; }
    // The content is gzip-compressed; known once the first bytes were read.
    bool is_gzip() const { return gzip.load(); }
    // The size of the file when it is a regular file whose content is not compressed, else 0.
    // Known once the first bytes were read.
    unsigned long long plain_file_size() const;
    // Whether descriptor other refers to the file this stream reads.
    bool same_file(int other) const;

    // Which inflater gzip members get: ISA-L where available (the default) or zlib alone.
    // For the differential tests; process-wide.
    static void use_zlib_only(bool on);
    // Whether gzip files (not pipes) may inflate ahead on a thread of their own (the default):
    // the thread starts at a bulk read when the thread budget has a slot free (tried again at
    // every bulk read until one is), and gives the slot back when the stream ends. false keeps
    // every stream in its reader's thread. Process-wide; for tests and measurements.
    static void use_read_ahead(bool on);
    // Whether this build has ISA-L.
    static bool has_isal();
    // Gzip files smaller than this many bytes (DEFAULT_READ_AHEAD_MIN_SIZE unless set) inflate
    // in the reader's thread: for a file that is read in a few milliseconds, handing blocks
    // between two threads costs more than it gains. Yields the size before. Process-wide; for
    // tests and measurements.
    static unsigned long long set_read_ahead_min_size(unsigned long long bytes);
    static constexpr unsigned long long DEFAULT_READ_AHEAD_MIN_SIZE = 1u << 20;

    struct isal_state;

private:
    static constexpr std::size_t AHEAD_BLOCK = 256 * 1024;
    static constexpr std::size_t AHEAD_BLOCKS = 3;
    // Reads smaller than this (detection's probe) never start the thread.
    static constexpr std::size_t AHEAD_MIN_READ = 4096;
    struct ahead;
    std::size_t read_direct(char *buf, std::size_t n);
    // Starts the thread, which holds slot while it runs; false (slot given back) when no
    // thread can be started.
    bool start_ahead(thread_slot slot);
    // The thread: fills the ring until the stream ends or the reader goes.
    void run_ahead(ahead &a);
    void stop_ahead();
    static bool read_ahead_allowed();
    bool threaded = false;
    std::unique_ptr<ahead> pipe;
    input_pool::state *helper = nullptr;
    unsigned long long file_size = 0; // of a regular file, else 0

    enum state { LOOK, COPY, GZIP, DONE };
    enum fault_kind { NO_FAULT, READ_FAULT, STREAM_FAULT };
    bool load();
    void look();
    void set_gzip_fault(const char *text);
    std::size_t read_copy(char *buf, std::size_t n);
    // Inflates into buf; yields the bytes made (0 with how changed at a member's end or fault).
    std::size_t inflate_zlib(char *buf, std::size_t n);
    std::size_t inflate_isal(char *buf, std::size_t n);
    // Readies zlib's inflater for a member (made once, reset after).
    void start_zlib();
    // Goes back to the start of the current member (DONE on a seek failure); the bytes handed
    // out already are to be skipped.
    void rewind_member();
    // Goes back to the start of the current member and inflates it again with zlib, skipping
    // what was handed out already.
    void redo_member_with_zlib();
    // Inflates the opening of the member at member_start with ISA-L into the held bytes and
    // checks it; true when ISA-L takes the member, false when zlib must (nothing handed out).
    bool start_isal_member();
    // Whether the opening held (made bytes) comes out the same over a dictionary of other bytes,
    // inflated again from the file: then no match of it reaches back before the member.
    bool opening_stands(std::size_t made);
    // Output bytes that cover every match starting in the first window: the most a match at
    // the member's start can reach back before it.
    static constexpr std::size_t OPENING = 32768 + 258 + 1;

    std::string name;
    int fd = -1;
    bool seekable = false;
    state how = LOOK;
    std::atomic<bool> gzip{false}; // read by the reader while the thread reads ahead
    bool inflating = false;
    z_stream zs{};
    std::unique_ptr<isal_state> isal;
    bool member_isal = false;          // the current member goes through ISA-L
    long long member_start = 0;        // file offset of the current member's first byte
    unsigned long long member_out = 0; // bytes of content the member has handed out
    unsigned long long skip = 0;       // zlib's bytes to drop after a redo
    std::size_t held_pos = 0;          // the opening held by ISA-L: handed out up to here
    std::size_t held_end = 0;          // and made up to here
    long long file_read = 0;           // bytes read from the file so far
    std::unique_ptr<unsigned char[]> raw;
    std::size_t raw_pos = 0;
    std::size_t raw_end = 0;
    bool raw_eof = false;
    fault_kind fault = NO_FAULT;
    std::string fault_text;
};

// The shared part of an input_pool: streams and input blocks of readers that are gone, and the
// read-ahead thread, which runs one job at a time.
struct input_pool::state {
    state() = default;
    ~state();
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    // A stream to open (from the pool when one is there) and its return.
    std::unique_ptr<input_stream> take_stream();
    void give_stream(std::unique_ptr<input_stream> stream);
    // A reader's input block of size bytes, and its return.
    std::unique_ptr<char[]> take_block(std::size_t size);
    void give_block(std::unique_ptr<char[]> block, std::size_t size);

    // Runs job on the pool's thread (started at the first job); false when the thread is busy
    // with another job or cannot be started: the caller then runs the work otherwise.
    bool start_job(std::function<void()> job);
    // Waits until the job started last has returned.
    void wait_job();
    // Threads the pool has started: 0 or 1. For the tests.
    unsigned threads_started() const { return started; }

private:
    void work();
    std::vector<std::unique_ptr<input_stream>> streams;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t block_size = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> job;
    bool busy = false;
    bool stopping = false;
    unsigned started = 0;
    std::thread worker;
};

// One record of the text form on its way through the parse-ahead ring: its three data lines
// as the reader's thread found them, then what scanning them gave, on whichever thread.
struct text_record {
    // Found by the reader's thread.
    int lines = 0;           // data lines found, 3 unless the input ended or broke first
    int outcome = 0;         // the reader's verdict after the lines: a record, an end or damage
    std::string damage;      // the message of damage met while finding the lines
    std::vector<char> text;  // the lines one after another, each cut at its first NUL byte
    std::size_t line_end[3]; // where each line ends in text
    bool with_times = true;  // the lines begin with two time words
    // Scanned: lines up to the first that fails.
    double times[3][2];
    std::vector<double> samples; // length samples per line, line after line
    int failed_line = -1;        // the line that did not scan, -1 when none
    int failed_value = 0;        // which value of it did not convert
    std::size_t converted = 0;   // samples of the failed line written before that
};

// Scans the found lines of record as the reader would, stopping at the first that fails;
// scratch holds TRELVO::FBUFSIZE bytes.
void scan_text_record(text_record &record, std::size_t length, char *scratch);

// Plain text files of this size and more are scanned on a second thread; smaller ones are read
// in place: a second thread would barely have started.
constexpr unsigned long long LARGE_TEXT_INPUT = 1u << 20;

// Which text readers scan records on a second thread: AUTO (large plain files, while the
// thread budget has a slot free), ALWAYS (any input, whatever the budget; for the differential
// tests) or NEVER.
enum class parse_ahead { AUTO, ALWAYS, NEVER };
// Process-wide; for tests and measurements.
void use_text_parse_ahead(parse_ahead how);
// Whether a reader of an input of this kind starts the parse-ahead ring; slot then holds the
// budget's slot for its thread (with ALWAYS, when one was free).
bool wants_text_parse_ahead(bool large_plain_file, thread_slot &slot);

// The parse-ahead ring of a text reader: the reader's thread finds records and takes them
// back in order; a worker thread scans the records found, oldest first. While the worker is
// busy with the record the reader wants next, the reader's thread scans the newest record
// nobody has begun (from the far end, so that the worker's next ones stay the worker's). The
// worker writes no message and touches nothing outside the ring; it is joined when the ring
// goes.
class text_parse_ahead {
public:
    // The worker holds slot until it is joined. Throws std::system_error when no thread can be
    // started.
    text_parse_ahead(std::size_t length, thread_slot slot);
    ~text_parse_ahead();
    text_parse_ahead(const text_parse_ahead &) = delete;
    text_parse_ahead &operator=(const text_parse_ahead &) = delete;

    // The slot for the next record found, or null while every slot is in use. Only the
    // reader's thread calls these four.
    text_record *free_slot();
    // Hands the record written into free_slot() over to be scanned.
    void publish();
    // The oldest record published, scanned; null when nothing is published.
    text_record *take();
    // Gives the record take() returned back to the ring.
    void release();

private:
    static constexpr std::size_t SLOTS = 32;
    // Times a thread with nothing to do gives way (about a millisecond in all) before it
    // sleeps: a worker woken for every few records would share the reader's core rather than
    // keep its own.
    static constexpr int SPINS = 2000;
    // A slot's life: FREE (the reader's: being filled or given back), READY (published),
    // CLAIMED (one thread scans it), SCANNED (the reader's again).
    enum slot_state : unsigned char { FREE, READY, CLAIMED, SCANNED };
    // Takes slot for scanning when it is READY.
    bool claim(std::size_t slot);
    void scan(std::size_t slot, char *scratch);
    void work();

    const std::size_t length;
    text_record slots[SLOTS];
    std::atomic<slot_state> state[SLOTS];
    std::vector<char> reader_scratch;
    std::vector<char> worker_scratch;
    // Counts of records since the start; a record's slot is its count % SLOTS.
    std::atomic<std::size_t> published{0};
    std::size_t taken = 0; // the reader's thread only
    std::atomic<bool> stopping{false};
    std::atomic<bool> worker_asleep{false};
    std::atomic<bool> reader_asleep{false};
    std::mutex lock; // only for going to sleep and waking
    std::condition_variable wake_worker;
    std::condition_variable wake_reader;
    thread_slot budget_slot; // given back after the worker is joined
    std::thread worker;
};

// An input that detection opened and probed, handed to the reader it chose: the stream and the
// bytes already taken from it.
struct opened_input {
    std::unique_ptr<input_stream> stream;
    std::string head;
};

inline namespace detail {

// ---------------------------------------------------------------------------------------
// Every message of the library, in one place.

inline constexpr char MSG_INVALID_COMMENT[] =
    "Invalid comment line\nCouldn't determine sampling frequency\ndefaulting to 18.0Hz\n";
inline constexpr char MSG_NONSTANDARD_LENGTH[] = "WARNING: nonstandard length: %d\n";
inline constexpr char MSG_INFO_TZ[] = "Info: setting TZ=UTC\n";
inline constexpr char MSG_STD_EXCEPTION[] = "Standard exception: %s\n";
inline constexpr char MSG_FAIL_PARSE_PATH[] =
    "Can't parse date & time from path (%s) & fail_parse_path == %d\n";
inline constexpr char MSG_CANT_OPEN[] = "Can't open %s\n";
// The system's reason for a failed open, written before MSG_CANT_OPEN; the reader's own open
// and detection's probe have always spelt it differently.
inline constexpr char MSG_GZOPEN_READER[] = "gzopen: %s\n";
inline constexpr char MSG_GZOPEN_PROBE[] = "gzopen:%s\n";
inline constexpr char MSG_ANNOUNCE[] = "File: %s Type:%s\n";
inline constexpr char MSG_ONE_GAP[] = "TIMEGAP in data\n";
inline constexpr char MSG_GAPS[] = "Warning: TIMEGAPs in data\n";
inline constexpr char MSG_LINE_TOO_LONG[] = "Error: %s: Line to long\n";
inline constexpr char MSG_FAILED_VALUE[] = "Failed to read value %d of line:\n%s\n";
inline constexpr char MSG_HEADER_EOF[] = "Error: %s: ends inside the header line\n";
inline constexpr char MSG_HEADER_TOO_LONG[] = "Error: %s: header line longer than %zu bytes\n";
inline constexpr char MSG_CUT_BINARY[] = "Error: %s: ends inside a record (%zu bytes left over)\n";
inline constexpr char MSG_CUT_TEXT[] =
    "Error: %s: ends inside a record (%d of its 3 data lines read)\n";
inline constexpr char MSG_BAD_LINE[] = "Error: %s: bad data line\n";
inline constexpr char MSG_ZLIB_ERROR[] = "%s\n";          // zlib's messages begin with the path
inline constexpr char MSG_STREAM_ERROR[] = "Error: %s\n"; // the same, as damage
inline constexpr char MSG_SHORT_FILE[] = "Error: %s: shorter than 256 bytes\n";
inline constexpr char MSG_COMPRESSED_FORMAT[] = "Error: %s: %s; decompress it first\n";
inline constexpr char MSG_FOREIGN_FORMAT[] = "Error: %s: %s, not a data file\n";
inline constexpr char MSG_NO_EOL[] = "Error: %s: no end of line in the first 255 bytes\n";

// ---------------------------------------------------------------------------------------
// Messages and the fatal road

// Names the input whose header line the calling thread recognises while it lives, so that the
// recognizers' warnings carry it. Nests.
class reading_input {
public:
    explicit reading_input(const std::string &name);
    ~reading_input();
    reading_input(const reading_input &) = delete;
    reading_input &operator=(const reading_input &) = delete;

private:
    const std::string *previous_;
};

// Writes text through the sink: a note (INFO) or a warning about input.
void note(const std::string &input, const std::string &text);
void warn(const std::string &input, const std::string &text);
// A warning about the input named by the innermost reading_input of this thread, if any.
void warn(const std::string &text);

// The one road out of the library on an unrecoverable failure about input: throws fatal_error in
// the throwing mode, otherwise writes text through the sink (FATAL) and ends the process with
// status 1.
[[noreturn]] void fail(const std::string &input, const std::string &text);

// Ends the process after the input failed where no damage can be reported: a read error (the
// system's reason, as zlib words it) or, for a plain end of data, a header line cut off.
[[noreturn]] void handle_error(const input_stream &input, const std::string &fname);

// ---------------------------------------------------------------------------------------
// Header line

// What the header recognizers write through; the caller owns every variable.
struct arguments {
    arguments(double &frequency_, int &gain_, char &station_, char &c_, int &len_, bool &unixtime_,
              std::vector<char> &date_, std::vector<char> &time_)
        : frequency(frequency_), gain(gain_), station(station_), c(c_), len(len_),
          unixtime(unixtime_), date_from_comment(date_), time_from_comment(time_) {}
    double &frequency;
    int &gain;
    char &station;
    char &c;
    int &len;
    bool &unixtime;
    std::vector<char> &date_from_comment;
    std::vector<char> &time_from_comment;
};

// The three accepted forms of a header text; each true when it matches. Form 3 warns about a
// length other than 128 or 512.
bool valid_comment_type1(const char *comment, arguments &arg);
bool valid_comment_type2(const char *comment, arguments &arg);
bool valid_comment_type3(const char *comment, arguments &arg);
// The three forms in order; true at the first that matches.
bool recognize_comment(const char *comment, arguments &arg);
// The record length a header line's length marker states: 128 or 512, or 0 without a valid
// marker.
std::size_t marker_length(const char *line);
// Whether one of the three recognizers accepts the header text; their results are discarded.
bool validate_comment(const char *comment);

inline bool is_eol(char c) { return c == '\r' || c == '\n'; }

// ---------------------------------------------------------------------------------------
// Number scan

// ' ', or '\t', '\n', '\v', '\f' and '\r', which are consecutive codes.
inline bool is_scan_space(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Scans one real number exactly as sscanf(text, " %lf%n") would, on [p, end), which need
// not be NUL-terminated. Yields the characters consumed, or -1 when nothing converts.
// scratch holds end - p + 2 bytes.
int scan_number(const char *p, const char *end, double *value, char *scratch);
// Scans up to count numbers from [p, end) into out, one after another, each exactly as
// scan_number would. Yields how many converted (count on success); *stop is then where the
// scan ended: after the last number converted. scratch holds end - p + 2 bytes.
std::size_t scan_numbers(const char *p, const char *end, double *out, std::size_t count,
                         char *scratch, const char **stop);
// The form scan_numbers takes on processors without AVX2 (for the tests, which check both
// forms), and whether this processor takes the other, which converts plain tokens four at a time.
std::size_t scan_numbers_portable(const char *p, const char *end, double *out, std::size_t count,
                                  char *scratch, const char **stop);
bool scan_numbers_wide();
// Scans one data line [line, end) of the text form: with_times, two time words into times[0]
// and times[1] first, then length samples into samples. Yields -1 when every value converted,
// otherwise the index in the line of the first value that did not (the time words are 0 and
// 1, samples count from 2 either way); *converted tells how many samples were written.
int scan_data_line(const char *line, const char *end, bool with_times, std::size_t length,
                   double *times, double *samples, char *scratch, std::size_t *converted);
// A text time value as an integer: nearest, halves away from zero; NaN gives 0 and values
// beyond int saturate.
int round_time(double v);

// ---------------------------------------------------------------------------------------
// Time reference

// The start of the day that a data file's path names (YYYY/MM/YYYYMMDD/sYMMDDTT.ext, after
// any '/'), or false when no suffix of the path after a '/' fits the convention.
bool parse_path_date(const char *path, std::time_t *start_of_day);
// The time base from the half-hour slot of the path's base name (left alone when the name
// does not fit or the slot is 0, 1 or above 47), and the station letter, its first
// character, while *station is still 0.
void parse_path_slot(const char *path, std::time_t *time_base, char *station);
// The start of day that a header date text (YYYY-MM-DD) names; fallback for an empty text,
// 0 for one that does not fit.
std::time_t parse_date_text(const char *text, std::time_t fallback);
// Whether the reader counts the step between two record instants as a time gap, for records
// of length samples at frequency hertz.
bool is_gap(long long current, long long next, std::size_t length, double frequency);
// Switches the process to TZ=UTC once, as set_utc_switch allows, and says so unless quiet.
void switch_to_utc(bool quiet);

// ---------------------------------------------------------------------------------------
// Thread budget

// The busy threads counted now: the program's jobs (at least one) and the helpers holding a
// slot. For the tests of the accounting.
unsigned busy_threads();

// ---------------------------------------------------------------------------------------
// Binary form

// Samples from little-endian 16-bit words.
void unpack_words(const char *words, std::size_t count, double *samples);

// ---------------------------------------------------------------------------------------
// Detection

constexpr std::size_t PROBE_SIZE = 256;

enum probe_result { PROBE_NO_EOL, PROBE_TEXT, PROBE_BINARY };

// Decides the form from the first 256 bytes of a file (the buffer is changed). Writes the
// recognizers' messages; no other I/O.
probe_result classify_probe(char *buf);

// The name of a well-known format that content begins with ("xz-compressed data", "PNG
// image", ...) and whether it is a compression or archive format; null for anything else.
const char *foreign_format(const char *content, std::size_t size, bool *compressed);

} // namespace detail
} // namespace Trelvo

#endif
