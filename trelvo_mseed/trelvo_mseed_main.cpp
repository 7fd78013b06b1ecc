// trelvo_mseed: converts data files of either form into miniSEED 2.4, one file or an SDS archive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mseed_core.h"
#include "mseed_output.h"
#include "mseed_packer.h"
#include "mseed_pipeline.h"
#include "tool_support.h"
#include "trelvo.h"
#include "vintu.h"

namespace {

constexpr char MSG_GIVEN_TWICE[] = " given more than once";
constexpr char MSG_NEEDS_VALUE[] = " needs a value";
constexpr char MSG_NO_DESTINATION[] = "give one of --out FILE and --sds DIR";
constexpr char MSG_TWO_DESTINATIONS[] = "--out and --sds exclude each other";
constexpr char MSG_EMPTY_DESTINATION[] = " needs a file or folder name";
constexpr char MSG_BAD_NETWORK[] = "--network must be 1 or 2 upper-case letters or digits: ";
constexpr char MSG_BAD_STATION[] = "--station must be 1 to 5 upper-case letters or digits: ";
constexpr char MSG_BAD_LOCATION[] =
    "--location must be empty or 1 or 2 upper-case letters or digits: ";
constexpr char MSG_BAD_CHANNELS[] = "--channels must be three different codes of 3 upper-case "
                                    "letters or digits, separated by commas: ";
constexpr char MSG_BAD_ENCODING[] = "--encoding must be steim2, steim1, int32 or int16: ";
constexpr char MSG_BAD_RECORD_LENGTH[] = "--record-length must be 512 or 4096: ";
constexpr char MSG_NO_INPUT[] = "no input file";

constexpr char MSG_OLD_TYPE[] = "Error: %s: old-type file (header line beginning with T) without "
                                "time words: its records cannot be placed in time; nothing "
                                "written\n";
constexpr char MSG_NO_RATE[] =
    "Error: %s: sampling frequency %g cannot be written to miniSEED; nothing written\n";
constexpr char MSG_NO_STATION[] =
    "Error: %s: the header line names no station letter; give --station; nothing written\n";
constexpr char MSG_NOTE_NO_DAY[] = "Note: %s: minute and second time words, but no day in its "
                                   "path: its times count from 1970-01-01\n";
constexpr char MSG_OUTPUT_IS_INPUT[] = "Error: output %s is also an input; nothing written\n";
constexpr char MSG_INPUT_IN_ARCHIVE[] =
    "Error: input %s lies in the archive %s where a day file would; nothing written\n";
constexpr char MSG_NOTE_ROUNDED[] =
    "Note: %s: %llu samples were not whole numbers; rounded to the nearest integer\n";
constexpr char MSG_NOTE_REPLACED[] = "Note: %s: %llu samples were not numbers or lay outside "
                                     "%ld to %ld, what %s carries; written as -32768\n";

const char *const USAGE_LINES =
    "Usage: %s --out FILE [options] FILE...\n"
    "       %s --sds DIR [options] FILE...\n"
    "options: [--network NET] [--station STA] [--location LOC] [--channels C1,C2,C3]\n"
    "         [--encoding steim2|steim1|int32|int16] [--record-length 512|4096]\n"
    "         [--files-from LIST [--null]]\n";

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
        "  --files-from LIST   read further input names from LIST (- for standard input), one\n"
        "                      a line, or NUL-separated with --null\n"
        "  --help              this message\n\n"
        "Exit status: 0 when every file was converted whole, 1 when a file was damaged or\n"
        "could not be read (the rest is converted) or an output could not be written, 2 on a\n"
        "wrong command line or an input that cannot be converted (nothing is written then).\n");
}

int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINES, program, text);
}

// The options that take a value, in the order they are looked up.
enum ValueOption {
    OUT,
    SDS,
    NETWORK,
    STATION,
    LOCATION,
    CHANNELS,
    ENCODING,
    RECORD_LENGTH,
    VALUE_OPTIONS
};
const char *const VALUE_NAMES[VALUE_OPTIONS] = {
    "out", "sds", "network", "station", "location", "channels", "encoding", "record-length"};

