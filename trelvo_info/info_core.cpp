// The pure part of trelvo_info: time arithmetic, the gap rule, and the text of every line it
// prints.
#include "info_core.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace info {

namespace {

// Builds the text of every line trelvo_info prints and sums per-file summaries into totals. The
// helpers in the anonymous namespace turn values into field texts, and "-" stands for anything
// unknown. field_value quotes any value that would break the key=value form. step_counts::add is
// called once per irregular step, and info_totals::add once per file; total_line reads the totals
// only after every file has been added. has_times controls which files give instants. A file
// without it still adds its status, its record count and, when its frequency is usable, its
// samples.
std::string unsigned_text(unsigned long long n) { return std::to_string(n); }

// Prints "-" rather than 0 when the steps were never checked, so an unchecked file does not read
// as one with no gaps.
std::string counts_or_dash(bool known, unsigned long long n) {
    return known ? unsigned_text(n) : "-";
}

std::string instant_or_dash(bool known, long long t) { return known ? Trelvo::utc_text(t) : "-"; }

// Maps an empty text to "-", because field_value would print an empty text as a quoted "".
std::string text_or_dash(const std::string &text) { return text.empty() ? "-" : field_value(text); }

const char *status_name(file_status s) {
    switch (s) {
    case file_status::OK:
        return "ok";
    case file_status::DAMAGED:
        return "damaged";
    case file_status::FAILED:
        return "failed";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// v must point to three doubles, one per component.
std::string values_text(const double *v) {
    return sample_text(v[0]) + "," + sample_text(v[1]) + "," + sample_text(v[2]);
}

// Merges by exact equality of frequency. For example, adding (100, 5000) and then (100, 3000)
// leaves a single entry (100, 8000).
void add_samples(std::vector<std::pair<double, unsigned long long>> &samples, double frequency,
                 unsigned long long count) {
    for (auto &entry : samples)
        if (entry.first == frequency) {
            entry.second += count;
            return;
        }
    samples.emplace_back(frequency, count);
}

} // namespace

// Negating through unsigned arithmetic also handles the most negative long long without signed
// overflow. For example, -3725 gives "-01:02:05": 3725/3600 = 1, 3725/60 % 60 = 2, 3725 % 60 = 5.
std::string clock_text(long long seconds) {
    const char *sign = seconds < 0 ? "-" : "";
    const unsigned long long s = seconds < 0 ? 0ULL - static_cast<unsigned long long>(seconds)
                                             : static_cast<unsigned long long>(seconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", sign, s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string sample_text(double value) {
    char buf[64];
    // With no format or precision, to_chars writes the shortest text that reads back to the same
    // double, and 64 bytes leave room for any double.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string field_value(const std::string &text) {
    // An empty text starts out as not plain, so it is printed as "".
    bool plain = !text.empty();
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        // Only bytes up to 0x20 (the space included), DEL, the quote and the backslash force
        // quoting. Bytes from 0x80 up pass as they are, so UTF-8 text stays unquoted.
        if (u <= 0x20 || u == 0x7F || ch == '"' || ch == '\\')
            plain = false;
    }
    if (plain)
        return text;
    std::string out = "\"";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Any other control byte becomes a two-digit hex escape; byte 0x01, for example, is
            // written as \x01.
            if (u < 0x20 || u == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

const char *step_name(step_kind s) {
    switch (s) {
    case step_kind::CONTINUOUS:
        return "regular";
    case step_kind::GAP:
        return "gap";
    case step_kind::OVERLAP:
        return "overlap";
    case step_kind::BACKWARD:
        return "backward";
    }
    return "?";
}

// For example, a step of 12 s after a record lasting 10.24 s gives a size of 1.76.
double step_size(long long step, double duration) {
    return std::fabs(static_cast<double>(step) - duration);
}

// CONTINUOUS counts nothing, so only irregular steps show in the totals.
void step_counts::add(step_kind s) {
    switch (s) {
    case step_kind::GAP:
        ++gaps;
        break;
    case step_kind::OVERLAP:
        ++overlaps;
        break;
    case step_kind::BACKWARD:
        ++backward;
        break;
    case step_kind::CONTINUOUS:
        break;
    }
}

// A duration that is not finite is what marks the frequency as unusable here.
bool has_times(const info_summary &f) {
    return f.opened && f.new_type && std::isfinite(Trelvo::record_duration(f.length, f.frequency));
}

// Every file counts toward the status and record counts, failed files included. A file that never
// opened stops there.
void info_totals::add(const info_summary &f) {
    ++files;
    switch (f.status) {
    case file_status::OK:
        ++ok;
        break;
    case file_status::DAMAGED:
        ++damaged;
        break;
    case file_status::FAILED:
        ++failed;
        break;
    }
    records += f.records;
    if (!f.opened)
        return;
    const double duration = Trelvo::record_duration(f.length, f.frequency);
    if (std::isfinite(duration))
        add_samples(samples, f.frequency, f.records * f.length);
    if (!has_times(f) || f.records == 0)
        return;
    // The end of the file's latest record. For example, latest 1000 with a duration of 10.24 gives
    // 1010.24.
    const double end = static_cast<double>(f.latest) + duration;
    // While any_time is false, earliest, latest and latest_end still hold their zero starting
    // values, so the first file with times takes all three unconditionally.
    if (!any_time || f.earliest < earliest)
        earliest = f.earliest;
    if (!any_time || f.latest > latest)
        latest = f.latest;
    if (!any_time || end > latest_end)
        latest_end = end;
    any_time = true;
}

// Divides each frequency's whole count once. For example, (100, 8000) and (50, 1000) give 80 + 20
// = 100 seconds.
double info_totals::recorded() const {
    double seconds = 0.0;
    for (const auto &[frequency, count] : samples)
        seconds += static_cast<double>(count) / frequency;
    return seconds;
}

std::string file_line(const info_summary &f) {
    // first and last need records but not a usable frequency. The duration field additionally
    // needs has_times.
    const bool instants = f.opened && f.new_type && f.records > 0;
    const bool times = has_times(f) && f.records > 0;
    const double duration = Trelvo::record_duration(f.length, f.frequency);
    std::string kind = "-";
    if (f.opened && f.new_type)
        kind = f.unixtime ? "U" : "S";
    std::string line = "file path=" + field_value(f.path);
    line += std::string(" status=") + status_name(f.status);
    // The fixed dashes keep the same keys in the same order as an opened file's line.
    if (!f.opened) {
        line += " form=- compression=- kind=- length=- frequency=- gain=- station=- date=- "
                "time=- type=- records=0 first=- last=- duration=- recorded=- path_day=- "
                "time_base=- gaps=- overlaps=- backward=-";
        return line;
    }
    line += std::string(" form=") + (f.binary ? "binary" : "text");
    line += std::string(" compression=") + (f.gzip ? "gzip" : "plain");
    line += " kind=" + kind;
    line += " length=" + std::to_string(f.length);
    line += " frequency=" + decimal_text(f.frequency);
    line += " gain=" + std::to_string(f.gain);
    // A station of 0 means none. The single character still passes through field_value, so a blank
    // or a quote is quoted.
    line +=
        " station=" + (f.station == 0 ? std::string("-") : field_value(std::string(1, f.station)));
    line += " date=" + text_or_dash(f.date);
    line += " time=" + text_or_dash(f.time);
    line += std::string(" type=") + (f.new_type ? "FT_NEW" : "FT_OLD");
    line += " records=" + unsigned_text(f.records);
    line += " first=" + instant_or_dash(instants, f.first);
    line += " last=" + instant_or_dash(instants, f.last);
    // The span from the earliest record's start to the end of the latest record. For example,
    // earliest 1000, latest 1090 and a duration of 10 give 100.
    line += " duration=" +
            (times ? decimal_text(static_cast<double>(f.latest - f.earliest) + duration) : "-");
    // Needs only a finite duration, so FT_OLD files show it too. For example, 10 records of 512
    // samples at 100 Hz give 51.2.
    line +=
        " recorded=" + (std::isfinite(duration)
                            ? decimal_text(static_cast<double>(f.records * f.length) / f.frequency)
                            : std::string("-"));
    line += " path_day=" + (f.path_day == 0 ? std::string("-") : Trelvo::utc_day_text(f.path_day));
    line += " time_base=" + clock_text(f.time_base);
    line += " gaps=" + counts_or_dash(f.checked, f.steps.gaps);
    line += " overlaps=" + counts_or_dash(f.checked, f.steps.overlaps);
    line += " backward=" + counts_or_dash(f.checked, f.steps.backward);
    return line;
}

std::string total_line(const info_totals &t) {
    std::string line = "total files=" + unsigned_text(t.files);
    line += " ok=" + unsigned_text(t.ok);
    line += " damaged=" + unsigned_text(t.damaged);
    line += " failed=" + unsigned_text(t.failed);
    line += " records=" + unsigned_text(t.records);
    line += " first=" + instant_or_dash(t.any_time, t.earliest);
    line += " last=" + instant_or_dash(t.any_time, t.latest);
    // Uses latest_end, so the span runs to the end of the last record across all files, not to its
    // start.
    line += " duration=" +
            (t.any_time ? decimal_text(t.latest_end - static_cast<double>(t.earliest)) : "-");
    line += " recorded=" + decimal_text(t.recorded());
    line += " gaps=" + unsigned_text(t.steps.gaps);
    line += " overlaps=" + unsigned_text(t.steps.overlaps);
    line += " backward=" + unsigned_text(t.steps.backward);
    return line;
}

std::string event_line(const irregular_step &e) {
    std::string line = step_name(e.kind);
    line += " from_file=" + field_value(e.from.file);
    line += " from_record=" + std::to_string(e.from.index);
    line += " from=" + Trelvo::utc_text(e.from.instant);
    line += " to_file=" + field_value(e.to.file);
    line += " to_record=" + std::to_string(e.to.index);
    line += " to=" + Trelvo::utc_text(e.to.instant);
    line += " step=" + std::to_string(e.step);
    // Both size and tolerance are taken from the duration of the record before the step.
    line += " size=" + decimal_text(step_size(e.step, e.from.duration));
    line += " tolerance=" + decimal_text(Trelvo::step_tolerance(e.from.duration));
    return line;
}

std::string note_line(const std::string &file, const char *reason) {
    return "note file=" + field_value(file) + " reason=" + reason;
}

// min and max each point to three doubles. When has_time is false, instant and words are printed
// as "-".
std::string record_line(const std::string &file, std::uint64_t index, bool has_time,
                        long long instant, int word0, int word1, const double *min,
                        const double *max) {
    std::string line = "record file=" + field_value(file);
    line += " index=" + std::to_string(index);
    line += " instant=" + instant_or_dash(has_time, instant);
    line += " words=" +
            (has_time ? std::to_string(word0) + "," + std::to_string(word1) : std::string("-"));
    line += " min=" + values_text(min);
    line += " max=" + values_text(max);
    return line;
}

} // namespace info
