// A whole run of combine_trelvo: checks, the read-and-write loop (in command-line order or
// merged by instant), the window, de-duplication, and the closing of the output.
#include "combine_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <queue>

#include "block_writer.h"
#include "record_ledger.h"
#include "record_writer.h"
#include "tool_support.h"
#include "trelvo.h"

namespace combine {
namespace {

constexpr char MSG_CANT_OPEN_OUTPUT[] = "Can't open %s for writing\n";
constexpr char MSG_CANT_WRITE[] = "Error: can't write %s: %s\n";
constexpr char MSG_INPUT_IS_OUTPUT[] = "Error: %s is the output %s; not read\n";
constexpr char MSG_NO_TIME_WORDS[] =
    "Error: %s: its records carry no time words (old type); --sort, --dedupe, --start, "
    "--end and --unix-time need them\n";
constexpr char MSG_NO_FREQUENCY[] =
    "Error: %s: no usable sampling frequency; --sort, --dedupe, --start, --end and "
    "--unix-time need one\n";
constexpr char MSG_MIXED_LENGTH[] =
    "Error: %s: records of %zu samples, but %s has %zu; --sort, --dedupe, --start, --end and "
    "--unix-time need one record length\n";
constexpr char MSG_MIXED_FREQUENCY[] =
    "Error: %s: %g Hz, but %s has %g Hz; --sort, --dedupe, --start, --end and --unix-time write "
    "one header for every record\n";
constexpr char MSG_MIXED_STATION[] =
    "Error: %s: station %s, but %s has station %s; --sort, --dedupe, --start, --end and "
    "--unix-time write one header for every record\n";
constexpr char MSG_OUT_OF_ORDER[] =
    "Warning: %s record %llu (%s) goes back before records already written; written "
    "where it stands\n";

constexpr std::size_t OUTPUT_BUFFER = 1 << 20;
// Blocks of the writing thread: one being filled while the others are written.
constexpr std::size_t OUTPUT_BLOCKS = 4;
constexpr std::size_t RECORD_BYTES = Trelvo::TRELVO::BINARY_RECORD_BYTES;

using Trelvo::format_text;
using Trelvo::message_kind;

// Hands a message of kind about input (empty: none) to the library's sink.
void say(message_kind kind, const std::string &input, const std::string &text) {
    Trelvo::write_message(kind, input, text);
}

using reader_ptr = std::unique_ptr<Trelvo::TRELVO>;

// Opens path with look-ahead, taking buffers from the run's pool.
reader_ptr open_reader(const std::string &path, Trelvo::input_pool &pool) {
    Trelvo::TRELVO_arguments arguments;
    arguments.m_concat = true;
    arguments.m_filetype = Trelvo::TRELVO::FT_NEW;
    arguments.m_pool = &pool;
    return reader_ptr(Trelvo::detect(path.c_str(), &arguments));
}

void keep_said(const Trelvo::message &m, void *context) {
    static_cast<std::vector<Trelvo::message> *>(context)->push_back(m);
}

// Opens input k for the run; null when it cannot be opened and the options pass such inputs
// over (reported to them).
reader_ptr open_or_pass_over(const std::vector<std::string> &inputs, std::size_t k,
                             Trelvo::input_pool &pool, const options &o) {
    if (!o.on_unreadable || !Trelvo::get_fatal_throws())
        return open_reader(inputs[k], pool);
    // What the reader says while it is made is said only when it is made: an input passed over
    // says nothing but its error.
    std::vector<Trelvo::message> said;
    reader_ptr reader;
    {
        const Trelvo::thread_message_sink keep(&keep_said, &said);
        try {
            reader = open_reader(inputs[k], pool);
        } catch (const Trelvo::fatal_error &e) {
            o.on_unreadable(k, e);
            return nullptr;
        }
    }
    for (const Trelvo::message &m : said)
        Trelvo::write_message(m);
    return reader;
}

// Tells the observer of the options about the current record of reader, input k.
void observe(const options &o, const Trelvo::TRELVO &reader, std::size_t k, long long instant) {
    if (!o.on_record)
        return;
    record_seen r;
    r.input = k;
    r.station = reader.get_station();
    r.frequency = reader.get_frequency();
    r.timed = reader.is_newfile();
    r.time_words[0] = reader.time[0];
    r.time_words[1] = reader.time[1];
    r.instant = instant;
    r.samples = reader.get_length();
    r.duration = Trelvo::record_duration(r.samples, r.frequency);
    r.reader = &reader;
    o.on_record(r);
}

// The header line of a Unix-time output: the kind letter of a form 3 header becomes U; any
// other header is rewritten in form 3 with the values the reader took from it.
std::string unix_header(const Trelvo::TRELVO &reader) {
    const std::string &line = reader.firstline;
    char kind = 0;
    int length = 0;
    if (std::sscanf(line.c_str(), "!%c%d", &kind, &length) == 2 && (kind == 'S' || kind == 'U'))
        return "!U" + line.substr(2);
    std::string text = format_text("!U%zuTidserier sampfrek: %g gain: %d", reader.get_length(),
                                   reader.get_frequency(), reader.get_gain());
    if (reader.get_station() > ' ' && reader.get_station() < 0x7F)
        text += std::string(" station: ") + reader.get_station();
    return text;
}

// Where a record came from, for messages.
struct origin {
    const std::string *file = nullptr;
    unsigned long long index = 0;
};

// A record as it goes out: its bytes and how many there are. With time options a record of
// 128 samples keeps its own size, 3 rows of 130 words, so that the output reads back under its
// header; without them every record takes the full 3 x Max words.
struct out_record {
    char bytes[RECORD_BYTES];
    std::size_t size = RECORD_BYTES;
};

// The rows of image cut to length samples after the two time words, one after the other.
void cut_rows(const record_image &image, std::size_t length, out_record &out) {
    const std::size_t row = 2 * (length + 2);
    for (std::size_t j = 0; j < 3; ++j)
        std::memcpy(out.bytes + j * row, image.words[j], row);
    out.size = 3 * row;
}

// The writes of a run without time options, made on a thread of their own in the blocks where
// the C library's buffer of OUTPUT_BUFFER bytes would have been written, and the reports of
// their failures. A failure is learned after the block's hand-over, when the run may have read
// on; but the run does nothing that shows (a message) without first waiting for the blocks
// handed over, and every message of the run's thread comes here first. So a failure is
// reported, and the run ended, exactly where a run writing its own blocks would have: after the
// messages before the failed block's hand-over, with the gap report that the reader of that
// moment would have written on being dropped, and nothing after.
class streamed_writes {
public:
    // Writes to f, named name; messages of the calling thread pass through here while it lives.
    streamed_writes(FILE *f, const std::string &name)
        : f_(f), name_(name), writer_(fileno(f), OUTPUT_BUFFER, OUTPUT_BLOCKS, false),
          checkpoint_(&checkpoint, this), leaving_(running) {
        register_exit_hook();
        running = this;
    }
    ~streamed_writes() {
        running = leaving_;
        writer_.stop();
    }
    streamed_writes(const streamed_writes &) = delete;
    streamed_writes &operator=(const streamed_writes &) = delete;

