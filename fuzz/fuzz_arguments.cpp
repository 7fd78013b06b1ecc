// Fuzz target: an argument vector through every option lookup and the positional walk.
//
// Invariant: no lookup crashes or reads outside the vector, whatever the arguments; string
// results point into the vector; the positional walk hands out each index at most once, in
// increasing order, never index 0 and never an argument a lookup consumed; reordering keeps
// the same set of argument pointers. Fatal scan failures are caught through the throwing
// mode. The input's NUL bytes separate the arguments; its first byte picks a list length.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vintu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    vintu_set_fatal_throws(1);
    const int count = data[0] % 6 - 1;
    std::vector<std::string> words{"prog"};
    std::string current;
    for (size_t i = 1; i < size && words.size() < 200; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    const std::vector<char *> original = argv;
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // A different count discards the marks of the previous input.
    get_option(0, nullptr, "reset", 0, 0);
    auto points_into_vector = [&](const char *p) {
        for (int i = 0; i < argc; ++i)
            if (p >= argv[i] && p <= argv[i] + words[static_cast<size_t>(i)].size())
                return true;
        return false;
    };
    try {
        get_option(argc, argv.data(), "help", 1, 0);
        char *value = nullptr;
        if (get_option_string(argc, argv.data(), "--out", &value) && !points_into_vector(value))
            __builtin_trap();
        long l;
        int i;
        unsigned long ul;
        unsigned int ui;
        double d;
        float f;
        get_option_long(argc, argv.data(), "n", &l, 0);
        get_option_int(argc, argv.data(), "i", &i, 0);
        get_option_ulong(argc, argv.data(), "u", &ul, 0);
        get_option_uint(argc, argv.data(), "v", &ui, 0);
        get_option_double(argc, argv.data(), "x", &d, 0);
        get_option_float(argc, argv.data(), "y", &f, 0);
        int start, step, stop;
        get_option_int_range(argc, argv.data(), "r", &start, &step, &stop);
        int list[5];
        get_option_ints(argc, argv.data(), "p", list, count);
    } catch (const vintu::fatal_error &) {
        return 0;
    }
    int previous = 0;
    std::set<int> handed;
    for (int k = get_first_unused_mark(argc, argv.data(), 1); k != 0;
         k = get_first_unused_mark(argc, argv.data(), k + 1)) {
        if (k <= previous || k >= argc || !handed.insert(k).second)
            __builtin_trap();
        previous = k;
    }
    ca_reorganize(argc, argv.data());
    std::vector<char *> after(argv.begin(), argv.begin() + argc);
    std::vector<char *> before = original;
    std::sort(after.begin(), after.end());
    std::sort(before.begin(), before.end());
    if (after != before)
        __builtin_trap();
    return 0;
}
