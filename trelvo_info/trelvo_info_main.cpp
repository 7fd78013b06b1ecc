// trelvo_info: tells what data files hold (header, records, times, gaps) and exports samples as
// text.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "info_core.h"
#include "tool_support.h"
#include "trelvo.h"

namespace {

// Reads trelvo data files, either listing them (per file, gaps, records) or exporting their
// samples as text. main reads the options, checks the time window, gathers the file names and then
// calls export_files or list_files. list_files opens each file, fills an info_summary through
// describe and walks its records. A single gap_walk, shared by all files, sees the steps inside
// each file and between neighbouring files. Every summary goes into info_totals, which feeds the
// closing line. export_files writes one header row, then one line per sample inside the window.
// OUTPUT_BUFFER is the size of the stdout buffer, used only when stdout is not a terminal.
constexpr std::size_t OUTPUT_BUFFER = 1 << 20;

constexpr char MSG_NOTE_NO_FREQUENCY[] =
    "Note: %s: no usable sampling frequency; every sample carries its record's instant\n";
constexpr char MSG_NOTE_NO_TIME_WORDS[] =
    "Note: %s: no time words (FT_OLD); times assume contiguous records from %s\n";
constexpr char MSG_EXPORT_NEEDS_FILE[] = "--export needs a file name";
constexpr char MSG_EXPORT_ALONE[] = "--export cannot be combined with --gaps or --records";
constexpr char MSG_NO_INPUT[] = "no input file";
constexpr char MSG_NOT_AN_INSTANT[] =
    " is no UTC instant: %s (give 2014-08-19T10:00:00Z, 2014-08-19T10:00:00.5Z, 2014-08-19 or "
    "seconds since 1970; the Z is required)";
constexpr char MSG_NEEDS_INSTANT[] = " needs a UTC instant";
constexpr char MSG_WINDOW_NEEDS_EXPORT[] = "--start and --end go with --export";
constexpr char MSG_START_AFTER_END[] = "--start must come before --end";

const char *const USAGE_LINES =
    "Usage: %s [--gaps] [--records] [--files-from LIST [--null]] FILE...\n"
    "       %s --export [--start T] [--end T] [--files-from LIST [--null]] FILE...\n";

// Prints to stdout; main then returns 0.
void usage(const char *program) {
    std::printf(USAGE_LINES, program, program);
    std::printf(
        "\nTells what trelvo data files hold: one line per file, then a totals line.\n\n"
        "options:\n"
        "  --gaps         list every gap, overlap and backward jump in time instead,\n"
        "                 inside each file and between neighbouring files\n"
        "  --records      list every record: instant, time words, minimum and maximum\n"
        "  --export FILE  write the samples of FILE and of every further file, in\n"
        "                 command-line order, as tab-separated text under one header row\n"
        "  --start T      with --export: only the samples from T on\n"
        "  --end T        with --export: only the samples before T\n"
        "  --files-from LIST  also read the files named in LIST, one per line\n"
        "                 (- for standard input), after those on the command line\n"
        "  --null         names in LIST end with a NUL byte (find -print0)\n"
        "  --help         this message\n\n"
        "T is a UTC instant: 2014-08-19T10:00:00Z, 2014-08-19T10:00:00.5Z, 2014-08-19 (its\n"
        "midnight) or seconds since 1970 (1408442400, 1408442400.5).\n\n"
        "Exit status: 0 when every file was read to a clean end, 1 when a file was\n"
        "damaged or could not be read, 2 on a wrong command line.\n");
}

// Prefixes the usage lines to the error text; main returns its result directly as the exit status.
int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINES, program, text);
}

// Whether some argument is the export option, with or without a value.
bool names_export(int argc, char **argv) {
    // Scans the raw arguments so that a valueless --export, which read_options need not record as
    // given, still selects export mode.
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && argv[i][0] == '-' && tools::names_option(argv[i], "export"))
            return true;
    return false;
}

