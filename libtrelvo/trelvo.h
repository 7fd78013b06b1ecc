// Public interface of the reading library for three-component time-series data files.
//
// A data file holds one optional header line and then fixed-length records of three
// components, in a text or a binary form, plain or gzip-compressed. Open a file with
// detect(), call getdata() until it yields -1, then delete the reader:
//
//     Trelvo::TRELVO* r = Trelvo::detect(path, true, Trelvo::TRELVO::FT_NEW, false);
//     while (r->getdata() != -1) { use r->time[0], r->time[1], r->current[c][0..length-1] }
//     bool damaged = r->ended_on_damage();
//     delete r;   // writes the gap report, closes the file
//
// Failures that cannot be recovered from (a file that cannot be opened or recognised, a
// broken header line) write a message and end the process with status 1,
// unless set_fatal_throws(true) was called (see below). Damage inside the records (a file
// cut off inside a record, a truncated or corrupt gzip stream, a text line that does not
// scan) is not fatal: the records before it are delivered, a message naming the file is
// written, the stream ends and ended_on_damage() tells.
//
// Every message goes through one sink, standard error unless the program sets its own
// (set_message_sink). Readers of different files may run on different threads at once.
#ifndef TRELVO_H
#define TRELVO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Trelvo {

// One record in memory: components 0, 1 and 2, each sized to hold two records of samples.
typedef std::array<std::vector<double>, 3> atype;

// Thrown instead of ending the process while set_fatal_throws(true) is in force; what() is
// the exact message that would have been written to standard error.
class fatal_error : public std::runtime_error {
public:
    explicit fatal_error(const std::string &text, const std::string &input = std::string())
        : std::runtime_error(text), input_(input) {}
    // The input the failure is about (its name as given to the reader); empty when none.
    const std::string &input() const noexcept { return input_; }

private:
    std::string input_;
};

// Chooses what the library does on an unrecoverable failure. false (the default): write the
// message to the sink and end the process with status 1. true: throw fatal_error carrying
// the message and write nothing; a reader under construction is then released whole (no
// object, no open file). Process-wide and safe to call from any thread; meant for programs
// that embed the library and for fuzzing.
void set_fatal_throws(bool on);
// Whether an unrecoverable failure on the calling thread throws: its thread_fatal_mode if one
// is in force, otherwise what set_fatal_throws last chose.
bool get_fatal_throws();

// ---------------------------------------------------------------------------------------
// Messages

// What a message says about the work. Programs decide what a message means from its kind,
// never from its text, which may be reworded.
enum class message_kind {
    INFO,    // announcements of files opened, notes, summaries: nothing is wrong
    WARNING, // something unusual that loses no sample: header oddities, time gaps, duplicates
    DAMAGE,  // an input ended on damage; every record before it was delivered
    ERROR,   // a failure that the program reports and survives: a write, a refused input, an
             // input that could not be opened
    FATAL,   // the text of an unrecoverable failure, just before the process ends
};

// One message: its kind, the input it is about (the name the reader was given; empty when it is
// about no one input, such as a write failure or a summary) and its text: one or more whole
// lines, exactly as they are shown on standard error.
struct message {
    message_kind kind = message_kind::INFO;
    std::string input;
    std::string text;
};

// Receives every message of the library: header warnings, announcements, damage reports, gap
// reports and, before the process ends, the fatal text. context is what was given with the
// sink. May be called from any thread that reads; calls are not serialised, so a sink shared by
// threads guards its own state.
typedef void (*message_sink)(const message &m, void *context);

// Makes sink receive the library's messages from now on; null restores the default, which
// writes them to standard error and flushes it. Safe to call while other threads read.
void set_message_sink(message_sink sink, void *context);

// The current sink and its context (null for the default), so that a program can put them
// back after a stretch with a sink of its own.
message_sink get_message_sink(void **context);

