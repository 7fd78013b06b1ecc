// A station-day computed from its inputs in one read: file rows, spans clipped to the day by
// the library's step rule, and the metrics of each channel.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "day_metrics.h"
#include "index_engine.h"
#include "tool_support.h"
#include "trelvo.h"

namespace archive_index {
namespace {

// Keeps the damage and failure messages of the input being read (for its row) and passes every
// message on to the sink in force before.
class row_messages {
public:
    row_messages() : sink_(&keep, this) {}
    std::string take() {
        std::string text;
        text.swap(text_);
        return text;
    }

private:
    static void keep(const Trelvo::message &m, void *context) {
        auto *self = static_cast<row_messages *>(context);
        if (m.kind == Trelvo::message_kind::DAMAGE || m.kind == Trelvo::message_kind::ERROR ||
            m.kind == Trelvo::message_kind::FATAL)
            self->text_ += m.text;
        self->sink_.pass_on(m);
    }
    std::string text_;
    Trelvo::thread_message_sink sink_;
};

// Without the line end, as a column holds it.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

double instant_of(const Trelvo::sub_instant &t) {
    return static_cast<double>(t.seconds) + static_cast<double>(t.fraction) / 1e6;
}

const char *worse(const std::string &a, const std::string &b) {
    auto rank = [](const std::string &s) { return s == "failed" ? 2 : s == "damaged" ? 1 : 0; };
    return rank(a) >= rank(b) ? (rank(a) == 2   ? "failed"
                                 : rank(a) == 1 ? "damaged"
                                                : "ok")
                              : (rank(b) == 2 ? "failed" : "damaged");
}

// Little-endian 16-bit words, as the binary form stores them, into values.
void decode_words(const char *words, std::size_t count, std::int16_t *values) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<unsigned>(static_cast<unsigned char>(words[2 * i]));
        const auto hi = static_cast<unsigned>(static_cast<unsigned char>(words[2 * i + 1]));
        values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
    }
}

// The values as 16-bit integers; false (values partly written) when one is not such a value
// (a negative zero is not: its sign shows in the minimum and maximum).
bool to_16_bit(const double *x, std::size_t count, std::int16_t *values) {
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        all = all && x[i] >= -32768.0 && x[i] <= 32767.0 && x[i] == std::floor(x[i]) &&
              !(x[i] == 0.0 && std::signbit(x[i]));
        values[i] = all ? static_cast<std::int16_t>(x[i]) : std::int16_t{0};
    }
    return all;
}

// The spans and sample metrics of a day as records arrive.
class span_builder {
public:
    explicit span_builder(long long day) : day_start_(day * 86400), day_end_(day_start_ + 86400) {}

    // A record of length samples at frequency starting at instant; start_new when the step rule
    // (or a change of rate) begins a new span there.
    void add_record(const Trelvo::TRELVO &reader, long long instant, bool start_new) {
        const std::size_t length = reader.get_length();
        const double frequency = reader.get_frequency();
        if (start_new) {
            close_span();
            span_start_ = instant;
            offset_ = 0;
        }
        // Most records lie inside the day whole: then no sample needs its own instant.
        const Trelvo::sub_instant first = Trelvo::sample_instant(span_start_, offset_, frequency);
        const Trelvo::sub_instant last =
            Trelvo::sample_instant(span_start_, offset_ + length - 1, frequency);
        // 16-bit samples go in blocks: as the binary form stores them, or converted when every
        // one of the record's values is a 16-bit integer (a reader that converts them).
        bool words = reader.current_words(0) != nullptr;
        words_.resize(3 * length);
        if (words) {
            for (std::size_t c = 0; c < 3; ++c)
                decode_words(reader.current_words(c), length, words_.data() + c * length);
        } else {
            words = true;
            for (std::size_t c = 0; c < 3 && words; ++c)
                words = to_16_bit(reader.current[c].data(), length, words_.data() + c * length);
        }
        if (length > 0 && first.seconds >= day_start_ && last.seconds < day_end_) {
            open_at(first, frequency);
            current_.samples += static_cast<long long>(length);
            for (std::size_t c = 0; c < 3; ++c) {
                if (words)
                    channels_[c].add_block(words_.data() + c * length, length);
                else
                    channels_[c].add(reader.current[c].data(), length);
            }
            offset_ += length;
            return;
        }
        for (std::size_t i = 0; i < length; ++i) {
            const Trelvo::sub_instant t =
                Trelvo::sample_instant(span_start_, offset_ + i, frequency);
            if (t.seconds < day_start_ || t.seconds >= day_end_)
                continue;
            open_at(t, frequency);
            ++current_.samples;
            for (std::size_t c = 0; c < 3; ++c) {
                if (words)
                    channels_[c].add_block(words_.data() + c * length + i, 1);
                else
                    channels_[c].add(reader.current[c][i]);
            }
        }
        offset_ += length;
    }

