// trelvo_mseed: converts data files of either form into miniSEED 2.4, one file or an SDS archive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "mseed_engine.h"
#include "progress_meter.h"
#include "tool_support.h"
#include "trelvo.h"

namespace {

constexpr char MSG_NO_DESTINATION[] = "give one of --out FILE and --sds DIR";
constexpr char MSG_TWO_DESTINATIONS[] = "--out and --sds exclude each other";
// Appended to "--out" or "--sds", hence the leading space: `--out ""` yields "--out needs a file
// or folder name".
constexpr char MSG_EMPTY_DESTINATION[] = " needs a file or folder name";
constexpr char MSG_NO_INPUT[] = "no input file";

// A printf format with two %s, both filled with the program name; usage_error hands the same lines
// to the shared helper.
const char *const USAGE_LINES =
    "Usage: %s --out FILE [options] FILE...\n"
    "       %s --sds DIR [options] FILE...\n"
    "options: [--network NET] [--station STA] [--location LOC] [--channels C1,C2,C3]\n"
    "         [--encoding steim2|steim1|int32|int16] [--record-length 512|4096]\n"
    "         [--start TIME] [--end TIME] [--dedupe] [--files-from LIST [--null]]\n";

void usage(const char *program) {
    std::printf(USAGE_LINES, program, program);
    std::printf(
        "\nConverts trelvo data files (either form, plain or gzip) into miniSEED 2.4: the three\n"
        "components become three channels, segments of contiguous records become continuous\n"
        "traces, and a gap, overlap or jump back in time starts a new one.\n\n"
        "options:\n"
        "  --out FILE          all channels into one miniSEED file\n"
        "  --sds DIR           an SDS archive: "
        "DIR/YEAR/NET/STA/CHAN.D/NET.STA.LOC.CHAN.D.YEAR.DAY,\n"
        "                      one file per channel and UTC day, each replaced whole\n"
        "  --network NET       network code (default XX)\n"
        "  --station STA       station code (default: the header's station letter)\n"
        "  --location LOC      location code (default empty)\n"
        "  --channels C1,C2,C3 channel codes of components 0, 1, 2 (default: band code of the\n"
        "                      sampling rate, instrument H, orientations Z, N, E: BHZ,BHN,BHE\n"
        "                      at 20 Hz)\n"
        "  --encoding E        steim2 (default), steim1, int32 or int16\n"
        "  --record-length N   512 or 4096 bytes (default 4096)\n"
        "  --start TIME        leave out the samples before TIME (UTC: 2014-08-19T10:00:00Z,\n"
        "                      2014-08-19 or seconds since 1970)\n"
        "  --end TIME          leave out the samples from TIME on\n"
        "  --carry WORD        the first record continues the segment where trelvo_archive's\n"
        "                      conversion of the day before left it (the word of its manifest)\n"
        "  --dedupe            drop a record whose instant was already written for its channels\n"
        "                      and rate (in any input order); a Summary: line counts them\n"
        "  --files-from LIST   read further input names from LIST (- for standard input), one\n"
        "                      a line, or NUL-separated with --null\n"
        "  --progress          bytes read of all, rate and time left, on standard error\n"
        "  --help              this message\n\n"
        "Exit status: 0 when every file was converted whole, 1 when a file was damaged or\n"
        "could not be read (the rest is converted), --dedupe dropped a record whose samples\n"
        "differ from those written, or an output could not be written, 2 on a\n"
        "wrong command line or an input that cannot be converted (nothing is written then).\n");
}

// Its result becomes main's exit status for any wrong command line.
int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINES, program, text);
}

// The options that take a value, in the order they are looked up: the destinations, then
// the conversion's own.
enum value_option { OUT, SDS, CONVERT_OPTIONS };
// The option indices are OUT 0, SDS 1 and the nine conversion options 2 to 10. --dedupe and
// --progress, pushed after them, are read at VALUE_OPTIONS and VALUE_OPTIONS + 1, so this count
// and CONVERT_ORDER must grow together.
constexpr int VALUE_OPTIONS = CONVERT_OPTIONS + 9;
// Entry k is the conversion option at index CONVERT_OPTIONS + k, both in value_name and in the k
// that hand_given passes back.
const mseed::convert_option CONVERT_ORDER[VALUE_OPTIONS - CONVERT_OPTIONS] = {
    mseed::convert_option::NETWORK,  mseed::convert_option::STATION,
    mseed::convert_option::LOCATION, mseed::convert_option::CHANNELS,
    mseed::convert_option::ENCODING, mseed::convert_option::RECORD_LENGTH,
    mseed::convert_option::START,    mseed::convert_option::END,
    mseed::convert_option::CARRY};

// The name without its leading dashes; the empty-destination message prepends "--".
const char *value_name(int o) {
    return o == OUT   ? "out"
           : o == SDS ? "sds"
                      : mseed::option_name(CONVERT_ORDER[o - CONVERT_OPTIONS]);
}

struct mseed_settings {
    bool archive = false; // --sds rather than --out
    std::string destination;
    mseed::convert_options convert;
    std::vector<std::string> inputs;
    bool progress = false; // --progress
};

