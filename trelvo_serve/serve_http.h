// The HTTP/1.1 server on Boost.Beast and Asio: a fixed pool of threads, keep-alive, the limits
// (head and body size, connections, timeouts), CORS, a log line per request, and a clean stop
// on SIGINT and SIGTERM.
#ifndef TRELVO_SERVE_HTTP_H
#define TRELVO_SERVE_HTTP_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "serve_services.h"

namespace serve {

struct http_settings {
    std::string address = "127.0.0.1";
    unsigned short port = 8080;
    unsigned threads = 4;
    std::size_t max_connections = 128;
    unsigned timeout_seconds = 30;        // to read a request, and to write each piece of a reply
    std::size_t head_limit = 16384;       // request line and header fields: 431 beyond
    std::size_t target_limit = 8192;      // request target: 414 beyond
    std::size_t body_limit = 1024 * 1024; // POST body: 413 beyond, before it is read
};

// Serves until SIGINT or SIGTERM: then stops accepting, closes idle connections, cuts replies
// being streamed after the record they are writing, and returns 0. Writes one log line per
// request to log, and a first line "listening on ADDR:PORT" once the socket listens (the port
// the system chose when port is 0). Returns 1, with a message on log, when it cannot listen.
int run_server(const http_settings &settings, services &handler, std::ostream &log);

} // namespace serve

#endif
