// trelvo_archive: every station's day of an archive of half-hour files combined into one
// output, incrementally and in parallel; or a plan of commands for GNU parallel and Slurm; or
// a survey of what the archive holds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_groups.h"
#include "archive_index_modes.h"
#include "archive_lines.h"
#include "archive_modes.h"
#include "archive_paths.h"
#include "archive_picture.h"
#include "archive_pool.h"
#include "command_line.h"
#include "mseed_engine.h"
#include "tool_support.h"
#include "trelvo.h"

namespace {

// Each message is returned by read_command_line as its error text and passed to usage_error. Texts
// ending in ": " get the offending value appended. Texts starting with a space follow an option
// name, as "--" plus a VALUE_NAMES entry.
constexpr char MSG_ONE_ROOT[] = "give one archive root";
constexpr char MSG_NEEDS_OUT[] = "give --out DIR (or --availability / --availability-lines)";
constexpr char MSG_SURVEY_ALONE[] =
    "--availability and --availability-lines read the archive only; they go without --out, "
    "--sds, --plan and the combining and miniSEED options";
constexpr char MSG_SLURM_NEEDS_PLAN[] = "--plan-slurm needs --plan";
constexpr char MSG_SLURM_NEEDS_SCRIPT[] =
    "--slurm-option, --slurm-throttle and --slurm-array-max go with --plan-slurm";
constexpr char MSG_BAD_SLURM_OPTION[] =
    "--slurm-option takes one line of text, without control characters: ";
constexpr char MSG_BAD_SLURM_NUMBER[] = " takes a whole number from 1 to 1000000: ";
constexpr char MSG_PRUNE_NOT_PLAN[] = "--prune removes outputs in a run; it goes without --plan";
constexpr char MSG_BAD_STATIONS[] =
    "--stations takes station letters, one after another or separated by commas: ";
constexpr char MSG_BAD_DAY[] = " takes a day YYYY-MM-DD: ";
constexpr char MSG_FROM_AFTER_TO[] = "--from must not come after --to";
constexpr char MSG_BAD_JOBS[] = "--jobs takes a number from 1 to 1024: ";
constexpr char MSG_SIZE_NEEDS_PICTURE[] = "--width and --height size the --availability picture";
constexpr char MSG_BAD_SIDE[] = " must be a whole number from ";
constexpr char MSG_BAD_PICTURE[] =
    "--availability needs a file name ending in .png, .svg or .pdf: ";
constexpr char MSG_NO_ENGINE[] =
    "combine_trelvo not found beside trelvo_archive nor on PATH; give --tools DIR";
constexpr char MSG_BAD_TOOLS[] = "--tools: no executable combine_trelvo in ";
constexpr char MSG_OUT_OR_SDS[] = "--out and --sds exclude each other";
constexpr char MSG_SDS_ALONE[] = "--template, --sort, --unix-time and --no-unix-time make combined "
                                 "outputs; they go without --sds";
constexpr char MSG_UNIX_TIME_TWICE[] = "--unix-time and --no-unix-time exclude each other";
constexpr char MSG_CODES_NEED_SDS[] = " names miniSEED output; it needs --sds";
constexpr char MSG_NO_MSEED_ENGINE[] =
    "trelvo_mseed not found beside trelvo_archive nor on PATH; give --tools DIR";
constexpr char MSG_BAD_MSEED_TOOLS[] = "--tools: no executable trelvo_mseed in ";
constexpr char MSG_INDEX_ALONE[] =
    "--metrics, and --index without --out or --sds, read the archive and write only the index; "
    "they go without --out, --sds, --plan, the availability and the combining and miniSEED "
    "options";
constexpr char MSG_INDEX_FILE_ALONE[] =
    "--index-file names the index of --index, --metrics and the availability";
constexpr char MSG_FORMAT_NEEDS_METRICS[] = "--metrics-format goes with --metrics";
constexpr char MSG_BAD_FORMAT[] = "--metrics-format takes csv or json: ";
constexpr char MSG_SHADE_NEEDS_PICTURE[] = "--shade goes with --availability";
constexpr char MSG_BAD_SHADE[] = "--shade takes the name of a metric (see --metrics): ";

// A printf format with four %s, which usage fills with the program name. The same lines also go to
// tools::usage_error as the short form shown with a command-line error.
const char *const USAGE_LINES =
    "Usage: %s --out DIR [options] ROOT\n"
    "       %s --sds DIR [miniSEED options] [options] ROOT\n"
    "       %s (--out DIR | --sds DIR) --plan FILE [--plan-slurm SCRIPT [Slurm options]]\n"
    "          [options] ROOT\n"
    "       %s (--availability FILE.png|svg|pdf [--width PX] [--height PX] |\n"
    "          --availability-lines) [selection] ROOT\n"
    "selection: [--stations LIST] [--from DAY] [--to DAY]\n"
    "options:   [--template T] [--sort] [--dedupe] [--no-unix-time] [--jobs N] [--force]\n"
    "           [--prune] [--verbose] [--progress] [--tools DIR]\n"
    "miniSEED options: [--network NET] [--location LOC] [--channels C1,C2,C3]\n"
    "           [--encoding steim2|steim1|int32|int16] [--record-length 512|4096]\n"
    "Slurm options: [--slurm-option ARG]... [--slurm-throttle N] [--slurm-array-max N]\n";

// Prints the short usage, then the long help, to standard output. The second text is also a printf
// format, so its "%%N" comes out as "%N".
void usage(const char *program) {
    std::printf(USAGE_LINES, program, program, program, program);
    std::printf(
        "\nCombines the files of an archive laid out as YYYY/MM/YYYYMMDD/sYMMDDTT.ext (station\n"
        "letter s, half-hour slot TT) into one binary data file per station and UTC day, as\n"
        "combine_trelvo would, or into an SDS archive of miniSEED day files, as trelvo_mseed\n"
        "would, leaving alone every day whose output is up to date.\n\n"
        "options:\n"
        "  --out DIR           output root\n"
        "  --sds DIR           an SDS archive instead: each day's samples into its day files,\n"
        "                      also those of the previous day's files from 23:00 on that run\n"
        "                      past midnight; station code: the file name's letter, upper-cased\n"
        "  --network --location --channels --encoding --record-length   as trelvo_mseed's\n"
        "  --template T        output name below DIR (default\n"
        "                      {year}/{month}/{year}{month}{day}/{station}{yy}{month}{day}.dat);\n"
        "                      fields {year} {yy} {y} {month} {day} {yday} {date} {station}\n"
        "  --stations LIST     only these stations (QRS or Q,R,S)\n"
        "  --from DAY --to DAY only days in this range (YYYY-MM-DD, both included)\n"
        "  --sort --dedupe     combine_trelvo's time-aware options, per day (--dedupe also\n"
        "                      with --sds, as trelvo_mseed --dedupe); outputs keep every\n"
        "                      record's instant as combine_trelvo --unix-time writes it\n"
        "  --no-unix-time      outputs with combine_trelvo's default header and time words\n"
        "                      instead (they read back without their day and hour)\n"
        "  --jobs N            days combined at once, on threads (default: the processors)\n"
        "  --force             redo every selected day, up to date or not\n"
        "  --prune             remove an earlier output (with its manifest) that no input\n"
        "                      reaches any more; without it, such outputs are only reported\n"
        "                      (action=orphaned)\n"
        "  --verbose           also the names of the files opened\n"
        "  --progress          groups done of all, rate and time left, on standard error\n"
        "  --plan FILE         write one shell command per day to do into FILE (for GNU\n"
        "                      parallel: parallel < FILE), with input lists in FILE.d/\n"
        "  --plan-slurm SCRIPT also a Slurm array job running line $SLURM_ARRAY_TASK_ID\n"
        "  --slurm-option ARG  also a line #SBATCH ARG in it (repeatable): a partition, a time\n"
        "                      limit, an account\n"
        "  --slurm-throttle N  at most N of its tasks at once (the array's %%N)\n"
        "  --slurm-array-max N the most tasks of one array (default: MaxArraySize - 1 from\n"
        "                      scontrol show config, else 1000); a longer plan gets a script\n"
        "                      that, run with sh, submits it as several arrays in turn\n"
        "  --tools DIR         where the plan's combine_trelvo (trelvo_mseed with --sds) lies\n"
        "                      (default: beside this program, else on PATH)\n"
        "  --availability FILE draw one row per station, one column per day, shaded by the\n"
        "                      share of the day that records cover (reads, writes nothing else)\n"
        "  --width PX --height PX  the picture's size (default: from the days and stations)\n"
        "  --availability-lines  one line per station-day, and per gap (both read the index\n"
        "                      instead of the files when it is current)\n"
        "  --index             build or update the archive index (ROOT/.trelvo-index.sqlite):\n"
        "                      each file, each station-day's spans and daily metrics; only the\n"
        "                      days whose files changed are read (with --out or --sds: after\n"
        "                      the run)\n"
        "  --index-file FILE   the index is FILE\n"
        "  --metrics           one line per station-day and channel with its daily metrics\n"
        "                      (from the index when it is current, otherwise from the files)\n"
        "  --metrics-format csv|json   the metrics as CSV or JSON\n"
        "  --shade METRIC      shade the availability picture's cells by a metric of --metrics\n"
        "                      (the worst channel's) instead of the share, with its scale\n"
        "  --help              this message\n\n"
        "Exit status: 0 when every day done was complete, 1 when a day was damaged or failed\n"
        "(the others are still done) or a folder could not be read, 2 on a wrong command line.\n");
}

// main returns this result directly as the exit status for any wrong command line.
int usage_error(const char *program, const std::string &text) {
    return tools::usage_error(USAGE_LINES, program, text);
}

// Each value is also the option's position in the option table and in found.given and
// found.values, because the value options are pushed first and in this order. NETWORK through
// RECORD_LENGTH must stay last and in step with CODE_OPTIONS: the loops run from FIRST_CODE_OPTION
// up to VALUE_OPTIONS, which is the count of value options.
enum value_option {
    OUT,
    TEMPLATE,
    STATIONS,
    FROM,
    TO,
    JOBS,
    PLAN,
    PLAN_SLURM,
    TOOLS,
    AVAILABILITY,
    INDEX_FILE,
    METRICS_FORMAT,
    SHADE,
    WIDTH,
    HEIGHT,
    SLURM_THROTTLE,
    SLURM_ARRAY_MAX,
    SDS,
    NETWORK,
    LOCATION,
    CHANNELS,
    ENCODING,
    RECORD_LENGTH,
    VALUE_OPTIONS
};
// Names without their dashes, in enum order. Error texts put "--" in front, as in "--from" plus
// MSG_BAD_DAY.
const char *const VALUE_NAMES[] = {"out",
                                   "template",
                                   "stations",
                                   "from",
                                   "to",
                                   "jobs",
                                   "plan",
                                   "plan-slurm",
                                   "tools",
                                   "availability",
                                   "index-file",
                                   "metrics-format",
                                   "shade",
                                   "width",
                                   "height",
                                   "slurm-throttle",
                                   "slurm-array-max",
                                   "sds",
                                   "network",
                                   "location",
                                   "channels",
                                   "encoding",
                                   "record-length"};
// Every option named: a name left out would be a null the lookups read.
static_assert(sizeof VALUE_NAMES / sizeof VALUE_NAMES[0] == VALUE_OPTIONS, "a name per option");
// The miniSEED options, as trelvo_mseed reads them.
constexpr value_option FIRST_CODE_OPTION = NETWORK;
// Entry i is the trelvo_mseed option for FIRST_CODE_OPTION + i. For example, CHANNELS is value
// option 20 and NETWORK is 18, so CHANNELS reads CODE_OPTIONS[2], which is CHANNELS.
const mseed::convert_option CODE_OPTIONS[] = {
    mseed::convert_option::NETWORK, mseed::convert_option::LOCATION,
    mseed::convert_option::CHANNELS, mseed::convert_option::ENCODING,
    mseed::convert_option::RECORD_LENGTH};

// Indexes the flags vector in read_command_line, which holds the given-marks that follow the value
// options. FLAG_NAMES must list the names in this same order.
enum flag_option {
    SORT,
    DEDUPE,
    UNIX_TIME,
    NO_UNIX_TIME,
    FORCE,
    VERBOSE,
    AVAILABILITY_LINES,
    PRUNE,
    INDEX,
    METRICS,
    PROGRESS,
    FLAG_OPTIONS
};
const char *const FLAG_NAMES[FLAG_OPTIONS] = {
    "sort",  "dedupe", "unix-time", "no-unix-time", "force", "verbose", "availability-lines",
    "prune", "index",  "metrics",   "progress"};

// True only when stat finds a regular file and access grants execute permission. A directory, a
// missing path or a file without the x bit gives false.
bool is_executable_file(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A path starting with '/' comes back unchanged, and any other is joined onto the current
// directory. If getcwd fails, for instance on a directory longer than PATH_MAX, the relative path
// is returned as given rather than an error.
std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return archive::join_path(cwd, path);
}

// The plan's engine (combine_trelvo, or trelvo_mseed for an SDS archive): in the given
// folder, beside this program, or on PATH.
std::string find_engine(bool sds, const char *tools_folder, std::string &error) {
    const char *const NAME = sds ? "trelvo_mseed" : "combine_trelvo";
    // With --tools, no other place is searched. The path is returned even when it is not
    // executable, and only error says so, so callers must test error rather than the path.
    if (tools_folder != nullptr) {
        const std::string path = absolute(archive::join_path(tools_folder, NAME));
        if (!is_executable_file(path))
            error = std::string(sds ? MSG_BAD_MSEED_TOOLS : MSG_BAD_TOOLS) + tools_folder;
        return path;
    }
    char self[PATH_MAX];
    // readlink does not end its result with '\0', hence the room left by "sizeof self - 1" and the
    // terminator written at n. A failure (-1) or an empty result skips the check beside the
    // program.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string beside = archive::join_path(archive::folder_of(self), NAME);
        if (is_executable_file(beside))
            return beside;
    }
    // The PATH entries are tried left to right, and the first executable match wins. An empty
    // entry, from "::" or a leading or trailing colon, stands for the current directory. Each
    // candidate is made absolute, so the engine's path does not depend on the directory it is used
    // from.
    if (const char *path = std::getenv("PATH")) {
        std::string dirs(path);
        std::size_t at = 0;
        for (;;) {
            const std::size_t colon = dirs.find(':', at);
            // For the last entry, npos as the length takes the rest of the string. With PATH
            // "/usr/bin:/bin", the first pass has at 0 and colon 8, giving "/usr/bin". The next
            // has at 9 and no colon, giving "/bin".
            const std::string dir =
                dirs.substr(at, colon == std::string::npos ? colon : colon - at);
            const std::string candidate =
                absolute(archive::join_path(dir.empty() ? "." : dir, NAME));
            if (is_executable_file(candidate))
                return candidate;
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
    }
    // Reached only when neither the folder of this program nor any PATH entry held an executable
    // engine.
    error = sds ? MSG_NO_MSEED_ENGINE : MSG_NO_ENGINE;
    return std::string();
}

// Reads the command line into s; empty when it is right, otherwise what is wrong.
std::string read_command_line(int argc, char **argv, archive::settings &s, bool &survey,
                              bool &plan) {
    // The values first, then the flags: the order the option library sees them in.
    tools::option_table table;
    // Value options go in with true, so each takes an argument. Their positions match
    // value_option, and the flags follow at VALUE_OPTIONS onward.
    for (const char *name : VALUE_NAMES)
        table.options.push_back({name, true});
    for (const char *name : FLAG_NAMES)
        table.options.push_back({name, false});
    table.values = tools::value_check::ONCE_NON_EMPTY;
    tools::found_options found;
    // "slurm-option" is the only repeatable option, so its values, in the order given, land in
    // found.repeated[0]. A non-empty result is already the full error text.
    const std::string misused = tools::read_options(argc, argv, table, {"slurm-option"}, found);
    if (!misused.empty())
        return misused;
    const std::vector<bool> &given = found.given;
    const std::vector<char *> &values = found.values;
    // Copies the flags' given-marks, so flags[SORT] equals given[VALUE_OPTIONS + SORT].
    const std::vector<bool> flags(found.given.begin() + VALUE_OPTIONS, found.given.end());

    std::vector<std::string> roots;
    // Exactly one root must remain after the options. Both none and two or more give MSG_ONE_ROOT.
    tools::read_inputs(argc, argv, found.list, roots);
    if (roots.size() != 1)
        return MSG_ONE_ROOT;
    s.root = roots[0];

    // A survey is either availability form. The picture and the lines can be asked for together.
    survey = given[AVAILABILITY] || flags[AVAILABILITY_LINES];
    plan = given[PLAN];
    bool codes_given = false;
    // True when any miniSEED option was given. The index-only and survey checks refuse these, and
    // the loop below refuses them without --sds.
    for (int o = FIRST_CODE_OPTION; o < VALUE_OPTIONS; ++o)
        codes_given = codes_given || given[o];
    const bool indexing = flags[INDEX] || flags[METRICS];
    // --out DIR --index (or --sds DIR --index): the run, then the index of the same archive.
    const bool run_and_index =
        flags[INDEX] && !flags[METRICS] && (given[OUT] || given[SDS]) && !plan && !survey;
    // Index conflicts are tested before survey ones. So "--availability X --metrics" reports
    // MSG_INDEX_ALONE, since survey is in this list.
    if (indexing && !run_and_index &&
        (given[OUT] || given[SDS] || codes_given || plan || given[PLAN_SLURM] || given[TEMPLATE] ||
         flags[SORT] || flags[DEDUPE] || flags[UNIX_TIME] || flags[NO_UNIX_TIME] || given[TOOLS] ||
         flags[PRUNE] || survey))
        return MSG_INDEX_ALONE;
    // --index-file is accepted with --index, --metrics or either survey form, and refused
    // otherwise.
    if (given[INDEX_FILE] && !indexing && !survey)
        return MSG_INDEX_FILE_ALONE;
    if (given[SHADE] && !given[AVAILABILITY])
        return MSG_SHADE_NEEDS_PICTURE;
    // find_metric serves only as a check here, and the index it finds is dropped. The metric's
    // name itself is kept in s.shade.
    std::size_t metric = 0;
    if (given[SHADE] && !archive::find_metric(values[SHADE], metric))
        return std::string(MSG_BAD_SHADE) + values[SHADE];
    if (given[SHADE])
        s.shade = values[SHADE];
    if (given[METRICS_FORMAT] && !flags[METRICS])
        return MSG_FORMAT_NEEDS_METRICS;
    // The comparison is exact and case-sensitive, so "CSV" or "Json" is refused.
    if (given[METRICS_FORMAT] && std::strcmp(values[METRICS_FORMAT], "csv") != 0 &&
        std::strcmp(values[METRICS_FORMAT], "json") != 0)
        return std::string(MSG_BAD_FORMAT) + values[METRICS_FORMAT];
    s.index = flags[INDEX];
    s.metrics = flags[METRICS];
    if (given[INDEX_FILE])
        s.index_file = values[INDEX_FILE];
    if (given[METRICS_FORMAT])
        s.metrics_format = values[METRICS_FORMAT];
    // Unlike the index-only list above, --force is refused here as well.
    if (survey && (given[OUT] || given[SDS] || codes_given || plan || given[PLAN_SLURM] ||
                   given[TEMPLATE] || flags[SORT] || flags[DEDUPE] || flags[UNIX_TIME] ||
                   flags[NO_UNIX_TIME] || flags[FORCE] || given[TOOLS] || flags[PRUNE]))
        return MSG_SURVEY_ALONE;
    if (given[OUT] && given[SDS])
        return MSG_OUT_OR_SDS;
    // Index-only and survey runs need no output root. Every other run needs one of --out and
    // --sds, and the check just above refuses both together.
    if (!survey && !indexing && !given[OUT] && !given[SDS])
        return MSG_NEEDS_OUT;
    // --dedupe is missing from this list on purpose: it sets both the combining options and the
    // miniSEED conversion below.
    if (given[SDS] && (given[TEMPLATE] || flags[SORT] || flags[UNIX_TIME] || flags[NO_UNIX_TIME]))
        return MSG_SDS_ALONE;
    if (flags[UNIX_TIME] && flags[NO_UNIX_TIME])
        return MSG_UNIX_TIME_TWICE;
    // The miniSEED options are checked in enum order, and the first failure is returned.
    // mseed::set_option stores the value in s.convert and returns non-empty text when the value is
    // wrong.
    for (int o = FIRST_CODE_OPTION; o < VALUE_OPTIONS; ++o) {
        if (!given[o])
            continue;
        if (!given[SDS])
            return std::string("--") + VALUE_NAMES[o] + MSG_CODES_NEED_SDS;
        const std::string wrong =
            mseed::set_option(CODE_OPTIONS[o - FIRST_CODE_OPTION], values[o], s.convert);
        if (!wrong.empty())
            return wrong;
    }
    if (given[PLAN_SLURM] && !plan)
        return MSG_SLURM_NEEDS_PLAN;
    // Index 0 matches the single repeatable name passed to read_options.
    const std::vector<std::string> &slurm_options = found.repeated[0];
    if ((!slurm_options.empty() || given[SLURM_THROTTLE] || given[SLURM_ARRAY_MAX]) &&
        !given[PLAN_SLURM])
        return MSG_SLURM_NEEDS_SCRIPT;
    // Each option becomes one "#SBATCH" line of the script, so bytes below 0x20 (newline among
    // them) and DEL are refused. Bytes of 0x80 and up pass, so UTF-8 text is kept.
    for (const std::string &option : slurm_options) {
        for (char ch : option)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                return MSG_BAD_SLURM_OPTION + archive::visible_text(option);
        s.slurm_asked.options.push_back(option);
    }
    // The first character must be a digit, so " 5", "+5" and "-1" are refused, although strtol
    // would read them. "1e3" stops at 'e' and fails the end test. An overflowing value comes back
    // from strtol as LONG_MAX and fails the range test.
    for (const value_option o : {SLURM_THROTTLE, SLURM_ARRAY_MAX}) {
        if (!given[o])
            continue;
        char *end = nullptr;
        const long n = std::strtol(values[o], &end, 10);
        if (!(values[o][0] >= '0' && values[o][0] <= '9') || *end != '\0' || n < 1 || n > 1000000)
            return std::string("--") + VALUE_NAMES[o] + MSG_BAD_SLURM_NUMBER + values[o];
        if (o == SLURM_THROTTLE)
            s.slurm_asked.throttle = static_cast<unsigned long>(n);
        else
            s.slurm_asked.array_max = static_cast<std::size_t>(n);
    }
    // Recorded apart from the number, so later code can tell a given array size from the starting
    // value in archive::settings.
    s.array_max_given = given[SLURM_ARRAY_MAX];
    if (plan && flags[PRUNE])
        return MSG_PRUNE_NOT_PLAN;
    // Both options fill out_root, and s.sds tells them apart. main tests out_root to decide
    // whether an index run also does a run.
    if (given[OUT])
        s.out_root = values[OUT];
    if (given[SDS]) {
        s.out_root = values[SDS];
        s.sds = true;
    }
    if (given[TEMPLATE]) {
        const std::string wrong = archive::check_template(values[TEMPLATE]);
        if (!wrong.empty())
            return wrong;
        s.name_template = values[TEMPLATE];
    }
    // The error text shows the list as given. archive::parse_stations decides which lists are
    // valid.
    if (given[STATIONS] && !archive::parse_stations(values[STATIONS], s.chosen.stations))
        return std::string(MSG_BAD_STATIONS) + values[STATIONS];
    if (given[FROM]) {
        if (!archive::parse_day(values[FROM], s.chosen.from))
            return std::string("--from") + MSG_BAD_DAY + values[FROM];
        s.chosen.has_from = true;
    }
    if (given[TO]) {
        if (!archive::parse_day(values[TO], s.chosen.to))
            return std::string("--to") + MSG_BAD_DAY + values[TO];
        s.chosen.has_to = true;
    }
    // Equal days pass, giving a one-day range, since both ends are included. Only a from later
    // than to is refused.
    if (s.chosen.has_from && s.chosen.has_to && s.chosen.from > s.chosen.to)
        return MSG_FROM_AFTER_TO;
    // The processor count is the default, and any valid --jobs replaces it. Unlike the Slurm
    // numbers, strtol's leading blanks and '+' pass here, so "+4" gives 4. "end == values[JOBS]"
    // catches text with no digits at all.
    s.jobs = archive::usable_processors();
    if (given[JOBS]) {
        char *end = nullptr;
        const long jobs = std::strtol(values[JOBS], &end, 10);
        if (end == values[JOBS] || *end != '\0' || jobs < 1 || jobs > 1024)
            return std::string(MSG_BAD_JOBS) + values[JOBS];
        s.jobs = static_cast<unsigned>(jobs);
    }
    // The format is judged from the file name and then discarded; only the name is kept for the
    // survey.
    if (given[AVAILABILITY]) {
        tools::picture_format format;
        if (!tools::picture_format_of(values[AVAILABILITY], format))
            return std::string(MSG_BAD_PICTURE) + values[AVAILABILITY];
        s.picture = values[AVAILABILITY];
    }
    // --width or --height with --availability-lines alone is refused, since only the picture has a
    // size. The digit-first and range checks match those of the Slurm numbers, with the bounds
    // taken from archive::MIN_PICTURE_SIDE and MAX_PICTURE_SIDE.
    for (const value_option side : {WIDTH, HEIGHT}) {
        if (!given[side])
            continue;
        if (!given[AVAILABILITY])
            return MSG_SIZE_NEEDS_PICTURE;
        const char *text = values[side];
        char *end = nullptr;
        const long v = std::strtol(text, &end, 10);
        if (!(*text >= '0' && *text <= '9') || *end != '\0' || v < archive::MIN_PICTURE_SIDE ||
            v > archive::MAX_PICTURE_SIDE)
            return std::string("--") + VALUE_NAMES[side] + MSG_BAD_SIDE +
                   std::to_string(archive::MIN_PICTURE_SIDE) + " to " +
                   std::to_string(archive::MAX_PICTURE_SIDE) + ": " + text;
        (side == WIDTH ? s.picture_asked.width : s.picture_asked.height) = static_cast<int>(v);
    }
    s.availability_lines = flags[AVAILABILITY_LINES];
    s.options.sort = flags[SORT];
    s.options.dedupe = flags[DEDUPE];
    // One flag sets both deduplications: the combining runs read s.options and the --sds runs read
    // s.convert.
    s.convert.dedupe = flags[DEDUPE];
    // A day file is only worth keeping with its hours: the instants are the default, the bytes
    // combine_trelvo writes without options are asked for.
    s.options.unix_time = !flags[NO_UNIX_TIME];
    s.force = flags[FORCE];
    s.prune = flags[PRUNE];
    s.verbose = flags[VERBOSE];
    s.progress = flags[PROGRESS];
    // The engine is looked up only for a plan, because direct runs and surveys write no commands.
    // A missing engine fails the whole command line through usage_error.
    if (plan) {
        s.plan = values[PLAN];
        if (given[PLAN_SLURM])
            s.slurm = values[PLAN_SLURM];
        std::string error;
        s.engine = find_engine(s.sds, given[TOOLS] ? values[TOOLS] : nullptr, error);
        if (!error.empty())
            return error;
    }
    return std::string();
}

} // namespace

