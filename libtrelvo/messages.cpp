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

void write_to_stderr(const message &m, void * /*context*/) {
    std::fputs(m.text.c_str(), stderr);
    std::fflush(stderr);
}

// The sink and its context change together, under the lock; a message takes a copy of both
// and calls the sink outside it, so that a sink may itself wait (for an interpreter's lock,
// say) without blocking other readers' messages behind it.
std::mutex sink_lock;
message_sink current_sink = write_to_stderr;
void *current_context = nullptr;

// A thread's own sink and fatal mode, where it set them.
void drop(const message & /*m*/, void * /*context*/) {}
thread_local bool thread_has_sink = false;
thread_local message_sink thread_sink = nullptr;
thread_local void *thread_context = nullptr;
thread_local int thread_throws = -1; // -1: the process's mode
// The input whose header the calling thread is recognising, for the recognizers' warnings.
thread_local const std::string *input_in_hand = nullptr;

// Hands m to the process's sink.
void write_to_process_sink(const message &m) {
    message_sink sink;
    void *context;
    {
        std::lock_guard<std::mutex> hold(sink_lock);
        sink = current_sink;
        context = current_context;
    }
    sink(m, context);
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

void thread_message_sink::pass_on(const message &m) const {
    if (had_)
        sink_(m, context_);
    else
        write_to_process_sink(m);
}

thread_fatal_mode::thread_fatal_mode(bool throws) : previous_(thread_throws) {
    thread_throws = throws ? 1 : 0;
}

thread_fatal_mode::~thread_fatal_mode() { thread_throws = previous_; }

void write_message(const message &m) {
    if (thread_has_sink)
        thread_sink(m, thread_context);
    else
        write_to_process_sink(m);
}

void write_message(message_kind kind, const std::string &input, const std::string &text) {
    message m;
    m.kind = kind;
    m.input = input;
    m.text = text;
    write_message(m);
}

std::string gap_report(int timegaps) {
    if (timegaps >= 2)
        return MSG_GAPS;
    return timegaps == 1 ? MSG_ONE_GAP : "";
}

std::string format_text(const char *fmt, ...) {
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
inline namespace detail {

reading_input::reading_input(const std::string &name) : previous_(input_in_hand) {
    input_in_hand = &name;
}

reading_input::~reading_input() { input_in_hand = previous_; }

void note(const std::string &input, const std::string &text) {
    write_message(message_kind::INFO, input, text);
}

void warn(const std::string &input, const std::string &text) {
    write_message(message_kind::WARNING, input, text);
}

void warn(const std::string &text) {
    warn(input_in_hand != nullptr ? *input_in_hand : std::string(), text);
}

void fail(const std::string &input, const std::string &text) {
    if (thread_throws == 1 || (thread_throws == -1 && fatal_throws.load()))
        throw fatal_error(text, input);
    write_message(message_kind::FATAL, input, text);
    std::exit(1);
}

void handle_error(const input_stream &input, const std::string &fname) {
    if (input.failed())
        fail(fname, format_text(MSG_ZLIB_ERROR, input.fault_message().c_str()));
    fail(fname, format_text(MSG_HEADER_EOF, fname.c_str()));
}

} // namespace detail
} // namespace Trelvo
