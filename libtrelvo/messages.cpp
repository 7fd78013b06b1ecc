// Messages of the reading library: the sink they go through, and the fatal road.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

std::atomic<bool> fatal_throws{false};

void write_to_stderr(const char *text, void * /*context*/) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// The sink and its context change together, under the lock; a message takes a copy of both
// and calls the sink outside it, so that a sink may itself wait (for an interpreter's lock,
// say) without blocking other readers' messages behind it.
std::mutex sink_lock;
message_sink current_sink = write_to_stderr;
void *current_context = nullptr;

// A thread's own sink and fatal mode, where it set them.
void drop(const char * /*text*/, void * /*context*/) {}
thread_local bool thread_has_sink = false;
thread_local message_sink thread_sink = nullptr;
thread_local void *thread_context = nullptr;
thread_local int thread_throws = -1; // -1: the process's mode

// Hands text to the process's sink.
void write_to_process_sink(const std::string &text) {
    message_sink sink;
    void *context;
    {
        std::lock_guard<std::mutex> hold(sink_lock);
        sink = current_sink;
        context = current_context;
    }
    sink(text.c_str(), context);
}

} // namespace

void set_fatal_throws(bool on) { fatal_throws.store(on); }

bool get_fatal_throws() { return thread_throws == -1 ? fatal_throws.load() : thread_throws == 1; }

message_sink get_message_sink(void **context) {
    std::lock_guard<std::mutex> hold(sink_lock);
    if (context != nullptr)
        *context = current_context;
    return current_sink == write_to_stderr ? nullptr : current_sink;
}

void set_message_sink(message_sink sink, void *context) {
    std::lock_guard<std::mutex> hold(sink_lock);
    current_sink = sink != nullptr ? sink : write_to_stderr;
    current_context = sink != nullptr ? context : nullptr;
}

thread_message_sink::thread_message_sink(message_sink sink, void *context)
    : had_(thread_has_sink), sink_(thread_sink), context_(thread_context) {
    thread_has_sink = true;
    thread_sink = sink != nullptr ? sink : drop;
    thread_context = context;
}

thread_message_sink::~thread_message_sink() {
    thread_has_sink = had_;
    thread_sink = sink_;
    thread_context = context_;
}

void thread_message_sink::pass_on(const std::string &text) const {
    if (had_)
        sink_(text.c_str(), context_);
    else
        write_to_process_sink(text);
}

thread_fatal_mode::thread_fatal_mode(bool throws) : previous_(thread_throws) {
    thread_throws = throws ? 1 : 0;
}

thread_fatal_mode::~thread_fatal_mode() { thread_throws = previous_; }

void write_message(const std::string &text) {
    if (thread_has_sink)
        thread_sink(text.c_str(), thread_context);
    else
        write_to_process_sink(text);
}

std::string gap_report(int timegaps) {
    if (timegaps >= 2)
        return MSG_GAPS;
    return timegaps == 1 ? MSG_ONE_GAP : "";
}

inline namespace detail {

std::string format(const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

void fail(const std::string &text) {
    if (thread_throws == 1 || (thread_throws == -1 && fatal_throws.load()))
        throw fatal_error(text);
    warn(text);
    std::exit(1);
}

void handle_error(const input_stream &input, const std::string &fname) {
    if (input.failed())
        fail(format(MSG_ZLIB_ERROR, input.fault_message().c_str()));
    fail(format(MSG_HEADER_EOF, fname.c_str()));
}

} // namespace detail
} // namespace Trelvo