    // Chooses where the blocks of reader's records are written. A large gzip input's reader
    // inflates on a thread of its own and a large text input's scans on one, when the thread
    // budget has a slot: theirs is the heavier work, so the writing thread gives its slot back
    // for them. Every other input leaves the slot to the writing thread.
    void read_from(const Trelvo::TRELVO &reader) {
        writer_.write_on_thread(!reader.wants_helper_thread());
    }
    // Appends bytes of the record that reader delivered; false once the run must end on a write
    // failure (reported).
    bool append(const void *data, std::size_t n, const Trelvo::TRELVO &reader) {
        if (ended_)
            return false;
        writer_.append(data, n, reader.get_timegaps());
        if (writer_.failed())
            report_failure();
        return !ended_;
    }
    // Appends the current record of reader from the words it kept; false as append.
    bool append_words(const Trelvo::TRELVO &reader) {
        if (ended_)
            return false;
        const int gaps = reader.get_timegaps();
        if (char *at = writer_.reserve(RECORD_BYTES, gaps)) {
            pack_record_words(reader, reader.time[0], reader.time[1], at);
        } else {
            char record[RECORD_BYTES];
            pack_record_words(reader, reader.time[0], reader.time[1], record);
            writer_.append(record, RECORD_BYTES, gaps);
        }
        if (writer_.failed())
            report_failure();
        return !ended_;
    }
    // Writes the rest and waits for it; false on a write failure (reported).
    bool finish() {
        if (ended_)
            return false;
        // Every reader is gone: no gap report comes before a failure of the last block.
        writer_.hand_over_rest(0);
        writer_.drain();
        if (writer_.failed())
            report_failure();
        writer_.stop();
        return !ended_;
    }
    // After a fatal error thrown through the run: false when the run had already ended on a
    // write failure, or does so now (reported); otherwise everything is written, as closing
    // the output would write it, and a failure then goes unsaid.
    bool finish_quietly() {
        if (!ended_) {
            writer_.drain();
            if (writer_.failed())
                report_failure();
        }
        if (ended_)
            return false;
        writer_.hand_over_rest(0);
        writer_.stop();
        return true;
    }
    // Whether the run has ended on a write failure, reported and with the output closed.
    bool ended() const { return ended_; }

private:
    static void checkpoint(const Trelvo::message &m, void *context) {
        auto *self = static_cast<streamed_writes *>(context);
        if (self->ended_)
            return; // the run is over: a run that wrote its own blocks would say nothing more
        self->writer_.drain();
        if (self->writer_.failed()) {
            self->report_failure();
            return;
        }
        self->checkpoint_.pass_on(m);
    }

