// trelvo_mseed's conversion of a list of inputs into miniSEED, messages through the library's sink.
#include "mseed_engine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mseed_output.h"
#include "mseed_pipeline.h"
#include "record_ledger.h"
#include "tool_support.h"
#include "trelvo.h"

namespace mseed {

namespace {

constexpr char MSG_BAD_NETWORK[] = "--network must be 1 or 2 upper-case letters or digits: ";
constexpr char MSG_BAD_STATION[] = "--station must be 1 to 5 upper-case letters or digits: ";
constexpr char MSG_BAD_LOCATION[] =
    "--location must be empty or 1 or 2 upper-case letters or digits: ";
constexpr char MSG_BAD_CHANNELS[] = "--channels must be three different codes of 3 upper-case "
                                    "letters or digits, separated by commas: ";
constexpr char MSG_BAD_ENCODING[] = "--encoding must be steim2, steim1, int32 or int16: ";
constexpr char MSG_BAD_RECORD_LENGTH[] = "--record-length must be 512 or 4096: ";
constexpr char MSG_BAD_INSTANT[] = " must be a UTC instant (2014-08-19T10:00:00Z, 2014-08-19 or "
                                   "seconds since 1970): ";
constexpr char MSG_EMPTY_WINDOW[] = "--start must come before --end";
constexpr char MSG_BAD_CARRY[] = "--carry must be - or INSTANT/DURATION/FREQUENCY/START/OFFSET "
                                 "as trelvo_archive writes it: ";

constexpr char MSG_OLD_TYPE[] = "Error: %s: old-type file (header line beginning with T) without "
                                "time words: its records cannot be placed in time; nothing "
                                "written\n";
constexpr char MSG_NO_RATE[] =
    "Error: %s: sampling frequency %g cannot be written to miniSEED; nothing written\n";
constexpr char MSG_NO_STATION[] =
    "Error: %s: the header line names no station letter; give --station; nothing written\n";
constexpr char MSG_WARN_NO_DAY[] =
    "Warning: %s: minute and second time words, but no day in its path: its records can only be "
    "placed in 1970 (a day file combined without --unix-time?); combine with --unix-time, or "
    "convert the files from their YYYY/MM/YYYYMMDD/ folders\n";
constexpr char MSG_WARN_NO_DAY_SUMMARY[] =
    "Warning: %zu of %zu input(s) placed in 1970: no day in their paths\n";
constexpr char MSG_INPUT_IN_ARCHIVE[] =
    "Error: input %s lies in the archive %s where a day file would; nothing written\n";
constexpr char MSG_NOTE_ROUNDED[] =
    "Note: %s: %llu samples were not whole numbers; rounded to the nearest integer\n";
constexpr char MSG_NOTE_REPLACED[] = "Note: %s: %llu samples were not numbers or lay outside "
                                     "%ld to %ld, what %s carries; written as -32768\n";

using Trelvo::format_text;
using Trelvo::message_kind;

// Hands a message of kind about input (empty: none) to the library's sink.
void say(message_kind kind, const std::string &input, const std::string &text) {
    Trelvo::write_message(kind, input, text);
}

// Runs body; a fatal error of the reading library (the calling thread throws) goes to the sink
// and gives false.
template <typename Body> bool run_reporting_fatal(Body &&body) {
    try {
        body();
        return true;
    } catch (const Trelvo::fatal_error &e) {
        // The input cannot be read; the conversion goes on without it.
        say(message_kind::ERROR, e.input(), e.what());
        return false;
    }
}

// What the first look at an input found.
struct input_header {
    bool opened = false;
    // The first look's reader, kept for an input that cannot be opened twice (a pipe).
    std::unique_ptr<Trelvo::TRELVO> reader;
    double frequency = 0.0;
    std::string station; // the code its header letter gives, possibly empty
};

// Opens an input and checks that it can be converted: an input that cannot be opened is
// reported (the library's message) and left with opened false. False when it is refused. undated
// counts it when its records can only be placed in 1970. The reader is kept in the header for
// the conversion when keep says so, and always for an input that cannot be opened twice (a
// pipe).
bool look_at_input(const std::string &input, const convert_options &options, input_header &h,
                   std::size_t &undated, bool keep) {
    bool convertible = true;
    const char *path = input.c_str();
    run_reporting_fatal([&] {
        std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
        h.opened = true;
        h.frequency = reader->get_frequency();
        h.station = station_from_letter(reader->get_station());
        if (!reader->is_newfile()) {
            say(message_kind::ERROR, path, format_text(MSG_OLD_TYPE, path));
            convertible = false;
        } else if (!std::isfinite(Trelvo::record_duration(reader->get_length(), h.frequency)) ||
                   !is_writable_rate(h.frequency)) {
            say(message_kind::ERROR, path, format_text(MSG_NO_RATE, path, h.frequency));
            convertible = false;
        } else if (options.station.empty() && h.station.empty()) {
            say(message_kind::ERROR, path, format_text(MSG_NO_STATION, path));
            convertible = false;
        } else if (!reader->is_unixtime() && reader->get_path_start_of_day() == 0) {
            // Not refused: such files exist, and their times of day still hold.
            say(message_kind::WARNING, path, format_text(MSG_WARN_NO_DAY, path));
            ++undated;
        }
        if (keep || !tools::is_regular_file(input))
            h.reader = std::move(reader);
    });
    return convertible;
}

// Opens every input once, before anything is written, and refuses those that cannot be
// converted (look_at_input). False when some input was refused.
bool look_at_inputs(const std::vector<std::string> &inputs, const convert_options &options,
                    std::vector<input_header> &headers, std::size_t &undated) {
    bool convertible = true;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        convertible = look_at_input(inputs[i], options, headers[i], undated, false) && convertible;
    return convertible;
}

// While it lives, the calling thread's messages are held apart, the looks' from the rest; say
// hands them on, the looks' first, as a look at every input before the conversion gives them.
class held_messages {
public:
    held_messages() : sink_(&hold, this) {}
    held_messages(const held_messages &) = delete;
    held_messages &operator=(const held_messages &) = delete;
    // Whether what is said now belongs to a look.
    void set_looking(bool on) { looking_ = on; }
    void forget() {
        looks_.clear();
        rest_.clear();
    }
    void say() {
        for (const Trelvo::message &m : looks_)
            sink_.pass_on(m);
        for (const Trelvo::message &m : rest_)
            sink_.pass_on(m);
        forget();
    }

private:
    static void hold(const Trelvo::message &m, void *context) {
        held_messages &h = *static_cast<held_messages *>(context);
        (h.looking_ ? h.looks_ : h.rest_).push_back(m);
    }
    std::vector<Trelvo::message> looks_;
    std::vector<Trelvo::message> rest_;
    bool looking_ = false;
    Trelvo::thread_message_sink sink_;
};

// The conversion of all inputs, in order, through the three channels' pipeline; without a
// destination, only the walk over the records that decides segments, figures and the carry.
class input_converter {
public:
    input_converter(const convert_options &options, record_destination *destination,
                    convert_report &report)
        : options_(options), destination_(destination), report_(report),
          range_(carried_range(options.pack.encoding)),
          pipeline_(destination ? std::make_unique<channel_pipeline>(options.pack, *destination)
                                : nullptr),
          carry_pending_(true) {}

