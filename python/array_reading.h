// The Python module's reading, free of Python: a reader's records with their instants, every
// sample of a file gathered into growing blocks that become numpy arrays, and per-file
// summaries. The interpreter's lock may be released around all of it.
#ifndef TRELVO_PY_ARRAY_READING_H
#define TRELVO_PY_ARRAY_READING_H

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "trelvo.h"

namespace pytrelvo {

// An instant in nanoseconds since 1970 that numpy's datetime64[ns] cannot hold (NaT).
inline constexpr std::int64_t NOT_A_TIME = std::numeric_limits<std::int64_t>::min();

// seconds * 10^9 + nanos, or NOT_A_TIME when that leaves the int64 range.
std::int64_t nanoseconds(long long seconds, long long nanos);

// What a reader knows of its file once the header line is read.
struct header_fields {
    std::string path;
    bool binary = false;
    bool gzip = false;
    bool new_type = true; // records carry time words (FT_NEW)
    bool unixtime = false;
    std::size_t length = 0;
    double frequency = 0.0;
    int gain = 0;
    char station = 0; // 0 when unknown
    std::string date; // header date and time texts, empty when absent
    std::string time;
    long long path_day = 0; // start of day from the path, 0 when it names none
    long long time_base = 0;
};

// An irregular step between neighbouring records, by the library's step rule.
struct step_event {
    Trelvo::step_kind kind = Trelvo::step_kind::CONTINUOUS;
    std::uint64_t from_index = 0;
    std::uint64_t to_index = 0;
    long long from_instant = 0;
    long long to_instant = 0;
    long long step = 0;
    double duration = 0.0; // of the record before the step
};

// The instants of a record's samples, as `trelvo_info --export` places them: the record's
// instant plus index / frequency, or, for old-type files (no time words), counting on from the
// file's first record; NOT_A_TIME where an instant does not fit.
class sample_clock {
public:
    sample_clock() = default;
    sample_clock(std::size_t length, double frequency, bool new_type);
    // The length instants (ns since 1970) of the samples of the record with instant (seconds)
    // and index in a file whose first record's instant is first_instant.
    void fill(std::int64_t *out, long long instant, std::uint64_t index,
              long long first_instant) const;
    // The instant of the record's first sample alone, as fill gives it (length > 0).
    std::int64_t first(long long instant, std::uint64_t index, long long first_instant) const;

private:
    std::size_t length_ = 0;
    double frequency_ = 0.0;
    bool new_type_ = true;
    bool usable_frequency_ = false;
    std::vector<std::int64_t> offsets_; // sample i's offset from its record's instant, in ns
};

// One file's records in order, each placed in time as `trelvo_info --export` places its
// samples: at the record's instant plus index / frequency, or, for old-type files (no time
// words), counting on from the first record. Library messages written while it opens or reads
// are kept (message_capture), the damage report apart from the others.
class record_source {
public:
    // Opens path quietly, one record per step. Throws Trelvo::fatal_error with the library's
    // message when the file cannot be opened or recognised.
    explicit record_source(const std::string &path);
    record_source(const record_source &) = delete;
    record_source &operator=(const record_source &) = delete;

    // Reads the next record: true when there is one, false at the end (for good).
    bool next();

    const header_fields &header() const { return header_; }
    // Index in the file, from 0, of the current record.
    std::uint64_t index() const { return index_; }
    // The current record's instant as the library computes it from its time words.
    long long instant() const { return instant_; }
    int word(std::size_t k) const { return reader_->time[k]; }
    // The current record's start in seconds, for choosing records by time (trelvo_plot's rule).
    double start() const;
    // Seconds one record lasts; HUGE_VAL without a usable frequency.
    double duration() const { return duration_; }
    // True when records can be compared in time: time words and a usable frequency.
    bool has_times() const { return header_.new_type && std::isfinite(duration_); }
    // The current record's samples, row by row: out[3 * i + c] is sample i of component c.
    void copy_samples(double *out) const;
    // Samples per component of a record, and the current record's component c (0 to 2), owned
    // by the reader until the next record.
    std::size_t length() const { return header_.length; }
    const double *component(std::size_t c) const { return reader_->current[c].data(); }
    // Nanosecond instants of the current record's samples (length of them).
    void sample_times(std::int64_t *out) const;
    // The instant of the current record's first sample, as sample_times gives it (length > 0).
    std::int64_t first_sample_time() const;
    // The instant of the file's first record (0 before one was read).
    long long first_instant() const { return first_instant_; }

