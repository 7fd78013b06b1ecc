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

#include "info_core.h"
#include "trelvo.h"
#include "vintu.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr std::size_t OUTPUT_BUFFER = 1 << 20;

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
                "  --help         this message\n\n"
                "Exit status: 0 when every file was read to a clean end, 1 when a file was\n"
                "damaged or could not be read, 2 on a wrong command line.\n");
}

int usage_error(const char *program, const std::string &text) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    std::fprintf(stderr, USAGE_LINES, program, program);
    return EXIT_USAGE;
}

// The option names the tool knows, as they follow the dashes.
bool is_known_flag(const char *name) {
    return std::strcmp(name, "help") == 0 || std::strcmp(name, "gaps") == 0 ||
           std::strcmp(name, "records") == 0;
}

// The first argument that looks like an option the tool does not know, or null. The option
// library passes over unknown long options in silence; a mistyped "--gap" must not quietly
// turn into the default listing.
const char *unknown_option(int argc, char **argv, const char *export_value) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr || arg[0] != '-' || arg == export_value)
            continue;
        const char *name = arg + std::strspn(arg, "-");
        if (is_known_flag(name))
            continue;
        if (std::strncmp(name, "export", 6) == 0 && (name[6] == '\0' || name[6] == '='))
            continue;
        return arg;
    }
    return nullptr;
}

// Whether some argument is the export option, with or without a value.
bool names_export(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg != nullptr && arg[0] == '-' &&
            std::strncmp(arg + std::strspn(arg, "-"), "export", 6) == 0)
            return true;
    }
    return false;
}

std::unique_ptr<Trelvo::TRELVO> open_reader(const char *path) {
    Trelvo::TRELVO_arguments arguments;
    arguments.m_quiet = true;
    arguments.m_concat = false; // one record per step: every neighbour pair is seen
    arguments.m_filetype = Trelvo::TRELVO::FT_NEW;
    return std::unique_ptr<Trelvo::TRELVO>(Trelvo::detect(path, &arguments));
}

// Whether the file begins with the gzip magic bytes; the reader decompresses such files
// without telling.
bool is_gzip(const char *path) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    unsigned char magic[2] = {0, 0};
    const std::size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return got == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B;
}

void put_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// The header fields of an open reader.
void describe(const Trelvo::TRELVO &reader, const char *path, info::FileSummary &f) {
    f.opened = true;
    f.binary = reader.is_binary();
    f.gzip = is_gzip(path);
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

int finish_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Error: can't write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

// The listings: per file (default), gaps, records; always closed by the totals line.
int list_files(const std::vector<const char *> &paths, bool show_gaps, bool show_records) {
    const bool show_files = !show_gaps && !show_records;
    info::GapWalk walk;
    info::Totals totals;
    for (const char *path : paths) {
        info::FileSummary f;
        f.path = path;
        try {
            const std::unique_ptr<Trelvo::TRELVO> reader = open_reader(path);
            describe(*reader, path, f);
            const double duration = info::record_duration(f.length, f.frequency);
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
                    info::Event event;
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
            f.status = reader->ended_on_damage() ? info::Status::DAMAGED : info::Status::OK;
        } catch (const Trelvo::fatal_error &e) {
            std::fputs(e.what(), stderr);
            f.status = info::Status::FAILED;
        }
        if (f.opened && !f.checked)
            walk.cut();
        if (show_gaps && f.status != info::Status::OK)
            put_line(
                info::note_line(path, f.status == info::Status::DAMAGED ? "damaged" : "failed"));
        if (show_files)
            put_line(info::file_line(f));
        totals.add(f);
    }
    put_line(info::total_line(totals));
    return finish_output(totals.ok == totals.files ? 0 : 1);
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
    try {
        const std::unique_ptr<Trelvo::TRELVO> reader = open_reader(path);
        std::fputs("time_utc\tc0\tc1\tc2\n", stdout);
        const bool has_time_words = reader->is_newfile();
        const double frequency = reader->get_frequency();
        const std::size_t length = reader->get_length();
        const bool usable_frequency = std::isfinite(info::record_duration(length, frequency));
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
                    std::fprintf(stderr,
                                 "Note: %s: no usable sampling frequency; every sample carries "
                                 "its record's instant\n",
                                 path);
                else if (!has_time_words)
                    std::fprintf(stderr,
                                 "Note: %s: no time words (FT_OLD); times assume contiguous "
                                 "records from %s\n",
                                 path, info::iso_instant(file_start).c_str());
            }
            if (!has_time_words && usable_frequency) {
                start = file_start;
                offset = record * length;
            }
            for (std::size_t i = 0; i < length; ++i) {
                const info::Instant at = info::sample_instant(start, offset + i, frequency);
                if (cached_prefix.empty() || at.seconds != cached_second) {
                    cached_second = at.seconds;
                    const std::string whole = info::iso_instant(at.seconds);
                    cached_prefix = whole.substr(0, whole.size() - 1);
                }
                char frac[16];
                std::snprintf(frac, sizeof frac, ".%06ldZ", at.micros);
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
    } catch (const Trelvo::fatal_error &e) {
        std::fputs(e.what(), stderr);
        status = 1;
    }
    return finish_output(status);
}

} // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "trelvo_info";
    if (argc <= 1 || get_option(argc, argv, "help", 1, 0)) {
        usage(program);
        return 0;
    }
    const bool show_gaps = get_option(argc, argv, "gaps", 1, 0) != 0;
    const bool show_records = get_option(argc, argv, "records", 1, 0) != 0;
    char *export_path = nullptr;
    const bool exporting = get_option_string(argc, argv, "export", &export_path) != 0;
    if (const char *bad = unknown_option(argc, argv, export_path))
        return usage_error(program, std::string("unknown option ") + bad);
    if (!exporting && names_export(argc, argv))
        return usage_error(program, "--export needs a file name");
    std::vector<const char *> files;
    for (int at = get_first_unused_mark(argc, argv, 1); at != 0;
         at = get_first_unused_mark(argc, argv, at + 1))
        files.push_back(argv[at]);

    // Large writes for files and pipes; a terminal keeps its line buffering.
    static char output_buffer[OUTPUT_BUFFER];
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    Trelvo::set_fatal_throws(true);
    if (exporting) {
        if (show_gaps || show_records)
            return usage_error(program, "--export cannot be combined with --gaps or --records");
        if (!files.empty())
            return usage_error(program, std::string("--export takes one file; also given: ") +
                                            files.front());
        return export_file(export_path);
    }
    if (files.empty())
        return usage_error(program, "no input file");
    return list_files(files, show_gaps, show_records);
}
