// The server's connections: accept, read a request under the limits, answer it (a body, or
// records streamed piece by piece from day files), keep the connection or close it.
#include "serve_http.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "trelvo.h"

namespace serve {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

// Records are streamed in pieces of this many bytes: a multiple of every record length, so
// that a reply cut between pieces ends on a record boundary. The kernel copies each piece from
// the day file to the socket (sendfile), with no copy through this process.
constexpr std::size_t PIECE_BYTES = 64 * 1024;
// How long a refused connection may take to read its 503 before it is closed.
constexpr int REFUSAL_SECONDS = 2;
// The most of a request target a log line repeats.
constexpr std::size_t LOG_TARGET_MAX = 300;

// A target as a log line shows it: printable bytes, others as \xHH, cut at LOG_TARGET_MAX.
std::string loggable(const std::string &text) {
    // Only the first LOG_TARGET_MAX bytes are looked at. Control bytes, bytes from 0x7f up, the
    // double quote and the backslash each become four characters such as "\x09" for a tab, so the
    // target cannot end the quoted field of the log line early. The output can therefore run
    // longer than 300 characters.
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < LOG_TARGET_MAX; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // The "..." marks that bytes were cut; a target of exactly LOG_TARGET_MAX bytes gets none.
    if (text.size() > LOG_TARGET_MAX)
        out += "...";
    return out;
}

// The first field of every log line: the wall-clock time in whole seconds, as Trelvo::utc_text
// renders it.
std::string now_text() { return Trelvo::utc_text(static_cast<long long>(std::time(nullptr))); }

class server;

// One accepted connection. It reads requests one after another on its own strand and answers each
// either with a string body that Beast writes, or with a header followed by byte ranges of day
// files sent with sendfile. The server's map holds only a weak pointer, so each pending handler
// keeps the session alive through shared_from_this, and the destructor runs once the last handler
// ends.
class session : public std::enable_shared_from_this<session> {
public:
    session(tcp::socket socket, server &owner);
    ~session();
    void start();
    // Closes the connection when it waits for a request; a reply being streamed is cut after
    // the piece it is writing.
    void stop();

private:
    void read_request();
    void on_read(beast::error_code ec);
    void answer(unsigned status, const std::string &details, bool close);
    void send(reply r, bool head, bool keep_alive);
    void on_written(beast::error_code ec, std::size_t bytes);
    void next_piece();
    void send_piece();
    void wait_until_writable();
    void finish(bool keep_alive);
    void drop(const char *why);
    void log_line(unsigned status);

    beast::tcp_stream stream_;
    // Bounds the wait for a slow reader while a piece goes out past the stream's own timer.
    net::steady_timer write_timer_;
    // Set by the timer handler so that the socket-wait handler can tell a timeout from any other
    // failed or cancelled wait.
    bool write_timed_out_ = false;
    // Each piece must be taken whole by then, however many waits it takes.
    clock_type::time_point piece_deadline_;
    server &server_;
    beast::flat_buffer buffer_;
    // Emplaced again for each request, so each request starts with a fresh parse state and fresh
    // limits.
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string client_;
    // The request being answered.
    std::string method_;
    std::string target_;
    clock_type::time_point began_;
    bool keep_alive_ = false;
    // True only while async_read is pending; stop() closes a connection only in that state.
    bool reading_ = false;
    // Body bytes put on the wire for the current request, as the log line reports them.
    std::uint64_t sent_ = 0;
    // The reply being written.
    std::shared_ptr<void> message_;
    std::shared_ptr<http::response_serializer<http::empty_body>> serializer_;
    reply reply_;
    // Index into reply_.ranges of the range being sent, with range_offset_ bytes of it already
    // sent.
    std::size_t range_ = 0;
    std::uint64_t range_offset_ = 0;
    // The day file of the current range, opened once for all its pieces and -1 between ranges.
    int fd_ = -1;
    std::uint64_t piece_left_ = 0;
};

// Owns the acceptor on its own strand, counts connections against max_connections, tracks live
// sessions so stop() can reach them, and serialises log writes across threads.
class server {
public:
    server(net::io_context &ioc, const http_settings &settings, services &handler,
           std::ostream &log)
        : ioc_(ioc), acceptor_(net::make_strand(ioc)), settings_(settings), handler_(handler),
          log_(log) {}