    void report_failure() {
        ended_ = true;
        const block_writer::failure failed = writer_.first_failure();
        const std::string gaps = Trelvo::gap_report(failed.tag);
        if (!gaps.empty())
            checkpoint_.pass_on({message_kind::WARNING, std::string(), gaps});
        checkpoint_.pass_on(
            {message_kind::ERROR, std::string(),
             format_text(MSG_CANT_WRITE, name_.c_str(), std::strerror(failed.error))});
        writer_.stop();
        std::fclose(f_);
    }

    // The library ends the process on a fatal error after its message: the output then holds
    // every record before it, as the C library's closing of its streams would have written.
    static void write_rest_at_exit() {
        if (running != nullptr && !running->ended_) {
            running->writer_.hand_over_rest(0);
            running->writer_.stop();
        }
    }
    static void register_exit_hook() {
        static const int registered = std::atexit(write_rest_at_exit);
        (void)registered;
    }

    static thread_local streamed_writes *running;
    FILE *f_;
    const std::string &name_;
    block_writer writer_;
    Trelvo::thread_message_sink checkpoint_;
    streamed_writes *leaving_;
    bool ended_ = false;
};

thread_local streamed_writes *streamed_writes::running = nullptr;

// The output file: header before the first record, every write checked. With time options the
// C library's buffer writes it (de-duplication reads it back), otherwise streamed_writes.
class output_file {
public:
    output_file(FILE *f, const std::string &name, bool unix_time, bool streamed)
        : f_(f), name_(name), unix_time_(unix_time) {
        if (streamed) {
            stream_.reset(new streamed_writes(f_, name_));
            return;
        }
        // A buffer of our own: the C library ignores the size when it is left to allocate one.
        buffer_.resize(OUTPUT_BUFFER);
        std::setvbuf(f_, buffer_.data(), _IOFBF, buffer_.size());
    }
    FILE *file() const { return f_; }
    // Writes the header (before the first record) and the record, which lands at *at; false on
    // a write failure. A null record: the reader's kept words, streamed.
    bool write(const Trelvo::TRELVO &reader, const out_record *record, long long *at = nullptr) {
        if (!started_) {
            std::string header = unix_time_ ? unix_header(reader) : reader.firstline;
            // The header is its text up to the first NUL, as a C string would have it.
            const std::size_t nul = header.find('\0');
            if (nul != std::string::npos)
                header.resize(nul);
            if (!put(header.data(), header.size(), reader) || !put("\r", 1, reader))
                return false;
            offset_ = static_cast<long long>(header.size()) + 1;
            started_ = true;
        }
        const std::size_t size = record != nullptr ? record->size : RECORD_BYTES;
        if (!(record != nullptr ? put(record->bytes, size, reader) : stream_->append_words(reader)))
            return false;
        if (at != nullptr)
            *at = offset_;
        offset_ += static_cast<long long>(size);
        ++records_;
        return true;
    }
    unsigned long long records() const { return records_; }
    // The size bytes of a record written at offset, into bytes; false when they cannot be read
    // back.
    bool read_back(long long offset, char *bytes, std::size_t size) {
        if (std::fflush(f_) != 0)
            return false;
        return pread(fileno(f_), bytes, size, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(size);
    }
    bool finish() {
        if (stream_)
            return stream_->finish();
        return std::fflush(f_) == 0 && !std::ferror(f_);
    }
    // The streamed writes, or null.
    streamed_writes *stream() { return stream_.get(); }

private:
    bool put(const void *data, std::size_t n, const Trelvo::TRELVO &reader) {
        if (stream_)
            return stream_->append(data, n, reader);
        return std::fwrite(data, 1, n, f_) == n;
    }

    FILE *f_;
    const std::string &name_;
    bool unix_time_;
    std::vector<char> buffer_;
    std::unique_ptr<streamed_writes> stream_;
    bool started_ = false;
    long long offset_ = 0;
    unsigned long long records_ = 0;
};

// Records already written, by station and frequency, as de-duplication sees them: every
// instant written, whatever the order the records come in, so that a record met again after
// the merge has moved on (an input that steps back in time) is still recognised.
class dedupe_state {
public:
    enum verdict { WRITE, DUPLICATE, CONFLICT };

