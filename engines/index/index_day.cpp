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

// The spans and sample metrics of a day as records arrive.
class day_builder {
public:
    explicit day_builder(long long day) : day_start_(day * 86400), day_end_(day_start_ + 86400) {}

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
        const bool words = reader.current_words(0) != nullptr;
        if (words) {
            words_.resize(3 * length);
            for (std::size_t c = 0; c < 3; ++c)
                decode_words(reader.current_words(c), length, words_.data() + c * length);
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
    for (const day_input &in : inputs) {
        mix(in.file.path);
        mix(std::to_string(in.file.size));
        mix(std::to_string(in.file.mtime_ns));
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

day_index index_day(char station, long long day, const std::vector<day_input> &inputs,
                    std::vector<record_seen> *records) {
    day_index d;
    d.row.station = station;
    d.row.day = day;
    d.row.inputs_key = inputs_key(inputs);
    day_builder builder(day);
    tools::gap_walk walk;
    double frequency = 0.0;
    bool any_rate = false;
    bool need_start = true; // the next timed record begins a span whatever its step
    const Trelvo::thread_fatal_mode throws(true);
    for (const day_input &in : inputs) {
        file_row row = in.file;
        row_messages said;
        std::unique_ptr<Trelvo::TRELVO> reader;
        try {
            reader = tools::open_quiet_reader(in.full_path.c_str());
        } catch (const Trelvo::fatal_error &e) {
            // The message the library would have ended the process with.
            Trelvo::write_message(Trelvo::message_kind::ERROR, e.input(), e.what());
            row.status = "failed";
            row.message = trimmed(said.take());
            if (row.message.empty())
                row.message = trimmed(e.what());
        }
        if (reader) {
            row.opened = true;
            // The binary form's samples as stored: 16-bit blocks, no conversion to doubles.
            reader->set_keep_words(true);
            row.form = reader->type();
            row.compression = reader->is_gzip() ? "gzip" : "none";
            row.header_kind = reader->is_newfile() ? "new" : "old";
            row.record_length = static_cast<long long>(reader->get_length());
            row.frequency = reader->get_frequency();
            const bool timed = reader->is_newfile();
            const double duration =
                timed ? Trelvo::record_duration(reader->get_length(), reader->get_frequency())
                      : HUGE_VAL;
            if (!any_rate || frequency != reader->get_frequency()) {
                walk.cut();
                need_start = true;
            }
            any_rate = true;
            frequency = reader->get_frequency();
            std::uint64_t index = 0;
            try {
                while (reader->getdata() != -1) {
                    ++row.records;
                    if (!timed || !std::isfinite(duration)) {
                        walk.cut();
                        need_start = true;
                        builder.close_span();
                        if (records != nullptr)
                            records->push_back({0, HUGE_VAL, !in.borrowed});
                        continue;
                    }
                    const long long instant = static_cast<long long>(reader->get_rectime(0));
                    tools::irregular_step event;
                    const bool irregular =
                        walk.next({row.path.c_str(), index++, instant, duration}, event);
                    builder.add_record(*reader, instant, irregular || need_start);
                    need_start = false;
                    if (records != nullptr)
                        records->push_back({instant, duration, !in.borrowed});
                    if (!row.timed) {
                        row.timed = true;
                        row.first_instant = static_cast<double>(instant);
                    }
                    row.last_instant = static_cast<double>(instant);
                    row.end_instant = static_cast<double>(instant) + duration;
                }
            } catch (const Trelvo::fatal_error &e) {
                Trelvo::write_message(Trelvo::message_kind::ERROR, e.input(), e.what());
                row.status = "failed";
            }
            if (row.status == "ok" && reader->ended_on_damage())
                row.status = "damaged";
            reader.reset();
            row.message = trimmed(said.take());
        }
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
    }
    builder.finish(d);
    d.row.updated_ns = now_ns();
    return d;
}

} // namespace archive_index