// While it lives, messages written on the calling thread go to sink (with context) instead of
// the process's sink; null drops them. Nests; other threads are not affected.
class thread_message_sink {
public:
    thread_message_sink(message_sink sink, void *context);
    ~thread_message_sink();
    thread_message_sink(const thread_message_sink &) = delete;
    thread_message_sink &operator=(const thread_message_sink &) = delete;
    // Hands m to the sink that was in force before this one was set (the thread's earlier
    // sink, or the process's), as write_message would have without this one.
    void pass_on(const message &m) const;

private:
    bool had_;
    message_sink sink_;
    void *context_;
};

// While it lives, the calling thread's unrecoverable failures throw fatal_error (or end the
// process) whatever set_fatal_throws chose for the process. Nests; other threads are not
// affected.
class thread_fatal_mode {
public:
    explicit thread_fatal_mode(bool throws);
    ~thread_fatal_mode();
    thread_fatal_mode(const thread_fatal_mode &) = delete;
    thread_fatal_mode &operator=(const thread_fatal_mode &) = delete;

private:
    int previous_;
};

// Hands m to the current sink (the thread's own, if one is set). The default sink writes the
// text alone to standard error and flushes it.
void write_message(const message &m);
// The same for a message of kind about input (empty for none) with text.
void write_message(message_kind kind, const std::string &input, const std::string &text);