    // Decides on a record about to be written; messages for conflicts and overlaps.
    verdict check(const Trelvo::TRELVO &reader, long long instant, double duration,
                  const origin &from, const out_record &record, output_file &out) {
        const stream_key stream{reader.get_station(), reader.get_frequency()};
        if (const entry *at = written_.at(stream, instant)) {
            // Equal digests are confirmed against the bytes written, where the output can be
            // read back (not a pipe).
            out_record before;
            before.size = record.size;
            const bool equal = at->digest == digest_of(record) &&
                               (!out.read_back(at->offset, before.bytes, before.size) ||
                                std::memcmp(before.bytes, record.bytes, record.size) == 0);
            if (equal) {
                ++duplicates;
                return DUPLICATE;
            }
            return conflict(at->from, from, instant);
        }
        long long where = 0;
        if (const entry *other = written_.overlapped(stream, instant, duration, where))
            overlap(from, instant, other->from, where);
        return WRITE;
    }
    // Remembers a record that was written at offset.
    void written(const Trelvo::TRELVO &reader, long long instant, double duration,
                 const origin &from, const out_record &record, long long offset) {
        written_.add({reader.get_station(), reader.get_frequency()}, instant,
                     {from, duration, offset, digest_of(record)});
    }
    unsigned long long duplicates = 0;
    unsigned long long conflicts = 0;
    unsigned long long overlaps = 0;

private:
    struct entry {
        origin from;
        double duration = 0.0;
        long long offset = 0;
        std::uint64_t digest = 0;
    };
    using stream_key = std::pair<char, double>; // station, frequency

    static std::uint64_t digest_of(const out_record &record) {
        return tools::record_digest(record.bytes, record.size);
    }

    verdict conflict(const origin &first, const origin &from, long long instant) {
        say(message_kind::WARNING, *from.file,
            format_text(tools::MSG_DEDUPE_CONFLICT, first.file->c_str(), first.index,
                        from.file->c_str(), from.index, Trelvo::utc_text(instant).c_str()));
        ++conflicts;
        return CONFLICT;
    }

