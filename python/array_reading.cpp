// The Python module's reading, free of Python: records with their instants, samples gathered
// into growing blocks, and per-file summaries.
#include "array_reading.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "message_capture.h"

namespace pytrelvo {

namespace {

// Reads a data file one record at a time and turns it into arrays or a summary, with no Python
// involved. record_source wraps a Trelvo reader, collects the library's messages and gives each
// record a place in time through a sample_clock built once per file. read_arrays steps through the
// records and keeps those that overlap a window. For each kept record it notes any irregular step
// from the previous kept one and appends to growing blocks: the samples in the requested type,
// optional sample instants, and per-record values. summarize_file walks the same records only to
// count them and bound their instants. page_preparer runs beside the large blocks and backs their
// pages ahead of the writer, either on its own thread or in the writer's calls; before a block
// moves, its writer must call leave.
constexpr long long NANOS = 1000000000;

// Goes through nanoseconds, so a value outside the int64 range comes out as NOT_A_TIME.
std::int64_t to_nanoseconds(const Trelvo::sub_instant &at) {
    return nanoseconds(at.seconds, at.fraction);
}

header_fields describe(const Trelvo::TRELVO &reader) {
    header_fields h;
    h.path = reader.get_fname();
    h.binary = reader.is_binary();
    h.gzip = reader.is_gzip();
    h.new_type = reader.is_newfile();
    h.unixtime = reader.is_unixtime();
    h.length = reader.get_length();
    h.frequency = reader.get_frequency();
    h.gain = reader.get_gain();
    h.station = reader.get_station();
    h.date = reader.get_date_text();
    h.time = reader.get_time_text();
    h.path_day = static_cast<long long>(reader.get_path_start_of_day());
    h.time_base = static_cast<long long>(reader.get_time_base());
    return h;
}

// The step from the record before to the current one, when it is not regular.
bool irregular_step(const record_source &source, std::uint64_t before_index,
                    long long before_instant, step_event &event) {
    // The step is measured from the previous kept record to the current one. duration_ is fixed
    // when the file is opened, so the same record duration applies on both sides of the step.
    const long long step = Trelvo::adjusted_step(before_instant, source.instant());
    const Trelvo::step_kind kind = Trelvo::classify_step(step, source.duration());
    if (kind == Trelvo::step_kind::CONTINUOUS)
        return false;
    event.kind = kind;
    event.from_index = before_index;
    event.to_index = source.index();
    event.from_instant = before_instant;
    event.to_instant = source.instant();
    event.step = step;
    event.duration = source.duration();
    return true;
}

} // namespace

namespace {

// How far ahead of the writer pages are backed, and in what steps.
constexpr std::size_t PREPARE_AHEAD = std::size_t{16} << 20;
// The thread backs pages in 2 MiB steps and never more than 16 MiB past what is written, so at
// most eight steps are pending ahead of the writer.
constexpr std::size_t PREPARE_STEP = std::size_t{2} << 20;

// Backs the whole pages of [from, from + bytes) with memory; false when the kernel declines.
bool populate(char *from, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // Only whole pages inside the range are advised. For example, with 4096-byte pages, begin 5000
    // and 10000 bytes: first is 8192 and last is 12288, so one page is requested. A range that
    // holds no whole page gives last <= first and returns true without a call.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    return last <= first ||
           madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)from;
    (void)bytes;
    // Without the flag every request reports a refusal, so the caller sets refused_ and stops
    // trying.
    return false;
#endif
}

} // namespace

// stop_ is set under the lock so the worker's wait predicate sees it. The slot is released only
// after the join, so it stays held for as long as the thread lives.
page_preparer::~page_preparer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    slot_.release();
}

