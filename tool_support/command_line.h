// The command-line skeleton the toolkit's programs share: --help first, the tool's options in
// the order of its table with unknown and misused options refused, then its inputs.
#ifndef TOOL_SUPPORT_COMMAND_LINE_H
#define TOOL_SUPPORT_COMMAND_LINE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tool_support.h"

namespace tools {

// The program's name for messages: argv[0], or fallback when the vector has none. Points into
// argv or at fallback.
const char *program_name(int argc, char **argv, const char *fallback);

// Whether the tool is to show its help (on standard output) and end with status 0: no
// arguments, or --help anywhere. Call it before any other lookup, so that no option takes
// --help as its value.
bool help_wanted(int argc, char **argv);

// How the options that take a value are checked once looked up.
enum class value_check {
    NONE,          // not at all: a second copy is left to the walk over the inputs
    ONCE,          // "--NAME given more than once"; "--NAME needs a value" when none follows
    ONCE_NON_EMPTY // as ONCE, and an empty value ("--NAME=") counts as none
};

// A tool's options, looked up in this order: the option library gives an argument to the first
// lookup that takes it, so the order decides what "--a --b" means (--b is the value of --a only
// when --a is looked up first).
struct option_table {
    std::vector<known_option> options;
    bool file_list = false; // also --files-from LIST [--null], looked up after the options
    value_check values = value_check::ONCE;
    // --files-from LIST [--null] looked up before the options rather than after, so that an
    // option whose value may be left out ("--export --files-from LIST") does not take it.
    bool file_list_first = false;
};

// What a command line gave, by row of the table.
struct found_options {
    std::vector<bool> given;    // the flag, or the option with a value (possibly empty)
    std::vector<char *> values; // the value, pointing into argv; null when none was taken
    file_list_option list;      // --files-from and --null, when the table has them
    std::vector<std::vector<std::string>> repeated; // by row of repeatable (read_options)
};

// Looks up every option of table (and --files-from LIST [--null] when it says so), filling
// found. Then refuses, as the option library does not (it passes over an unknown long option in
// silence and takes a second copy of an option for an input): first an argument that begins
// with '-' and is none of the options nor --help ("unknown option ARG"; the values the lookups
// took are passed over), then what table.values refuses. Empty when all is well; otherwise the
// text for usage_error. Marks what it takes in the option library's registry; ends nothing.
std::string read_options(int argc, char **argv, const option_table &table, found_options &found);

// The same, and options with a value that may be given any number of times (repeatable, looked
// up before the table's): every copy's value in found.repeated, in command-line order ("--NAME
// needs a value" for a copy without one, also an empty one).
std::string read_options(int argc, char **argv, const option_table &table,
                         const std::vector<const char *> &repeatable, found_options &found);

// A run of a table's rows whose values one setter takes (a tool's conversion options).
struct handed_rows {
    std::size_t first = 0;
    std::size_t count = 0;
};

// Appends a row taking a value for each name (static texts, such as mseed::option_name's) to
// table, in order; the rows they got.
handed_rows add_handed_rows(option_table &table, const std::vector<const char *> &names);

// Hands the value of each of rows that the command line gave to set, in the rows' order, with
// its place among rows (0 to rows.count - 1): set returns empty when it took the value,
// otherwise the text of a usage error, which is returned at once. Empty when all were taken.
std::string hand_given(const found_options &found, const handed_rows &rows,
                       const std::function<std::string(std::size_t, const char *)> &set);

// Appends to names the arguments no lookup took, in order, then the names the list holds (see
// read_file_list). Empty when all is well; otherwise the text of a usage error, names then
// holding the arguments only. Call it after every lookup: it takes what is left. The walk is
// the option library's: it writes "Unknown option: ARG" to standard error for each argument of
// one dash left over before the first of two dashes, and never hands out that first one.
std::string read_inputs(int argc, char **argv, const file_list_option &list,
                        std::vector<std::string> &names);

// The names as C strings, valid while names lives unchanged.
std::vector<const char *> c_strings(const std::vector<std::string> &names);

} // namespace tools

#endif