    void overlap(const origin &from, long long instant, const origin &before,
                 long long before_instant) {
        say(message_kind::WARNING, *from.file,
            format_text(tools::MSG_DEDUPE_OVERLAP, from.file->c_str(), from.index,
                        Trelvo::utc_text(instant).c_str(), before.file->c_str(), before.index,
                        Trelvo::utc_text(before_instant).c_str()));
        ++overlaps;
    }

    tools::record_ledger<stream_key, entry> written_;
};

// One input as the merge sees it: its reader with the current record not yet written.
struct source {
    const std::string *path = nullptr;
    std::size_t order = 0; // position among the inputs
    long long first = 0;   // instant of its first record, from the first pass
    bool has_records = false;
    bool unreadable = false; // passed over: it could not be opened or recognised
    // An input that cannot be opened twice (a pipe, a terminal) keeps the reader of the first
    // pass, opened as the run opens its inputs, with what it said then; with sort, its first
    // record is already current.
    reader_ptr reader;
    std::vector<Trelvo::message> said;
    unsigned long long index = 0; // of the current record
    long long instant = 0;        // of the current record
};

// The run's state and its steps.
class run {
public:
    run(const std::vector<std::string> &inputs, const std::string &output, const options &o,
        FILE *f, Trelvo::input_pool &pool)
        : inputs_(inputs), output_(output), o_(o), pool_(pool),
          out_(f, output, o.unix_time, !o.needs_time()) {}

    // Reads every input and writes what is asked; false after a write failure (reported).
    bool go(std::vector<source> &firsts) {
        if (o_.sort)
            return merge(firsts);
        // Any message (an announcement, a report, a reader's gap report when it is dropped) may
        // be where a streamed write failure ends the run.
        for (std::size_t i = 0; i < inputs_.size() && !ended(); ++i) {
            if (i < firsts.size() && firsts[i].unreadable)
                continue;
            reader_ptr reader = i < firsts.size() && firsts[i].reader
                                    ? take_held(firsts[i])
                                    : open_or_pass_over(inputs_, i, pool_, o_);
            if (ended())
                return false;
            if (!reader)
                continue;
            // Without time options the samples go out as they came: binary inputs need not
            // convert them.
            reader->set_keep_words(!o_.needs_time());
            if (out_.stream() != nullptr)
                out_.stream()->read_from(*reader);
            if (refuse_own_output(*reader, inputs_[i]))
                continue;
            if (o_.on_input)
                o_.on_input(i, *reader);
            unsigned long long index = 0;
            while (reader->getdata() != -1) {
                const auto instant = static_cast<long long>(reader->get_rectime(0));
                observe(o_, *reader, i, instant);
                if (!take(*reader, {&inputs_[i], index++}, instant))
                    return false;
            }
            damaged_ = damaged_ || reader->ended_on_damage();
            if (o_.on_input_end)
                o_.on_input_end(i, *reader);
        }
        return !ended();
    }
    // Whether an input ended on damage (every record before it written).
    bool damaged() const { return damaged_; }
    // Whether an input was left unread because it is the output.
    bool skipped_input() const { return skipped_input_; }
    // Whether a streamed write failure has ended the run (reported, output closed).
    bool ended() { return out_.stream() != nullptr && out_.stream()->ended(); }
    output_file &out() { return out_; }
    dedupe_state &dedupe() { return dedupe_; }

private:
    // However it is named, the open input must not be the open output: a link created during
    // the run, or a name that only now leads to the output.
    bool refuse_own_output(const Trelvo::TRELVO &reader, const std::string &input) {
        if (!reader.is_same_file(fileno(out_.file())))
            return false;
        say(message_kind::ERROR, input,
            format_text(MSG_INPUT_IS_OUTPUT, input.c_str(), output_.c_str()));
        skipped_input_ = true;
        return true;
    }