    // True once the stream has ended on damage; damage_message() is then the library's report.
    bool ended_on_damage() const { return reader_->ended_on_damage(); }
    const std::string &damage_message() const { return damage_message_; }
    // The library's other messages so far, handed over and forgotten.
    std::vector<Trelvo::message> take_messages();

private:
    void keep_messages(std::vector<Trelvo::message> messages);

    std::unique_ptr<Trelvo::TRELVO> reader_;
    header_fields header_;
    double duration_ = 0.0;
    bool usable_frequency_ = false;
    sample_clock clock_;
    std::uint64_t index_ = 0;
    std::uint64_t records_ = 0;
    long long instant_ = 0;
    long long first_instant_ = 0;
    std::vector<Trelvo::message> messages_;
    std::string damage_message_;
};

// Backs the pages of a growing block with memory a little ahead of its writer, on a thread of
// its own: filling fresh memory costs a page fault every 4 KiB, work that can overlap the
// parsing that fills the block. When the reading library's thread budget has no slot for the
// thread as it would start, the writer backs them itself, a step at a time: one request for many
// pages still costs less than a fault for each. Only requests (MADV_POPULATE_WRITE), which never
// change the content: where the kernel declines, pages fault in as the writer reaches them.
class page_preparer {
public:
    page_preparer() = default;
    ~page_preparer();
    page_preparer(const page_preparer &) = delete;
    page_preparer &operator=(const page_preparer &) = delete;

