// The output's writing thread: the bytes of an output in fixed-size blocks, handed over in order
// and written with write(2) on a thread of their own.
#ifndef BLOCK_WRITER_H
#define BLOCK_WRITER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trelvo.h"

// Writes an output through a ring of blocks. The caller appends bytes; a block is handed over
// when the first byte after it comes (so blocks start at multiples of the block size, where a
// C stream with a buffer of that size writes), and written whole, each write(2) taking what the
// one before left. The first failed write ends the writing: later blocks are dropped unwritten.
// One thread appends and asks; the writing thread is the object's own.
class block_writer {
public:
    // What ended the writing: the errno of the failed write and the tag of its block.
    struct failure {
        int error = 0;
        int tag = 0;
    };

    // Writes to fd (not owned, not closed) in blocks of block_size bytes, at most blocks - 1 of
    // them waiting while the next is filled (blocks at least 2). threaded: as write_on_thread.
    block_writer(int fd, std::size_t block_size, std::size_t blocks, bool threaded);
    // Writes what was handed over unless a write failed, then ends the thread; what was appended
    // after the last hand-over is dropped (see hand_over_rest).
    ~block_writer();
    block_writer(const block_writer &) = delete;
    block_writer &operator=(const block_writer &) = delete;

    // Appends n bytes; a full block is handed over with tag (any number the caller wants back
    // with a failure). Waits while every other block is waiting to be written.
    void append(const void *data, std::size_t n, int tag);
    // Room for n more bytes in the block being filled, which the caller then writes, or null
    // when they would reach into the next block (append them instead). A full block is handed
    // over first, with tag, as append would.
    char *reserve(std::size_t n, int tag);
    // Hands over the block being filled, if it holds anything, with tag.
    void hand_over_rest(int tag);
    // Waits until every block handed over has been written, or dropped after a failure.
    void drain();
    // Whether the blocks handed over from now on are written on the thread (started when first
    // needed) or at once by the appending thread, which first waits for the thread's blocks.
    // The thread writes only while it holds a slot of the reading library's thread budget: on
    // asks for one (the blocks are written at once when none is free, until a later call finds
    // one), off gives it back. The results are the same either way.
    void write_on_thread(bool on);
    // Whether blocks are written on the thread now.
    bool writes_on_thread() const { return threaded_; }
    // Whether a write has failed; the failure is known here at the latest once drain() returns
    // after the failed block's hand-over. Never waits.
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // The failure; meaningful when failed().
    failure first_failure() const;
    // Ends the writing thread after what was handed over, and gives its slot back; nothing can
    // be appended after.
    void stop();

private:
    struct block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        int tag = 0;
    };
    void hand_over(int tag);
    void write_block(block &b);
    // The thread: writes the blocks handed over from ring_[next] on. (Blocks written at once
    // leave the block being filled where it was, so a later thread starts there.)
    void run(std::size_t next);

    int fd_;
    std::size_t block_size_;
    bool threaded_;
    std::vector<block> ring_;
    std::size_t filling_ = 0; // the appending thread's block
    std::size_t used_ = 0;    // bytes in it

    mutable std::mutex lock_;
    std::condition_variable handed_;  // a block was handed over, or stop
    std::condition_variable written_; // a block was written or dropped
    std::size_t waiting_ = 0;         // blocks handed over and not yet written, before filling_
    bool stopping_ = false;
    failure failure_;
    std::atomic<bool> failed_{false};
    Trelvo::thread_slot slot_; // held while blocks are written on the thread
    std::thread thread_;
};

#endif
