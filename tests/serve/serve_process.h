// trelvo_serve in a child process for the tests: started on a free port of 127.0.0.1, asked
// over plain sockets with deadlines, stopped (and killed if it does not stop) on every path.
#ifndef TRELVO_TEST_SERVE_PROCESS_H
#define TRELVO_TEST_SERVE_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace fixture {

// An HTTP response as read off the wire.
struct http_response {
    int status = 0;                             // 0: no status line came
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool closed = false; // the server closed the connection after it
};

class server_process {
public:
    // Starts program with args and "--listen 127.0.0.1:0"; waits (up to 20 s) for its
    // "listening on" line and takes the port from it. Fails the test when it does not come.
    server_process(const std::string &program, const std::vector<std::string> &args);
    // Stops the server if it still runs: SIGTERM, then SIGKILL after 10 s.
    ~server_process();
    server_process(const server_process &) = delete;
    server_process &operator=(const server_process &) = delete;

    int port() const { return port_; }
    bool running() const { return pid_ > 0; }
    // Sends SIGTERM and waits (up to seconds) for the exit; its status, or -1 on a timeout (the
    // server is killed then).
    int stop(int seconds = 10);
    // The server's standard error so far (its log).
    std::string log();
    // The peak resident memory of the server (VmHWM, kB), -1 when unknown.
    long peak_memory_kb() const;

private:
    int pid_ = -1;
    int port_ = 0;
    int log_fd_ = -1;
    std::string log_;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connect_local(int port);
// Sends raw bytes on a new connection and reads one response (up to seconds).
http_response exchange(int port, const std::string &raw, int seconds = 20);
// Reads one response from an open connection (up to seconds); the answer to a HEAD request
// (without_body) ends with its header.
http_response read_response(int fd, int seconds = 20, bool without_body = false);
// "GET target HTTP/1.1" with Host and Connection: close.
http_response get(int port, const std::string &target, int seconds = 20);
// A POST of body to target.
http_response post(int port, const std::string &target, const std::string &body, int seconds = 20);
// Writes all bytes; false when the connection fails.
bool send_all(int fd, const std::string &bytes);

} // namespace fixture

#endif