// fwrite by size writes the text as it is, with no format interpretation.
void put_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// The header fields of an open reader.
void describe(const Trelvo::TRELVO &reader, info::info_summary &f) {
    // opened is set first, and checked last, because has_times reads opened, new_type, length and
    // frequency, all set in between.
    f.opened = true;
    f.binary = reader.is_binary();
    f.gzip = reader.is_gzip();
    f.new_type = reader.is_newfile();
    f.unixtime = reader.is_unixtime();
    f.length = reader.get_length();
    f.frequency = reader.get_frequency();
    f.gain = reader.get_gain();
    f.station = reader.get_station();
    f.date = reader.get_date_text();
    f.time = reader.get_time_text();
    f.path_day = static_cast<long long>(reader.get_path_start_of_day());
    f.time_base = static_cast<long long>(reader.get_time_base());
    f.checked = info::has_times(f);
}

// The listings: per file (default), gaps, records; always closed by the totals line.
int list_files(const std::vector<const char *> &paths, bool show_gaps, bool show_records) {
    // Gap and record listings can be combined. The per-file lines appear only when neither is
    // asked for.
    const bool show_files = !show_gaps && !show_records;
    // Shared by all files, so the step from one file's last record to the next file's first is
    // checked too. cut breaks that chain.
    info::gap_walk walk;
    info::info_totals totals;
    for (const char *path : paths) {
        info::info_summary f;
        f.path = path;
        const bool opened = tools::run_reporting_fatal([&] {
            const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
            describe(*reader, f);
            const double duration = Trelvo::record_duration(f.length, f.frequency);
            if (!f.checked) {
                // Instants without time words all equal the start of the day: no steps to
                // check, and nothing to compare the neighbours with across this file.
                walk.cut();
                if (show_gaps)
                    put_line(info::note_line(path,
                                             f.new_type ? "no_usable_frequency" : "no_time_words"));
            } else if (show_gaps && !f.unixtime && f.path_day == 0) {
                put_line(info::note_line(path, "no_day_in_path"));
            }
            while (reader->getdata() != -1) {
                const long long instant = static_cast<long long>(reader->get_rectime(0));
                if (f.checked) {
                    info::irregular_step event;
                    // f.records is the record's zero-based index here, because it is incremented
                    // at the end of the loop. An event whose to.index is 0 is the step from the
                    // previous file into this one, so it counts only in the totals.
                    if (walk.next({path, f.records, instant, duration}, event)) {
                        totals.steps.add(event.kind);
                        if (event.to.index > 0)
                            f.steps.add(event.kind);
                        if (show_gaps)
                            put_line(info::event_line(event));
                    }
                }
                // The first record sets all three instants; later ones only widen earliest and
                // latest. With instants out of order, earliest can therefore precede first.
                if (f.records == 0) {
                    f.first = f.earliest = f.latest = instant;
                } else {
                    f.earliest = std::min(f.earliest, instant);
                    f.latest = std::max(f.latest, instant);
                }
                f.last = instant;
                if (show_records) {
                    double low[3];
                    double high[3];
                    for (std::size_t c = 0; c < 3; ++c) {
                        // Starting from NaN works because fmin and fmax return the other operand
                        // when one is NaN. NaN samples are therefore skipped, and a length of 0
                        // leaves NaN, printed as "nan".
                        low[c] = high[c] = std::nan("");
                        const double *samples = reader->current[c].data();
                        for (std::size_t i = 0; i < f.length; ++i) {
                            low[c] = std::fmin(low[c], samples[i]);
                            high[c] = std::fmax(high[c], samples[i]);
                        }
                    }
                    put_line(info::record_line(path, f.records, f.new_type, instant,
                                               reader->time[0], reader->time[1], low, high));
                }
                ++f.records;
            }
            // Set only when the walk completes. A false result from run_reporting_fatal overrides
            // it with FAILED below.
            f.status =
                reader->ended_on_damage() ? info::file_status::DAMAGED : info::file_status::OK;
        });
        if (!opened)
            f.status = info::file_status::FAILED;
        // A file that never opened leaves the walk uncut, so the files on either side of it are
        // still compared.
        if (f.opened && !f.checked)
            walk.cut();
        if (show_gaps && f.status != info::file_status::OK)
            put_line(info::note_line(path, f.status == info::file_status::DAMAGED ? "damaged"
                                                                                  : "failed"));
        if (show_files)
            put_line(info::file_line(f));
        // Every file is added, failed ones included, so the number of files counts all inputs.
        totals.add(f);
    }
    put_line(info::total_line(totals));
    // Exit status 1 unless every file ended OK.
    return tools::finish_stdout(totals.ok == totals.files ? 0 : 1);
}