void page_preparer::advance(char *base, std::size_t written, std::size_t capacity) {
    std::lock_guard<std::mutex> hold(lock_);
    if (refused_)
        return;
    if (!in_place_ && !thread_.joinable()) {
        // No slot in the thread budget, or no thread to spare: the writer backs them itself.
        if (!slot_.try_claim()) {
            // in_place_ never goes back to false, so once the writer backs pages itself, no thread
            // is tried again.
            in_place_ = true;
        } else {
            try {
                // If the thread cannot start, the claimed slot is handed back and the writer backs
                // pages itself.
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error &) {
                slot_.release();
                in_place_ = true;
            }
        }
    }
    if (in_place_) {
        back_in_place(base, written, capacity);
        return;
    }
    // base_ is stored on every call because realloc may have moved the block. Bytes already
    // written count as backed, and the wake-up follows the worker's predicate: it fires only when
    // a full step is waiting.
    base_ = base;
    target_ = std::min(capacity, written + PREPARE_AHEAD);
    ready_ = std::max(ready_, written);
    if (idle_ && target_ >= ready_ + PREPARE_STEP)
        wake_.notify_all();
}

// For example, with ready_ at 4 MiB: at 3.5 MiB written (3.5 + 1 > 4), pages from 4 to 6 MiB are
// backed, capped at capacity; at 2.9 MiB written (3.9 <= 4), nothing is done yet.
void page_preparer::back_in_place(char *base, std::size_t written, std::size_t capacity) {
    // Still well ahead of the writer.
    if (written + PREPARE_STEP / 2 <= ready_)
        return;
    const std::size_t from = std::max(ready_, written);
    const std::size_t to = std::min(capacity, from + PREPARE_STEP);
    // A single refusal sets refused_, which ends all later backing, in place and on the thread.
    if (to > from && !populate(base + from, to - from))
        refused_ = true;
    ready_ = std::max(ready_, to);
}

// Waits until the worker is no longer working outside the lock on the block. Clearing base_ then
// keeps the worker waiting until advance passes the block's new address.
void page_preparer::leave() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return !busy_; });
    base_ = nullptr;
}

void page_preparer::work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        idle_ = true;
        wake_.wait(hold, [this] {
            return stop_ || (base_ != nullptr && !refused_ && target_ >= ready_ + PREPARE_STEP);
        });
        idle_ = false;
        if (stop_)
            return;
        // The block, start and end are taken under the lock and then used without it, so the
        // writer can keep appending while the kernel backs pages.
        char *const base = base_;
        const std::size_t from = ready_;
        const std::size_t to = std::min(target_, from + PREPARE_STEP);
        busy_ = true;
        hold.unlock();
        const bool done = populate(base + from, to - from);
        hold.lock();
        busy_ = false;
        refused_ = refused_ || !done;
        // ready_ counts bytes from base_, so progress made on one address is not credited to a
        // block at another.
        if (base_ == base)
            ready_ = std::max(ready_, to);
        // Wakes leave, which waits for busy_ to clear.
        wake_.notify_all();
    }
}

// For example, 2 s and 5 ns give 2000000005. A sum that lands exactly on NOT_A_TIME is reported as
// not a time as well.
std::int64_t nanoseconds(long long seconds, long long nanos) {
    long long whole;
    long long sum;
    if (__builtin_mul_overflow(seconds, NANOS, &whole) ||
        __builtin_add_overflow(whole, nanos, &sum) || sum == NOT_A_TIME)
        return NOT_A_TIME;
    return sum;
}

record_source::record_source(const std::string &path) {
    // The capture gathers what the library writes while the file is detected. Per the header,
    // detect may throw Trelvo::fatal_error, in which case these messages stay in the capture for
    // the caller.
    message_capture capture;
    Trelvo::TRELVO_arguments arguments;
    arguments.m_quiet = true;
    arguments.m_concat = false;
    arguments.m_filetype = Trelvo::TRELVO::FT_NEW;
    reader_.reset(Trelvo::detect(path.c_str(), &arguments));
    header_ = describe(*reader_);
    duration_ = Trelvo::record_duration(header_.length, header_.frequency);
    // record_duration gives a non-finite value when there is no usable frequency; both start() and
    // sample_clock use this to count from instants only.
    usable_frequency_ = std::isfinite(duration_);
    clock_ = sample_clock(header_.length, header_.frequency, header_.new_type);
    keep_messages(capture.take());
}