    // The current record of reader, through the window and de-duplication, to the output.
    bool take(const Trelvo::TRELVO &reader, const origin &from, long long instant) {
        record_image image;
        out_record record;
        if (!o_.needs_time()) {
            if (reader.current_words(0) != nullptr)
                return out_.write(reader, nullptr);
            pack_record(reader, reader.time[0], reader.time[1], image);
            std::memcpy(record.bytes, image.words, RECORD_BYTES);
            return out_.write(reader, &record);
        }
        const double duration =
            Trelvo::record_duration(reader.get_length(), reader.get_frequency());
        const double t = static_cast<double>(instant);
        if ((o_.has_end && !(t < o_.end)) || (o_.has_start && !(t + duration > o_.start)))
            return true;
        if (o_.unix_time) {
            const auto u = static_cast<unsigned long long>(instant);
            pack_record(reader, static_cast<int>(u & 0xFFFF), static_cast<int>((u >> 16) & 0xFFFF),
                        image);
        } else {
            pack_record(reader, reader.time[0], reader.time[1], image);
        }
        cut_rows(image, reader.get_length(), record);
        if (o_.dedupe &&
            dedupe_.check(reader, instant, duration, from, record, out_) != dedupe_state::WRITE)
            return true;
        long long offset = 0;
        if (!out_.write(reader, &record, &offset))
            return false;
        if (o_.dedupe)
            dedupe_.written(reader, instant, duration, from, record, offset);
        return true;
    }

    // The reader the first pass kept for s, after what it said then about its input (the first
    // pass says nothing of its own, such as the process's switch to UTC).
    static reader_ptr take_held(source &s) {
        for (const Trelvo::message &m : s.said)
            if (!m.input.empty())
                Trelvo::write_message(m);
        std::vector<Trelvo::message>().swap(s.said);
        return std::move(s.reader);
    }

    // Opens an input for the merge and reads its first record; false when it has none.
    bool open_source(source &s) {
        if (s.unreadable)
            return false;
        const bool held = s.reader != nullptr;
        s.reader = held ? take_held(s) : open_or_pass_over(inputs_, s.order, pool_, o_);
        if (!s.reader)
            return false;
        if (refuse_own_output(*s.reader, *s.path)) {
            s.reader.reset();
            return false;
        }
        if (held && s.has_records) {
            s.instant = s.first;
            return true;
        }
        if (held) {
            damaged_ = damaged_ || s.reader->ended_on_damage();
            s.reader.reset();
            return false;
        }
        return advance(s);
    }

    // The next record of a source; false (reader closed) at its end.
    bool advance(source &s) {
        if (s.reader->getdata() == -1) {
            damaged_ = damaged_ || s.reader->ended_on_damage();
            s.reader.reset();
            return false;
        }
        s.instant = static_cast<long long>(s.reader->get_rectime(0));
        return true;
    }

    // Inputs in order of their first record's instant; an input is opened only when the
    // records written reach its first instant, so readers are open only while their records
    // overlap in time those of another.
    bool merge(std::vector<source> &sources) {
        std::vector<source *> pending;
        for (source &s : sources)
            pending.push_back(&s);
        std::stable_sort(pending.begin(), pending.end(), [](const source *a, const source *b) {
            if (a->has_records != b->has_records)
                return !a->has_records; // inputs without records first: their messages only
            return a->first < b->first;
        });
        auto later = [](const source *a, const source *b) {
            if (a->instant != b->instant)
                return a->instant > b->instant;
            if (a->order != b->order)
                return a->order > b->order;
            return a->index > b->index;
        };
        std::priority_queue<source *, std::vector<source *>, decltype(later)> open(later);
        std::size_t next = 0;
        bool any_written = false;
        long long last = 0;
        for (;;) {
            while (next < pending.size() && (open.empty() || !pending[next]->has_records ||
                                             pending[next]->first <= open.top()->instant)) {
                source *s = pending[next++];
                if (open_source(*s))
                    open.push(s);
            }
            if (open.empty())
                break;
            source *s = open.top();
            open.pop();
            if (any_written && s->instant < last)
                say(message_kind::WARNING, *s->path,
                    format_text(MSG_OUT_OF_ORDER, s->path->c_str(), s->index,
                                Trelvo::utc_text(s->instant).c_str()));
            else
                last = s->instant;
            any_written = true;
            observe(o_, *s->reader, s->order, s->instant);
            if (!take(*s->reader, {s->path, s->index}, s->instant))
                return false;
            ++s->index;
            if (advance(*s))
                open.push(s);
        }
        return true;
    }