    // Each step runs only if the one before it succeeded, so why holds the first error. The
    // endpoint actually bound is logged, which shows the port the system chose when port is 0. The
    // accept loop starts only on success.
    bool listen(std::string &why) {
        beast::error_code ec;
        const net::ip::address address = net::ip::make_address(settings_.address, ec);
        if (ec) {
            why = "bad address " + settings_.address;
            return false;
        }
        const tcp::endpoint endpoint(address, settings_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            why = "can't listen on " + settings_.address + ":" + std::to_string(settings_.port) +
                  ": " + ec.message();
            return false;
        }
        const tcp::endpoint local = acceptor_.local_endpoint();
        write_log("listening on " + local.address().to_string() + ":" +
                  std::to_string(local.port()));
        accept();
        return true;
    }

    void stop() {
        // The close is posted to the acceptor's strand because the accept handler runs there and
        // the acceptor must not be used from two threads at once; stop() is called from the signal
        // handler.
        net::post(acceptor_.get_executor(), [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
        });
        // From here the accept handler drops new sockets, and sessions close instead of reading
        // another request.
        stopping_ = true;
        // Live sessions are gathered under the lock and stopped outside it. If a copy in live
        // turns out to be the last owner, its destructor calls leave(), which takes the same
        // non-recursive mutex.
        std::vector<std::shared_ptr<session>> live;
        {
            std::lock_guard<std::mutex> lock(sessions_mutex_);
            for (auto &s : sessions_)
                if (auto p = s.second.lock())
                    live.push_back(p);
        }
        for (auto &s : live)
            s->stop();
    }

    bool stopping() const { return stopping_; }
    // No connection left.
    bool idle() {
        std::lock_guard<std::mutex> lock(sessions_mutex_);
        return sessions_.empty();
    }
    const http_settings &settings() const { return settings_; }
    services &handler() { return handler_; }

    // Keyed by raw pointer so that the destructor, which can no longer make a shared_ptr, can
    // still remove itself. The weak_ptr keeps the map from holding sessions alive.
    void enter(session *s, const std::shared_ptr<session> &p) {
        std::lock_guard<std::mutex> lock(sessions_mutex_);
        sessions_[s] = p;
    }
    // Called from the session destructor; it undoes the count that accept() raised.
    void leave(session *s) {
        {
            std::lock_guard<std::mutex> lock(sessions_mutex_);
            sessions_.erase(s);
        }
        --connections_;
    }

    void write_log(const std::string &line) {
        // The lock keeps lines from different threads from interleaving; endl flushes each line as
        // it is written.
        std::lock_guard<std::mutex> lock(log_mutex_);
        log_ << line << std::endl;
    }

private:
    void accept() {
        // Each connection gets its own strand, so its handlers never run concurrently while
        // different connections run on different threads.
        acceptor_.async_accept(net::make_strand(ioc_),
                               [this](beast::error_code ec, tcp::socket socket) {
                                   // An error with the acceptor still open re-arms the accept.
                                   // Once the acceptor is closed the loop ends.
                                   if (ec) {
                                       if (!acceptor_.is_open())
                                           return;
                                   } else if (stopping_) {
                                       return;
                                   } else if (connections_ >= settings_.max_connections) {
                                       // A refused connection is not counted, and accepting goes
                                       // on.
                                       refuse(std::move(socket));
                                   } else {
                                       ++connections_;
                                       std::make_shared<session>(std::move(socket), *this)->start();
                                   }
                                   accept();
                               });
    }

