// Runs a command-line tool of the project in a child process and captures what it did.
#ifndef TRELVO_TEST_RUN_TOOL_H
#define TRELVO_TEST_RUN_TOOL_H

#include <string>
#include <vector>

namespace fixture {

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv (argv[0] is the program path) with standard input from /dev/null (or holding
// input when it is not empty), in the directory cwd when it is not empty; when max_open_files is
// above 0 the child runs with that open-file limit. The environment variable TRELVO_TOOL_WRAPPER,
// when set, is a command (words separated by blanks) that the tool runs under.
RunResult run_tool(const std::vector<std::string> &argv, long max_open_files = 0,
                   const std::string &cwd = std::string(),
                   const std::string &input = std::string());

} // namespace fixture

#endif
