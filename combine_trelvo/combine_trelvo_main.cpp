// combine_trelvo: joins data files of either form into one binary data file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "record_writer.h"
#include "tool_support.h"
#include "trelvo.h"
#include "version.h"
#include "vintu.h"

namespace {

constexpr char MSG_NO_OUTPUT[] = "Error: no output filename\n";
constexpr char MSG_CANT_OPEN_OUTPUT[] = "Can't open %s for writing\n";
constexpr char MSG_CANT_WRITE[] = "Error: can't write %s: %s\n";
constexpr char MSG_OUTPUT_IS_INPUT[] = "Error: output %s is also an input; nothing written\n";

constexpr std::size_t OUTPUT_BUFFER = 1 << 20;
} // namespace

// Writes the usage text to standard output.
void usage(int /*argc*/, char **argv) {
    std::printf("\nUsage: %s [options] --out result trelvofile...\n\n", argv[0]);
    std::printf("Combine all given trelvofiles to a single trelvofile\n\n");
    std::printf("options:\n");
    std::printf("  --help         This message\n\n");
    std::printf("%s\n", Version);
    std::printf("%s\n", Origin);
    std::printf("%s\n", Contact);
}

int main(int argc, char **argv) {
    if (argc == 1) {
        usage(argc, argv);
        return 0;
    }
    if (get_option(argc, argv, "help", 1, 0)) {
        usage(argc, argv);
        return 0;
    }
    char *foutname = nullptr;
    if (!get_option_string(argc, argv, "out", &foutname)) {
        std::fputs(MSG_NO_OUTPUT, stderr);
        usage(argc, argv);
        return 1;
    }
    // The inputs are known before the output is touched, so that an output that is also an
    // input can be refused while every file is still as it was.
    std::vector<const char *> inputs;
    for (int opt_start = get_first_unused_mark(argc, argv, 1); opt_start != 0;
         opt_start = get_first_unused_mark(argc, argv, opt_start + 1))
        inputs.push_back(argv[opt_start]);
    if (tools::output_is_an_input(foutname, inputs)) {
        std::fprintf(stderr, MSG_OUTPUT_IS_INPUT, foutname);
        return 1;
    }
    FILE *fout = std::fopen(foutname, "wb");
    if (fout == nullptr) {
        std::fprintf(stderr, MSG_CANT_OPEN_OUTPUT, foutname);
        usage(argc, argv);
        return 1;
    }
    // A buffer of our own: the C library ignores the size when it is left to allocate one.
    std::vector<char> out_buffer(OUTPUT_BUFFER);
    std::setvbuf(fout, out_buffer.data(), _IOFBF, out_buffer.size());
    auto write_failed = [&]() {
        std::fprintf(stderr, MSG_CANT_WRITE, foutname, std::strerror(errno));
        std::fclose(fout);
        return 1;
    };

    bool first = true;
    bool damaged = false;
    for (const char *input : inputs) {
        std::unique_ptr<Trelvo::TRELVO> reader(
            Trelvo::detect(input, true, Trelvo::TRELVO::FT_NEW, false));
        while (reader->getdata() != -1) {
            if (first) {
                const char *header = reader->firstline.c_str();
                const std::size_t size = std::strlen(header);
                if (std::fwrite(header, 1, size, fout) != size || std::fputc('\r', fout) == EOF)
                    return write_failed();
            }
            first = false;
            if (write_trelvo(BINARY, fout, *reader) != 0)
                return write_failed();
        }
        damaged = damaged || reader->ended_on_damage();
    }
    if (std::fflush(fout) != 0 || std::ferror(fout))
        return write_failed();
    if (std::fclose(fout) != 0) {
        std::fprintf(stderr, MSG_CANT_WRITE, foutname, std::strerror(errno));
        return 1;
    }
    return damaged ? 1 : 0;
}
