// Where the reading library's messages go inside the Python module: to the capture of the
// thread that reads, never to standard error, so that they become Python warnings later.
#ifndef TRELVO_PY_MESSAGE_CAPTURE_H
#define TRELVO_PY_MESSAGE_CAPTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "trelvo.h"

namespace pytrelvo {

// Makes the library hand every message to the capture active on the thread that writes it;
// messages written where no capture is active are kept for take_stray_messages(). Call once,
// at import.
void install_message_sink();

// Gathers the messages the library writes on this thread while it lives (also while the
// interpreter's lock is released: it never calls Python). Captures nest: the innermost one gets
// the messages, and what it still holds when it ends passes to the one around it (or to the
// stray messages), so that nothing is lost when an exception leaves a scope. Lives on one
// thread, on the stack.
class message_capture {
public:
    message_capture();
    ~message_capture();
    message_capture(const message_capture &) = delete;
    message_capture &operator=(const message_capture &) = delete;

    // Messages so far, in the order they were written, each as the library wrote it.
    const std::vector<Trelvo::message> &messages() const { return messages_; }
    // Hands over the messages so far and forgets them.
    std::vector<Trelvo::message> take();

private:
    friend void receive_message(const Trelvo::message &m, void *context);
    std::vector<Trelvo::message> messages_;
    message_capture *outer_;
};

// Messages written on threads without an active capture (another library user in the
// process, say) since the last call; safe from any thread.
std::vector<Trelvo::message> take_stray_messages();

} // namespace pytrelvo

#endif
