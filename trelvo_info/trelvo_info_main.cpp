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

constexpr std::size_t OUTPUT_BUFFER = 1 << 20;

constexpr char MSG_NOTE_NO_FREQUENCY[] =
    "Note: %s: no usable sampling frequency; every sample carries its record's instant\n";
constexpr char MSG_NOTE_NO_TIME_WORDS[] =
    "Note: %s: no time words (FT_OLD); times assume contiguous records from %s\n";
constexpr char MSG_EXPORT_NEEDS_FILE[] = "--export needs a file name";
constexpr char MSG_EXPORT_ALONE[] = "--export cannot be combined with --gaps or --records";
constexpr char MSG_EXPORT_ONE_FILE[] = "--export takes one file; also given: ";
constexpr char MSG_NO_INPUT[] = "no input file";

const char *const USAGE_LINES = "Usage: %s [--gaps] [--records] FILE...\n"
                                "       %s --export FILE\n";

void usage(const char *program) {
    std::printf(USAGE_LINES, program, program);
    std::printf("\nTells what trelvo data files hold: one line per file, then a totals line.\n\n"
                "options:\n"
                "  --gaps         list every gap, overlap and backward jump in time instead,\n"
                "                 inside each file and between neighbouring files\n"
                "  --records      list every record: instant, time words, minimum and maximum\n"
                "  --export FILE  write the samples of FILE as tab-separated text\n"
                "  --files-from LIST  also read the files named in LIST, one per line\n"
                "                 (- for standard input), after those on the command line\n"
                "  --null         names in LIST end with a NUL byte (find -print0)\n"
                "  --help         this message\n\n"
                "Exit status: 0 when every file was read to a clean end, 1 when a file was\n"
                "damaged or could not be read, 2 on a wrong command line.\n");
}

int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINES, program, text);
}

// Whether some argument is the export option, with or without a value.
bool names_export(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && argv[i][0] == '-' && tools::names_option(argv[i], "export"))
            return true;
    return false;
}

void put_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// The header fields of an open reader.
void describe(const Trelvo::TRELVO &reader, info::info_summary &f) {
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
    const bool show_files = !show_gaps && !show_records;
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
                    if (walk.next({path, f.records, instant, duration}, event)) {
                        totals.steps.add(event.kind);
                        if (event.to.index > 0)
                            f.steps.add(event.kind);
                        if (show_gaps)
                            put_line(info::event_line(event));
                    }
                }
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
            f.status =
                reader->ended_on_damage() ? info::file_status::DAMAGED : info::file_status::OK;
        });
        if (!opened)
            f.status = info::file_status::FAILED;
        if (f.opened && !f.checked)
            walk.cut();
        if (show_gaps && f.status != info::file_status::OK)
            put_line(info::note_line(path, f.status == info::file_status::DAMAGED ? "damaged"
                                                                                  : "failed"));
        if (show_files)
            put_line(info::file_line(f));
        totals.add(f);
    }
    put_line(info::total_line(totals));
    return tools::finish_stdout(totals.ok == totals.files ? 0 : 1);
}

// Appends the shortest text of v to line.
void append_value(std::string &line, double v) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    line.append(buf, result.ptr);
}

// The samples of one file as text: instant, then the three components, tab-separated.
int export_file(const char *path) {
    int status = 0;
    const bool opened = tools::run_reporting_fatal([&] {
        const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
        std::fputs("time_utc\tc0\tc1\tc2\n", stdout);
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
            if (record == 0) {
                file_start = start;
                if (!usable_frequency)
                    std::fprintf(stderr, MSG_NOTE_NO_FREQUENCY, path);
                else if (!has_time_words)
                    std::fprintf(stderr, MSG_NOTE_NO_TIME_WORDS, path,
                                 Trelvo::utc_text(file_start).c_str());
            }
            if (!has_time_words && usable_frequency) {
                start = file_start;
                offset = record * length;
            }
            for (std::size_t i = 0; i < length; ++i) {
                const Trelvo::sub_instant at = Trelvo::sample_instant(start, offset + i, frequency);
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
        status = reader->ended_on_damage() ? 1 : 0;
    });
    return tools::finish_stdout(opened ? status : 1);
}

} // namespace

int main(int argc, char **argv) {
    const char *program = tools::program_name(argc, argv, "trelvo_info");
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return 0;
    }
    // A second --export is left to the walk: it becomes a file name, which --export refuses.
    enum { GAPS, RECORDS, EXPORT };
    const tools::option_table table{
        {{"gaps", false}, {"records", false}, {"export", true}}, true, tools::value_check::NONE};
    tools::found_options found;
    const std::string wrong = tools::read_options(argc, argv, table, found);
    if (!wrong.empty())
        return usage_error(program, wrong);
    const bool show_gaps = found.given[GAPS];
    const bool show_records = found.given[RECORDS];
    const bool exporting = found.given[EXPORT];
    const char *export_path = found.values[EXPORT];
    if (!exporting && names_export(argc, argv))
        return usage_error(program, MSG_EXPORT_NEEDS_FILE);
    std::vector<std::string> names;
    const std::string list_error = tools::read_inputs(argc, argv, found.list, names);
    if (!list_error.empty())
        return usage_error(program, list_error);
    const std::vector<const char *> files = tools::c_strings(names);

    // Large writes for files and pipes; a terminal keeps its line buffering.
    static char output_buffer[OUTPUT_BUFFER];
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    Trelvo::set_fatal_throws(true);
    if (exporting) {
        if (show_gaps || show_records)
            return usage_error(program, MSG_EXPORT_ALONE);
        if (!files.empty())
            return usage_error(program, std::string(MSG_EXPORT_ONE_FILE) + files.front());
        return export_file(export_path);
    }
    if (files.empty())
        return usage_error(program, MSG_NO_INPUT);
    return list_files(files, show_gaps, show_records);
}