    // Where the conversion stands now, between two records.
    segment_carry carry() const {
        if (carry_pending_)
            return options_.carry_in;
        segment_carry c;
        if (needs_start_)
            return c;
        c.has_record = true;
        c.instant = last_instant_;
        c.duration = last_duration_;
        c.frequency = frequency_;
        c.start = segment_start_;
        c.offset = segment_offset_;
        return c;
    }

    // Converts one input. False only when an output failed (error() tells); damage and read
    // failures are reported, counted and passed over.
    bool convert(std::size_t input, const std::string &path, input_header &header) {
        conversion_counts counts;
        bool written = true;
        bool damaged = false;
        const bool read = run_reporting_fatal([&] {
            std::unique_ptr<Trelvo::TRELVO> reader = std::move(header.reader);
            if (!reader) {
                // The first look already showed what the library says about the header.
                const Trelvo::thread_message_sink quiet(nullptr, nullptr);
                reader = tools::open_quiet_reader(path.c_str());
            }
            // The binary form's words need no detour through floating point, and a walk that
            // only follows the carry reads no sample at all.
            reader->set_keep_words(true);
            written = convert_records(input, path, header, *reader, counts);
            damaged = reader->ended_on_damage();
        });
        report_.unreadable += read ? 0 : 1;
        report_.damaged += damaged ? 1 : 0;
        if (counts.rounded > 0)
            say(message_kind::WARNING, path,
                format_text(MSG_NOTE_ROUNDED, path.c_str(),
                            static_cast<unsigned long long>(counts.rounded)));
        if (counts.replaced > 0)
            say(message_kind::WARNING, path,
                format_text(MSG_NOTE_REPLACED, path.c_str(),
                            static_cast<unsigned long long>(counts.replaced),
                            static_cast<long>(range_.low), static_cast<long>(range_.high),
                            encoding_name(options_.pack.encoding)));
        return written;
    }

