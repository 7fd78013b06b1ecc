// The command-line skeleton the toolkit's programs share.
#include "command_line.h"

#include "vintu.h"

namespace tools {

const char *program_name(int argc, char **argv, const char *fallback) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

bool help_wanted(int argc, char **argv) {
    return argc <= 1 || get_option(argc, argv, "help", 1, 0) != 0;
}

std::string read_options(int argc, char **argv, const option_table &table, found_options &found) {
    const std::size_t rows = table.options.size();
    found.given.assign(rows, false);
    found.values.assign(rows, nullptr);
    found.list = file_list_option();
    if (table.file_list && table.file_list_first)
        found.list = get_file_list_option(argc, argv);
    for (std::size_t o = 0; o < rows; ++o) {
        const known_option &option = table.options[o];
        found.given[o] = option.takes_value
                             ? get_option_string(argc, argv, option.name, &found.values[o]) != 0
                             : get_option(argc, argv, option.name, 1, 0) != 0;
    }
    std::vector<known_option> known{{"help", false}};
    known.insert(known.end(), table.options.begin(), table.options.end());
    std::vector<const char *> taken(found.values.begin(), found.values.end());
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
        has_value.push_back(found.given[o] && (table.values == value_check::ONCE ||
                                               (value != nullptr && value[0] != '\0')));
    }
    return check_value_options(argc, argv, names, has_value, taken);
}

std::string read_inputs(int argc, char **argv, const file_list_option &list,
                        std::vector<std::string> &names) {
    for (int at = get_first_unused_mark(argc, argv, 1); at != 0;
         at = get_first_unused_mark(argc, argv, at + 1))
        names.push_back(argv[at]);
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