    // The block is [base, base + capacity) bytes, written up to written; starts the thread
    // the first time when the budget has a slot for it, else backs the next pages here.
    void advance(char *base, std::size_t written, std::size_t capacity);
    // Returns once the thread has left the block, which may then move or go.
    void leave();

private:
    void work();
    // Without the thread: backs the next step of pages once the writer nears them.
    void back_in_place(char *base, std::size_t written, std::size_t capacity);

    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
    char *base_ = nullptr;
    std::size_t ready_ = 0;  // bytes from base_ backed already
    std::size_t target_ = 0; // bytes from base_ to back
    bool busy_ = false;      // the thread works on base_ without the lock
    bool idle_ = false;
    bool stop_ = false;
    bool refused_ = false;     // the kernel declined: nothing more to do
    bool in_place_ = false;    // no thread: the writer backs the pages
    Trelvo::thread_slot slot_; // held while the thread lives
};

// A block of T from malloc that grows with realloc. glibc moves a large block's pages
// (mremap) instead of copying them, so gathering never holds two copies of the samples, and
// the block is handed to numpy as it is. With prepare_ahead, a page_preparer backs its pages
// ahead of the writer once it is large.
template <typename T> class growing_array {
public:
    explicit growing_array(bool prepare_ahead = false) : prepare_ahead_(prepare_ahead) {}
    ~growing_array() {
        preparer_.reset();
        std::free(data_);
    }
    growing_array(const growing_array &) = delete;
    growing_array &operator=(const growing_array &) = delete;

    // Room for n more elements at the end, which count as written; throws std::bad_alloc.
    T *append(std::size_t n) {
        if (size_ + n > capacity_)
            grow(size_ + n);
        T *at = data_ + size_;
        size_ += n;
        if (preparer_)
            preparer_->advance(reinterpret_cast<char *>(data_), size_ * sizeof(T),
                               capacity_ * sizeof(T));
        return at;
    }
    std::size_t size() const { return size_; }
    const T *data() const { return data_; }
    // The block, cut to its size (null when empty), for the caller to free().
    T *release() {
        preparer_.reset();
        T *out = data_;
        if (out != nullptr && size_ == 0) {
            std::free(out);
            out = nullptr;
        } else if (out != nullptr && size_ < capacity_) {
            T *cut = static_cast<T *>(std::realloc(out, size_ * sizeof(T)));
            if (cut != nullptr)
                out = cut;
        }
        data_ = nullptr;
        size_ = capacity_ = 0;
        return out;
    }

private:
    void grow(std::size_t need) {
        std::size_t want = capacity_ < 4096 ? 4096 : capacity_ * 2;
        if (want < need)
            want = need;
        if (want > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        if (preparer_)
            preparer_->leave();
        T *bigger = static_cast<T *>(std::realloc(data_, want * sizeof(T)));
        if (bigger == nullptr)
            throw std::bad_alloc();
        data_ = bigger;
        capacity_ = want;
        if (prepare_ahead_ && !preparer_ && want * sizeof(T) >= PREPARE_FROM)
            preparer_ = std::make_unique<page_preparer>();
    }

    // Below this the pages fault in quickly enough.
    static constexpr std::size_t PREPARE_FROM = std::size_t{32} << 20;

    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool prepare_ahead_;
    std::unique_ptr<page_preparer> preparer_;
};

// The records to keep: those that overlap [start, end) (trelvo_plot's rule); everything by
// default.
struct time_window {
    double start = -HUGE_VAL;
    double end = HUGE_VAL;
    bool overlaps(double record_start, double record_duration) const {
        return record_start + record_duration > start && record_start < end;
    }
};

// The element type of the samples read() returns.
enum class sample_type { FLOAT64, FLOAT32, INT32, INT16 };

// Everything read() returns, before it becomes Python objects.
struct file_arrays {
    header_fields header;
    sample_type type = sample_type::FLOAT64;
    bool with_times = true;              // times filled; otherwise left empty
    growing_array<double> data{true};    // three values per sample, row by row (FLOAT64)
    growing_array<float> data_f32{true}; // the same for the other types
    growing_array<std::int32_t> data_i32{true};
    growing_array<std::int16_t> data_i16{true};
    growing_array<std::int64_t> times{true}; // per sample, ns since 1970
    growing_array<std::int64_t> instants;    // per record: its instant, seconds
    long long first_instant = 0;             // of the file's first record
    growing_array<std::int64_t> starts;      // per record: its first sample's instant, ns
    growing_array<std::int64_t> index;       // per record: its index in the file
    growing_array<std::int32_t> words;       // per record: its two time words
    std::vector<step_event> steps;           // between neighbours among the records kept
    bool steps_checked = false;              // records with times: steps were looked for
    bool damaged = false;
    std::string damage_message;
    std::vector<Trelvo::message> messages; // the library's other messages
};

// Reads the records of path that overlap window into out, the samples as out.type, the
// samples' instants only when out.with_times. Throws Trelvo::fatal_error, std::bad_alloc when
// memory runs out, and std::overflow_error (naming the file, the record and the value) for a
// sample that the type cannot hold: not a number, or out of its range once whole numbers are
// taken toward zero (float32: beyond its largest value).
void read_arrays(const std::string &path, const time_window &window, file_arrays &out);

// What trelvo_info's line for one file tells.
struct file_summary {
    enum status_kind { OK, DAMAGED, FAILED };
    status_kind status = OK;
    bool opened = false; // header is known
    header_fields header;
    std::string message; // the fatal or the damage report; empty when OK
    std::vector<Trelvo::message> messages;
    std::uint64_t records = 0;
    long long first = 0; // instants of the first and last record, in file order
    long long last = 0;
    long long earliest = 0;
    long long latest = 0;
    bool checked = false; // steps between records were looked for
    std::uint64_t gaps = 0;
    std::uint64_t overlaps = 0;
    std::uint64_t backward = 0;
};

// Reads path through and sums it up; never throws Trelvo::fatal_error (status FAILED).
file_summary summarize_file(const std::string &path);

} // namespace pytrelvo

#endif