// Appends the shortest text of v to line.
void append_value(std::string &line, double v) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, result.ptr);
}

// The part of the time line an export keeps: samples at instants in [from, to), in
// microseconds since 1970.
struct export_window {
    bool has_from = false;
    long long from = 0;
    bool has_to = false;
    long long to = 0;
    // Half-open window: a sample exactly at from is kept, and one exactly at to is left out.
    bool keeps(long long micros) const {
        return (!has_from || micros >= from) && (!has_to || micros < to);
    }
};

// The samples of one file as text: instant, then the three components, tab-separated, after
// the header row when none was written yet. True when the file was read to a clean end.
bool export_file(const char *path, const export_window &window, bool &header_written) {
    // Stays false when the reading stops before its end.
    bool clean = false;
    const bool opened = tools::run_reporting_fatal([&] {
        const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
        // Written once a file has opened, so that an export of nothing readable writes nothing.
        if (!header_written)
            std::fputs("time_utc\tc0\tc1\tc2\n", stdout);
        header_written = true;
        const bool has_time_words = reader->is_newfile();
        const double frequency = reader->get_frequency();
        const std::size_t length = reader->get_length();
        const bool usable_frequency = std::isfinite(Trelvo::record_duration(length, frequency));
        std::uint64_t record = 0;
        long long file_start = 0;
        long long cached_second = 0;
        std::string cached_prefix; // "YYYY-MM-DDTHH:MM:SS" of cached_second
        std::string line;
        while (reader->getdata() != -1) {
            long long start = static_cast<long long>(reader->get_rectime(0));
            std::uint64_t offset = 0;
            // The first record fixes file_start and prints at most one note per file, to stderr.
            if (record == 0) {
                file_start = start;
                if (!usable_frequency)
                    std::fprintf(stderr, MSG_NOTE_NO_FREQUENCY, path);
                else if (!has_time_words)
                    std::fprintf(stderr, MSG_NOTE_NO_TIME_WORDS, path,
                                 Trelvo::utc_text(file_start).c_str());
            }
            // For FT_OLD files with a usable frequency, instants count on from the first record's
            // instant and assume contiguous records. For example, record 3 of 512 samples starts
            // at offset 1536.
            if (!has_time_words && usable_frequency) {
                start = file_start;
                offset = record * length;
            }
            for (std::size_t i = 0; i < length; ++i) {
                const Trelvo::sub_instant at = Trelvo::sample_instant(start, offset + i, frequency);
                // Compares in microseconds. For example, seconds 1408442400 with fraction 500000
                // give 1408442400500000.
                if (!window.keeps(at.seconds * 1000000LL + at.fraction))
                    continue;
                // Formats the whole second once per second, not once per sample. Dropping the last
                // character (the Z) lets the six-digit fraction and a new Z follow it.
                if (cached_prefix.empty() || at.seconds != cached_second) {
                    cached_second = at.seconds;
                    const std::string whole = Trelvo::utc_text(at.seconds);
                    cached_prefix = whole.substr(0, whole.size() - 1);
                }
                char frac[16];
                std::snprintf(frac, sizeof frac, ".%06ldZ", at.fraction);
                line = cached_prefix;
                line += frac;
                for (std::size_t c = 0; c < 3; ++c) {
                    line += '\t';
                    append_value(line, reader->current[c][i]);
                }
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
            ++record;
        }
        clean = !reader->ended_on_damage();
    });
    return opened && clean;
}

// The export of every file, in the order given, under one header row; a file that is damaged
// or cannot be read gives what it can and the rest are still exported.
int export_files(const std::vector<const char *> &paths, const export_window &window) {
    bool header_written = false;
    bool all_clean = true;
    // A failing file marks the result but does not stop the files after it.
    for (const char *path : paths)
        if (!export_file(path, window, header_written))
            all_clean = false;
    return tools::finish_stdout(all_clean ? 0 : 1);
}

// Reads --start or --end into micros; empty when it is right, else what is wrong.
std::string read_window_end(const char *name, const char *text, long long &micros) {
    double seconds = 0.0;
    if (!Trelvo::parse_utc_text(text, seconds)) {
        char buf[512];
        std::snprintf(buf, sizeof buf, MSG_NOT_AN_INSTANT, text);
        return std::string("--") + name + buf;
    }
    // Rounds to whole microseconds. For example, 1408442400.5 becomes 1408442400500000.
    micros = std::llround(seconds * 1e6);
    return std::string();
}

} // namespace