    // Ends the segments and completes every output file.
    bool finish() {
        if (!pipeline_)
            return true;
        if (!pipeline_->finish())
            return fail();
        if (!destination_->finish()) {
            error_ = destination_->error();
            return false;
        }
        return true;
    }

    const std::string &error() const { return error_; }

private:
    bool convert_records(std::size_t input, const std::string &path, const input_header &header,
                         Trelvo::TRELVO &reader, conversion_counts &counts) {
        std::array<stream_codes, 3> codes;
        const std::array<std::string, 3> channels =
            options_.channels_given ? options_.channels : default_channels(header.frequency);
        for (std::size_t c = 0; c < 3; ++c)
            codes[c] = {options_.network,
                        options_.station.empty() ? header.station : options_.station,
                        options_.location, channels[c]};
        const double frequency = header.frequency;
        const std::size_t length = reader.get_length();
        const double duration = Trelvo::record_duration(length, frequency);
        // Records of another stream never continue a segment, however they lie in time.
        if (codes != codes_ || frequency != frequency_) {
            walk_.cut();
            needs_start_ = true;
            stream_written_ = false;
            codes_ = codes;
            frequency_ = frequency;
        }
        std::uint64_t index = 0;
        const stream_key stream = key_of(codes, frequency);
        while (reader.getdata() != -1) {
            const long long instant = static_cast<long long>(reader.get_rectime(0));
            if (options_.on_record && pipeline_)
                options_.on_record({input, instant, duration, frequency, length});
            std::uint64_t digest = 0;
            if (options_.dedupe &&
                !admits(path, index, stream, instant, duration, length, reader, counts, digest)) {
                ++index;
                continue;
            }
            if (carry_pending_)
                take_carry(path, instant, duration, frequency);
            // The step rule of the library decides; whole-second instants inside a segment are
            // not used, its samples run on by count.
            tools::irregular_step event;
            if (walk_.next({path.c_str(), index, instant, duration}, event) || needs_start_) {
                gap_before_ = !needs_start_ && event.kind == tools::step_kind::GAP;
                needs_start_ = false;
                segment_start_ = instant;
                segment_offset_ = 0;
                segment_open_ = false;
            }
            last_instant_ = instant;
            last_duration_ = duration;
            const sample_span kept = samples_in_window(segment_start_, segment_offset_, frequency,
                                                       length, options_.window);
            const std::size_t count = kept.end - kept.first;
            report_.left_out += length - count;
            if (count > 0 && !pipeline_) {
                // Only the walk: the figures and the ledger as the conversion keeps them.
                if (!segment_open_) {
                    segment_open_ = true;
                    ++report_.segments;
                    if (gap_before_ && stream_written_)
                        ++report_.gaps;
                    stream_written_ = true;
                }
                if (options_.dedupe)
                    ledger_.add(stream, instant, {path, index, duration, digest});
                ++report_.records;
                report_.samples += count;
                report_.covered += static_cast<double>(count) / frequency;
            } else if (count > 0) {
                // A segment cut at the window's start begins with its first sample inside,
                // at the instant it has in the whole segment.
                if (!segment_open_) {
                    pipeline_->start_segment(codes, frequency, segment_start_,
                                             segment_offset_ + kept.first);
                    segment_open_ = true;
                    ++report_.segments;
                    // A gap between two traces of the stream written; the first trace of a
                    // stream, one after an overlap or a jump back, is none.
                    if (gap_before_ && stream_written_)
                        ++report_.gaps;
                    stream_written_ = true;
                }
                for (std::size_t c = 0; c < 3; ++c) {
                    std::int32_t *room = pipeline_->room(c, count);
                    if (options_.dedupe)
                        std::copy_n(scratch_.data() + c * length + kept.first, count, room);
                    else if (const char *words = reader.current_words(c))
                        widen_words(words + 2 * kept.first, count, room);
                    else
                        convert_samples(reader.current[c].data() + kept.first, count, range_, room,
                                        counts);
                }
                if (options_.dedupe)
                    ledger_.add(stream, instant, {path, index, duration, digest});
                ++report_.records;
                report_.samples += count;
                report_.covered += static_cast<double>(count) / frequency;
                if (!pipeline_->commit(count))
                    return fail();
            }
            segment_offset_ += length;
            ++index;
        }
        return true;
    }

