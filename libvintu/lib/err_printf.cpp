// The option library's error report for located messages: err__printf.
#include "vintu.h"

#include <cstdarg>
#include <cstdio>

#include "vintu_messages.h"

void err__printf(const char *file, const int line, const char *fmt, ...) {
    // Whatever the program wrote so far must come out before the error, on either stream.
    std::fflush(stdout);
    std::fflush(stderr);
    std::fprintf(stderr, vintu_messages::msg_error_prefix, file, line);
    va_list arguments;
    va_start(arguments, fmt);
    std::vfprintf(stderr, fmt, arguments);
    va_end(arguments);
    std::fflush(stderr);
}