    // Opens a span at the instant of its first sample in the day, unless one is open.
    void open_at(const Trelvo::sub_instant &t, double frequency) {
        if (open_)
            return;
        open_ = true;
        current_ = span_row{instant_of(t), 0.0, 0, frequency};
        for (detail::channel_accumulator &c : channels_)
            c.start_span();
    }

    // Closes the open span, if any.
    void close_span() {
        if (!open_)
            return;
        // The end: one sample period after the last sample, from the span's own start.
        current_.end = current_.start + static_cast<double>(current_.samples) / current_.frequency;
        spans_.push_back(current_);
        open_ = false;
    }

    void finish(day_index &d) {
        close_span();
        d.spans = spans_;
        for (std::size_t c = 0; c < 3; ++c) {
            channel_metrics &m = d.metrics[c];
            m = channel_metrics();
            detail::time_metrics(spans_, d.row.day, m);
            channels_[c].finish(m);
        }
    }

private:
    long long day_start_;
    long long day_end_;
    long long span_start_ = 0;
    std::uint64_t offset_ = 0;
    bool open_ = false;
    span_row current_;
    std::vector<span_row> spans_;
    std::array<detail::channel_accumulator, 3> channels_;
    std::vector<std::int16_t> words_; // the current record's samples, channel after channel
};

} // namespace

std::string inputs_key(const std::vector<day_input> &inputs) {
    std::vector<key_input> taken;
    taken.reserve(inputs.size());
    for (const day_input &in : inputs)
        taken.push_back({&in.file.path, in.file.size, in.file.mtime_ns, in.borrowed});
    return inputs_key(taken);
}

std::string inputs_key(const std::vector<key_input> &inputs) {
    // FNV-1a over every input's path, size and time, in order.
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const std::string &text) {
        for (unsigned char ch : text) {
            hash ^= ch;
            hash *= 1099511628211ull;
        }
        hash ^= 0xff;
        hash *= 1099511628211ull;
    };
    for (const key_input &in : inputs) {
        mix(*in.path);
        mix(std::to_string(in.size));
        mix(std::to_string(in.mtime_ns));
        mix(in.borrowed ? "b" : "o");
    }
    char text[32];
    std::snprintf(text, sizeof text, "%zu:%016llx", inputs.size(),
                  static_cast<unsigned long long>(hash));
    return text;
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the builder keeps between the events of a station-day's inputs.
struct day_builder::state {
    state(char station, long long day, std::vector<day_input> given, bool keep)
        : inputs(std::move(given)), spans(day), keep_records(keep) {
        d.row.station = station;
        d.row.day = day;
        d.row.inputs_key = inputs_key(inputs);
    }
    std::vector<day_input> inputs;
    day_index d;
    span_builder spans;
    tools::gap_walk walk;
    bool keep_records;
    std::vector<record_seen> records;
    std::size_t next = 0; // the input told next
    double frequency = 0.0;
    bool any_rate = false;
    bool need_start = true; // the next timed record begins a span whatever its step
    // The open input's.
    file_row row;
    bool timed = false;
    double duration = 0.0;
    std::uint64_t index = 0;

    // Folds the row of the input just done into the day.
    void close_input() {
        const day_input &in = inputs[next++];
        d.row.records += row.records;
        d.row.status = worse(d.row.status, row.status);
        if (row.opened && row.records > 0 && !d.row.has_frequency) {
            d.row.has_frequency = true;
            d.row.frequency = row.frequency;
        }
        if (in.borrowed) {
            ++d.row.borrowed;
        } else {
            ++d.row.files;
            d.figures.damaged = d.figures.damaged || row.status != "ok";
            d.files.push_back(std::move(row));
        }
        row = file_row();
    }
};

day_builder::day_builder(char station, long long day, std::vector<day_input> inputs,
                         bool keep_records)
    : state_(std::make_unique<state>(station, day, std::move(inputs), keep_records)) {}