    // Answers a connection beyond the limit with 503 and closes it.
    void refuse(tcp::socket socket) {
        // Stream, response and drain buffer are kept in one shared object that every handler
        // captures, so all three live until the last handler ends.
        struct refusal {
            beast::tcp_stream stream;
            http::response<http::string_body> res;
            char sink[512];
            explicit refusal(tcp::socket s) : stream(std::move(s)) {}
        };
        auto r = std::make_shared<refusal>(std::move(socket));
        beast::error_code ignored;
        const auto remote = r->stream.socket().remote_endpoint(ignored);
        r->res.result(503);
        r->res.version(11);
        r->res.set(http::field::content_type, "text/plain; charset=utf-8");
        r->res.set(http::field::access_control_allow_origin, "*");
        r->res.set(http::field::retry_after, "1");
        r->res.keep_alive(false);
        r->res.body() = error_body(503,
                                   "too many connections: this server takes " +
                                       std::to_string(settings_.max_connections) + " at a time",
                                   "/", "", DATASELECT_VERSION);
        r->res.prepare_payload();
        // The two seconds cover both the write and the drain. When they pass, the pending read
        // fails and the drain loop ends.
        r->stream.expires_after(std::chrono::seconds(REFUSAL_SECONDS));
        // Same layout as session::log_line, with "-" for the request that was never read and a
        // zero duration.
        write_log(now_text() + " " + remote.address().to_string() + ":" +
                  std::to_string(remote.port()) + " \"-\" 503 " +
                  std::to_string(r->res.body().size()) + " 0.000");
        http::async_write(r->stream, r->res, [r](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            // Half-close, then read what the client still sends until it closes, so that
            // the reply is not lost to a reset.
            beast::error_code ignored_shutdown;
            r->stream.socket().shutdown(tcp::socket::shutdown_send, ignored_shutdown);
            // The drain repeats itself through a std::function that holds a shared_ptr to itself.
            // Setting it to nullptr on the first read error (the client's close or the expiry)
            // breaks that cycle and frees the refusal.
            auto drain = std::make_shared<std::function<void()>>();
            *drain = [r, drain] {
                r->stream.async_read_some(net::buffer(r->sink),
                                          [r, drain](beast::error_code e, std::size_t) {
                                              if (!e)
                                                  (*drain)();
                                              else
                                                  *drain = nullptr;
                                          });
            };
            (*drain)();
        });
    }

    net::io_context &ioc_;
    tcp::acceptor acceptor_;
    http_settings settings_;
    services &handler_;
    std::ostream &log_;
    std::mutex log_mutex_;
    std::atomic<bool> stopping_{false};
    // Sessions between accept and destruction; refused connections are not included.
    std::atomic<std::size_t> connections_{0};
    std::mutex sessions_mutex_;
    std::map<session *, std::weak_ptr<session>> sessions_;
};

session::session(tcp::socket socket, server &owner)
    : stream_(std::move(socket)), write_timer_(stream_.get_executor()), server_(owner) {
    beast::error_code ec;
    const tcp::endpoint remote = stream_.socket().remote_endpoint(ec);
    // An unknown peer logs as "-".
    client_ = ec ? "-" : remote.address().to_string() + ":" + std::to_string(remote.port());
}

session::~session() {
    // A reply cut in mid-range leaves its day file open; it is closed here.
    if (fd_ >= 0)
        close(fd_);
    server_.leave(this);
}

// shared_from_this needs an owning shared_ptr, so registration happens here rather than in the
// constructor. The first read is dispatched onto the strand.
void session::start() {
    server_.enter(this, shared_from_this());
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
}

// Posted to the strand so that reading_ is read there. A connection writing a streamed reply is
// cut by next_piece, which checks stopping; one writing a string body completes it, and finish()
// then closes it.
void session::stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        if (self->reading_) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        }
    });
}

void session::read_request() {
    // This check is what closes a keep-alive connection after its last reply once the server is
    // stopping.
    if (server_.stopping()) {
        stream_.close();
        return;
    }
    // buffer_ is not cleared, so bytes of a following request that were read along with this one
    // feed the next parse.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.settings().head_limit));
    parser_->body_limit(server_.settings().body_limit);
    // One deadline for the whole request: a client that trickles its bytes is dropped.
    stream_.expires_after(std::chrono::seconds(server_.settings().timeout_seconds));
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->reading_ = false;
                         self->on_read(ec);
                     });
}