// Reads the command line into settings; an empty string when it is right, else what is wrong.
std::string read_command_line(int argc, char **argv, mseed_settings &s) {
    // The options must go into the table in index order, because found.given and found.values are
    // read by these indices below.
    tools::option_table table;
    for (int o = 0; o < CONVERT_OPTIONS; ++o)
        table.options.push_back({value_name(o), true});
    std::vector<const char *> convert_names;
    for (int o = CONVERT_OPTIONS; o < VALUE_OPTIONS; ++o)
        convert_names.push_back(value_name(o));
    // The returned rows let hand_given pass each given conversion option back with its position k
    // in CONVERT_ORDER.
    const tools::handed_rows convert_rows = tools::add_handed_rows(table, convert_names);
    table.options.push_back({"dedupe", false});
    table.options.push_back({"progress", false});
    // Lets read_options accept an input list; found.list is read by read_inputs below.
    table.file_list = true;
    tools::found_options found;
    const std::string misused = tools::read_options(argc, argv, table, found);
    if (!misused.empty())
        return misused;
    const std::vector<bool> &given = found.given;
    const std::vector<char *> &values = found.values;
    // Exactly one destination is allowed.
    if (given[OUT] && given[SDS])
        return MSG_TWO_DESTINATIONS;
    if (!given[OUT] && !given[SDS])
        return MSG_NO_DESTINATION;
    s.archive = given[SDS];
    // values is indexed like given, so this is the text after whichever destination option was
    // given.
    s.destination = values[s.archive ? SDS : OUT];
    if (s.destination.empty())
        return std::string("--") + value_name(s.archive ? SDS : OUT) + MSG_EMPTY_DESTINATION;
    // The lambda returns set_option's message, so wrong is non-empty when a conversion value was
    // refused.
    const std::string wrong =
        tools::hand_given(found, convert_rows, [&](std::size_t k, const char *value) {
            return mseed::set_option(CONVERT_ORDER[k], value, s.convert);
        });
    if (!wrong.empty())
        return wrong;
    s.convert.dedupe = given[VALUE_OPTIONS];
    s.progress = given[VALUE_OPTIONS + 1];
    // The window is checked only after every option is set, so --start and --end may come in
    // either order.
    const std::string wrong_window = mseed::check_window(s.convert.window);
    if (!wrong_window.empty())
        return wrong_window;
    // Inputs are read last, so a wrong option is reported before any list file is opened.
    const std::string wrong_list = tools::read_inputs(argc, argv, found.list, s.inputs);
    if (!wrong_list.empty())
        return wrong_list;
    // An empty list, even after --files-from, is a misuse and exits with the usage status.
    if (s.inputs.empty())
        return MSG_NO_INPUT;
    return std::string();
}

// With --progress the library's messages pass through the meter, so that they and a redrawn
// progress line do not mix.
void through_meter(const Trelvo::message &m, void *meter) {
    static_cast<tools::progress_meter *>(meter)->write_message(m.text);
}

} // namespace

int main(int argc, char **argv) {
    const char *program = tools::program_name(argc, argv, "trelvo_mseed");
    // Help is looked for before parsing, so --help works even on an otherwise wrong command line.
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return 0;
    }
    mseed_settings s;
    const std::string wrong = read_command_line(argc, argv, s);
    if (!wrong.empty())
        return usage_error(program, wrong);

    // Both stay empty without --progress; the meter's total is the summed byte size of all inputs.
    std::unique_ptr<tools::progress_meter> meter;
    std::unique_ptr<tools::input_watch> watch;
    if (s.progress) {
        meter = std::make_unique<tools::progress_meter>(
            static_cast<double>(tools::input_bytes(s.inputs)), tools::progress_unit::BYTES, "",
            tools::stderr_is_terminal(), stderr);
        watch = std::make_unique<tools::input_watch>(s.inputs, *meter);
        Trelvo::set_message_sink(through_meter, meter.get());
    }
    const mseed::convert_report r =
        mseed::convert_files(s.inputs, s.destination, s.archive, s.convert);
    // The sink is cleared here, before the meter is destroyed at the end of main, because the sink
    // holds a raw pointer to it.
    if (watch) {
        watch->finish();
        Trelvo::set_message_sink(nullptr, nullptr);
    }
    // Any conversion outcome other than OK, DAMAGED or CONFLICTS is recorded as FAILED.
    tools::record_outcome(
        r.outcome == mseed::convert_outcome::OK          ? tools::run_outcome::OK
        : r.outcome == mseed::convert_outcome::DAMAGED   ? tools::run_outcome::DAMAGED
        : r.outcome == mseed::convert_outcome::CONFLICTS ? tools::run_outcome::CONFLICTS
                                                         : tools::run_outcome::FAILED);
    // A refused conversion exits with the usage status, as a wrong command line does; otherwise
    // only OK gives 0.
    if (r.refused)
        return tools::EXIT_USAGE;
    return r.outcome == mseed::convert_outcome::OK ? 0 : 1;
}