    // At the first record: continues carry_in's segment when carry_taken says it does.
    void take_carry(const std::string &path, long long instant, double duration, double frequency) {
        carry_pending_ = false;
        segment_carry &first = report_.first_record;
        first.has_record = true;
        first.instant = instant;
        first.duration = duration;
        first.frequency = frequency;
        const segment_carry &in = options_.carry_in;
        if (!carry_taken(in, first).has_record)
            return;
        walk_.cut();
        tools::irregular_step ignored;
        walk_.next({path.c_str(), 0, in.instant, in.duration}, ignored);
        needs_start_ = false;
        segment_start_ = in.start;
        segment_offset_ = in.offset;
        segment_open_ = false;
        gap_before_ = false;
    }

    bool fail() {
        error_ = pipeline_->error().empty() ? destination_->error() : pipeline_->error();
        return false;
    }

    // A stream for de-duplication: the three channels' codes and the rate.
    using stream_key = std::pair<std::string, double>;
    static stream_key key_of(const std::array<stream_codes, 3> &codes, double frequency) {
        std::string text;
        for (const stream_codes &c : codes)
            text += c.network + "." + c.station + "." + c.location + "." + c.channel + " ";
        return {text, frequency};
    }

    // A record written, as de-duplication keeps it.
    struct written_record {
        std::string file;
        std::uint64_t index = 0;
        double duration = 0.0;
        std::uint64_t digest = 0;
    };

    // Converts the current record's samples into scratch_ and decides whether it is written:
    // false for one at an instant already written of its stream (counted, a conflict warned
    // of). Its notes count only when it is written; digest gets its samples' digest.
    bool admits(const std::string &path, std::uint64_t index, const stream_key &stream,
                long long instant, double duration, std::size_t length, Trelvo::TRELVO &reader,
                conversion_counts &counts, std::uint64_t &digest) {
        scratch_.resize(3 * length);
        conversion_counts own;
        for (std::size_t c = 0; c < 3; ++c) {
            std::int32_t *out = scratch_.data() + c * length;
            if (const char *words = reader.current_words(c))
                widen_words(words, length, out);
            else
                convert_samples(reader.current[c].data(), length, range_, out, own);
        }
        digest = tools::record_digest(scratch_.data(), scratch_.size() * sizeof(std::int32_t));
        if (const written_record *at = ledger_.at(stream, instant)) {
            if (at->digest == digest) {
                ++report_.duplicates;
            } else {
                say(message_kind::WARNING, path,
                    format_text(tools::MSG_DEDUPE_CONFLICT, at->file.c_str(),
                                static_cast<unsigned long long>(at->index), path.c_str(),
                                static_cast<unsigned long long>(index),
                                Trelvo::utc_text(instant).c_str()));
                ++report_.conflicts;
            }
            return false;
        }
        long long where = 0;
        if (const written_record *other = ledger_.overlapped(stream, instant, duration, where)) {
            say(message_kind::WARNING, path,
                format_text(tools::MSG_DEDUPE_OVERLAP, path.c_str(),
                            static_cast<unsigned long long>(index),
                            Trelvo::utc_text(instant).c_str(), other->file.c_str(),
                            static_cast<unsigned long long>(other->index),
                            Trelvo::utc_text(where).c_str()));
            ++report_.overlaps;
        }
        counts.add(own);
        return true;
    }