void session::drop(const char *why) {
    // Nothing is logged when the connection ends cleanly between requests: on_read has just
    // cleared method_, and no bytes of a new request are buffered.
    if (!method_.empty() || buffer_.size() > 0)
        server_.write_log(now_text() + " " + client_ + " \"" + loggable(method_ + " " + target_) +
                          "\" dropped (" + why + ")");
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

// Fields: time, client, quoted "METHOD target", status, body bytes sent and seconds since began_,
// for example "... \"GET /query\" 200 65536 0.012".
void session::log_line(unsigned status) {
    const double seconds = std::chrono::duration<double>(clock_type::now() - began_).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    server_.write_log(now_text() + " " + client_ + " \"" + loggable(method_ + " " + target_) +
                      "\" " + std::to_string(status) + " " + std::to_string(sent_) + " " +
                      duration);
}

void session::on_read(beast::error_code ec) {
    // began_ is taken when the read completes, so the logged duration covers handling and writing
    // but not the wait for the request.
    began_ = clock_type::now();
    method_.clear();
    target_.clear();
    sent_ = 0;
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted ||
        ec == net::error::bad_descriptor)
        return drop("closed");
    if (ec == beast::error::timeout)
        return drop("timeout");
    // Method and target are copied only once the header is parsed, so the 431 and 413 replies
    // below can still log whatever was read.
    if (parser_ && parser_->is_header_done()) {
        method_ = std::string(parser_->get().method_string());
        target_ = std::string(parser_->get().target());
    }
    // Size errors close the connection after the reply, because the unread remainder of that
    // request is still on the stream.
    if (ec == http::error::header_limit)
        return answer(431,
                      "the request line and header fields exceed " +
                          std::to_string(server_.settings().head_limit) + " bytes",
                      true);
    if (ec == http::error::body_limit)
        return answer(413,
                      "the request body exceeds " + std::to_string(server_.settings().body_limit) +
                          " bytes",
                      true);
    // A client that leaves mid-request, or between requests, gets no reply.
    if (ec == http::error::partial_message || ec == net::error::eof ||
        ec == net::error::connection_reset)
        return drop("closed");
    // Any other parse error ends in a 400 and a close.
    if (ec)
        return answer(400, "malformed request: " + ec.message(), true);

    const http::request<http::string_body> &req = parser_->get();
    keep_alive_ = req.keep_alive();
    if (target_.size() > server_.settings().target_limit)
        return answer(414,
                      "the request target exceeds " +
                          std::to_string(server_.settings().target_limit) + " bytes",
                      true);
    // Only origin-form targets are served; absolute URLs and "*" are rejected here.
    if (target_.empty() || target_[0] != '/')
        return answer(400, "the request target must be a path", true);
    // CORS preflight is answered here without the handler: 204 with the allowed methods and
    // headers, cacheable for 86400 seconds, one day.
    if (req.method() == http::verb::options) {
        reply r;
        r.status = 204;
        r.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, OPTIONS"});
        r.headers.push_back({"Access-Control-Allow-Headers", "Accept, Content-Type"});
        r.headers.push_back({"Access-Control-Max-Age", "86400"});
        return send(std::move(r), false, keep_alive_);
    }
    const bool head = req.method() == http::verb::head;
    if (req.method() != http::verb::get && req.method() != http::verb::post && !head) {
        reply r =
            error_reply(405, "methods: GET, HEAD, POST, OPTIONS", "/", target_, DATASELECT_VERSION);
        r.headers.push_back({"Allow", "GET, HEAD, POST, OPTIONS"});
        return send(std::move(r), false, keep_alive_);
    }
    reply r;
    try {
        // HEAD reaches the handler as GET; send() keeps the headers and drops the body. Any
        // exception from the handler becomes a 500 carrying its message.
        r = server_.handler().handle(head ? "GET" : method_, target_, req.body());
    } catch (const std::exception &e) {
        r = error_reply(500, e.what(), "/", target_, DATASELECT_VERSION);
    }
    send(std::move(r), head, keep_alive_);
}

