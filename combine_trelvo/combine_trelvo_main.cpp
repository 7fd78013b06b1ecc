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

#include "combine_run.h"
#include "tool_support.h"
#include "trelvo.h"
#include "version.h"
#include "vintu.h"

namespace {

constexpr char MSG_NO_OUTPUT[] = "Error: no output filename\n";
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
    const tools::file_list_option list = tools::get_file_list_option(argc, argv);
    std::vector<std::string> inputs;
    for (int opt_start = get_first_unused_mark(argc, argv, 1); opt_start != 0;
         opt_start = get_first_unused_mark(argc, argv, opt_start + 1))
        inputs.push_back(argv[opt_start]);
    const std::string list_error = tools::read_file_list(list, inputs);
    if (!list_error.empty()) {
        std::fprintf(stderr, tools::MSG_ERROR, list_error.c_str());
        return tools::EXIT_USAGE;
    }
    switch (combine::combine_files(inputs, foutname, combine::options())) {
    case combine::outcome::OK:
        return 0;
    case combine::outcome::OUTPUT_NOT_OPENED:
        usage(argc, argv);
        return 1;
    case combine::outcome::FAILED:
    case combine::outcome::OUTPUT_IS_INPUT:
        break;
    }
    return 1;
}
