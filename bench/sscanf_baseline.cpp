// Reference text reader for the benchmark: a naive reader that reads a plain text data file
// line by line and converts every value with its own sscanf(" %lf%n") call.
//
//   sscanf_baseline FILE      prints "values N sum S"
//
// Header and comment lines (first character '!' or a letter) are skipped; the sum keeps the
// conversions alive and must equal the from_chars reader's.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: sscanf_baseline FILE\n", stderr);
        return 2;
    }
    FILE *f = std::fopen(argv[1], "r");
    if (f == nullptr) {
        std::fprintf(stderr, "sscanf_baseline: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    char *line = nullptr;
    std::size_t cap = 0;
    std::size_t count = 0;
    double sum = 0.0;
    ssize_t len;
    while ((len = getline(&line, &cap, f)) != -1) {
        const char c = line[0];
        if (c == '!' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            continue;
        const char *p = line;
        double v;
        int used = 0;
        // One call per value, as a reader written against the C library would.
        while (std::sscanf(p, " %lf%n", &v, &used) == 1) {
            sum += v;
            ++count;
            p += used;
        }
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (*p != '\0') {
            std::fprintf(stderr, "sscanf_baseline: %s: bad number after %zu values\n", argv[1],
                         count);
            return 1;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::free(line);
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "sscanf_baseline: %s: read error\n", argv[1]);
        return 1;
    }
    std::printf("values %zu sum %.17g\n", count, sum);
    return 0;
}