void session::answer(unsigned status, const std::string &details, bool close_after) {
    // close_after turns keep-alive off, so finish() closes once the error reply is written.
    send(error_reply(status, details, "/", target_, DATASELECT_VERSION), false, !close_after);
}

void session::send(reply r, bool head, bool keep_alive) {
    // Keep-alive is refused once stopping, so the Connection header tells the client the
    // connection will close.
    keep_alive_ = keep_alive && !server_.stopping();
    reply_ = std::move(r);
    // Generic over both body types. The reply's own headers are set last, so they replace the
    // defaults of the same name. A 204 carries no Content-Type.
    auto fill = [&](auto &res) {
        res.result(reply_.status);
        res.version(11);
        res.set(http::field::server, "trelvo_serve");
        res.set(http::field::access_control_allow_origin, "*");
        if (reply_.status != 204)
            res.set(http::field::content_type, reply_.content_type);
        for (const auto &h : reply_.headers)
            res.set(h.first, h.second);
        res.keep_alive(keep_alive_);
    };
    // This deadline bounds the header or string-body write through the stream. Streamed pieces
    // bypass the stream and use write_timer_ instead.
    stream_.expires_after(std::chrono::seconds(server_.settings().timeout_seconds));
    // Streamed and HEAD replies send only a header, with Content-Length set by hand. A HEAD of a
    // streamed reply of stream_bytes 12288 says 12288, then sends nothing, because the ranges are
    // cleared and next_piece finishes at once.
    if (!reply_.ranges.empty() || head) {
        auto res = std::make_shared<http::response<http::empty_body>>();
        fill(*res);
        if (reply_.status != 204)
            res->content_length(reply_.ranges.empty() ? reply_.body.size() : reply_.stream_bytes);
        if (head)
            reply_.ranges.clear();
        // The serializer refers to *res, which message_ keeps alive until finish().
        serializer_ = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        message_ = res;
        http::async_write_header(stream_, *serializer_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec)
                                         return self->drop("write failed");
                                     self->next_piece();
                                 });
        return;
    }
    auto res = std::make_shared<http::response<http::string_body>>();
    fill(*res);
    res->body() = std::move(reply_.body);
    if (reply_.status != 204)
        res->prepare_payload();
    message_ = res;
    // Counted as sent before the write; a failed write is dropped and never reaches finish().
    sent_ = res->body().size();
    http::async_write(stream_, *res,
                      [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                          self->on_written(ec, bytes);
                      });
}

void session::on_written(beast::error_code ec, std::size_t) {
    if (ec)
        return drop("write failed");
    finish(keep_alive_);
}

void session::next_piece() {
    // All ranges done, or none to send, as for HEAD.
    if (range_ >= reply_.ranges.size())
        return finish(keep_alive_);
    // Checked between pieces, so on stop a reply is cut after the piece it last wrote.
    if (server_.stopping()) {
        log_line(reply_.status);
        return drop("stopped");
    }
    const byte_range &r = reply_.ranges[range_];
    if (fd_ < 0) {
        fd_ = open(r.day->file(r.channel).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            log_line(reply_.status);
            return drop("day file gone");
        }
    }
    // A piece is at most PIECE_BYTES of what is left of the range. A range of 150000 bytes goes
    // out as 65536, 65536 and 18928.
    piece_left_ = std::min<std::uint64_t>(PIECE_BYTES, r.length - range_offset_);
    piece_deadline_ = clock_type::now() + std::chrono::seconds(server_.settings().timeout_seconds);
    beast::error_code ec;
    // Non-blocking, so sendfile returns EAGAIN instead of holding an io thread while a slow client
    // reads.
    stream_.socket().native_non_blocking(true, ec);
    if (ec) {
        log_line(reply_.status);
        return drop("write failed");
    }
    send_piece();
}

