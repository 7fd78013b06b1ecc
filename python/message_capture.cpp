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
std::vector<std::string> stray_messages;

} // namespace

// The library's sink: runs on the reading thread, without the interpreter's lock, so it only
// stores the text.
void receive_message(const char *text, void * /*context*/) {
    if (active_capture != nullptr) {
        active_capture->messages_.emplace_back(text);
        return;
    }
    std::lock_guard<std::mutex> hold(stray_lock);
    stray_messages.emplace_back(text);
}

void install_message_sink() { Trelvo::set_message_sink(receive_message, nullptr); }

message_capture::message_capture() : outer_(active_capture) { active_capture = this; }

message_capture::~message_capture() {
    active_capture = outer_;
    if (messages_.empty())
        return;
    try {
        if (outer_ != nullptr) {
            for (std::string &text : messages_)
                outer_->messages_.push_back(std::move(text));
            return;
        }
        std::lock_guard<std::mutex> hold(stray_lock);
        for (std::string &text : messages_)
            stray_messages.push_back(std::move(text));
    } catch (const std::bad_alloc &) {
        // Out of memory while unwinding: the messages are dropped rather than the process.
    }
}

std::vector<std::string> message_capture::take() {
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

std::vector<std::string> take_stray_messages() {
    std::lock_guard<std::mutex> hold(stray_lock);
    std::vector<std::string> out;
    out.swap(stray_messages);
    return out;
}

} // namespace pytrelvo
