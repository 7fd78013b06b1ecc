// What the toolkit's programs share: command-line misuse, opening readers, refusing an output
// that is an input, and reporting the reading library's fatal errors.
#ifndef TOOL_SUPPORT_H
#define TOOL_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trelvo.h"

namespace tools {

// Exit status of a wrong command line.
constexpr int EXIT_USAGE = 2;

// Messages the tools share.
inline constexpr char MSG_ERROR[] = "Error: %s\n";
inline constexpr char MSG_UNKNOWN_OPTION[] = "unknown option ";
inline constexpr char MSG_GIVEN_TWICE[] = " given more than once";
inline constexpr char MSG_NEEDS_VALUE[] = " needs a value";
inline constexpr char MSG_OUTPUT_IS_INPUT[] =
    "Error: output %s is also an input; nothing written\n";
inline constexpr char MSG_NULL_WITHOUT_LIST[] = "--null needs --files-from";
inline constexpr char MSG_LIST_NEEDS_FILE[] =
    "--files-from needs a file name (- for standard input)";
inline constexpr char MSG_CANT_WRITE_STDOUT[] = "Error: can't write standard output: %s\n";

// Writes "Error: <text>" and the usage lines (every %s in them replaced by program) to
// standard error; returns EXIT_USAGE.
int usage_error(const char *usage_lines, const char *program, const std::string &text);

// An option a tool knows, by its name after the dashes.
struct known_option {
    const char *name;
    bool takes_value; // "--name VALUE" or "--name=VALUE"; otherwise a flag, spelt exactly
};

// The first argument that looks like an option (begins with '-') but is none of known, or
// null. values are the arguments the option library handed out as option values (they may
// begin with '-' too). The option library passes over unknown long options in silence; a
// mistyped option must not quietly change what a tool does.
const char *find_unknown_option(int argc, char **argv, const std::vector<known_option> &known,
                                const std::vector<const char *> &values);

// What is wrong with the options that take a value, names[o] for o = 0, 1, ...: one given
// more than once ("--NAME given more than once"), or given without its value, has_value[o]
// false ("--NAME needs a value"); empty when all is well. values are the arguments the option
// library handed out as option values (passed over, as they may begin with '-').
std::string check_value_options(int argc, char **argv, const std::vector<const char *> &names,
                                const std::vector<bool> &has_value,
                                const std::vector<const char *> &values);

// Whether arg (an option with its dashes) names option name: "--name" or "--name=...".
bool names_option(const char *arg, const char *name);

// ---------------------------------------------------------------------------------------
// Input lists: --files-from FILE [--null]

// What --files-from and --null ask for.
struct file_list_option {
    bool given = false;
    const char *list = nullptr; // the list file, "-" for standard input; null when no value
    bool null_separated = false;
};

// Looks up --files-from FILE and --null (marking them used); call it before walking the
// positional arguments. known_option entries for find_unknown_option: FILE_LIST_OPTIONS.
file_list_option get_file_list_option(int argc, char **argv);
inline const known_option FILE_LIST_OPTIONS[] = {{"files-from", true}, {"null", false}};

// Appends the names the list holds to names, in order: one per line (a carriage return before
// the line feed is dropped), or NUL-separated with --null. Empty when all is well; otherwise
// the text of a usage error (a list that cannot be read, an empty name, --null without
// --files-from, --files-from without a file), and names is left as it was.
std::string read_file_list(const file_list_option &option, std::vector<std::string> &names);

// ---------------------------------------------------------------------------------------
// Readers and outputs

// A reader of path that writes no announcement and delivers one record per getdata (every
// neighbour pair is seen). Ends the process or throws as the library's fatal mode says.
std::unique_ptr<Trelvo::TRELVO> open_quiet_reader(const char *path);

// Whether path names a regular file (or a link to one), which a second open reads from its start
// again; false for a pipe, a terminal, a device, or a name that does not exist.
bool is_regular_file(const std::string &path);

// Whether writing output would change one of inputs: the same file, also through links or
// other names, or a name that would become an input once created.
bool output_is_an_input(const char *output, const std::vector<const char *> &inputs);

// Runs body; a fatal error of the reading library (in its throwing mode) is written to
// standard error and gives false.
template <typename Body> bool run_reporting_fatal(Body &&body) {
    try {
        body();
        return true;
    } catch (const Trelvo::fatal_error &e) {
        std::fputs(e.what(), stderr);
        return false;
    }
}

// A number of seconds or hertz with at most six decimals, trailing zeros dropped: "25.6",
// "20", "-3.5"; "-" when it is not finite.
std::string decimal_text(double value);

// ---------------------------------------------------------------------------------------
// Neighbouring records, by the reading library's step rule

using step_kind = Trelvo::step_kind;

// One record as the gap check sees it. file points to a string that outlives the check.
struct record_point {
    const char *file = nullptr;
    std::uint64_t index = 0;
    long long instant = 0;
    double duration = 0.0;
};

// An irregular step between two neighbouring records.
struct irregular_step {
    step_kind kind = step_kind::CONTINUOUS;
    record_point from;
    record_point to;
    long long step = 0;
};

// Walks the records of all files in order and finds the irregular steps between neighbours,
// inside a file and from one file's last record to the next file's first.
class gap_walk {
public:
    // Checks the step from the previous record to p (nothing for the first one) and
    // remembers p. Returns true and fills event when the step is not regular.
    bool next(const record_point &p, irregular_step &event);
    // Forgets the previous record: the next one is not compared with anything.
    void cut() { has_previous_ = false; }

private:
    bool has_previous_ = false;
    record_point previous_;
};

// Flushes standard output; on failure reports it and gives 1, otherwise status.
int finish_stdout(int status);

// How a tool's run went, for a program that runs it and must not read its messages to know:
// every input read to its end and every output written (OK), inputs damaged or unreadable but
// everything read written (DAMAGED), records dropped because they differ from those written at
// the same instant, everything else written (CONFLICTS), or anything else (FAILED).
enum class run_outcome { OK, DAMAGED, CONFLICTS, FAILED };
// The environment variable that names the file record_outcome writes.
inline constexpr char OUTCOME_FILE_VARIABLE[] = "TRELVO_OUTCOME_FILE";
// When the environment names a file in OUTCOME_FILE_VARIABLE, writes one word there ("ok",
// "damaged", "conflicts" or "failed", then a newline), replacing what it held; otherwise does
// nothing. A run that ends on a fatal error of the library writes nothing, which its caller reads
// as failed.
void record_outcome(run_outcome outcome);

// While it lives, the reading library's messages are dropped (a second pass over files whose
// messages were already shown, or a first pass whose reader will say it all again); the sink
// before it is put back.
class discard_library_messages {
public:
    discard_library_messages();
    ~discard_library_messages();
    discard_library_messages(const discard_library_messages &) = delete;
    discard_library_messages &operator=(const discard_library_messages &) = delete;

private:
    void *context = nullptr;
    Trelvo::message_sink sink;
};

} // namespace tools

#endif
