// The command-line skeleton the toolkit's programs share.
#include "command_line.h"

#include <algorithm>

#include "vintu.h"

namespace tools {

const char *program_name(int argc, char **argv, const char *fallback) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

// rows.first is the table's size before the names are appended, so the new rows are first to first
// + count - 1; a table of 3 options given 2 names gets rows 3 and 4.
handed_rows add_handed_rows(option_table &table, const std::vector<const char *> &names) {
    handed_rows rows;
    rows.first = table.options.size();
    rows.count = names.size();
    for (const char *name : names)
        table.options.push_back({name, true});
    return rows;
}

std::string hand_given(const found_options &found, const handed_rows &rows,
                       const std::function<std::string(std::size_t, const char *)> &set) {
    for (std::size_t k = 0; k < rows.count; ++k) {
        const std::size_t row = rows.first + k;
        // found.given is sized by read_options, so a row appended to the table after that lookup
        // lies past its end and is passed over, like a row the command line did not give.
        if (row >= found.given.size() || !found.given[row])
            continue;
        const std::string wrong = set(k, found.values[row]);
        if (!wrong.empty())
            return wrong;
    }
    return std::string();
}

bool help_wanted(int argc, char **argv) {
    return argc <= 1 || get_option(argc, argv, "help", 1, 0) != 0;
}

std::string read_options(int argc, char **argv, const option_table &table, found_options &found) {
    return read_options(argc, argv, table, {}, found);
}

std::string read_options(int argc, char **argv, const option_table &table,
                         const std::vector<const char *> &repeatable, found_options &found) {
    // --help is known from the start so it is never refused as unknown; taken gathers every value
    // the lookups took, so that find_unknown_option passes over a value such as "-3" that begins
    // with a dash.
    std::vector<known_option> known{{"help", false}};
    std::vector<const char *> taken;
    found.repeated.assign(repeatable.size(), std::vector<std::string>());
    for (std::size_t r = 0; r < repeatable.size(); ++r) {
        const char *name = repeatable[r];
        known.push_back({name, true});
        char *value = nullptr;
        // The loop ends only when a lookup finds no copy left, so it relies on each successful
        // lookup marking the copy it took.
        while (get_option_string(argc, argv, name, &value) != 0) {
            taken.push_back(value);
            if (value == nullptr || value[0] == '\0')
                return std::string("--") + name + MSG_NEEDS_VALUE;
            found.repeated[r].push_back(value);
        }
        // A last copy with nothing after it: the option library hands out no value for it.
        int copies = 0;
        // Counts the arguments that name the option and are not a value some lookup took; more
        // copies than values means one copy got none, as in "--tag a --tag" with two copies and
        // one value.
        for (int i = 1; i < argc; ++i)
            if (argv[i] != nullptr &&
                std::find(taken.begin(), taken.end(), argv[i]) == taken.end() &&
                names_option(argv[i], name))
                ++copies;
        if (copies > static_cast<int>(found.repeated[r].size()))
            return std::string("--") + name + MSG_NEEDS_VALUE;
    }
    const std::size_t rows = table.options.size();
    found.given.assign(rows, false);
    found.values.assign(rows, nullptr);
    // Reset first, so a table without a file list leaves found.list empty.
    found.list = file_list_option();
    if (table.file_list && table.file_list_first)
        found.list = get_file_list_option(argc, argv);
    for (std::size_t o = 0; o < rows; ++o) {
        const known_option &option = table.options[o];
        // Looked up in table order, since the library gives an argument to the first lookup that
        // takes it.
        found.given[o] = option.takes_value
                             ? get_option_string(argc, argv, option.name, &found.values[o]) != 0
                             : get_option(argc, argv, option.name, 1, 0) != 0;
    }
    known.insert(known.end(), table.options.begin(), table.options.end());
    // The option values join the repeatable ones in taken, null where a row took none, before the
    // unknown-option walk.
    taken.insert(taken.end(), found.values.begin(), found.values.end());
    if (table.file_list) {
        if (!table.file_list_first)
            found.list = get_file_list_option(argc, argv);
        known.insert(known.end(), std::begin(FILE_LIST_OPTIONS), std::end(FILE_LIST_OPTIONS));
        taken.push_back(found.list.list);
    }
    if (const char *bad = find_unknown_option(argc, argv, known, taken))
        return std::string(MSG_UNKNOWN_OPTION) + bad;
    if (table.values == value_check::NONE)
        return std::string();
    std::vector<const char *> names;
    std::vector<bool> has_value;
    for (std::size_t o = 0; o < rows; ++o) {
        if (!table.options[o].takes_value)
            continue;
        names.push_back(table.options[o].name);
        const char *value = found.values[o];
        // Under ONCE a given option counts as having a value even when it is empty; under
        // ONCE_NON_EMPTY "--out=" counts as none. Flags are left out of both vectors.
        has_value.push_back(found.given[o] && (table.values == value_check::ONCE ||
                                               (value != nullptr && value[0] != '\0')));
    }
    return check_value_options(argc, argv, names, has_value, taken);
}

std::string read_inputs(int argc, char **argv, const file_list_option &list,
                        std::vector<std::string> &names) {
    // Each search resumes just after the last argument handed out; a result of 0 ends the walk.
    for (int at = get_first_unused_mark(argc, argv, 1); at != 0;
         at = get_first_unused_mark(argc, argv, at + 1))
        names.push_back(argv[at]);
    // The list's names come after the arguments, and only then can the list fail.
    return read_file_list(list, names);
}

std::vector<const char *> c_strings(const std::vector<std::string> &names) {
    std::vector<const char *> strings;
    strings.reserve(names.size());
    for (const std::string &name : names)
        strings.push_back(name.c_str());
    return strings;
}

} // namespace tools
