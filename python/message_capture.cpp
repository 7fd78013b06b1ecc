// Where the reading library's messages go inside the Python module.
#include "message_capture.h"

#include <mutex>
#include <new>
#include <utility>

#include "trelvo.h"

namespace pytrelvo {

namespace {

thread_local message_capture *active_capture = nullptr;

std::mutex stray_lock;
std::vector<Trelvo::message> stray_messages;

} // namespace

// The library's sink: runs on the reading thread, without the interpreter's lock, so it only
// stores the message.
void receive_message(const Trelvo::message &m, void * /*context*/) {
    if (active_capture != nullptr) {
        active_capture->messages_.push_back(m);
        return;
    }
    std::lock_guard<std::mutex> hold(stray_lock);
    stray_messages.push_back(m);
}

void install_message_sink() { Trelvo::set_message_sink(receive_message, nullptr); }

message_capture::message_capture() : outer_(active_capture) { active_capture = this; }

message_capture::~message_capture() {
    active_capture = outer_;
    if (messages_.empty())
        return;
    try {
        if (outer_ != nullptr) {
            for (Trelvo::message &m : messages_)
                outer_->messages_.push_back(std::move(m));
            return;
        }
        std::lock_guard<std::mutex> hold(stray_lock);
        for (Trelvo::message &m : messages_)
            stray_messages.push_back(std::move(m));
    } catch (const std::bad_alloc &) {
        // Out of memory while unwinding: the messages are dropped rather than the process.
    }
}

std::vector<Trelvo::message> message_capture::take() {
    std::vector<Trelvo::message> out;
    out.swap(messages_);
    return out;
}

std::vector<Trelvo::message> take_stray_messages() {
    std::lock_guard<std::mutex> hold(stray_lock);
    std::vector<Trelvo::message> out;
    out.swap(stray_messages);
    return out;
}

} // namespace pytrelvo