struct Settings {
    bool archive = false; // --sds rather than --out
    std::string destination;
    std::string network = "XX";
    std::string station; // empty: each input's own letter
    std::string location;
    bool channels_given = false;
    std::array<std::string, 3> channels;
    mseed::PackSettings pack;
    std::vector<std::string> inputs;
};

// Reads the command line into settings; an empty string when it is right, else what is wrong.
// The option library passes over unknown long options in silence, and a second copy of an
// option would be taken for a file: both are refused here.
std::string read_command_line(int argc, char **argv, Settings &s) {
    char *values[VALUE_OPTIONS] = {};
    bool given[VALUE_OPTIONS] = {};
    std::vector<tools::known_option> known{{"help", false}};
    for (int o = 0; o < VALUE_OPTIONS; ++o) {
        given[o] = get_option_string(argc, argv, VALUE_NAMES[o], &values[o]) != 0;
        known.push_back({VALUE_NAMES[o], true});
    }
    const tools::file_list_option list = tools::get_file_list_option(argc, argv);
    known.insert(known.end(), std::begin(tools::FILE_LIST_OPTIONS),
                 std::end(tools::FILE_LIST_OPTIONS));
    std::vector<const char *> option_values(std::begin(values), std::end(values));
    option_values.push_back(list.list);
    if (const char *bad = tools::find_unknown_option(argc, argv, known, option_values))
        return std::string(tools::MSG_UNKNOWN_OPTION) + bad;
    int copies[VALUE_OPTIONS] = {};
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr || arg[0] != '-' ||
            std::find(option_values.begin(), option_values.end(), arg) != option_values.end())
            continue;
        for (int o = 0; o < VALUE_OPTIONS; ++o)
            copies[o] += tools::names_option(arg, VALUE_NAMES[o]) ? 1 : 0;
    }
    for (int o = 0; o < VALUE_OPTIONS; ++o) {
        if (copies[o] > 1)
            return std::string("--") + VALUE_NAMES[o] + MSG_GIVEN_TWICE;
        if (copies[o] == 1 && !given[o])
            return std::string("--") + VALUE_NAMES[o] + MSG_NEEDS_VALUE;
    }
    if (given[OUT] && given[SDS])
        return MSG_TWO_DESTINATIONS;
    if (!given[OUT] && !given[SDS])
        return MSG_NO_DESTINATION;
    s.archive = given[SDS];
    s.destination = values[s.archive ? SDS : OUT];
    if (s.destination.empty())
        return std::string("--") + VALUE_NAMES[s.archive ? SDS : OUT] + MSG_EMPTY_DESTINATION;
    if (given[NETWORK]) {
        s.network = values[NETWORK];
        if (!mseed::is_code(s.network, 1, mseed::NETWORK_MAX))
            return MSG_BAD_NETWORK + s.network;
    }
    if (given[STATION]) {
        s.station = values[STATION];
        if (!mseed::is_code(s.station, 1, mseed::STATION_MAX))
            return MSG_BAD_STATION + s.station;
    }
    if (given[LOCATION]) {
        s.location = values[LOCATION];
        if (!mseed::is_code(s.location, 0, mseed::LOCATION_MAX))
            return MSG_BAD_LOCATION + s.location;
    }
    if (given[CHANNELS]) {
        s.channels_given = true;
        if (!mseed::parse_channels(values[CHANNELS], s.channels))
            return MSG_BAD_CHANNELS + std::string(values[CHANNELS]);
    }
    if (given[ENCODING] && !mseed::parse_encoding(values[ENCODING], s.pack.encoding))
        return MSG_BAD_ENCODING + std::string(values[ENCODING]);
    if (given[RECORD_LENGTH] &&
        !mseed::parse_record_length(values[RECORD_LENGTH], s.pack.record_length))
        return MSG_BAD_RECORD_LENGTH + std::string(values[RECORD_LENGTH]);
    for (int at = get_first_unused_mark(argc, argv, 1); at != 0;
         at = get_first_unused_mark(argc, argv, at + 1))
        s.inputs.push_back(argv[at]);
    const std::string wrong_list = tools::read_file_list(list, s.inputs);
    if (!wrong_list.empty())
        return wrong_list;
    if (s.inputs.empty())
        return MSG_NO_INPUT;
    return std::string();
}