    const convert_options &options_;
    record_destination *destination_; // null: only the walk
    convert_report &report_;
    value_range range_;
    std::unique_ptr<channel_pipeline> pipeline_;
    bool carry_pending_;         // no record read yet: options_.carry_in stands
    long long last_instant_ = 0; // the last record walked over
    double last_duration_ = 0.0;
    tools::gap_walk walk_;
    std::array<stream_codes, 3> codes_;
    double frequency_ = 0.0;
    bool needs_start_ = true;
    bool stream_written_ = false; // the stream has samples written
    bool gap_before_ = false;     // the segment began after a gap in its stream
    long long segment_start_ = 0;
    std::uint64_t segment_offset_ = 0; // samples of the segment before this record
    bool segment_open_ = false;        // the pipeline has the segment's samples so far
    std::string error_;
    tools::record_ledger<stream_key, written_record> ledger_;
    std::vector<std::int32_t> scratch_; // the current record's samples, channel after channel
};

} // namespace

const char *option_name(convert_option option) {
    switch (option) {
    case convert_option::NETWORK:
        return "network";
    case convert_option::STATION:
        return "station";
    case convert_option::LOCATION:
        return "location";
    case convert_option::CHANNELS:
        return "channels";
    case convert_option::ENCODING:
        return "encoding";
    case convert_option::RECORD_LENGTH:
        return "record-length";
    case convert_option::START:
        return "start";
    case convert_option::END:
        return "end";
    case convert_option::CARRY:
        return "carry";
    }
    return "?";
}

std::string set_option(convert_option option, const std::string &value, convert_options &options) {
    switch (option) {
    case convert_option::NETWORK:
        if (!is_code(value, 1, NETWORK_MAX))
            return MSG_BAD_NETWORK + value;
        options.network = value;
        return std::string();
    case convert_option::STATION:
        if (!is_code(value, 1, STATION_MAX))
            return MSG_BAD_STATION + value;
        options.station = value;
        return std::string();
    case convert_option::LOCATION:
        if (!is_code(value, 0, LOCATION_MAX))
            return MSG_BAD_LOCATION + value;
        options.location = value;
        return std::string();
    case convert_option::CHANNELS:
        if (!parse_channels(value, options.channels))
            return MSG_BAD_CHANNELS + value;
        options.channels_given = true;
        return std::string();
    case convert_option::ENCODING:
        return parse_encoding(value, options.pack.encoding) ? std::string()
                                                            : MSG_BAD_ENCODING + value;
    case convert_option::RECORD_LENGTH:
        return parse_record_length(value, options.pack.record_length)
                   ? std::string()
                   : MSG_BAD_RECORD_LENGTH + value;
    case convert_option::CARRY:
        return parse_carry(value, options.carry_in) ? std::string() : MSG_BAD_CARRY + value;
    case convert_option::START:
    case convert_option::END: {
        double seconds = 0.0;
        // Beyond some 290000 years the microseconds would not fit.
        if (!Trelvo::parse_utc_text(value, seconds) || !(std::fabs(seconds) < 9.0e12))
            return std::string("--") + option_name(option) + MSG_BAD_INSTANT + value;
        const micro_instant micros = std::llround(seconds * static_cast<double>(MICROS));
        (option == convert_option::START ? options.window.from : options.window.to) = micros;
        return std::string();
    }
    }
    return std::string();
}

std::string check_window(const time_window &window) {
    return window.from < window.to ? std::string() : std::string(MSG_EMPTY_WINDOW);
}

std::string window_instant_text(micro_instant instant) {
    const long long seconds = Trelvo::floor_div(instant, MICROS);
    const long micros = static_cast<long>(instant - seconds * MICROS);
    return micros == 0 ? Trelvo::utc_text(seconds) : Trelvo::utc_text_micros(seconds, micros);
}

namespace {

// The closing lines of a conversion that got through every input, and its outcome.
void say_closing(convert_report &r, std::size_t inputs, const convert_options &options) {
    // Said again at the end, where a long run's first lines have scrolled away.
    if (r.undated > 0)
        say(message_kind::WARNING, std::string(),
            format_text(MSG_WARN_NO_DAY_SUMMARY, r.undated, inputs));
    if (options.dedupe)
        say(message_kind::INFO, std::string(),
            format_text(tools::MSG_DEDUPE_SUMMARY, static_cast<unsigned long long>(r.records),
                        static_cast<unsigned long long>(r.duplicates),
                        static_cast<unsigned long long>(r.conflicts),
                        static_cast<unsigned long long>(r.overlaps)));
    r.outcome = r.unreadable > 0 || r.damaged > 0 ? convert_outcome::DAMAGED
                : r.conflicts > 0                 ? convert_outcome::CONFLICTS
                                                  : convert_outcome::OK;
}

// Ends a conversion whose inputs have all been converted: the carry, when it is the one after
// the last input, then the converter's last records. False, with every output abandoned and the
// error said, when those cannot be written.
bool finish_conversion(input_converter &converter, record_destination &out, convert_report &r,
                       std::size_t inputs, const convert_options &options) {
    if (options.carry_before >= inputs)
        r.carry = converter.carry();
    if (converter.finish())
        return true;
    say(message_kind::ERROR, std::string(),
        format_text(tools::MSG_ERROR, converter.error().c_str()));
    out.abandon();
    return false;
}

// convert_files into an archive with each input opened once, at its turn, its messages in held:
// an input refused at its turn abandons every day file (refused set, nothing written).
convert_report convert_in_one_read(const std::vector<std::string> &inputs,
                                   const std::string &destination, const convert_options &options,
                                   held_messages &held, bool &refused) {
    convert_report r;
    const std::unique_ptr<record_destination> out =
        open_sds_archive(destination, true, options.leave_renames);
    input_converter converter(options, out.get(), r);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i == options.carry_before)
            r.carry = converter.carry();
        input_header header;
        held.set_looking(true);
        const bool convertible = look_at_input(inputs[i], options, header, r.undated, true);
        held.set_looking(false);
        if (!convertible) {
            out->abandon();
            refused = true;
            return r;
        }
        if (!header.opened) {
            ++r.unreadable;
            continue;
        }
        if (!converter.convert(i, inputs[i], header)) {
            say(message_kind::ERROR, std::string(),
                format_text(tools::MSG_ERROR, converter.error().c_str()));
            out->abandon();
            // The looks at the inputs not reached still say what they would have said first.
            held.set_looking(true);
            for (std::size_t k = i + 1; k < inputs.size(); ++k) {
                input_header later;
                look_at_input(inputs[k], options, later, r.undated, false);
            }
            held.set_looking(false);
            return r;
        }
    }
    if (!finish_conversion(converter, *out, r, inputs.size(), options))
        return r;
    r.left_to_rename = out->take_left_renames();
    say_closing(r, inputs.size(), options);
    return r;
}

} // namespace