int main(int argc, char **argv) {
    const char *program = tools::program_name(argc, argv, "trelvo_info");
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return 0;
    }
    // A second --export is left to the walk: it becomes a file name, which --export refuses.
    // --start and --end are looked up before --export, and --files-from before them all, so
    // that "--export --start T --files-from LIST" leaves --export without a value of its own:
    // its files then all follow.
    enum { GAPS, RECORDS, START, END, EXPORT };
    const tools::option_table table{
        {{"gaps", false}, {"records", false}, {"start", true}, {"end", true}, {"export", true}},
        true,
        tools::value_check::NONE,
        true};
    tools::found_options found;
    const std::string wrong = tools::read_options(argc, argv, table, found);
    if (!wrong.empty())
        return usage_error(program, wrong);
    const bool show_gaps = found.given[GAPS];
    const bool show_records = found.given[RECORDS];
    const bool exporting = found.given[EXPORT] || names_export(argc, argv);
    export_window window;
    // When --start or --end was not read with a value but appears among the raw arguments, its
    // value was missing, and that is a usage error.
    for (const int o : {START, END}) {
        const char *name = o == START ? "start" : "end";
        if (!found.given[o]) {
            for (int i = 1; i < argc; ++i)
                if (argv[i] != nullptr && argv[i][0] == '-' && tools::names_option(argv[i], name))
                    return usage_error(program, std::string("--") + name + MSG_NEEDS_INSTANT);
            continue;
        }
        const std::string wrong_instant =
            read_window_end(name, found.values[o], o == START ? window.from : window.to);
        if (!wrong_instant.empty())
            return usage_error(program, wrong_instant);
        (o == START ? window.has_from : window.has_to) = true;
    }
    if ((window.has_from || window.has_to) && !exporting)
        return usage_error(program, MSG_WINDOW_NEEDS_EXPORT);
    // Equal instants are refused too, since they would keep no sample.
    if (window.has_from && window.has_to && !(window.from < window.to))
        return usage_error(program, MSG_START_AFTER_END);
    std::vector<std::string> names;
    // The value --export took is the first file to export.
    if (found.given[EXPORT])
        names.push_back(found.values[EXPORT]);
    // Appends the remaining file names and those from LIST after the --export value, keeping the
    // order.
    const std::string list_error = tools::read_inputs(argc, argv, found.list, names);
    if (!list_error.empty())
        return usage_error(program, list_error);
    const std::vector<const char *> files = tools::c_strings(names);

    // Large writes for files and pipes; a terminal keeps its line buffering.
    static char output_buffer[OUTPUT_BUFFER];
    // setvbuf must come before any output to stdout.
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    // Set before any reader is opened, in both modes.
    Trelvo::set_fatal_throws(true);
    if (exporting) {
        // Conflicting options are reported before a missing file.
        if (show_gaps || show_records)
            return usage_error(program, MSG_EXPORT_ALONE);
        if (files.empty())
            return usage_error(program, MSG_EXPORT_NEEDS_FILE);
        return export_files(files, window);
    }
    if (files.empty())
        return usage_error(program, MSG_NO_INPUT);
    return list_files(files, show_gaps, show_records);
}
