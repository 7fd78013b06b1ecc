// A long run's progress on standard error (--progress): done and total, rate and time left,
// redrawn in place on a terminal and a line every few seconds otherwise; and a watcher that
// measures a tool's progress through its inputs by the read positions of their open files.
#ifndef TOOL_SUPPORT_PROGRESS_METER_H
#define TOOL_SUPPORT_PROGRESS_METER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools {

// What is counted: whole items (groups) or bytes (shown in MB).
enum class progress_unit { ITEMS, BYTES };

// "progress 12/48 groups 25.0% 3.20 groups/s left 0:00:11" for items named unit, "progress
// 120.5/600.0 MB 20.1% 85.3 MB/s left 0:00:06" for bytes, after seconds: "left -" while nothing
// is done yet, "left 0:00:00" when all is.
std::string progress_text(double done, double total, progress_unit unit, const std::string &name,
                          double seconds);

// Writes a run's progress to out. On a terminal (redraw) the line is redrawn in place with a
// carriage return at most 5 times a second; otherwise a full line is written every 5 seconds.
// Thread-safe; messages of the run go through write_message so that the two do not mix.
class progress_meter {
public:
    using clock_function = std::function<double()>; // seconds from any fixed origin
    progress_meter(double total, progress_unit unit, std::string name, bool redraw, std::FILE *out,
                   clock_function clock = clock_function());
    // Records done; writes the progress when it is due.
    void update(double done);
    // Writes text (a message of whole lines) to out, clearing a redrawn line first and
    // drawing it again after.
    void write_message(const std::string &text);
    // Writes the final state (done = total unless less was done), once; a redrawn line is
    // ended with a newline.
    void finish(double done);

private:
    void draw(double now); // with the lock held
    std::mutex lock_;
    double total_;
    progress_unit unit_;
    std::string name_;
    bool redraw_;
    std::FILE *out_;
    clock_function clock_;
    double started_ = 0.0;
    double last_drawn_ = -1.0;
    double done_ = 0.0;
    std::size_t drawn_width_ = 0; // of the line now on a terminal
    bool finished_ = false;
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

// Watches this process read its inputs: every 200 ms the files it holds open are matched to the
// inputs (by device and inode), and the bytes done are those of every input before the furthest
// one open plus that one's read position (never less than before). Inputs that are no regular
// files count nothing. The watching thread sleeps between looks and takes no slot of the
// thread budget.
class input_watch {
public:
    input_watch(const std::vector<std::string> &inputs, progress_meter &meter);
    ~input_watch(); // stops the thread
    input_watch(const input_watch &) = delete;
    input_watch &operator=(const input_watch &) = delete;
    // The sum of the inputs' sizes.
    std::uint64_t total() const { return total_; }
    // Stops the thread and writes the meter's final state.
    void finish();

private:
    void look();
    struct watched {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
    };
    std::vector<watched> inputs_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    progress_meter &meter_;
    std::mutex stop_lock_;
    std::condition_variable stop_wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The sum of the sizes of the regular files among paths.
std::uint64_t input_bytes(const std::vector<std::string> &paths);

} // namespace tools

#endif