convert_report convert_files(const std::vector<std::string> &inputs, const std::string &destination,
                             bool archive, const convert_options &options) {
    convert_report r;
    // The inputs are known before any output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    if (!archive) {
        std::vector<const char *> names;
        for (const std::string &input : inputs)
            names.push_back(input.c_str());
        if (tools::output_is_an_input(destination.c_str(), names)) {
            say(message_kind::ERROR, std::string(),
                format_text(tools::MSG_OUTPUT_IS_INPUT, destination.c_str()));
            return r;
        }
    } else {
        for (const std::string &input : inputs)
            if (lies_in_archive(input, destination)) {
                say(message_kind::ERROR, input,
                    format_text(MSG_INPUT_IN_ARCHIVE, input.c_str(), destination.c_str()));
                return r;
            }
    }

    // A fatal error of the library ends this call's input, never the caller's process.
    const Trelvo::thread_fatal_mode throws(true);
    if (archive && options.single_read) {
        bool refused = false;
        {
            held_messages held;
            r = convert_in_one_read(inputs, destination, options, held, refused);
            if (!refused)
                held.say();
        }
        if (!refused)
            return r;
        // Nothing was written: the look at every input says what it says without single_read.
        r = convert_report();
    }
    std::vector<input_header> headers(inputs.size());
    if (!look_at_inputs(inputs, options, headers, r.undated)) {
        r.refused = true;
        return r;
    }

    std::string error;
    std::unique_ptr<record_destination> out =
        archive ? open_sds_archive(destination) : open_single_file(destination, error);
    if (out == nullptr) {
        say(message_kind::ERROR, std::string(), format_text(tools::MSG_ERROR, error.c_str()));
        return r;
    }
    input_converter converter(options, out.get(), r);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i == options.carry_before)
            r.carry = converter.carry();
        if (!headers[i].opened) {
            ++r.unreadable;
            continue;
        }
        if (!converter.convert(i, inputs[i], headers[i])) {
            say(message_kind::ERROR, std::string(),
                format_text(tools::MSG_ERROR, converter.error().c_str()));
            out->abandon();
            return r;
        }
    }
    if (!finish_conversion(converter, *out, r, inputs.size(), options))
        return r;
    say_closing(r, inputs.size(), options);
    return r;
}

