// Runs a command-line tool of the project in a child process and captures what it did.
#include "run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace fixture {
namespace {

// Both run_tool overloads end here. The child's output and errors go to files in a scratch TempDir
// and are read back after the wait; the scratch folder is removed when this returns.
RunResult run_child(const std::vector<std::string> &argv, long max_open_files,
                    const std::string &cwd, const std::string &input, const WriteTrouble &trouble) {
    TempDir scratch;
    const std::string out_path = scratch.path("stdout");
    const std::string err_path = scratch.path("stderr");
    // An empty input means /dev/null, so the tool sees end of input at once; any other input is
    // first written to a scratch file.
    const std::string in_path = input.empty() ? std::string("/dev/null") : scratch.path("stdin");
    if (!input.empty())
        write_file(in_path, input);
    int unread[2] = {-1, -1};
    // The reading end is closed before fork, so no process can read. A child write to standard
    // output then raises SIGPIPE, or fails with EPIPE when that signal is ignored.
    if (trouble.stdout_unread) {
        if (pipe(unread) != 0)
            throw std::runtime_error("pipe failed");
        close(unread[0]);
    }
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // Each setup step in the child exits with its own status on failure: 126 open, 123 file-size
    // limit, 122 SIGPIPE, 124 chdir, 125 open-file limit, and 127 when exec fails.
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        // With stdout_unread, the stdout file is still created but stays empty, so result.out
        // comes back empty.
        dup2(trouble.stdout_unread ? unread[1] : out, 1);
        dup2(err, 2);
        if (trouble.max_file_size > 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(trouble.max_file_size);
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(123);
        }
        if (trouble.ignore_sigpipe && signal(SIGPIPE, SIG_IGN) == SIG_ERR)
            _exit(122);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(124);
        // Both the soft and the hard limit are set, so the tool cannot raise its open-file limit
        // again.
        if (max_open_files > 0) {
            struct rlimit lim;
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(max_open_files);
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(125);
        }
        // TRELVO_TOOL_WRAPPER runs the tool under another program, e.g. valgrind.
        std::vector<std::string> words;
        // The wrapper's words go in front of argv, and execvp looks the first word up on PATH.
        if (const char *wrapper = std::getenv("TRELVO_TOOL_WRAPPER")) {
            std::istringstream split(wrapper);
            for (std::string w; split >> w;)
                words.push_back(w);
        }
        words.insert(words.end(), argv.begin(), argv.end());
        std::vector<char *> args;
        for (const std::string &a : words)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent drops its copy of the write end, so only the child holds the pipe.
    if (trouble.stdout_unread)
        close(unread[1]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult result;
    // A child killed by a signal reports 128 plus the signal number, as shells do; SIGPIPE (13)
    // gives 141.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

} // namespace

RunResult run_tool(const std::vector<std::string> &argv, long max_open_files,
                   const std::string &cwd, const std::string &input) {
    return run_child(argv, max_open_files, cwd, input, WriteTrouble());
}

RunResult run_tool(const std::vector<std::string> &argv, const WriteTrouble &trouble) {
    return run_child(argv, 0, std::string(), std::string(), trouble);
}

} // namespace fixture
