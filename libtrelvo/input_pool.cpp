// The pool of one run's readers: streams and input blocks handed on from one input to the next,
// and the read-ahead thread kept between inputs.
#include <system_error>
#include <utility>

#include "trelvo_internal.h"

namespace Trelvo {
namespace {

// Readers open at once beyond this many (a --sort merge of overlapping inputs) give their
// buffers back to the allocator rather than keep them for later.
constexpr std::size_t KEPT_MAX = 8;

} // namespace

input_pool::input_pool() : state_(new state) {}

input_pool::~input_pool() = default;

input_pool::state::~state() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

std::unique_ptr<input_stream> input_pool::state::take_stream() {
    std::unique_ptr<input_stream> stream;
    if (!streams.empty()) {
        stream = std::move(streams.back());
        streams.pop_back();
    } else {
        stream.reset(new input_stream);
    }
    stream->use_pool(this);
    return stream;
}

void input_pool::state::give_stream(std::unique_ptr<input_stream> stream) {
    if (!stream || streams.size() >= KEPT_MAX)
        return;
    // Closed now, so that a kept stream holds no descriptor and no thread.
    stream->reset();
    streams.push_back(std::move(stream));
}

std::unique_ptr<char[]> input_pool::state::take_block(std::size_t size) {
    if (!blocks.empty() && block_size == size) {
        std::unique_ptr<char[]> block = std::move(blocks.back());
        blocks.pop_back();
        return block;
    }
    return std::unique_ptr<char[]>(new char[size]);
}

void input_pool::state::give_block(std::unique_ptr<char[]> block, std::size_t size) {
    if (!block || blocks.size() >= KEPT_MAX)
        return;
    if (block_size != size) {
        blocks.clear();
        block_size = size;
    }
    blocks.push_back(std::move(block));
}

bool input_pool::state::start_job(std::function<void()> work_to_do) {
    std::lock_guard<std::mutex> hold(lock);
    if (busy || stopping)
        return false;
    if (!worker.joinable()) {
        try {
            worker = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            return false;
        }
        ++started;
    }
    job = std::move(work_to_do);
    busy = true;
    changed.notify_all();
    return true;
}

void input_pool::state::wait_job() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return !busy; });
}

void input_pool::state::work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [&] { return stopping || job != nullptr; });
        if (job == nullptr)
            return;
        std::function<void()> now = std::move(job);
        job = nullptr;
        hold.unlock();
        now();
        // What the job holds (its slot) goes before the next job may start.
        now = nullptr;
        hold.lock();
        busy = false;
        changed.notify_all();
    }
}

} // namespace Trelvo
