// trelvo_plot: draws data files, in command-line order on one UTC time line, as three stacked
// panels (PNG, SVG or PDF).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "plot_core.h"
#include "render.h"
#include "tool_support.h"
#include "trelvo.h"

namespace {

constexpr char MSG_NOTE_NO_FREQUENCY[] = "Note: %s: no usable sampling frequency; not drawn\n";
constexpr char MSG_NOTE_NO_TIME_WORDS[] =
    "Note: %s: no time words (FT_OLD); drawn as contiguous records from its first\n";
constexpr char MSG_OUT_NEEDED[] = "--out FILE is needed";
constexpr char MSG_OUT_EXTENSION[] = "--out must end in .png, .svg or .pdf: ";
constexpr char MSG_NOT_AN_INSTANT[] = " is no UTC instant: ";
constexpr char MSG_START_AFTER_END[] = "--start must come before --end";
constexpr char MSG_NO_INPUT[] = "no input file";
constexpr char MSG_READ_ONCE[] =
    " can be read only once (not a regular file): give --start and --end to draw it";

const char *const USAGE_LINE = "Usage: %s --out FILE.png|FILE.svg|FILE.pdf [--width PX] "
                               "[--height PX] [--start T] [--end T] FILE...\n";

void usage(const char *program) {
    std::printf(USAGE_LINE, program);
    std::printf(
        "\nDraws trelvo data files, in command-line order on one time line, as three stacked\n"
        "panels (one per component) on a shared UTC time axis. Per pixel column the smallest\n"
        "and largest sample are drawn; missing data is a shaded band, samples of -32768 are\n"
        "marked in red.\n\n"
        "options:\n"
        "  --out FILE     the picture; its extension chooses the format: .png, .svg or .pdf\n"
        "  --width PX     picture width (default 1200, %d to %d)\n"
        "  --height PX    picture height (default 800, %d to %d)\n"
        "  --start T      start of the time axis (default: the first record)\n"
        "  --end T        end of the time axis (default: the end of the last record)\n"
        "  --files-from LIST  also draw the files named in LIST, one per line (- for\n"
        "                 standard input), after those on the command line\n"
        "  --null         names in LIST end with a NUL byte (find -print0)\n"
        "  --help         this message\n\n"
        "T is a UTC instant: 2014-08-19T10:00:00Z, 2014-08-19T10:00:00.5Z, 2014-08-19 (its\n"
        "midnight) or seconds since 1970 (1408442400, 1408442400.5).\n\n"
        "Exit status: 0 when every file was read to a clean end, 1 when a file was damaged or\n"
        "could not be read (the rest is still drawn) or the picture could not be written,\n"
        "2 on a wrong command line.\n",
        plot::MIN_WIDTH, plot::MAX_SIDE, plot::MIN_HEIGHT, plot::MAX_SIDE);
}

int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINE, program, text);
}

// The options that take a value, in the order they are looked up.
enum value_option { OUT, WIDTH, HEIGHT, START, END, VALUE_OPTIONS };
const char *const VALUE_NAMES[VALUE_OPTIONS] = {"out", "width", "height", "start", "end"};

struct plot_command_line {
    std::vector<char *> values;      // by value_option
    std::vector<bool> given;         // by value_option
    std::vector<std::string> names;  // the inputs: command line, then --files-from
    std::vector<const char *> files; // the same names
};

// Looks the options up; an empty string when the command line is right, else what is wrong.
std::string read_command_line(int argc, char **argv, plot_command_line &cl) {
    tools::option_table table;
    for (const char *name : VALUE_NAMES)
        table.options.push_back({name, true});
    table.file_list = true;
    tools::found_options found;
    const std::string misused = tools::read_options(argc, argv, table, found);
    cl.values = found.values;
    cl.given = found.given;
    if (!misused.empty())
        return misused;
    const std::string list_error = tools::read_inputs(argc, argv, found.list, cl.names);
    if (!list_error.empty())
        return list_error;
    cl.files = tools::c_strings(cl.names);
    return std::string();
}

