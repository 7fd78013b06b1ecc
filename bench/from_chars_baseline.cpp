// Reference text reader for the benchmark: the bare cost of splitting a plain text data file
// into lines and converting every number with std::from_chars<double>.
//
//   from_chars_baseline FILE...   prints "values N sum S" over every FILE, read one after
//                                 another through one buffer
//
// Header and comment lines (first character '!' or a letter) and blank lines are skipped,
// as the data reader does; every other token must be a number. The sum keeps the compiler
// from dropping the conversions and lets the caller compare with the sscanf reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t BLOCK = 1 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_comment(char c) { return c == '!' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Adds the numbers of path to count and sum; false after a message.
bool read_file(const char *path, std::vector<char> &buf, std::size_t &count, double &sum) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "from_chars_baseline: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::size_t have = 0;
    bool eof = false;
    while (!eof || have > 0) {
        if (!eof) {
            // Keep at least one block of room; a line longer than the buffer grows it.
            if (buf.size() - have < BLOCK)
                buf.resize(2 * buf.size());
            const ssize_t n = read(fd, buf.data() + have, buf.size() - have);
            if (n < 0) {
                std::fprintf(stderr, "from_chars_baseline: %s: %s\n", path, std::strerror(errno));
                close(fd);
                return false;
            }
            eof = n == 0;
            have += static_cast<std::size_t>(n);
        }
        const char *p = buf.data();
        const char *const stop = p + have;
        for (;;) {
            const char *nl =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
            if (nl == nullptr) {
                if (!eof || p == stop)
                    break;
                nl = stop; // last line without a line feed
            }
            const char *q = p;
            if (q < nl && !is_comment(*q)) {
                for (;;) {
                    while (q < nl && is_blank(*q))
                        ++q;
                    if (q == nl)
                        break;
                    double v;
                    const auto [ptr, ec] = std::from_chars(q, nl, v);
                    if (ec != std::errc()) {
                        std::fprintf(stderr,
                                     "from_chars_baseline: %s: bad number after %zu values\n", path,
                                     count);
                        close(fd);
                        return false;
                    }
                    sum += v;
                    ++count;
                    q = ptr;
                }
            }
            p = nl < stop ? nl + 1 : stop;
        }
        const auto used = static_cast<std::size_t>(p - buf.data());
        std::memmove(buf.data(), p, have - used);
        have -= used;
        if (eof && have == 0)
            break;
    }
    close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: from_chars_baseline FILE...\n", stderr);
        return 2;
    }
    std::vector<char> buf(2 * BLOCK);
    std::size_t count = 0;
    double sum = 0.0;
    for (int i = 1; i < argc; ++i)
        if (!read_file(argv[i], buf, count, sum))
            return 1;
    std::printf("values %zu sum %.17g\n", count, sum);
    return 0;
}