// What the first look at an input found.
struct InputHeader {
    bool opened = false;
    double frequency = 0.0;
    std::string station; // the code its header letter gives, possibly empty
};

// Opens every input once, before anything is written, and refuses those that cannot be
// converted. Inputs that cannot be opened are reported (the library's message) and skipped.
// False when some input was refused.
bool look_at_inputs(const Settings &s, std::vector<InputHeader> &headers) {
    bool convertible = true;
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        const char *path = s.inputs[i].c_str();
        InputHeader &h = headers[i];
        tools::run_reporting_fatal([&] {
            const std::unique_ptr<Trelvo::TRELVO> reader = tools::open_quiet_reader(path);
            h.opened = true;
            h.frequency = reader->get_frequency();
            h.station = mseed::station_from_letter(reader->get_station());
            if (!reader->is_newfile()) {
                std::fprintf(stderr, MSG_OLD_TYPE, path);
                convertible = false;
            } else if (!std::isfinite(Trelvo::record_duration(reader->get_length(), h.frequency)) ||
                       !mseed::is_writable_rate(h.frequency)) {
                std::fprintf(stderr, MSG_NO_RATE, path, h.frequency);
                convertible = false;
            } else if (s.station.empty() && h.station.empty()) {
                std::fprintf(stderr, MSG_NO_STATION, path);
                convertible = false;
            } else if (!reader->is_unixtime() && reader->get_path_start_of_day() == 0) {
                // Not refused: such files exist, and their times of day still hold.
                std::fprintf(stderr, MSG_NOTE_NO_DAY, path);
            }
        });
    }
    return convertible;
}

// The conversion of all inputs, in order, through the three channels' pipeline.
class Converter {
public:
    Converter(const Settings &s, mseed::Destination &destination)
        : settings_(s), destination_(destination), range_(mseed::carried_range(s.pack.encoding)),
          pipeline_(s.pack, destination) {}

    // Converts one input. False only when an output failed (error() tells); damage and read
    // failures are reported, remembered and passed over.
    bool convert(const std::string &path, const InputHeader &header) {
        mseed::ConversionCounts counts;
        bool written = true;
        const bool read = tools::run_reporting_fatal([&] {
            std::unique_ptr<Trelvo::TRELVO> reader;
            {
                // The first look already showed what the library says about the header.
                const tools::discard_library_messages quiet;
                reader = tools::open_quiet_reader(path.c_str());
            }
            written = convert_records(path, header, *reader, counts);
            bad_input_ = bad_input_ || reader->ended_on_damage();
        });
        bad_input_ = bad_input_ || !read;
        if (counts.rounded > 0)
            std::fprintf(stderr, MSG_NOTE_ROUNDED, path.c_str(),
                         static_cast<unsigned long long>(counts.rounded));
        if (counts.replaced > 0)
            std::fprintf(stderr, MSG_NOTE_REPLACED, path.c_str(),
                         static_cast<unsigned long long>(counts.replaced),
                         static_cast<long>(range_.low), static_cast<long>(range_.high),
                         mseed::encoding_name(settings_.pack.encoding));
        return written;
    }

    // Ends the segments and completes every output file.
    bool finish() {
        if (!pipeline_.finish())
            return fail();
        if (!destination_.finish()) {
            error_ = destination_.error();
            return false;
        }
        return true;
    }