bool record_source::next() {
    message_capture capture;
    // getdata returns -1 at the end. index_ comes from a running count, so the first record read
    // is 0, and its instant is kept as first_instant_.
    const bool got = reader_->getdata() != -1;
    if (got) {
        index_ = records_++;
        instant_ = static_cast<long long>(reader_->get_rectime(0));
        if (index_ == 0)
            first_instant_ = instant_;
    }
    keep_messages(capture.take());
    return got;
}

// Only the first DAMAGE message is held apart as the damage report; any later one goes into the
// ordinary messages.
void record_source::keep_messages(std::vector<Trelvo::message> messages) {
    for (Trelvo::message &m : messages) {
        // The stream ends with its one damage report, kept apart.
        if (m.kind == Trelvo::message_kind::DAMAGE && damage_message_.empty())
            damage_message_ = std::move(m.text);
        else
            messages_.push_back(std::move(m));
    }
}

std::vector<Trelvo::message> record_source::take_messages() {
    std::vector<Trelvo::message> out;
    // The swap leaves messages_ empty, so each message is handed over only once.
    out.swap(messages_);
    return out;
}

double record_source::start() const {
    if (header_.new_type || !usable_frequency_)
        return static_cast<double>(instant_);
    // Old-type files count from the first record. For example, a first instant of 100, index 3 and
    // a duration of 0.5 give 101.5.
    return static_cast<double>(first_instant_) + static_cast<double>(index_) * duration_;
}

void record_source::copy_samples(double *out) const {
    const std::size_t n = header_.length;
    // Row by row: the writes go forward through out, once.
    const double *a = reader_->current[0].data();
    const double *b = reader_->current[1].data();
    const double *c = reader_->current[2].data();
    // Interleaves the three components. With n = 2 the layout is a0 b0 c0 a1 b1 c1, which is three
    // values for each sample.
    for (std::size_t i = 0; i < n; ++i) {
        out[3 * i] = a[i];
        out[3 * i + 1] = b[i];
        out[3 * i + 2] = c[i];
    }
}

sample_clock::sample_clock(std::size_t length, double frequency, bool new_type)
    : length_(length), frequency_(frequency), new_type_(new_type),
      usable_frequency_(std::isfinite(Trelvo::record_duration(length, frequency))) {
    // Sample i lies the same time after its record's instant in every record with time words:
    // the library's sample instants, worked out once per file.
    offsets_.resize(length);
    // Offsets are taken from instant 0, so each one is sample i's distance from its record's
    // instant. Computing them once saves calling sample_instant for every sample of every record.
    for (std::size_t i = 0; i < length; ++i)
        offsets_[i] = to_nanoseconds(Trelvo::sample_instant(0, i, frequency, NANOS));
}

void sample_clock::fill(std::int64_t *out, long long instant, std::uint64_t index,
                        long long first_instant) const {
    const std::size_t n = length_;
    // The record's own instant plus each offset. Any part that is NOT_A_TIME, or a sum that
    // overflows, gives NOT_A_TIME for that sample.
    if (new_type_ || !usable_frequency_) {
        const std::int64_t base = nanoseconds(instant, 0);
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t at;
            if (base == NOT_A_TIME || offsets_[i] == NOT_A_TIME ||
                __builtin_add_overflow(base, offsets_[i], &at))
                at = NOT_A_TIME;
            out[i] = at;
        }
        return;
    }
    // Without time words the records follow each other from the first one.
    const std::uint64_t offset = index * n;
    for (std::size_t i = 0; i < n; ++i)
        out[i] =
            to_nanoseconds(Trelvo::sample_instant(first_instant, offset + i, frequency_, NANOS));
}

