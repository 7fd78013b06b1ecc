// The option library: the registry of used arguments, the lookups by name, the positional walk,
// the argument reordering and the one road by which the library ends the process.
#include "vintu.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vintu_messages.h"

namespace {

using namespace vintu_messages;

// The registry: one use counter per entry of the vector it was made for. Counters are wide and
// saturate, so an entry once used never reads as unused again.
int *argv_used = nullptr;
int argc_used = 0;
int not_at_exit = 1;

bool fatal_throws = false;

std::string format_text(const char *fmt, ...) VINTU_PRINTF_FORMAT(1, 2);

std::string format_text(const char *fmt, ...) {
    va_list arguments;
    va_start(arguments, fmt);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, fmt, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    if (length > 0) {
        std::vsnprintf(&text[0], text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

// The only way out for unrecoverable conditions. With a file the text goes through err__printf
// and its location; without one it is written bare. In throwing mode the exception carries
// exactly what would have been written.
[[noreturn]] void end_fatally(const char *file, int line, const char *text) {
    if (fatal_throws) {
        if (file != nullptr) {
            throw vintu::fatal_error(format_text(msg_error_prefix, file, line) + text);
        }
        throw vintu::fatal_error(text);
    }
    if (file != nullptr) {
        err__printf(file, line, "%s", text);
    } else {
        std::fputs(text, stderr);
    }
    std::exit(EXIT_FAILURE);
}

void cleanup() {
    if (argv_used != nullptr) {
        std::free(argv_used);
        argv_used = nullptr;
    }
}

void mark_setup(int argc, char ** /*argv*/) {
    if (argc == argc_used && argv_used != nullptr) {
        return;
    }
    // Released before allocating, so a failure leaves no registry rather than a stale one.
    cleanup();
    // An empty command line still gets a block, so that "a registry exists" stays a pointer test.
    const std::size_t counters = argc > 0 ? static_cast<std::size_t>(argc) : 1U;
    int *block = static_cast<int *>(std::calloc(counters, sizeof(int)));
    if (block == nullptr) {
        end_fatally(__FILE__, __LINE__, msg_cant_allocate);
    }
    block[0] = 1;
    argv_used = block;
    argc_used = argc;
    if (not_at_exit == 1) {
        if (std::atexit(cleanup) != 0) {
            cleanup();
            end_fatally(__FILE__, __LINE__, msg_cant_set_exit_function);
        }
        not_at_exit = 0;
    }
}

void mark_as_used(int argc, char **argv, int i) {
    mark_setup(argc, argv);
    if (i >= argc || i < 0) {
        end_fatally(nullptr, 0, format_text(msg_mark_out_of_range, "mark_as_used").c_str());
    }
    if (argv_used[i] < INT_MAX) {
        ++argv_used[i];
    }
}

int is_used(int argc, char **argv, int i) {
    mark_setup(argc, argv);
    if (i >= argc || i < 0) {
        end_fatally(nullptr, 0, format_text(msg_index_out_of_range, "is_used").c_str());
    }
    return argv_used[i];
}

int is_used_multi(int argc, char **argv, int i, int n) {
    mark_setup(argc, argv);
    // Widened so that a huge n cannot wrap the sum past the check.
    if (i < 0 || static_cast<long long>(i) + n > argc) {
        end_fatally(nullptr, 0, format_text(msg_index_out_of_range, "is_used_multi").c_str());
    }
    for (int k = 0; k < n; ++k) {
        if (argv_used[i + k] != 0) {
            return 1;
        }
    }
    return 0;
}

const char *skip_dash(const char *option) {
    while (*option == '-') {
        ++option;
    }
    return option;
}

// The long-form test that ends the unknown-option scan: "--" and at least one more character.
int is_option(const char *option) {
    return option != nullptr && option[0] == '-' && option[1] == '-' && option[2] != '\0' ? 1 : 0;
}

// An entry a lookup may consider as an option: unused, present and starting with a dash.
bool is_candidate(int argc, char **argv, int i) {
    return is_used(argc, argv, i) == 0 && argv[i] != nullptr && argv[i][0] == '-';
}

// An entry a lookup may take as a separate-form value: inside the vector, present and unused.
bool is_free_value(int argc, char **argv, int i) {
    return i < argc && is_used(argc, argv, i) == 0 && argv[i] != nullptr;
}

// The index of the first unused copy whose name equals name, searching from index from; 0 if
// there is none.
int find_flag(int argc, char **argv, const char *name, int from) {
    for (int i = from; i < argc; ++i) {
        if (is_candidate(argc, argv, i) && std::strcmp(skip_dash(argv[i]), name) == 0) {
            return i;
        }
    }
    return 0;
}

// How an argument carries a value-style option.
struct value_match {
    enum form { NONE, ATTACHED, SEPARATE };
    form how;
    const char *value; // the attached text; null unless ATTACHED
};

// NONE for another or a longer name, ATTACHED for "name=value", SEPARATE for the bare name.
value_match match_value_option(const char *argument, const char *name, std::size_t length) {
    const char *rest = skip_dash(argument);
    if (std::strncmp(rest, name, length) != 0) {
        return {value_match::NONE, nullptr};
    }
    if (rest[length] == '=') {
        return {value_match::ATTACHED, rest + length + 1};
    }
    if (rest[length] == '\0') {
        return {value_match::SEPARATE, nullptr};
    }
    return {value_match::NONE, nullptr};
}

// The value-style numeric search shared by the integer and real lookups; convert reports a
// failure through errno.
template <typename Number, typename Convert>
int get_option_number(int argc, char **argv, const char *option, Number *value,
                      Number default_value, Convert convert) {
    mark_setup(argc, argv);
    const char *name = skip_dash(option);
    const std::size_t length = std::strlen(name);
    int found_at = 0;
    for (int i = 1; i < argc; ++i) {
        if (!is_candidate(argc, argv, i)) {
            continue;
        }
        const value_match match = match_value_option(argv[i], name, length);
        if (match.how == value_match::ATTACHED) {
            errno = 0;
            *value = convert(match.value);
            if (errno != 0) {
                *value = default_value;
                std::perror(match.value);
            } else {
                found_at = i;
            }
            continue;
        }
        if (match.how == value_match::NONE || !is_free_value(argc, argv, i + 1)) {
            continue;
        }
        errno = 0;
        *value = convert(argv[i + 1]);
        if (errno != 0) {
            *value = default_value;
            std::perror(argv[i + 1]);
            break;
        }
        mark_as_used(argc, argv, i);
        mark_as_used(argc, argv, i + 1);
        return 1;
    }
    if (found_at != 0) {
        mark_as_used(argc, argv, found_at);
        return 1;
    }
    *value = default_value;
    return 0;
}

long convert_long(const char *text) { return std::strtol(text, nullptr, 0); }

double convert_double(const char *text) { return std::strtod(text, nullptr); }

} // namespace

void vintu_set_fatal_throws(int on) { fatal_throws = on != 0; }

int get_option(int argc, char **argv, const char *option, int if_found, int if_not_found) {
    mark_setup(argc, argv);
    const int i = find_flag(argc, argv, skip_dash(option), 1);
    if (i == 0) {
        return if_not_found;
    }
    mark_as_used(argc, argv, i);
    return if_found;
}

int get_option_string(int argc, char **argv, const char *option, char **value) {
    mark_setup(argc, argv);
    const char *name = skip_dash(option);
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (!is_candidate(argc, argv, i)) {
            continue;
        }
        const value_match match = match_value_option(argv[i], name, length);
        if (match.how == value_match::ATTACHED) {
            // The text lies inside argv[i], which the caller holds as non-const.
            *value = const_cast<char *>(match.value);
            mark_as_used(argc, argv, i);
            return 1;
        }
        if (match.how == value_match::SEPARATE && is_free_value(argc, argv, i + 1)) {
            *value = argv[i + 1];
            mark_as_used(argc, argv, i);
            mark_as_used(argc, argv, i + 1);
            return 1;
        }
    }
    return 0;
}

int get_option_unused(int argc, char **argv) {
    mark_setup(argc, argv);
    for (int start = 0; start < argc; ++start) {
        const char *s = argv[start];
        if (is_option(s) != 0) {
            mark_as_used(argc, argv, start);
            return 0;
        }
        if (is_used(argc, argv, start) == 0 && s != nullptr && s[0] == '-') {
            return start;
        }
    }
    return 0;
}

int get_first_unused(int argc, char **argv, int start) {
    mark_setup(argc, argv);
    for (int k = get_option_unused(argc, argv); k != 0; k = get_option_unused(argc, argv)) {
        std::fprintf(stderr, msg_unknown_option, argv[k]);
        mark_as_used(argc, argv, k);
    }
    for (int k = start > 0 ? start : 0; k < argc; ++k) {
        if (is_used(argc, argv, k) == 0 && argv[k] != nullptr) {
            return k;
        }
    }
    return 0;
}

int get_first_unused_mark(int argc, char **argv, int start) {
    const int k = get_first_unused(argc, argv, start);
    if (k != 0) {
        mark_as_used(argc, argv, k);
    }
    return k;
}

void print_used(int argc, char **argv) {
    mark_setup(argc, argv);
    for (int i = 0; i < argc_used; ++i) {
        std::printf(fmt_used_digit, argv_used[i] != 0 ? 1 : 0);
    }
    std::putchar('\n');
}

int get_option_long(int argc, char **argv, const char *option, long *value, long default_value) {
    return get_option_number(argc, argv, option, value, default_value, convert_long);
}

int get_option_int(int argc, char **argv, const char *option, int *value, int default_value) {
    long number = 0;
    const int found = get_option_long(argc, argv, option, &number, default_value);
    *value = static_cast<int>(number);
    return found;
}

unsigned long get_option_ulong(int argc, char **argv, const char *option, unsigned long *value,
                               unsigned long default_value) {
    long number = 0;
    const int found =
        get_option_long(argc, argv, option, &number, static_cast<long>(default_value));
    *value = static_cast<unsigned long>(number);
    return static_cast<unsigned long>(found);
}

unsigned int get_option_uint(int argc, char **argv, const char *option, unsigned int *value,
                             unsigned int default_value) {
    long number = 0;
    const int found =
        get_option_long(argc, argv, option, &number, static_cast<long>(default_value));
    *value = static_cast<unsigned int>(number);
    return static_cast<unsigned int>(found);
}

int get_option_double(int argc, char **argv, const char *option, double *value,
                      double default_value) {
    return get_option_number(argc, argv, option, value, default_value, convert_double);
}

int get_option_float(int argc, char **argv, const char *option, float *value, float default_value) {
    double number = 0.0;
    const int found = get_option_double(argc, argv, option, &number, default_value);
    *value = static_cast<float>(number);
    return found;
}

int get_option_int_range(int argc, char **argv, const char *option, int *start, int *step,
                         int *stop) {
    mark_setup(argc, argv);
    const char *name = skip_dash(option);
    int i = 0;
    for (int from = 1; (i = find_flag(argc, argv, name, from)) != 0; from = i + 1) {
        if (i + 1 >= argc) {
            return 0;
        }
        if (is_free_value(argc, argv, i + 1)) {
            break;
        }
    }
    if (i == 0) {
        return 0;
    }
    const char *text = argv[i + 1];
    int first = 0;
    int increment = 1;
    int last = 0;
    unsigned int range_first = 0;
    unsigned int range_last = 0;
    if (std::sscanf(text, fmt_range, &range_first, &range_last) == 2) {
        first = static_cast<int>(range_first);
        last = static_cast<int>(range_last);
    } else if (std::sscanf(text, fmt_triple, &first, &increment, &last) != 3) {
        end_fatally(nullptr, 0, format_text(msg_bad_scan, argv[i], text).c_str());
    }
    if (start != nullptr) {
        *start = first;
    }
    if (step != nullptr) {
        *step = increment;
    }
    if (stop != nullptr) {
        *stop = last;
    }
    mark_as_used(argc, argv, i);
    mark_as_used(argc, argv, i + 1);
    return 1;
}

int get_option_ints(int argc, char **argv, const char *option, int *start, int count) {
    mark_setup(argc, argv);
    const char *name = skip_dash(option);
    int i = 0;
    for (int from = 1; (i = find_flag(argc, argv, name, from)) != 0; from = i + 1) {
        // Compared as a difference: i + count may not fit in an int.
        if (count >= argc - i || is_used_multi(argc, argv, i + 1, count) != 0) {
            continue;
        }
        bool all_present = true;
        for (int j = 1; j <= count; ++j) {
            all_present = all_present && argv[i + j] != nullptr;
        }
        if (all_present) {
            break;
        }
    }
    if (i == 0) {
        return 0;
    }
    // Every value is checked before any is stored, so a failure leaves the caller's array as it
    // was.
    for (int j = 0; j < count; ++j) {
        int number = 0;
        if (std::sscanf(argv[i + 1 + j], fmt_integer, &number) != 1) {
            end_fatally(nullptr, 0, format_text(msg_bad_scan, argv[i], argv[i + 1 + j]).c_str());
        }
    }
    for (int j = 0; j < count; ++j) {
        std::sscanf(argv[i + 1 + j], fmt_integer, &start[j]);
    }
    mark_as_used(argc, argv, i);
    for (int j = 1; j <= count; ++j) {
        mark_as_used(argc, argv, i + j);
    }
    return 1;
}

int ca_reorganize(int argc, char **argv) {
    mark_setup(argc, argv);
    for (;;) {
        int i = 0;
        while (i < argc && argv_used[i] != 0) {
            ++i;
        }
        if (i >= argc) {
            return 0;
        }
        int j = i + 1;
        while (j < argc && argv_used[j] == 0) {
            ++j;
        }
        if (j >= argc) {
            return 0;
        }
        int t = j + 1;
        while (t < argc && argv_used[t] != 0) {
            ++t;
        }
        if (t >= argc) {
            return 0;
        }
        // Carry the first unused entry past the block of used ones, to just before the next
        // unused entry.
        char *moved_argument = argv[i];
        const int moved_counter = argv_used[i];
        for (int k = i; k < t - 1; ++k) {
            argv[k] = argv[k + 1];
            argv_used[k] = argv_used[k + 1];
        }
        argv[t - 1] = moved_argument;
        argv_used[t - 1] = moved_counter;
    }
}