// printf into a string: what the toolkit's messages are made with. An encoding error gives an
// empty string.
std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The gap report a reader writes when it is deleted after finding timegaps time gaps (see
// TRELVO::get_timegaps): "TIMEGAP in data" for one, "Warning: TIMEGAPs in data" for more, empty
// for none.
std::string gap_report(int timegaps);

// Whether a reader switches the process to TZ=UTC (writing "Info: setting TZ=UTC" unless
// quiet) when the process's time zone is another; on by default. The library's own time
// arithmetic never depends on the time zone, so a program that embeds it may turn this off
// and keep its own setting. Process-wide, safe to call from any thread.
void set_utc_switch(bool on);

// ---------------------------------------------------------------------------------------
// Time: instants are whole seconds since 1970-01-01 00:00:00 UTC (proleptic Gregorian
// calendar, no leap seconds), whatever the process's time zone.

// a / b rounded toward negative infinity; b is not 0.
long long floor_div(long long a, long long b);

// A calendar date.
struct civil_date {
    long long year;
    int month; // 1 to 12
    int day;   // 1 to 31
};
// Days from 1970-01-01 to year-month-day. Months outside 1 to 12 and days outside the month
// carry over into the neighbouring months and years, as the C library's calendar does.
long long days_from_civil(long long year, long long month, long long day);
// The date of a day counted from 1970-01-01 (negative days lie before it).
civil_date civil_from_days(long long days);

// The instant of a record from its two time words: a Unix time in two halves (low, high) when
// unixtime, otherwise minutes and seconds from start_of_day, plus time_base while the minutes
// are at most 60.
long long record_instant(bool unixtime, long long start_of_day, long long time_base,
                         long long first, long long second);

// An instant with a fraction of a second.
struct sub_instant {
    long long seconds;
    long fraction; // 0 to units - 1, in 1/units of a second
};
// The instant of sample offset counted from start at frequency hertz, rounded to 1/units of
// a second (1000000: microseconds, 1000000000: nanoseconds); start itself when the frequency
// is not a positive finite number.
sub_instant sample_instant(long long start, std::uint64_t offset, double frequency,
                           long units = 1000000);

// Seconds one record of length samples lasts at frequency hertz; HUGE_VAL when the frequency
// is not a positive finite number (such records cannot be placed in time).
double record_duration(std::size_t length, double frequency);

// How a record relates in time to the one before it.
enum class step_kind {
    CONTINUOUS, // starts within 2 s of the end of the one before
    GAP,        // starts more than 2 s after it ends
    OVERLAP,    // starts more than 2 s before it ends, but not a BACKWARD jump
    BACKWARD    // starts more than one record's duration plus 2 s before it starts
};
// The step from a record's instant to the next one's: next - current, plus a day when it is
// below -86000 s (a jump back over midnight is taken as a day forward).
long long adjusted_step(long long current, long long next);
// The largest step, either way, that is not a time gap: duration + 2 s.
double step_tolerance(double duration);
// The kind of an adjusted step after a record lasting duration seconds.
step_kind classify_step(long long step, double duration);
// True for the kinds a reader counts as time gaps (GAP and BACKWARD).
bool is_time_gap(step_kind kind);

// "2014-08-19T10:00:00Z"; any instant of years 0 to 9999, also before 1970.
std::string utc_text(long long seconds);
// The same with six decimals of the second: "2014-08-19T10:00:00.050000Z" (micros 0-999999).
std::string utc_text_micros(long long seconds, long micros);
// "2014-08-19": the UTC day of an instant.
std::string utc_day_text(long long seconds);
// Reads a UTC instant as seconds since 1970. Accepted forms:
//   2014-08-19T10:00:00Z, 2014-08-19T10:00:00.25Z   (ISO 8601, UTC: the Z is required)
//   2014-08-19                                       (the start of that day)
//   1408442400, 1408442400.25                        (seconds since 1970)
// False, leaving seconds alone, for anything else (also a date that does not exist).
bool parse_utc_text(const std::string &text, double &seconds);

// ---------------------------------------------------------------------------------------
// Threads: one budget of busy threads for the whole process
//
// Besides the threads a program runs itself, a reader may start a helper thread (a gzip input
// inflates ahead of its reader; a large plain text input is scanned on a second thread), and so
// may the engines built on the library. A helper starts only while the budget has a slot free;
// otherwise its work is done on the reader's own thread, as on a machine with one processor,
// with the same records and the same messages in the same order. The busy threads counted are
// the program's jobs (at least one: the thread that calls the library counts without asking)
// plus the helpers running, and a helper takes a slot only while that sum is below the budget.

// The processors this process may run on (its processor affinity), at least 1.
unsigned usable_processors();

// Sets the budget to threads busy threads; 0 restores the default, which is
// usable_processors() as it was when the budget was first needed. A program that runs n jobs
// of its own at once (a pool of n threads that each read) sets n, so that the library adds no
// thread to them. Helpers that start later follow it; those running keep their slots until they
// end. Process-wide, safe to call from any thread.
void set_thread_budget(unsigned threads);
// The budget in force: what set_thread_budget set, or the default (at least 1).
unsigned get_thread_budget();

// One slot of the budget for a helper thread. Made empty; try_claim() takes a slot when one is
// free, and release() or the destructor gives it back, so a slot goes back on every path out
// (a return, an exception). Moving hands the slot over; not copyable. One thread uses an object
// at a time.
class thread_slot {
public:
    thread_slot() = default;
    ~thread_slot() { release(); }
    thread_slot(thread_slot &&other) noexcept : held_(other.held_) { other.held_ = false; }
    thread_slot &operator=(thread_slot &&other) noexcept;
    thread_slot(const thread_slot &) = delete;
    thread_slot &operator=(const thread_slot &) = delete;

    // True when a slot is held, already or now: one was free. Never waits.
    bool try_claim();
    // Whether a slot is held.
    bool held() const { return held_; }
    // Gives the slot back, if one is held.
    void release();

private:
    bool held_ = false;
};

// While it lives, count threads that the program runs as jobs of its own (a pool's workers, or
// the threads that each call the library at once) are busy threads of the budget, whether or
// not it has room for them: the program decides how many jobs run, and helpers then find that
// many fewer slots. The caller's own thread is among the jobs counted; a pool whose caller waits
// for its count workers counts count, a single caller need not count itself. Make it before the
// jobs start, so that no helper takes the slot of a job about to start.
class thread_jobs {
public:
    explicit thread_jobs(unsigned count);
    ~thread_jobs();
    thread_jobs(const thread_jobs &) = delete;
    thread_jobs &operator=(const thread_jobs &) = delete;

private:
    unsigned count_;
};

struct TRELVO_arguments;
class input_stream;

// What the readers of one run share so that opening an input costs neither a thread start nor
// a large allocation: the input buffers and inflaters of readers that are gone, and one
// read-ahead thread that inflates a large gzip input ahead of its reader, started at the first
// such input and kept, idle, for the next (it takes a slot of the thread budget only while it
// inflates). A reader takes from the pool named in its TRELVO_arguments::m_pool and gives back
// when it is deleted. Readers of one pool are made and deleted on one thread at a time; the
// pool must outlive them. Its destructor ends the thread. Not copyable.
class input_pool {
public:
    input_pool();
    ~input_pool();
    input_pool(const input_pool &) = delete;
    input_pool &operator=(const input_pool &) = delete;

    // The library's own part of it.
    struct state;
    state &own() { return *state_; }

private:
    std::unique_ptr<state> state_;
};

struct opened_input;
class text_parse_ahead;
struct text_record;

// Abstract reader of one open data file; the two forms derive from it. Not copyable.
class TRELVO {
public:
    // Whether component blocks carry two time words (FT_NEW) or not (FT_OLD).
    enum TRELVO_FILETYPE { FT_OLD = 0, FT_NEW = 1 };

    static constexpr std::size_t LINELEN = 256; // capacity of the date and time texts
    static constexpr int SECS_PER_DAY = 86400;
    static constexpr std::size_t FBUFSIZE = 51200; // text lines hold at most FBUFSIZE - 1 bytes
    static constexpr std::size_t Max = 514;        // words in the largest component block
    // Bytes of a binary record at full length: three blocks of Max little-endian 16-bit words
    // (two time words and 512 samples each). combine_trelvo's binary output writes every
    // record at this size, a shorter one padded with zeros.
    static constexpr std::size_t BINARY_RECORD_BYTES = 3 * Max * 2;

    // Opens fname for reading. Ends the process (or throws, see set_fatal_throws) when the
    // file cannot be opened, or when arguments->m_fail_parse_path is set and the path holds
    // no date. Used only by the subclasses' constructors.
    // With opened (detection's handover, internal), the input detection opened and probed is
    // read on instead, and nothing is opened again.
    TRELVO(const char *fname, TRELVO_arguments *arguments, opened_input *opened = nullptr);
    TRELVO(const TRELVO &) = delete;
    TRELVO &operator=(const TRELVO &) = delete;

protected:
    // Reads the header line, if any; sets firstline, filetype and length. 1 when a header
    // line was read, 0 when the file has none.
    virtual int readcomment() = 0;

private:
    // Reads one record into nn and, for FT_NEW, its time words into rtime[0] and rtime[1].
    // READ_RECORD, READ_END (clean end of data) or READ_DAMAGED (message already written).
    virtual int read(atype &nn, int *rtime) = 0;

public:
    // Writes the gap report ("TIMEGAP in data" or "Warning: TIMEGAPs in data") when gaps
    // were found, and closes the file.
    virtual ~TRELVO();

    // Name of the form: "binary" or "text".
    virtual const char *type() = 0;
    // True for the binary form.
    virtual bool is_binary() const = 0;

    // One step of the record stream. 0: a record is in current (samples 0 to length - 1)
    // and time[0], time[1]; -1: no more records, for good (see ended_on_damage()).
    int getdata();

    // Start of the day named by the header's date text (00:00:00 UTC), start_of_day from
    // the path when the header gave no date, 0 when the date text does not fit.
    std::time_t get_start_of_day() const;
    // Instant of the record whose time words are time[t], time[t + 1]; t is 0 (current
    // record) or 2 (look-ahead record). Any other t yields 0.
    std::time_t get_rectime(int t) const;
    // The look-ahead record's instant: get_rectime(2).
    std::time_t get_rectimenext() const { return get_rectime(2); }

    void set_newfile() { filetype = FT_NEW; }
    void set_oldfile() { filetype = FT_OLD; }
    bool is_newfile() const { return filetype == FT_NEW; }
    // File block k of every record goes to component mk. A call with any index above 2
    // is ignored: the previous order stays.
    void set_micorder(unsigned m1, unsigned m2, unsigned m3);
    std::size_t get_length() const { return length; }
    double get_frequency() const { return frequency; }
    // True while current holds the look-ahead record's samples after its own.
    bool extended_data() const { return use_next; }
    int get_gain() const { return gain; }
    char get_station() const { return station; }

    // True once the stream has ended on damage rather than at a clean end of data.
    bool ended_on_damage() const { return damaged; }
    // The path the reader was opened with.
    const std::string &get_fname() const { return source_path; }
    // True when the file's content is gzip-compressed.
    bool is_gzip() const;
    // Whether reading this input starts a helper thread when the thread budget has a slot: a
    // large gzip file inflated ahead, a large plain text file scanned on a second thread.
    // Known once the reader is made.
    bool wants_helper_thread() const;
    // Whether the open descriptor fd refers to the file this reader reads (same device and
    // inode): a program refuses to read its own output.
    bool is_same_file(int fd) const;
    // True when the time words are the two halves of a Unix time (header letter U).
    bool is_unixtime() const { return unixtime; }
    // Date and time texts of a form 3 header line; empty when it gave none.
    const char *get_date_text() const { return date_from_comment.data(); }
    const char *get_time_text() const { return time_from_comment.data(); }
    // Start of day and time base taken from the path (0 when it holds none).
    std::time_t get_path_start_of_day() const { return start_of_day; }
    std::time_t get_time_base() const { return time_base; }
    // Gaps found so far between neighbouring records (look-ahead on only).
    int get_timegaps() const { return timegaps; }
    // Whether the binary form keeps each record's samples as the file stores them (see
    // current_words) instead of converting them into current, which it then leaves as it was,
    // also where extended_data() would put the look-ahead record's samples: for a program that
    // writes the samples out again unchanged. Off by default; set it before
    // the first getdata. The text form ignores it.
    void set_keep_words(bool on);
    // While words are kept and the form is binary: the current record's samples of component c
    // (0 to 2) as length little-endian 16-bit words, valid until the next getdata; otherwise
    // null.
    const char *current_words(std::size_t c) const {
        return kept_words && c < 3 ? words_current[c].data() : nullptr;
    }

    int time[4];           // time words: current record [0], [1]; look-ahead record [2], [3]
    std::string firstline; // header line without its terminator
    atype current;         // current record; samples from length on only while extended
    atype next;            // look-ahead record

protected:
    // Results of read(atype&, int*).
    static constexpr int READ_RECORD = 0;
    static constexpr int READ_END = -1;
    static constexpr int READ_DAMAGED = -2;

    // Evaluates a header text: frequency, gain, station, unixtime, date and time texts.
    // False (with a message and 18 Hz) when no accepted form matches.
    bool parse_comment(const char *comment);
    // Converts a little-endian 16-bit word to host order.
    static short le16toh16(short w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return static_cast<short>(__builtin_bswap16(static_cast<unsigned short>(w)));
#else
        return w;
#endif
    }

    // Buffered input over the content, filled in large blocks.
    // Makes at least want bytes available unless the data ends first; yields available().
    std::size_t fill_input(std::size_t want);
    std::size_t available() const { return in_end - in_pos; }
    const char *input_data() const { return inbuf.get() + in_pos; }
    void consume(std::size_t n) { in_pos += n; }
    // After fill_input met the end of data: true when the data ended on an error of the
    // gzip stream (truncated, corrupt, unreadable) rather than cleanly.
    bool input_failed() const { return !input_error.empty(); }
    // zlib's message for that error; it names the file.
    const std::string &input_error_text() const { return input_error; }
    // Reads the header line through the input buffer up to terminator, dropping drop
    // (-1 for none); every failure is fatal. Leaves the input at the first record byte.
    int read_header_line(char terminator, int drop);
    // Writes a damage report; read() then yields READ_DAMAGED.
    void report_damage(const std::string &text);
    // Passes over a UTF-8 byte-order mark at the start of the content.
    void skip_byte_order_mark();
    // Writes "File: <path> Type:<form>" unless quiet.
    void announce();

    std::vector<char> lin; // scratch for the rare text tokens that need the C scanner
    std::size_t length;
    bool concat;
    std::unique_ptr<input_stream> input;
    bool is_next;
    bool use_next;
    TRELVO_FILETYPE filetype;
    unsigned int micorder[3];
    double frequency;
    int timegaps;
    bool unixtime;
    bool m_quiet;
    int gain;
    char station;
    std::vector<char> date_from_comment;
    std::vector<char> time_from_comment;
    // The kept words of record buffer nn (current or next), one vector per component.
    std::array<std::vector<char>, 3> &words_of(const atype &nn) {
        return &nn == &current ? words_current : words_next;
    }
    bool kept_words = false;

private:
    std::array<std::vector<char>, 3> words_current;
    std::array<std::vector<char>, 3> words_next;
    std::time_t start_of_day;
    std::time_t time_base;
    std::string source_path;
    bool stream_ended;
    bool damaged;
    std::unique_ptr<char[]> inbuf; // INPUT_BLOCK bytes, left uninitialised: filled before use
    input_pool *pool = nullptr;    // where the stream and inbuf go back to, if any
    std::size_t in_pos;
    std::size_t in_end;
    bool in_eof;
    std::string input_error;

    int read();
    int readnext(atype &nn);
    // The input ended inside or before the header line: damage for a broken gzip stream
    // (yields false: no header line), otherwise the end of the process.
    bool end_in_header();
    void copy_next_to_current();
    void extend_current();
    bool can_we_use_next();
    bool time_is_ok();
    bool set_time_start_of_day(const char *path);
    void set_time_base(const char *path);
};

// Open options of a reader; the constructor copies what it needs.
struct TRELVO_arguments {
    TRELVO_arguments()
        : m_concat(false), m_filetype(TRELVO::FT_NEW), m_fail_parse_path(false), m_quiet(false),
          m_pool(nullptr) {}
    bool m_concat;                      // read one record ahead, join contiguous records
    TRELVO::TRELVO_FILETYPE m_filetype; // type expected; a header line starting with T wins
    bool m_fail_parse_path;             // a path without a date ends the process
    bool m_quiet;                       // no "Info: setting TZ=UTC", no file announcement
    input_pool *m_pool;                 // buffers and read-ahead thread to share; null: own
};

// Reader of the binary form.
class BinaryTRELVO : public TRELVO {
public:
    BinaryTRELVO(const char *fname, TRELVO_arguments *arguments, opened_input *opened = nullptr);
    int readcomment() override;
    int read(atype &nn, int *rtime) override;
    const char *type() override { return "binary"; }
    bool is_binary() const override { return true; }
};

// Reader of the text form. Time values are rounded to the nearest integer, halves away from
// zero; a time value that is not a number gives 0, one beyond the range of int gives
// INT_MIN or INT_MAX.
class AsciiTRELVO : public TRELVO {
public:
    AsciiTRELVO(const char *fname, TRELVO_arguments *arguments, opened_input *opened = nullptr);
    ~AsciiTRELVO() override;
    int readcomment() override;
    int read(atype &nn, int *rtime) override;
    const char *type() override { return "text"; }
    bool is_binary() const override { return false; }

private:
    // Finds the next line in the input (READ_RECORD, READ_END or READ_DAMAGED); its size,
    // line feed included, goes to line_size. A line over the length limit is damage, with its
    // message put in damage.
    int next_line(std::string &damage);
    // The same, passing over comment lines and lines of white space.
    int next_data_line(std::string &damage);
    // read() scanning the lines where they lie in the input buffer.
    int read_in_place(atype &nn, int *rtime);
    // Finds the data lines of the next record and copies them into record.
    void find_record(text_record &record);
    // The outcome of a record from the parse-ahead ring, as read_in_place would have given it.
    int hand_out(text_record &record, atype &nn, int *rtime);
    std::size_t line_size = 0;
    bool ahead_chosen = false;               // whether to use the ring was decided
    bool finding_ended = false;              // the ring holds the input's last outcome
    std::unique_ptr<text_parse_ahead> ahead; // null: records are read in place
};

// Opens fname, tells its form from the first 256 bytes of its content and returns a new
// reader of that form, owned by the caller (delete it through TRELVO*). Never null: a file
// that cannot be opened, holds fewer than 256 bytes or has no end of line in its first 255
// bytes ends the process with a message (or throws, see set_fatal_throws).
TRELVO *detect(const char *fname, TRELVO_arguments *arguments);
// The same with look-ahead, expected type and the path rule given directly; not quiet.
TRELVO *detect(const char *fname, bool concat, TRELVO::TRELVO_FILETYPE filetype,
               bool fail_parse_path);

} // namespace Trelvo

#endif
