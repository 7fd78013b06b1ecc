/* Command-line options looked up by name, with a process-wide registry of used arguments and a
 * walk over the positional ones. */
#ifndef VINTU_H
#define VINTU_H

#if defined(__GNUC__) || defined(__clang__)
#define VINTU_PRINTF_FORMAT(format_index, first_argument)                                          \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define VINTU_PRINTF_FORMAT(format_index, first_argument)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Conventions shared by every function below.
 *
 * - argc and argv are the vector as the process received it; indices are positions in it. The
 *   library never copies, changes or frees the argument strings: string results point into argv.
 * - Every call that takes argc first makes sure a registry of use counters exists for it. A call
 *   with another argc than the previous one discards every mark and starts afresh (entry 0 used,
 *   all else unused).
 * - Entry 0 is always used: it is never an option and never handed out, so an index result of 0
 *   always means "none".
 * - A used argument stays used: marking never wraps a counter back to unused.
 * - argc below 1 is an empty command line: it gets a registry of its own, lookups find nothing,
 *   the walk returns 0 and print_used writes only the newline. argv is then never read.
 * - A null entry in argv is never read through: it is never an option, never a separate-form
 *   value, never one of the integers of get_option_ints and never handed out by the walk.
 * - Option names may be passed with or without leading dashes ("out", "-out", "--out" are one
 *   option); an argument's name is its text after its whole run of leading dashes. Only unused
 *   arguments that begin with a dash are candidates. option must not be null.
 * - Flag-style lookups (get_option, get_option_int_range, get_option_ints) need the argument's
 *   name to equal the option name. Value-style lookups (get_option_string and the numeric ones)
 *   take "name=value" (attached) or "name" followed by an unused next argument (separate, taken
 *   whatever it looks like).
 * - Fatal conditions write their message to stderr and end the process with exit status 1,
 *   unless vintu_set_fatal_throws(1) is in effect (see there).
 */

/* Flag lookup: returns if_found and marks the first unused copy of the flag, else returns
 * if_not_found and marks nothing. "name=text" is a different name, not a flag with a value. */
int get_option(int argc, char **argv, const char *option, int if_found, int if_not_found);

/* String lookup: returns 1 with *value pointing into argv (the text after '=' in the attached
 * form, possibly empty, or the whole next argument in the separate form) and marks what it
 * consumed; the first copy that yields a value wins. Returns 0 and leaves *value untouched if
 * no copy yields a value. */
int get_option_string(int argc, char **argv, const char *option, char **value);

/* Unknown-option scan: returns the index of the first unused argument that begins with a dash
 * and is not long-form ("--" and at least one more character), or 0 if there is none. The scan
 * stops at the first long-form argument and marks it used (again); options after it are never
 * reported. */
int get_option_unused(int argc, char **argv);

/* Positional walk: first writes "Unknown option: <arg>" to stderr for each argument that
 * get_option_unused reports, marking each; then returns the index of the first unused, non-null
 * entry at or after start, or 0 if there is none (also when start >= argc). A negative start
 * counts as 0. The returned entry is not marked. */
int get_first_unused(int argc, char **argv, int start);

/* As get_first_unused, and marks the entry it returns. Calling it with start 1 and then the
 * previous result plus one, until it returns 0, hands out every unused argument once, in order. */
int get_first_unused_mark(int argc, char **argv, int start);

/* Writes one digit per entry of the registry to stdout, 1 for used and 0 for unused, then a
 * newline. */
void print_used(int argc, char **argv);

/* Flushes stdout and stderr, writes "Error: <file>(<line>) " and then fmt formatted with the
 * remaining arguments to stderr, and flushes stderr. Does not end the process. */
void err__printf(const char *file, const int line, const char *fmt, ...) VINTU_PRINTF_FORMAT(3, 4);

/* Numeric lookup, value-style, converted with strtol base 0 (0x hexadecimal, 0 octal); trailing
 * text after the number is ignored and text without a number reads as 0. Every attached-form
 * copy overrides the one before; the first separate-form copy ends the search. Returns 1 if
 * found, 0 if not. Always stores into *value: the number, or default_value when not found or
 * when the last conversion failed (the failure is reported with perror and the value's text).
 * Marks the separate-form pair that wins, or else the last attached-form copy that converted. */
int get_option_long(int argc, char **argv, const char *option, long *value, long default_value);

/* As get_option_long, storing the long converted to int without a range check. */
int get_option_int(int argc, char **argv, const char *option, int *value, int default_value);

/* As get_option_long, storing the long converted to unsigned long without a range check: "-1"
 * stores the largest unsigned long, a number above the largest long is a conversion failure.
 * Returns 1 if found, 0 if not. */
unsigned long get_option_ulong(int argc, char **argv, const char *option, unsigned long *value,
                               unsigned long default_value);

/* As get_option_ulong, storing the long converted to unsigned int. */
unsigned int get_option_uint(int argc, char **argv, const char *option, unsigned int *value,
                             unsigned int default_value);

/* As get_option_long, converted with strtod; overflow and underflow are conversion failures. */
int get_option_double(int argc, char **argv, const char *option, double *value,
                      double default_value);

/* As get_option_double, storing the double rounded to float. */
int get_option_float(int argc, char **argv, const char *option, float *value, float default_value);

/* Range lookup, flag-style, separate value only: "a-b" gives start a, step 1, stop b; otherwise
 * "a:s:b" gives start a, step s, stop b. Returns 1 and stores through each non-null pointer,
 * marking the option and its value; returns 0 and stores nothing if no copy is followed by an
 * unused argument. A value of neither shape is fatal: "Something bad happened during scan of
 * <option argument> argument (<value>)." with no newline; nothing is marked or stored. */
int get_option_int_range(int argc, char **argv, const char *option, int *start, int *step,
                         int *stop);

/* List lookup, flag-style: takes the first copy followed by count unused, non-null arguments,
 * scans each as "%d" into start[0] to start[count - 1] (room for count ints is the caller's),
 * marks the option and the count arguments and returns 1. A count of 0 or less takes the first
 * copy alone. Returns 0 and stores nothing if no copy qualifies, including when count exceeds
 * what is left of the vector, however large. An argument that is no integer is fatal, with the
 * message of get_option_int_range naming it; nothing is marked or stored then. */
int get_option_ints(int argc, char **argv, const char *option, int *start, int count);

/* Moves the argument pointers of argv, each together with its use counter, so that the unused
 * entries form one contiguous run between used ones; the used entries keep their order. Sets up
 * the registry first like every other call, so with a fresh registry (first call, or another
 * argc) nothing is used but entry 0 and nothing moves. Returns 0. */
int ca_reorganize(int argc, char **argv);

/* Chooses how fatal conditions end: 0 (the default) writes the message to stderr and exits with
 * status 1; non-zero throws vintu::fatal_error whose what() is exactly the text that would have
 * been written (with the "Error: <file>(<line>) " prefix where err__printf would have added it).
 * After a throw the library stays usable: the failing call has marked and stored nothing, and a
 * registry that could not be made is simply made afresh by the next call. The throwing mode is
 * for C++ callers only (embedding, fuzzing). */
void vintu_set_fatal_throws(int on);

#ifdef __cplusplus
}

#include <stdexcept>

namespace vintu {

/* Thrown by the library's fatal conditions while vintu_set_fatal_throws(1) is in effect. */
class fatal_error : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

} // namespace vintu
#endif

#endif