void session::send_piece() {
    const byte_range &r = reply_.ranges[range_];
    while (piece_left_ > 0) {
        // The offset is passed explicitly, so the file's own position is never used or moved.
        off_t at = static_cast<off_t>(r.offset + range_offset_);
        const ssize_t n = sendfile(stream_.socket().native_handle(), fd_, &at,
                                   static_cast<std::size_t>(piece_left_));
        if (n > 0) {
            range_offset_ += static_cast<std::uint64_t>(n);
            piece_left_ -= static_cast<std::uint64_t>(n);
            sent_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return wait_until_writable();
        log_line(reply_.status);
        // A return of 0 means the file ended before the range did.
        return drop(n == 0 ? "day file short" : "write failed");
    }
    // A finished range closes its file and moves on. An unfinished one keeps fd_ for its next
    // piece.
    if (range_offset_ == r.length) {
        ++range_;
        range_offset_ = 0;
        close(fd_);
        fd_ = -1;
    }
    // The next piece waits its turn behind the other connections' work.
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->next_piece(); });
}

// The timer is set to the piece's deadline, not to a fresh timeout, so all waits for one piece
// share the same limit. On expiry it cancels the socket wait, whose handler then sees
// write_timed_out_.
void session::wait_until_writable() {
    write_timed_out_ = false;
    write_timer_.expires_at(piece_deadline_);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        // An error here is the timer's own cancellation once the socket became writable first.
        if (ec)
            return;
        self->write_timed_out_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
    });
    stream_.socket().async_wait(
        tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
            self->write_timer_.cancel();
            if (ec || self->write_timed_out_) {
                self->log_line(self->reply_.status);
                return self->drop(self->write_timed_out_ ? "timeout" : "write failed");
            }
            self->send_piece();
        });
}

// The reply's state is reset before the next read, so a kept connection starts its next request
// with range 0 and no file.
void session::finish(bool keep_alive) {
    log_line(reply_.status);
    reply_ = reply();
    range_ = 0;
    range_offset_ = 0;
    message_.reset();
    serializer_.reset();
    if (!keep_alive || server_.stopping()) {
        beast::error_code ignored;
        // Only the sending side is shut before the close, so the client reads the end of the
        // reply.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
        return;
    }
    read_request();
}

} // namespace

int run_server(const http_settings &settings, services &handler, std::ostream &log) {
    // sendfile to a client that has gone fails with EPIPE, and its signal would end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // The concurrency hint and the thread count both come from threads, with 0 taken as 1.
    net::io_context ioc(static_cast<int>(std::max(1u, settings.threads)));
    server s(ioc, settings, handler, log);
    std::string why;
    if (!s.listen(why)) {
        log << why << std::endl;
        return 1;
    }
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    net::steady_timer last_call(ioc);
    clock_type::time_point deadline;
    // Once stopping: ends the run when no connection is left, or at the deadline whatever a
    // client does (writes have their own deadlines too).
    std::function<void()> check = [&] {
        // While stopping, the state is polled every 20 ms until no session is left or the deadline
        // passes. The deadline is timeout_seconds + 1, so a piece whose own deadline has just
        // begun can still end.
        if (s.idle() || clock_type::now() > deadline) {
            ioc.stop();
            return;
        }
        last_call.expires_after(std::chrono::milliseconds(20));
        last_call.async_wait([&](beast::error_code e) {
            if (!e)
                check();
        });
    };
    signals.async_wait([&](beast::error_code ec, int) {
        if (ec)
            return;
        s.write_log("stopping");
        s.stop();
        deadline = clock_type::now() + std::chrono::seconds(settings.timeout_seconds + 1);
        check();
    });
    std::vector<std::thread> pool;
    // Together with the main thread's run below, threads threads in all serve the context: 4 gives
    // three pool threads plus the main one.
    for (unsigned k = 1; k < std::max(1u, settings.threads); ++k)
        pool.emplace_back([&ioc] { ioc.run(); });
    // Returns when check() stops the context, which also ends run() in every pool thread.
    ioc.run();
    for (std::thread &t : pool)
        t.join();
    s.write_log("stopped");
    return 0;
}

} // namespace serve