std::int64_t sample_clock::first(long long instant, std::uint64_t index,
                                 long long first_instant) const {
    // Returns the same value as fill's out[0] without filling the other samples. Reading
    // offsets_[0] needs length > 0.
    if (new_type_ || !usable_frequency_) {
        const std::int64_t base = nanoseconds(instant, 0);
        std::int64_t at;
        if (base == NOT_A_TIME || offsets_[0] == NOT_A_TIME ||
            __builtin_add_overflow(base, offsets_[0], &at))
            return NOT_A_TIME;
        return at;
    }
    return to_nanoseconds(
        Trelvo::sample_instant(first_instant, index * length_, frequency_, NANOS));
}

void record_source::sample_times(std::int64_t *out) const {
    clock_.fill(out, instant_, index_, first_instant_);
}

std::int64_t record_source::first_sample_time() const {
    return clock_.first(instant_, index_, first_instant_);
}

namespace {

// Gives the type's name for error texts; FLOAT64 falls through to the return after the switch.
const char *type_name(sample_type type) {
    switch (type) {
    case sample_type::FLOAT32:
        return "float32";
    case sample_type::INT32:
        return "int32";
    case sample_type::INT16:
        return "int16";
    case sample_type::FLOAT64:
        break;
    }
    return "float64";
}

[[noreturn]] void refuse_value(const std::string &path, std::uint64_t record, double value,
                               sample_type type) {
    char text[64];
    // %.17g prints enough digits to tell any two doubles apart, so the report shows the exact
    // value that was refused.
    std::snprintf(text, sizeof text, "%.17g", value);
    throw std::overflow_error(path + ": record " + std::to_string(record) + " holds the value " +
                              text + ", which " + type_name(type) + " cannot hold");
}

// Whole numbers toward zero, as the toolkit's writers take them; a value out of T's range, or
// not a number, is refused.
template <typename T>
void convert_whole(const double *from, std::size_t count, T *to, const std::string &path,
                   std::uint64_t record, sample_type type) {
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    for (std::size_t k = 0; k < count; ++k) {
        const double v = std::trunc(from[k]);
        // NaN fails both comparisons and is refused along with out-of-range values.
        if (!(v >= low && v <= high))
            refuse_value(path, record, from[k], type);
        to[k] = static_cast<T>(v);
    }
}

// The current record of source converted as convert_whole converts its rows, straight from the
// reader's components: the same values, the same first value refused.
template <typename T>
void convert_rows(const record_source &source, T *to, const std::string &path, sample_type type) {
    // For example, with int16: 32767.9 truncates to 32767 and is kept, and -32768.7 truncates to
    // -32768 and is kept, but 32768.2 truncates to 32768 and is refused.
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
    const std::size_t n = source.length();
    const double *components[3] = {source.component(0), source.component(1), source.component(2)};
    // Goes sample by sample and component by component, the same order copy_samples writes, so the
    // value refused first is the first in row order.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            const double from = components[c][i];
            const double v = std::trunc(from);
            if (!(v >= low && v <= high))
                refuse_value(path, source.index(), from, type);
            to[3 * i + c] = static_cast<T>(v);
        }
}

void convert_float(const double *from, std::size_t count, float *to, const std::string &path,
                   std::uint64_t record) {
    constexpr double high = static_cast<double>(std::numeric_limits<float>::max());
    for (std::size_t k = 0; k < count; ++k) {
        // Values beyond float's largest magnitude, which includes the infinities, and NaN are
        // refused; all others are narrowed to float.
        if (std::fabs(from[k]) > high || std::isnan(from[k]))
            refuse_value(path, record, from[k], sample_type::FLOAT32);
        to[k] = static_cast<float>(from[k]);
    }
}

} // namespace