day_builder::~day_builder() = default;

const std::vector<day_input> &day_builder::inputs() const { return state_->inputs; }

std::size_t day_builder::inputs_done() const { return state_->next; }

void day_builder::input_unreadable(const std::string &message) {
    state &s = *state_;
    s.row = s.inputs[s.next].file;
    s.row.status = "failed";
    s.row.message = trimmed(message);
    s.close_input();
}

void day_builder::input_opened(const Trelvo::TRELVO &reader) {
    state &s = *state_;
    s.row = s.inputs[s.next].file;
    file_row &row = s.row;
    row.opened = true;
    row.form = reader.is_binary() ? "binary" : "text";
    row.compression = reader.is_gzip() ? "gzip" : "none";
    row.header_kind = reader.is_newfile() ? "new" : "old";
    row.record_length = static_cast<long long>(reader.get_length());
    row.frequency = reader.get_frequency();
    s.timed = reader.is_newfile();
    s.duration =
        s.timed ? Trelvo::record_duration(reader.get_length(), reader.get_frequency()) : HUGE_VAL;
    if (!s.any_rate || s.frequency != reader.get_frequency()) {
        s.walk.cut();
        s.need_start = true;
    }
    s.any_rate = true;
    s.frequency = reader.get_frequency();
    s.index = 0;
}

void day_builder::add_record(const Trelvo::TRELVO &reader, long long instant) {
    state &s = *state_;
    file_row &row = s.row;
    const bool own = !s.inputs[s.next].borrowed;
    ++row.records;
    if (!s.timed || !std::isfinite(s.duration)) {
        s.walk.cut();
        s.need_start = true;
        s.spans.close_span();
        if (s.keep_records)
            s.records.push_back({0, HUGE_VAL, own});
        return;
    }
    tools::irregular_step event;
    const bool irregular = s.walk.next({row.path.c_str(), s.index++, instant, s.duration}, event);
    s.spans.add_record(reader, instant, irregular || s.need_start);
    s.need_start = false;
    if (s.keep_records)
        s.records.push_back({instant, s.duration, own});
    if (!row.timed) {
        row.timed = true;
        row.first_instant = static_cast<double>(instant);
    }
    row.last_instant = static_cast<double>(instant);
    row.end_instant = static_cast<double>(instant) + s.duration;
}

void day_builder::input_done(bool damaged, bool failed, const std::string &message) {
    state &s = *state_;
    if (failed)
        s.row.status = "failed";
    if (s.row.status == "ok" && damaged)
        s.row.status = "damaged";
    s.row.message = trimmed(message);
    s.close_input();
}

void day_builder::read_next_input() {
    const day_input &in = state_->inputs[state_->next];
    const Trelvo::thread_fatal_mode throws(true);
    row_messages said;
    std::unique_ptr<Trelvo::TRELVO> reader;
    try {
        reader = tools::open_quiet_reader(in.full_path.c_str());
    } catch (const Trelvo::fatal_error &e) {
        // The message the library would have ended the process with.
        Trelvo::write_message(Trelvo::message_kind::ERROR, e.input(), e.what());
        std::string message = trimmed(said.take());
        input_unreadable(message.empty() ? std::string(e.what()) : message);
        return;
    }
    // The binary form's samples as stored: 16-bit blocks, no conversion to doubles.
    reader->set_keep_words(true);
    input_opened(*reader);
    bool failed = false;
    try {
        while (reader->getdata() != -1)
            add_record(*reader, static_cast<long long>(reader->get_rectime(0)));
    } catch (const Trelvo::fatal_error &e) {
        Trelvo::write_message(Trelvo::message_kind::ERROR, e.input(), e.what());
        failed = true;
    }
    const bool damaged = reader->ended_on_damage();
    reader.reset();
    input_done(damaged, failed, said.take());
}

day_index day_builder::finish(std::vector<record_seen> *records) {
    state &s = *state_;
    s.spans.finish(s.d);
    s.d.row.updated_ns = now_ns();
    if (records != nullptr)
        *records = std::move(s.records);
    return std::move(s.d);
}

day_index index_day(char station, long long day, const std::vector<day_input> &inputs,
                    std::vector<record_seen> *records) {
    day_builder builder(station, day, inputs, records != nullptr);
    for (std::size_t i = 0; i < inputs.size(); ++i)
        builder.read_next_input();
    return builder.finish(records);
}

} // namespace archive_index
