// combine_trelvo: joins data files of either form into one binary data file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "combine_engine.h"
#include "command_line.h"
#include "progress_meter.h"
#include "tool_support.h"
#include "trelvo.h"
#include "version.h"
#include "vintu.h"

namespace {

constexpr char MSG_NOT_AN_INSTANT[] =
    "Error: --%s is no UTC instant: %s (give 2014-08-19T10:00:00Z, 2014-08-19T10:00:00.5Z, "
    "2014-08-19 or seconds since 1970; the Z is required)\n";
constexpr char MSG_NEEDS_INSTANT[] = "Error: --%s needs a UTC instant\n";
constexpr char MSG_START_AFTER_END[] = "--start must come before --end";

constexpr char MSG_NO_OUTPUT[] = "Error: no output filename\n";

// With --progress the library's messages pass through the meter, so that they and a redrawn
// progress line do not mix.
void through_meter(const Trelvo::message &m, void *meter) {
    // The meter arrives as the opaque pointer registered with Trelvo::set_message_sink, so it must
    // outlive every library call made while that sink is set.
    static_cast<tools::progress_meter *>(meter)->write_message(m.text);
}
} // namespace

// Writes the usage text to standard output.
void usage(int /*argc*/, char **argv) {
    std::printf("\nUsage: %s [options] --out result trelvofile...\n\n", argv[0]);
    std::printf("Combine all given trelvofiles to a single trelvofile\n\n");
    std::printf("options:\n");
    std::printf("  --help         This message\n\n");
    std::printf("%s\n", Version);
    std::printf("%s\n", Origin);
    std::printf("%s\n", Contact);
}

int main(int argc, char **argv) {
    // With no arguments at all the usage text is shown and the run counts as successful, exit 0.
    if (argc == 1) {
        usage(argc, argv);
        return 0;
    }
    if (get_option(argc, argv, "help", 1, 0)) {
        usage(argc, argv);
        return 0;
    }
    char *foutname = nullptr;
    // Without --out nothing else is checked: the message and usage text go out and the exit code
    // is 1.
    if (!get_option_string(argc, argv, "out", &foutname)) {
        std::fputs(MSG_NO_OUTPUT, stderr);
        usage(argc, argv);
        return 1;
    }
    combine::options options;
    options.sort = get_option(argc, argv, "sort", 1, 0) != 0;
    options.dedupe = get_option(argc, argv, "dedupe", 1, 0) != 0;
    options.unix_time = get_option(argc, argv, "unix-time", 1, 0) != 0;
    char *start = nullptr;
    char *end = nullptr;
    options.has_start = get_option_string(argc, argv, "start", &start) != 0;
    options.has_end = get_option_string(argc, argv, "end", &end) != 0;
    // get_option_string reports no value for a --start or --end given without one, so each
    // argument is matched again by name; one that names either option while its flag stayed false
    // ends the run as a usage error before any file is opened.
    for (int i = 1; i < argc; ++i)
        for (const char *name : {"start", "end"})
            if (argv[i][0] == '-' && tools::names_option(argv[i], name) &&
                !(std::strcmp(name, "start") == 0 ? options.has_start : options.has_end)) {
                std::fprintf(stderr, MSG_NEEDS_INSTANT, name);
                return tools::EXIT_USAGE;
            }
    if ((options.has_start && !Trelvo::parse_utc_text(start, options.start)) ||
        (options.has_end && !Trelvo::parse_utc_text(end, options.end))) {
        // The condition above may have failed on either text, so start is parsed once more to tell
        // which one to name; if start parses, the fault lies with end.
        const bool bad_start = options.has_start && !Trelvo::parse_utc_text(start, options.start);
        std::fprintf(stderr, MSG_NOT_AN_INSTANT, bad_start ? "start" : "end",
                     bad_start ? start : end);
        return tools::EXIT_USAGE;
    }
    // Only start < end passes, so equal instants are refused as well.
    if (options.has_start && options.has_end && !(options.start < options.end)) {
        std::fprintf(stderr, tools::MSG_ERROR, MSG_START_AFTER_END);
        return tools::EXIT_USAGE;
    }
    const bool progress = get_option(argc, argv, "progress", 1, 0) != 0;
    // A non-empty string from tools::read_inputs is the error text; an empty one means inputs was
    // filled.
    const tools::file_list_option list = tools::get_file_list_option(argc, argv);
    std::vector<std::string> inputs;
    const std::string list_error = tools::read_inputs(argc, argv, list, inputs);
    if (!list_error.empty()) {
        std::fprintf(stderr, tools::MSG_ERROR, list_error.c_str());
        return tools::EXIT_USAGE;
    }
    // watch is declared after meter and so is destroyed first; it holds a reference to *meter,
    // which must still exist then.
    std::unique_ptr<tools::progress_meter> meter;
    std::unique_ptr<tools::input_watch> watch;
    if (progress) {
        // The meter's total is the summed size of all inputs in bytes, so progress is measured
        // against bytes read.
        meter = std::make_unique<tools::progress_meter>(
            static_cast<double>(tools::input_bytes(inputs)), tools::progress_unit::BYTES, "",
            tools::stderr_is_terminal(), stderr);
        watch = std::make_unique<tools::input_watch>(inputs, *meter);
        Trelvo::set_message_sink(through_meter, meter.get());
    }
    const combine::outcome outcome = combine::combine_files(inputs, foutname, options);
    // The sink is reset while meter still exists, so no later library message reaches a destroyed
    // meter; without --progress the sink was never changed.
    if (watch) {
        watch->finish();
        Trelvo::set_message_sink(nullptr, nullptr);
    }
    // Only OK, DAMAGED and CONFLICTS keep their own recorded outcome; every other result is
    // recorded as FAILED.
    tools::record_outcome(outcome == combine::outcome::OK          ? tools::run_outcome::OK
                          : outcome == combine::outcome::DAMAGED   ? tools::run_outcome::DAMAGED
                          : outcome == combine::outcome::CONFLICTS ? tools::run_outcome::CONFLICTS
                                                                   : tools::run_outcome::FAILED);
    // OK exits 0, OUTPUT_NOT_OPENED shows the usage text and exits 1, REFUSED exits with
    // tools::EXIT_USAGE, and the remaining outcomes fall through to exit 1.
    switch (outcome) {
    case combine::outcome::OK:
        return 0;
    case combine::outcome::OUTPUT_NOT_OPENED:
        usage(argc, argv);
        return 1;
    case combine::outcome::REFUSED:
        return tools::EXIT_USAGE;
    case combine::outcome::DAMAGED:
    case combine::outcome::CONFLICTS:
    case combine::outcome::WRITE_FAILED:
    case combine::outcome::FAILED:
    case combine::outcome::OUTPUT_IS_INPUT:
        break;
    }
    return 1;
}
