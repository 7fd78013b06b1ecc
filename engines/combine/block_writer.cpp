// The output's writing thread of combine_trelvo.
#include "block_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

block_writer::block_writer(int fd, std::size_t block_size, std::size_t blocks, bool threaded)
    : fd_(fd), block_size_(block_size), threaded_(false), ring_(std::max<std::size_t>(blocks, 2)) {
    // Blocks that are never filled take no memory: the system maps their pages when first used.
    for (block &b : ring_)
        b.data.reset(new char[block_size_]);
    write_on_thread(threaded);
}

void block_writer::write_on_thread(bool on) {
    if (on == threaded_)
        return;
    if (!on) {
        drain();
        // Waiting for blocks, the thread is not busy: its slot may serve a reader's helper.
        slot_.release();
        threaded_ = false;
        return;
    }
    if (!slot_.try_claim())
        return;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this, from = filling_] { run(from); });
        } catch (const std::system_error &) {
            slot_.release(); // no thread to be had: blocks are written at once
            return;
        }
    }
    threaded_ = true;
}

block_writer::~block_writer() { stop(); }

void block_writer::append(const void *data, std::size_t n, int tag) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // A full block waits for the next byte, as a C stream's full buffer does.
        if (used_ == block_size_)
            hand_over(tag);
        const std::size_t take = std::min(n, block_size_ - used_);
        std::memcpy(ring_[filling_].data.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
}

char *block_writer::reserve(std::size_t n, int tag) {
    if (used_ == block_size_)
        hand_over(tag);
    if (n > block_size_ - used_)
        return nullptr;
    char *at = ring_[filling_].data.get() + used_;
    used_ += n;
    return at;
}

void block_writer::hand_over_rest(int tag) {
    if (used_ > 0)
        hand_over(tag);
}

void block_writer::hand_over(int tag) {
    block &b = ring_[filling_];
    b.size = used_;
    b.tag = tag;
    used_ = 0;
    if (!threaded_) {
        write_block(b);
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    ++waiting_;
    handed_.notify_one();
    filling_ = (filling_ + 1) % ring_.size();
    // The next block is free once fewer than all of them wait.
    written_.wait(hold, [this] { return waiting_ < ring_.size(); });
}

void block_writer::drain() {
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> hold(lock_);
    written_.wait(hold, [this] { return waiting_ == 0; });
}

block_writer::failure block_writer::first_failure() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void block_writer::stop() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    handed_.notify_one();
    thread_.join();
    slot_.release();
}

void block_writer::write_block(block &b) {
    if (failed())
        return;
    // As the C library writes a buffer: what a short write leaves goes in the next call, and
    // the first error ends it.
    const char *p = b.data.get();
    std::size_t left = b.size;
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            const int error = errno;
            const std::lock_guard<std::mutex> hold(lock_);
            failure_.error = error;
            failure_.tag = b.tag;
            failed_.store(true, std::memory_order_release);
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void block_writer::run(std::size_t next) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        handed_.wait(hold, [this] { return waiting_ > 0 || stopping_; });
        if (waiting_ == 0)
            return;
        // The block is the thread's own until it is counted as written.
        hold.unlock();
        write_block(ring_[next]);
        hold.lock();
        next = (next + 1) % ring_.size();
        --waiting_;
        written_.notify_all();
    }
}