int main(int argc, char **argv) {
    // Help is checked before any parsing, so --help prints the help even beside an otherwise wrong
    // command line.
    const char *program = tools::program_name(argc, argv, "trelvo_archive");
    if (tools::help_wanted(argc, argv)) {
        usage(program);
        return tools::finish_stdout(0);
    }
    archive::settings s;
    bool survey = false;
    bool plan = false;
    // On success, survey and plan tell main which mode to take. The settings are filled only as
    // far as the checks got when an error is returned.
    const std::string wrong = read_command_line(argc, argv, s, survey, plan);
    if (!wrong.empty())
        return usage_error(program, wrong);
    // Groups run on threads: a fatal error of the library must end its group, not the
    // process, and no reader may change the process's time zone under the others.
    Trelvo::set_fatal_throws(true);
    Trelvo::set_utc_switch(false);
    // --jobs N: at most N busy threads, the groups' own included; helpers only where groups
    // leave room.
    Trelvo::set_thread_budget(s.jobs);
    // This branch is reached only when run_and_index held, since any other index-with-output
    // combination was refused. A usage-level status from the run ends things without indexing.
    // Otherwise the larger status wins: a run giving 0 and an index giving 1 exits 1.
    if (s.index && !s.out_root.empty()) {
        // The run's read computes the index days it can; the index reads only the others.
        archive::index_feeds feeds;
        const int status = archive::run_archive(s, &feeds);
        return status == tools::EXIT_USAGE ? status
                                           : std::max(status, archive::index_archive(s, &feeds));
    }
    // The index is built before the metrics, so "--index --metrics" prints from the index just
    // updated. --metrics alone starts from status 0.
    if (s.index || s.metrics) {
        const int status = s.index ? archive::index_archive(s) : 0;
        return s.metrics ? std::max(status, archive::print_metrics(s)) : status;
    }
    // The checks make survey, plan and a plain run exclusive: a survey refuses --out, --sds and
    // --plan. So the order of these last tests changes no outcome.
    if (survey)
        return archive::survey_archive(s);
    if (plan)
        return archive::write_plan(s);
    return archive::run_archive(s);
}