    const std::vector<std::string> &inputs_;
    const std::string &output_;
    const options &o_;
    Trelvo::input_pool &pool_;
    output_file out_;
    dedupe_state dedupe_;
    bool damaged_ = false;
    bool skipped_input_ = false;
};

std::string station_text(char letter) {
    return letter > ' ' && letter < 0x7F ? std::string(1, letter) : std::string("(none)");
}

// The refusal of input, whose reader is open, when it differs from the first input in its
// record length, frequency or station; empty when it does not.
std::string mismatch(const std::string &input, const Trelvo::TRELVO &reader,
                     const std::string &first, std::size_t length, double frequency, char station) {
    if (reader.get_length() != length)
        return format_text(MSG_MIXED_LENGTH, input.c_str(), reader.get_length(), first.c_str(),
                           length);
    if (reader.get_frequency() != frequency)
        return format_text(MSG_MIXED_FREQUENCY, input.c_str(), reader.get_frequency(),
                           first.c_str(), frequency);
    if (reader.get_station() != station)
        return format_text(MSG_MIXED_STATION, input.c_str(),
                           station_text(reader.get_station()).c_str(), first.c_str(),
                           station_text(station).c_str());
    return std::string();
}

// Opens every input once, quietly, before anything is written: an input without time words
// (or without a usable frequency) is refused, and for sort each input's first instant is
// noted. The reader of the run says again whatever these readers would say.
outcome first_pass(const std::vector<std::string> &inputs, const options &o,
                   std::vector<source> &sources, Trelvo::input_pool &pool) {
    const bool throwing = Trelvo::get_fatal_throws();
    std::string refusal;
    std::string refused;
    // What every input must share with the first, as one header line is written for all.
    std::string first;
    std::size_t first_length = 0;
    double first_frequency = 0.0;
    char first_station = 0;
    try {
        // This thread only: other threads may be combining at the same time.
        const Trelvo::thread_fatal_mode throws(true);
        const Trelvo::thread_message_sink quiet(nullptr, nullptr);
        for (std::size_t i = 0; i < inputs.size() && refusal.empty(); ++i) {
            source s;
            s.path = &inputs[i];
            s.order = i;
            // An input that cannot be read twice is opened once, as the run would open it,
            // and what it says is kept for the run to say.
            const bool once = !tools::is_regular_file(inputs[i]);
            std::unique_ptr<Trelvo::thread_message_sink> keep;
            if (once)
                keep = std::make_unique<Trelvo::thread_message_sink>(&keep_said, &s.said);
            reader_ptr reader;
            try {
                reader = once ? open_reader(inputs[i], pool)
                              : tools::open_quiet_reader(inputs[i].c_str());
            } catch (const Trelvo::fatal_error &e) {
                // Passed over, when the run is asked to, as the run's own open would.
                if (!throwing || !o.on_unreadable)
                    throw;
                o.on_unreadable(i, e);
                s.unreadable = true;
                keep.reset();
                sources.push_back(std::move(s));
                continue;
            }
            const std::string differs = first.empty()
                                            ? std::string()
                                            : mismatch(inputs[i], *reader, first, first_length,
                                                       first_frequency, first_station);
            if (!reader->is_newfile()) {
                refusal = format_text(MSG_NO_TIME_WORDS, inputs[i].c_str());
                refused = inputs[i];
            } else if (!std::isfinite(Trelvo::record_duration(reader->get_length(),
                                                              reader->get_frequency()))) {
                refusal = format_text(MSG_NO_FREQUENCY, inputs[i].c_str());
                refused = inputs[i];
            } else if (!differs.empty()) {
                refusal = differs;
                refused = inputs[i];
            } else if (o.sort && reader->getdata() != -1) {
                s.has_records = true;
                s.first = static_cast<long long>(reader->get_rectime(0));
            }
            if (first.empty()) {
                first = inputs[i];
                first_length = reader->get_length();
                first_frequency = reader->get_frequency();
                first_station = reader->get_station();
            }
            if (once)
                s.reader = std::move(reader);
            keep.reset();
            sources.push_back(std::move(s));
        }
    } catch (const Trelvo::fatal_error &e) {
        if (throwing)
            throw;
        // What the library would have written on its way out.
        say(message_kind::FATAL, e.input(), e.what());
        return outcome::FAILED;
    }
    if (!refusal.empty()) {
        say(message_kind::ERROR, refused, refusal);
        return outcome::REFUSED;
    }
    return outcome::OK;
}

} // namespace

double record_seen::sample(std::size_t c, std::size_t i) const {
    if (const char *words = reader->current_words(c)) {
        // Little-endian 16-bit words, as the file stores them.
        const auto lo = static_cast<unsigned>(static_cast<unsigned char>(words[2 * i]));
        const auto hi = static_cast<unsigned>(static_cast<unsigned char>(words[2 * i + 1]));
        return static_cast<double>(
            static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8)));
    }
    return reader->current[c][i];
}

