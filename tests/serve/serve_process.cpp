// Running trelvo_serve for the tests and talking HTTP/1.1 to it over sockets.
#include "serve_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace fixture {

namespace {

using steady = std::chrono::steady_clock;

// Starts trelvo_serve as a child listening on a loopback port that the system picks, learns that
// port from the server's stderr, and talks HTTP/1.1 to it. server_process owns the child and the
// read end of its stderr pipe. The constructor reads until a "listening on" line appears, log()
// and stop() keep draining the pipe into log_, and the destructor stops a child still running. The
// free functions open one connection per request, send it whole and parse one response, and every
// read goes through read_some's poll then read under a deadline shared by the whole response.
int remaining_ms(steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there into out within the deadline; false on end of file or error.
bool read_some(int fd, std::string &out, steady::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(deadline)) <= 0)
        return false;
    char b[65536];
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0)
        return false;
    out.append(b, static_cast<std::size_t>(n));
    return true;
}

std::string lower(std::string t) {
    for (char &c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

} // namespace

server_process::server_process(const std::string &program, const std::vector<std::string> &args) {
    int pipe_fds[2];
    // O_CLOEXEC keeps the pipe's original descriptors out of the executed server; the stderr copy
    // made by dup2 in the child stays open across execv.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--listen");
    // Port 0 lets the system choose a free port, which the loop below reads from the log line.
    argv.push_back("127.0.0.1:0");
    std::vector<char *> c_argv;
    for (std::string &a : argv)
        c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[1], 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // execv doesn't search PATH, so program must be a path. Exit status 127 reports that the
        // exec itself failed.
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    log_fd_ = pipe_fds[0];
    const auto deadline = steady::now() + std::chrono::seconds(20);
    while (port_ == 0) {
        const std::size_t at = log_.find("listening on ");
        const std::size_t end = at == std::string::npos ? at : log_.find('\n', at);
        if (end != std::string::npos) {
            // The port is the number after the last colon before the end of the "listening on"
            // line.
            port_ = std::stoi(log_.substr(log_.rfind(':', end) + 1));
            break;
        }
        // Stops when the child closes stderr or the 20 s deadline passes, leaving port_ at 0.
        if (!read_some(log_fd_, log_, deadline))
            break;
    }
    if (port_ == 0)
        ADD_FAILURE() << "trelvo_serve did not start listening:\n" << log_;
}

server_process::~server_process() {
    if (pid_ > 0)
        stop();
    if (log_fd_ >= 0)
        close(log_fd_);
}

// Returns the exit code, 128 plus the signal number when a signal ended the child, or -1 when
// nothing is running or SIGKILL was needed after the deadline.
int server_process::stop(int seconds) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    const auto deadline = steady::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (steady::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::string more;
        // Draining stderr while waiting stops a server that writes a lot at shutdown from blocking
        // on a full pipe.
        if (log_fd_ >= 0 && read_some(log_fd_, more, steady::now() + std::chrono::milliseconds(20)))
            log_ += more;
    }
    pid_ = -1;
    log();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string server_process::log() {
    if (log_fd_ >= 0) {
        for (;;) {
            std::string more;
            if (!read_some(log_fd_, more, steady::now() + std::chrono::milliseconds(50)))
                break;
            log_ += more;
        }
    }
    return log_;
}

// Reads the peak resident size in kB from Linux's /proc status. stol skips the blanks after
// "VmHWM:" and stops at " kB". Gives -1 once the process is gone.
long server_process::peak_memory_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int connect_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error instead of SIGPIPE, and the
        // loop resends whatever a partial send left over.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// closed is set when the head or the body can't be read completely before the deadline. With
// without_body, Content-Length is ignored and only bytes that came along with the head are kept.
http_response read_response(int fd, int seconds, bool without_body) {
    http_response r;
    const auto deadline = steady::now() + std::chrono::seconds(seconds);
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_some(fd, data, deadline)) {
            r.closed = true;
            return r;
        }
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() >= 12)
        r.status = std::atoi(status_line.c_str() + 9);
    while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(
            line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Header names are stored lower-case and values without leading blanks; a repeated
            // header keeps only its last value.
            r.headers[lower(line.substr(0, colon))] = value;
        }
        line_end = next;
    }
    r.body = data.substr(head_end + 4);
    const auto length = r.headers.find("content-length");
    const std::size_t want =
        length == r.headers.end() || without_body ? 0 : std::stoull(length->second);
    while (r.body.size() < want)
        if (!read_some(fd, r.body, deadline)) {
            r.closed = true;
            return r;
        }
    // For "Connection: close", closed records whether the server ended the connection, seen as end
    // of file or nothing more before the deadline.
    if (r.headers["connection"] == "close") {
        std::string rest;
        r.closed = !read_some(fd, rest, deadline);
    }
    return r;
}

http_response exchange(int port, const std::string &raw, int seconds) {
    const int fd = connect_local(port);
    if (fd < 0) {
        ADD_FAILURE() << "can't connect to port " << port;
        return http_response();
    }
    send_all(fd, raw);
    http_response r = read_response(fd, seconds);
    close(fd);
    return r;
}

http_response get(int port, const std::string &target, int seconds) {
    // Connection: close asks the server to end the connection after the one response that exchange
    // reads.
    return exchange(port,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    seconds);
}

http_response post(int port, const std::string &target, const std::string &body, int seconds) {
    return exchange(port,
                    "POST " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                        "text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    seconds);
}

} // namespace fixture
