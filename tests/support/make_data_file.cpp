// make_data_file: writes a data file of the test fixtures from the command line, so that the
// script cases under tests/cli/ get the files the GoogleTest suites make in code.
//
//   make_data_file [--text] [--gzip] [--old] [--length N] [--header TEXT] FILE [W0,W1]...
//
// One record per W0,W1 (its two time words; one record at 0,0 when none is given), with the
// fixtures' samples for seeds 1, 2, ...; binary form unless --text, gzip-compressed with --gzip,
// without time words with --old. The header is the fixtures' standard one for N-sample records
// (512 by default) unless --header gives another ("" for none). Folders on FILE's way are made.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

int misuse(const std::string &text) {
    std::fprintf(stderr,
                 "make_data_file: %s\nUsage: make_data_file [--text] [--gzip] [--old] "
                 "[--length N] [--header TEXT] FILE [W0,W1]...\n",
                 text.c_str());
    return 2;
}

// "W0,W1" as two integers.
bool parse_words(const char *text, int &w0, int &w1) {
    char *end = nullptr;
    const long a = std::strtol(text, &end, 10);
    if (end == text || *end != ',')
        return false;
    const char *second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0')
        return false;
    w0 = static_cast<int>(a);
    w1 = static_cast<int>(b);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    fixture::FileLayout layout;
    bool gzip = false;
    bool header_given = false;
    std::string path;
    std::vector<std::pair<int, int>> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--text") {
            layout.form = fixture::Form::TEXT;
        } else if (arg == "--gzip") {
            gzip = true;
        } else if (arg == "--old") {
            layout.new_type = false;
        } else if (arg == "--length" || arg == "--header") {
            if (i + 1 == argc)
                return misuse(arg + " needs a value");
            const char *value = argv[++i];
            if (arg == "--header") {
                layout.header = value;
                header_given = true;
                continue;
            }
            char *end = nullptr;
            const long length = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || length < 1 || length > 4096)
                return misuse(std::string("--length takes 1 to 4096: ") + value);
            layout.length = static_cast<std::size_t>(length);
        } else if (path.empty() && !(arg.size() > 1 && arg[0] == '-')) {
            path = arg;
        } else {
            int w0 = 0;
            int w1 = 0;
            if (path.empty() || !parse_words(argv[i], w0, w1))
                return misuse("not an option nor time words: " + arg);
            words.emplace_back(w0, w1);
        }
    }
    if (path.empty())
        return misuse("no file named");
    if (!header_given)
        layout.header = fixture::header_line('S', static_cast<int>(layout.length));
    if (words.empty())
        words.emplace_back(0, 0);
    int seed = 1;
    for (const auto &w : words)
        layout.records.push_back(fixture::make_record(layout.length, seed++, w.first, w.second));
    try {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent);
        const std::string bytes = fixture::file_bytes(layout);
        fixture::write_file(path, gzip ? fixture::gzip_bytes(bytes) : bytes);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_data_file: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    return 0;
}