void read_arrays(const std::string &path, const time_window &window, file_arrays &out) {
    record_source source(path);
    out.header = source.header();
    out.steps_checked = source.has_times();
    const std::size_t n = out.header.length;
    std::vector<double> rows;
    bool any = false;
    std::uint64_t before_index = 0;
    long long before_instant = 0;
    while (source.next()) {
        // A skipped record does not become the previous record, so steps are measured only between
        // kept neighbours.
        if (!window.overlaps(source.start(), source.duration()))
            continue;
        if (out.steps_checked && any) {
            step_event event;
            if (irregular_step(source, before_index, before_instant, event))
                out.steps.push_back(event);
        }
        any = true;
        before_index = source.index();
        before_instant = source.instant();
        // float64 samples go straight into the output block. float32 passes through a rows buffer
        // that is reused from record to record. The integer types convert directly from the
        // reader's components.
        if (out.type == sample_type::FLOAT64) {
            source.copy_samples(out.data.append(3 * n));
        } else if (out.type == sample_type::FLOAT32) {
            rows.resize(3 * n);
            source.copy_samples(rows.data());
            convert_float(rows.data(), 3 * n, out.data_f32.append(3 * n), path, source.index());
        } else if (out.type == sample_type::INT32) {
            convert_rows(source, out.data_i32.append(3 * n), path, out.type);
        } else {
            convert_rows(source, out.data_i16.append(3 * n), path, out.type);
        }
        std::int64_t first_time;
        // The record's start is its first sample's instant, or its own instant in nanoseconds when
        // it has no samples.
        if (out.with_times) {
            std::int64_t *times = out.times.append(n);
            source.sample_times(times);
            first_time = n > 0 ? times[0] : nanoseconds(source.instant(), 0);
        } else if (n > 0) {
            // The other samples' instants are made only if they are asked for.
            first_time = source.first_sample_time();
        } else {
            first_time = nanoseconds(source.instant(), 0);
        }
        *out.starts.append(1) = first_time;
        *out.instants.append(1) = source.instant();
        *out.index.append(1) = static_cast<std::int64_t>(source.index());
        std::int32_t *words = out.words.append(2);
        words[0] = source.word(0);
        words[1] = source.word(1);
    }
    // These are read after the loop because damage and the last messages only become known once
    // the stream has ended.
    out.first_instant = source.first_instant();
    out.damaged = source.ended_on_damage();
    out.damage_message = source.damage_message();
    out.messages = source.take_messages();
}

file_summary summarize_file(const std::string &path) {
    file_summary f;
    f.header.path = path;
    message_capture capture;
    // The capture is outside the try, so messages written before a fatal error are kept.
    try {
        record_source source(path);
        f.opened = true;
        f.header = source.header();
        f.checked = source.has_times();
        long long before = 0;
        while (source.next()) {
            const long long instant = source.instant();
            if (f.records == 0) {
                // The first record sets all four bounds; later records only widen earliest and
                // latest.
                f.first = f.earliest = f.latest = instant;
            } else {
                f.earliest = std::min(f.earliest, instant);
                f.latest = std::max(f.latest, instant);
                step_event event;
                // Every record is counted, so f.records - 1 is the index of the previous record,
                // and before holds its instant.
                if (f.checked && irregular_step(source, f.records - 1, before, event)) {
                    switch (event.kind) {
                    case Trelvo::step_kind::GAP:
                        ++f.gaps;
                        break;
                    case Trelvo::step_kind::OVERLAP:
                        ++f.overlaps;
                        break;
                    case Trelvo::step_kind::BACKWARD:
                        ++f.backward;
                        break;
                    case Trelvo::step_kind::CONTINUOUS:
                        break;
                    }
                }
            }
            before = instant;
            f.last = instant;
            ++f.records;
        }
        if (source.ended_on_damage()) {
            f.status = file_summary::DAMAGED;
            f.message = source.damage_message();
        }
        f.messages = source.take_messages();
    } catch (const Trelvo::fatal_error &e) {
        f.status = file_summary::FAILED;
        f.message = e.what();
    }
    // Messages written before a fatal error, still in this capture.
    std::vector<Trelvo::message> earlier = capture.take();
    // Messages left in this capture come from before the others and go in front of them.
    f.messages.insert(f.messages.begin(), earlier.begin(), earlier.end());
    return f;
}

} // namespace pytrelvo