convert_report follow_carry(const std::vector<std::string> &inputs,
                            const convert_options &options) {
    convert_report r;
    const Trelvo::thread_fatal_mode throws(true);
    const Trelvo::thread_message_sink quiet(nullptr, nullptr);
    // Each input is opened once, at its turn: records are read up to the point where the carry
    // and the first record are known, and the inputs after it are only looked at, for a
    // refusal, which gives no carry.
    input_converter converter(options, nullptr, r);
    bool reading = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i == options.carry_before)
            r.carry = converter.carry();
        // Later records change neither the carry nor the first record.
        reading = reading && !(i >= options.carry_before && r.first_record.has_record);
        input_header header;
        if (!look_at_input(inputs[i], options, header, r.undated, reading)) {
            convert_report refused;
            refused.refused = true;
            return refused;
        }
        if (!reading)
            continue;
        if (!header.opened)
            ++r.unreadable;
        else
            converter.convert(i, inputs[i], header);
    }
    if (options.carry_before >= inputs.size())
        r.carry = converter.carry();
    r.outcome = r.unreadable > 0 || r.damaged > 0 ? convert_outcome::DAMAGED
                : r.conflicts > 0                 ? convert_outcome::CONFLICTS
                                                  : convert_outcome::OK;
    return r;
}

segment_carry carry_taken(const segment_carry &carry, const segment_carry &first) {
    if (!first.has_record)
        return carry;
    if (!carry.has_record || carry.frequency != first.frequency)
        return segment_carry();
    tools::gap_walk walk;
    tools::irregular_step event;
    walk.next({"", 0, carry.instant, carry.duration}, event);
    return walk.next({"", 1, first.instant, first.duration}, event) ? segment_carry() : carry;
}

std::string carry_text(const segment_carry &carry) {
    if (!carry.has_record)
        return "-";
    return format_text("%lld/%a/%a/%lld/%llu", carry.instant, carry.duration, carry.frequency,
                       carry.start, static_cast<unsigned long long>(carry.offset));
}

bool parse_carry(const std::string &text, segment_carry &carry) {
    if (text == "-") {
        carry = segment_carry();
        return true;
    }
    segment_carry c;
    c.has_record = true;
    unsigned long long offset = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld/%la/%la/%lld/%llu%n", &c.instant, &c.duration, &c.frequency,
                    &c.start, &offset, &used) != 5 ||
        static_cast<std::size_t>(used) != text.size() || !(c.duration > 0.0) ||
        !(c.frequency > 0.0) || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    c.offset = offset;
    carry = c;
    return true;
}

} // namespace mseed
