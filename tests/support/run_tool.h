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

// Where writes of the child fail, for the tests of write failures.
struct WriteTrouble {
    // Above 0: the child's file-size limit, with SIGXFSZ ignored, so that a write that reaches
    // it stops there and the next one fails with EFBIG, as on a disk that fills up.
    long max_file_size = 0;
    // Standard output a pipe whose reading end is closed before the child starts.
    bool stdout_unread = false;
    // SIGPIPE ignored: a write to a closed pipe fails with EPIPE instead of ending the child.
    bool ignore_sigpipe = false;
};

// run_tool with standard input from /dev/null and the write trouble of trouble; standard output
// is captured only when it is not the unread pipe.
RunResult run_tool(const std::vector<std::string> &argv, const WriteTrouble &trouble);

} // namespace fixture

#endif