// The first input that cannot be read twice (a pipe, a terminal), or null.
const char *read_once_input(const std::vector<const char *> &files) {
    for (const char *f : files) {
        struct stat st {};
        if (stat(f, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return f;
    }
    return nullptr;
}

// A whole number of pixels from lo to hi, digits only.
bool parse_side(const char *text, int lo, int hi, int &out) {
    if (text == nullptr || *text == '\0' || std::strspn(text, "0123456789") != std::strlen(text) ||
        std::strlen(text) > 6)
        return false;
    const int v = std::atoi(text);
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// When the records of an open file begin. Records with time words begin at their instant;
// records without (old type) are taken as contiguous from the first one, as trelvo_info's
// export does.
class file_clock {
public:
    explicit file_clock(const Trelvo::TRELVO &reader)
        : new_type_(reader.is_newfile()), frequency_(reader.get_frequency()),
          duration_(Trelvo::record_duration(reader.get_length(), reader.get_frequency())) {}
    // Samples can be placed in time only with a usable sampling frequency.
    bool usable() const { return std::isfinite(duration_); }
    bool new_type() const { return new_type_; }
    double duration() const { return duration_; }
    double interval() const { return 1.0 / frequency_; }
    // The start of record `index`, the reader's current record.
    double start(const Trelvo::TRELVO &reader, std::uint64_t index) {
        const long long instant = static_cast<long long>(reader.get_rectime(0));
        if (new_type_)
            return static_cast<double>(instant);
        if (index == 0)
            first_ = instant;
        return static_cast<double>(first_) + static_cast<double>(index) * duration_;
    }

private:
    bool new_type_;
    double frequency_;
    double duration_;
    long long first_ = 0;
};

// Says on standard error how a file without usable times is drawn, if it is drawn at all.
void note_times(const char *path, const file_clock &clock) {
    if (!clock.usable())
        std::fprintf(stderr, MSG_NOTE_NO_FREQUENCY, path);
    else if (!clock.new_type())
        std::fprintf(stderr, MSG_NOTE_NO_TIME_WORDS, path);
}

// What reading a file has shown so far.
struct file_state {
    bool scanned = false;      // the first pass read it
    bool bad = false;          // damaged or unreadable: the run ends with status 1
    std::uint64_t records = 0; // records the first pass got
};

// The time the records cover, from the first pass.
struct time_extent {
    bool any = false;
    double start = 0.0;
    double end = 0.0;
};

// First pass, only when --start or --end is missing: record instants, nothing else. Messages
// of damaged or unreadable files appear here, once; the drawing pass then reads exactly the
// records this pass got and stays silent.
time_extent scan(const std::vector<const char *> &paths, std::vector<file_state> &states) {
    time_extent extent;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        file_state &st = states[f];
        st.scanned = true;
        const bool opened = tools::run_reporting_fatal([&] {
            const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(paths[f]);
            file_clock clock(*reader);
            note_times(paths[f], clock);
            while (reader->getdata() != -1) {
                const double start = clock.start(*reader, st.records++);
                if (!clock.usable())
                    continue;
                const double end = start + clock.duration();
                extent.start = extent.any ? std::min(extent.start, start) : start;
                extent.end = extent.any ? std::max(extent.end, end) : end;
                extent.any = true;
            }
            st.bad = reader->ended_on_damage();
        });
        if (!opened)
            st.bad = true;
    }
    return extent;
}

// What the title tells of the files drawn.
struct plot_sources {
    std::string stations;            // distinct station letters, in order of appearance
    std::vector<double> frequencies; // distinct sampling frequencies, the first few
    bool more_frequencies = false;   // and some more
    static constexpr std::size_t FEW = 4;
    void add(const Trelvo::TRELVO &reader, const file_clock &clock) {
        const char s = reader.get_station();
        if (s > ' ' && s < 0x7F && stations.find(s) == std::string::npos)
            stations += s;
        const double f = reader.get_frequency();
        if (!clock.usable() ||
            std::find(frequencies.begin(), frequencies.end(), f) != frequencies.end())
            return;
        if (frequencies.size() < FEW)
            frequencies.push_back(f);
        else
            more_frequencies = true;
    }
};

// The drawing pass: every record once, its samples into the columns, its time into the
// coverage, and the gaps between neighbouring records (trelvo_info's rule) as gaps.
void draw_files(const std::vector<const char *> &paths, std::vector<file_state> &states,
                plot::time_columns &cols, plot_sources &sources) {
    tools::gap_walk walk;
    bool has_previous = false;
    double previous = 0.0;
    // A damaged or unreadable input is marked from the end of the data before it to the
    // start of the data after it: where its records are missing.
    double reach = cols.start();
    bool damage_pending = false;
    double damage_from = 0.0;
    for (std::size_t f = 0; f < paths.size(); ++f) {
        file_state &st = states[f];
        const char *path = paths[f];
        if (st.scanned && st.records == 0) {
            if (st.bad && !damage_pending) {
                damage_pending = true;
                damage_from = reach;
            }
            continue;
        }
        try {
            const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
            file_clock clock(*reader);
            sources.add(*reader, clock);
            if (!st.scanned)
                note_times(path, clock);
            if (!clock.usable() || !clock.new_type()) {
                // Nothing to compare the neighbours with across this file.
                walk.cut();
                has_previous = false;
            }
            std::uint64_t index = 0;
            while ((!st.scanned || index < st.records) && reader->getdata() != -1) {
                const double start = clock.start(*reader, index);
                if (!clock.usable()) {
                    ++index;
                    continue;
                }
                const double end = start + clock.duration();
                if (damage_pending) {
                    cols.mark_damaged(damage_from, start);
                    damage_pending = false;
                }
                reach = std::max(reach, end);
                if (clock.new_type()) {
                    tools::irregular_step event;
                    const bool irregular = walk.next(
                        {path, index, static_cast<long long>(start), clock.duration()}, event);
                    if (irregular && event.kind == tools::step_kind::GAP)
                        cols.mark_gap(static_cast<double>(event.from.instant) + event.from.duration,
                                      start);
                    else if (has_previous &&
                             (!irregular || event.kind == tools::step_kind::OVERLAP))
                        // Whole-second instants leave slivers between regular records.
                        cols.cover(previous, start);
                }
                cols.cover(start, end);
                has_previous = clock.new_type();
                previous = start;
                if (end > cols.start() && start < cols.end())
                    for (std::size_t c = 0; c < plot::time_columns::COMPONENTS; ++c)
                        cols.add_samples(c, start, clock.interval(), reader->current[c].data(),
                                         reader->get_length());
                ++index;
            }
            if (!st.scanned)
                st.bad = reader->ended_on_damage();
        } catch (const Trelvo::fatal_error &e) {
            if (!st.scanned)
                std::fputs(e.what(), stderr);
            st.bad = true;
        }
        if (st.bad && !damage_pending) {
            damage_pending = true;
            damage_from = reach;
        }
    }
    if (damage_pending)
        cols.mark_damaged(damage_from, cols.end());
}

// "10:00:00" or "10:00:00.4": the clock time of an instant, tenths when it has them.
std::string clock_of(double t) {
    const double whole = std::floor(t);
    const std::string iso = Trelvo::utc_text(static_cast<long long>(whole));
    std::string text = iso.substr(11, 8);
    const long tenths = std::lround((t - whole) * 10.0);
    if (tenths > 0 && tenths < 10)
        text += "." + std::to_string(tenths);
    return text;
}

std::string title_of(const plot_sources &sources, double t0, double t1) {
    std::string title;
    if (!sources.stations.empty()) {
        title = sources.stations.size() == 1 ? "Station " : "Stations ";
        for (std::size_t i = 0; i < sources.stations.size(); ++i)
            title += (i ? ", " : "") + std::string(1, sources.stations[i]);
        title += " \u00b7 ";
    }
    const std::string first_day = Trelvo::utc_day_text(static_cast<long long>(std::floor(t0)));
    const std::string last_day = Trelvo::utc_day_text(static_cast<long long>(std::ceil(t1)) - 1);
    title += first_day == last_day ? first_day : first_day + " \u2013 " + last_day;
    for (std::size_t i = 0; i < sources.frequencies.size(); ++i)
        title += (i ? ", " : " \u00b7 ") + tools::decimal_text(sources.frequencies[i]) + " Hz";
    if (sources.more_frequencies)
        title += ", \u2026";
    return title;
}

std::string span_of(double t0, double t1) {
    const bool one_day = Trelvo::utc_day_text(static_cast<long long>(std::floor(t0))) ==
                         Trelvo::utc_day_text(static_cast<long long>(std::ceil(t1)) - 1);
    const auto at = [one_day](double t) {
        return one_day ? clock_of(t)
                       : Trelvo::utc_day_text(static_cast<long long>(std::floor(t))) + " " +
                             clock_of(t);
    };
    return at(t0) + " \u2013 " + at(t1) + " UTC";
}

} // namespace

int main(int argc, char **argv) {
    const char *program = tools::program_name(argc, argv, "trelvo_plot");
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return 0;
    }
    plot_command_line cl;
    const std::string wrong = read_command_line(argc, argv, cl);
    if (!wrong.empty())
        return usage_error(program, wrong);
    if (!cl.given[OUT] || cl.values[OUT][0] == '\0')
        return usage_error(program, MSG_OUT_NEEDED);
    const std::string out = cl.values[OUT];
    tools::picture_format format = tools::picture_format::PNG;
    if (!tools::picture_format_of(out, format))
        return usage_error(program, MSG_OUT_EXTENSION + out);
    plot::plot_picture picture;
    if (cl.given[WIDTH] &&
        !parse_side(cl.values[WIDTH], plot::MIN_WIDTH, plot::MAX_SIDE, picture.width))
        return usage_error(program, std::string("--width must be a whole number from ") +
                                        std::to_string(plot::MIN_WIDTH) + " to " +
                                        std::to_string(plot::MAX_SIDE) + ": " + cl.values[WIDTH]);
    if (cl.given[HEIGHT] &&
        !parse_side(cl.values[HEIGHT], plot::MIN_HEIGHT, plot::MAX_SIDE, picture.height))
        return usage_error(program, std::string("--height must be a whole number from ") +
                                        std::to_string(plot::MIN_HEIGHT) + " to " +
                                        std::to_string(plot::MAX_SIDE) + ": " + cl.values[HEIGHT]);
    double t0 = 0.0, t1 = 0.0;
    for (const int o : {START, END})
        if (cl.given[o] && !plot::parse_instant(cl.values[o], o == START ? t0 : t1))
            return usage_error(program, std::string("--") + VALUE_NAMES[o] + MSG_NOT_AN_INSTANT +
                                            cl.values[o]);
    if (cl.given[START] && cl.given[END] && !(t0 < t1))
        return usage_error(program, MSG_START_AFTER_END);
    if (cl.files.empty())
        return usage_error(program, MSG_NO_INPUT);
    // Without both ends of the axis every input is read twice, which a pipe cannot do.
    if (!cl.given[START] || !cl.given[END])
        if (const char *once = read_once_input(cl.files))
            return usage_error(program, std::string(once) + MSG_READ_ONCE);
    if (tools::output_is_an_input(out.c_str(), cl.files)) {
        std::fprintf(stderr, tools::MSG_OUTPUT_IS_INPUT, out.c_str());
        return 1;
    }

    Trelvo::set_fatal_throws(true);
    std::vector<file_state> states(cl.files.size());
    if (!cl.given[START] || !cl.given[END]) {
        const time_extent extent = scan(cl.files, states);
        // Without data the axis still needs a length: an hour.
        if (!cl.given[START])
            t0 = extent.any ? extent.start : cl.given[END] ? t1 - 3600.0 : 0.0;
        if (!cl.given[END])
            t1 = extent.any ? extent.end : t0 + 3600.0;
        if (!(t0 < t1)) {
            const int o = cl.given[START] ? START : END;
            const std::string edge = Trelvo::utc_text(static_cast<long long>(
                cl.given[START] ? std::ceil(extent.end) : std::floor(extent.start)));
            return usage_error(program, std::string("--") + VALUE_NAMES[o] + " " + cl.values[o] +
                                            " leaves no time: the data " +
                                            (cl.given[START] ? "ends" : "starts") + " at " + edge);
        }
    }

    plot::time_columns cols(static_cast<std::size_t>(plot::plot_columns(picture.width)), t0, t1);
    plot_sources sources;
    if (cl.given[START] && cl.given[END]) {
        draw_files(cl.files, states, cols, sources);
    } else {
        // The drawing pass opens every file again; the library would repeat what it said
        // about the header lines.
        const tools::discard_library_messages quiet;
        draw_files(cl.files, states, cols, sources);
    }
    picture.title = title_of(sources, t0, t1);
    picture.span = span_of(t0, t1);
    picture.columns = &cols;
    std::string error;
    const bool written = plot::render(picture, out, format, error);
    tools::release_picture_caches();
    if (!written) {
        std::fprintf(stderr, tools::MSG_ERROR, error.c_str());
        return 1;
    }
    const bool all_clean =
        std::none_of(states.begin(), states.end(), [](const file_state &s) { return s.bad; });
    return all_clean ? 0 : 1;
}