outcome combine_files(const std::vector<std::string> &inputs, const std::string &output,
                      const options &o) {
    // The inputs are known before the output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    std::vector<const char *> names;
    for (const std::string &input : inputs)
        names.push_back(input.c_str());
    if (tools::output_is_an_input(output.c_str(), names)) {
        say(message_kind::ERROR, std::string(),
            format_text(tools::MSG_OUTPUT_IS_INPUT, output.c_str()));
        return outcome::OUTPUT_IS_INPUT;
    }
    // Before the sources: their readers give their buffers back to it.
    Trelvo::input_pool pool;
    std::vector<source> sources;
    if (o.needs_time()) {
        const outcome checked = first_pass(inputs, o, sources, pool);
        if (checked != outcome::OK)
            return checked;
    }
    // De-duplication reads back what it wrote to compare records.
    FILE *fout = o.dedupe ? std::fopen(output.c_str(), "w+b") : nullptr;
    if (fout == nullptr)
        fout = std::fopen(output.c_str(), "wb");
    if (fout == nullptr) {
        say(message_kind::ERROR, std::string(), format_text(MSG_CANT_OPEN_OUTPUT, output.c_str()));
        return outcome::OUTPUT_NOT_OPENED;
    }
    run r(inputs, output, o, fout, pool);
    streamed_writes *const stream = r.out().stream();
    auto write_failed = [&]() {
        // Streamed writes report their own failure and close the output.
        if (stream != nullptr)
            return outcome::WRITE_FAILED;
        say(message_kind::ERROR, std::string(),
            format_text(MSG_CANT_WRITE, output.c_str(), std::strerror(errno)));
        std::fclose(fout);
        return outcome::WRITE_FAILED;
    };
    bool written = false;
    try {
        written = r.go(sources);
    } catch (...) {
        // A fatal error in the throwing mode: the output is closed while its buffer lives,
        // with what was written before; unless a write failure had ended the run before.
        if (stream != nullptr && !stream->finish_quietly())
            return outcome::WRITE_FAILED;
        std::fclose(fout);
        throw;
    }
    if (!written)
        return write_failed();
    if (!r.out().finish())
        return write_failed();
    if (std::fclose(fout) != 0) {
        say(message_kind::ERROR, std::string(),
            format_text(MSG_CANT_WRITE, output.c_str(), std::strerror(errno)));
        return outcome::WRITE_FAILED;
    }
    if (o.dedupe)
        say(message_kind::INFO, std::string(),
            format_text(tools::MSG_DEDUPE_SUMMARY, r.out().records(), r.dedupe().duplicates,
                        r.dedupe().conflicts, r.dedupe().overlaps));
    if (r.skipped_input())
        return outcome::FAILED;
    if (r.damaged())
        return outcome::DAMAGED;
    return r.dedupe().conflicts > 0 ? outcome::CONFLICTS : outcome::OK;
}

} // namespace combine
