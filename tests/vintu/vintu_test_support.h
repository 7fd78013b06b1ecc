// Helpers shared by the option library's tests: owned argument vectors, stream capture, exact
// death-test patterns and the throwing-mode guard.
#pragma once

#include "vintu.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vintu_test {

// An argument vector that owns its strings, null-terminated like the one main receives; a null
// word stays a null entry. Making one starts a fresh registry (a call with argc 0 has a registry
// of its own), so marks left by an earlier vector of the same length cannot leak into a test.
class command_line {
public:
    command_line(std::initializer_list<const char *> words) {
        for (const char *word : words) {
            present_.push_back(word != nullptr);
            texts_.emplace_back(word != nullptr ? word : "");
        }
        link();
    }

    explicit command_line(std::vector<std::string> words)
        : texts_(std::move(words)), present_(texts_.size(), true) {
        link();
    }

    command_line(const command_line &) = delete;
    command_line &operator=(const command_line &) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    char **argv() { return pointers_.data(); }

    // The entries in their current order, which ca_reorganize may have changed.
    std::vector<std::string> words() const {
        std::vector<std::string> result;
        for (int i = 0; i < argc(); ++i) {
            result.emplace_back(pointers_[static_cast<std::size_t>(i)] != nullptr
                                    ? pointers_[static_cast<std::size_t>(i)]
                                    : "(null)");
        }
        return result;
    }

    // What print_used writes for this vector, without the final newline.
    std::string used() {
        testing::internal::CaptureStdout();
        print_used(argc(), argv());
        std::string digits = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(digits.empty());
        if (!digits.empty() && digits.back() == '\n') {
            digits.pop_back();
        }
        return digits;
    }

private:
    void link() {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            pointers_.push_back(present_[i] ? &texts_[i][0] : nullptr);
        }
        pointers_.push_back(nullptr);
        get_option(0, nullptr, "", 0, 0);
    }

    std::vector<std::string> texts_;
    std::vector<bool> present_;
    std::vector<char *> pointers_;
};

// The words of text, split at blanks: the compact form in which tables write a command line.
inline std::vector<std::string> split(const char *text) {
    std::vector<std::string> words;
    std::string word;
    for (const char *c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
            if (*c == '\0') {
                return words;
            }
        } else {
            word += *c;
        }
    }
}

// Runs action and returns what it wrote to stderr.
template <typename Action> std::string stderr_of(Action action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// A death-test pattern that matches text and nothing else.
inline std::string exactly(const std::string &text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string(".[]{}()*+?|^$\\").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

// Switches the library to throwing fatal errors for one scope.
class fatal_errors_throw {
public:
    fatal_errors_throw() { vintu_set_fatal_throws(1); }
    ~fatal_errors_throw() { vintu_set_fatal_throws(0); }
    fatal_errors_throw(const fatal_errors_throw &) = delete;
    fatal_errors_throw &operator=(const fatal_errors_throw &) = delete;
};

// Table rows are named by their name column, in test names and in failure messages alike.
template <typename Row> std::string row_name(const testing::TestParamInfo<Row> &info) {
    return info.param.name;
}

template <typename Row>
auto operator<<(std::ostream &out, const Row &row) -> decltype(out << row.name) {
    return out << row.name;
}

} // namespace vintu_test