    void mark_bad_input() { bad_input_ = true; }
    bool bad_input() const { return bad_input_; }
    const std::string &error() const { return error_; }

private:
    bool convert_records(const std::string &path, const InputHeader &header, Trelvo::TRELVO &reader,
                         mseed::ConversionCounts &counts) {
        std::array<mseed::StreamCodes, 3> codes;
        const std::array<std::string, 3> channels = settings_.channels_given
                                                        ? settings_.channels
                                                        : mseed::default_channels(header.frequency);
        for (std::size_t c = 0; c < 3; ++c)
            codes[c] = {settings_.network,
                        settings_.station.empty() ? header.station : settings_.station,
                        settings_.location, channels[c]};
        const double frequency = header.frequency;
        const std::size_t length = reader.get_length();
        const double duration = Trelvo::record_duration(length, frequency);
        // Records of another stream never continue a segment, however they lie in time.
        if (codes != codes_ || frequency != frequency_) {
            walk_.cut();
            needs_start_ = true;
            codes_ = codes;
            frequency_ = frequency;
        }
        std::uint64_t index = 0;
        while (reader.getdata() != -1) {
            const long long instant = static_cast<long long>(reader.get_rectime(0));
            // The step rule of the library decides; whole-second instants inside a segment are
            // not used, its samples run on by count.
            tools::Event event;
            if (walk_.next({path.c_str(), index, instant, duration}, event) || needs_start_) {
                needs_start_ = false;
                pipeline_.start_segment(codes, frequency, instant);
            }
            for (std::size_t c = 0; c < 3; ++c)
                mseed::convert_samples(reader.current[c].data(), length, range_,
                                       pipeline_.room(c, length), counts);
            if (!pipeline_.commit(length))
                return fail();
            ++index;
        }
        return true;
    }

    bool fail() {
        error_ = pipeline_.error().empty() ? destination_.error() : pipeline_.error();
        return false;
    }

    const Settings &settings_;
    mseed::Destination &destination_;
    mseed::CarriedRange range_;
    mseed::ChannelPipeline pipeline_;
    tools::GapWalk walk_;
    std::array<mseed::StreamCodes, 3> codes_;
    double frequency_ = 0.0;
    bool needs_start_ = true;
    bool bad_input_ = false;
    std::string error_;
};

} // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "trelvo_mseed";
    if (argc <= 1 || get_option(argc, argv, "help", 1, 0)) {
        usage(program);
        return 0;
    }
    Settings s;
    const std::string wrong = read_command_line(argc, argv, s);
    if (!wrong.empty())
        return usage_error(program, wrong);

    // The inputs are known before any output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    std::vector<const char *> inputs;
    for (const std::string &input : s.inputs)
        inputs.push_back(input.c_str());
    if (!s.archive && tools::output_is_an_input(s.destination.c_str(), inputs)) {
        std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, s.destination.c_str());
        return 1;
    }
    if (s.archive)
        for (const std::string &input : s.inputs)
            if (mseed::lies_in_archive(input, s.destination)) {
                std::fprintf(stderr, MSG_INPUT_IN_ARCHIVE, input.c_str(), s.destination.c_str());
                return 1;
            }

    Trelvo::set_fatal_throws(true);
    std::vector<InputHeader> headers(s.inputs.size());
    if (!look_at_inputs(s, headers))
        return tools::EXIT_USAGE;

    std::string error;
    std::unique_ptr<mseed::Destination> destination =
        s.archive ? mseed::open_sds_archive(s.destination)
                  : mseed::open_single_file(s.destination, error);
    if (destination == nullptr) {
        std::fprintf(stderr, tools::MSG_ERROR, error.c_str());
        return 1;
    }
    Converter converter(s, *destination);
    for (std::size_t i = 0; i < s.inputs.size(); ++i) {
        if (!headers[i].opened) {
            converter.mark_bad_input();
            continue;
        }
        if (!converter.convert(s.inputs[i], headers[i])) {
            std::fprintf(stderr, tools::MSG_ERROR, converter.error().c_str());
            destination->abandon();
            return 1;
        }
    }
    if (!converter.finish()) {
        std::fprintf(stderr, tools::MSG_ERROR, converter.error().c_str());
        destination->abandon();
        return 1;
    }
    return converter.bad_input() ? 1 : 0;
}
