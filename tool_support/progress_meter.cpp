// A long run's progress on standard error, and the watch over a tool's open inputs.
#include "progress_meter.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tools {
namespace {

constexpr double REDRAW_EVERY = 0.2; // seconds, on a terminal
constexpr double LINE_EVERY = 5.0;   // seconds, otherwise
constexpr double MB = 1e6;

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds to whole seconds and clamps negatives to 0: 3725.4 gives "1:02:05".
std::string time_text(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

} // namespace

std::string progress_text(double done, double total, progress_unit unit, const std::string &name,
                          double seconds) {
    // Share is capped at 1, and a total of 0 counts as all done.
    const double share = total > 0 ? std::min(1.0, done / total) : 1.0;
    const double rate = seconds > 0 ? done / seconds : 0.0;
    char text[160];
    if (unit == progress_unit::BYTES)
        std::snprintf(text, sizeof text, "progress %.1f/%.1f MB %.1f%% %.1f MB/s", done / MB,
                      total / MB, 100.0 * share, rate / MB);
    else
        std::snprintf(text, sizeof text, "progress %.0f/%.0f %s %.1f%% %.2f %s/s", done, total,
                      name.c_str(), 100.0 * share, rate, name.c_str());
    std::string line = text;
    // done >= total also covers a total of 0, so such a run shows nothing left rather than "-".
    if (done >= total)
        line += " left 0:00:00";
    else if (rate > 0)
        line += " left " + time_text((total - done) / rate);
    else
        line += " left -";
    return line;
}

progress_meter::progress_meter(double total, progress_unit unit, std::string name, bool redraw,
                               std::FILE *out, clock_function clock)
    : total_(total), unit_(unit), name_(std::move(name)), redraw_(redraw), out_(out),
      clock_(clock ? std::move(clock) : clock_function(steady_seconds)) {
    // last_drawn_ starts at the start, so the first line is due only one interval after
    // construction.
    started_ = clock_();
    last_drawn_ = started_;
}

void progress_meter::draw(double now) {
    const std::string text = progress_text(done_, total_, unit_, name_, now - started_);
    if (redraw_) {
        // Blanks over what is left of a longer line before.
        const std::size_t pad = drawn_width_ > text.size() ? drawn_width_ - text.size() : 0;
        std::fprintf(out_, "\r%s%s", text.c_str(), std::string(pad, ' ').c_str());
        drawn_width_ = text.size();
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
    }
    std::fflush(out_);
    last_drawn_ = now;
}

void progress_meter::update(double done) {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_)
        return;
    // done_ never goes back, so a smaller report is ignored.
    done_ = std::max(done_, done);
    const double now = clock_();
    // 0.2 s between redraws on a terminal, 5 s between lines otherwise.
    if (now - last_drawn_ >= (redraw_ ? REDRAW_EVERY : LINE_EVERY))
        draw(now);
}

void progress_meter::write_message(const std::string &text) {
    std::lock_guard<std::mutex> hold(lock_);
    // Blanks then a carriage return clear the redrawn line so the message starts at column 0.
    if (redraw_ && drawn_width_ > 0)
        std::fprintf(out_, "\r%s\r", std::string(drawn_width_, ' ').c_str());
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    // The width is zeroed since the line was cleared, and the progress is drawn again under the
    // message, unless the meter has finished.
    if (redraw_ && drawn_width_ > 0 && !finished_) {
        drawn_width_ = 0;
        draw(clock_());
    }
}

void progress_meter::finish(double done) {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_)
        return;
    done_ = std::max(done_, done);
    // Drawn whatever the interval; finished_ then makes later updates and finishes do nothing.
    draw(clock_());
    if (redraw_)
        std::fputs("\n", out_);
    std::fflush(out_);
    finished_ = true;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::uint64_t input_bytes(const std::vector<std::string> &paths) {
    std::uint64_t total = 0;
    for (const std::string &path : paths) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

input_watch::input_watch(const std::vector<std::string> &inputs, progress_meter &meter)
    : meter_(meter) {
    for (const std::string &path : inputs) {
        watched w;
        struct stat st {};
        // A missing or irregular input keeps size 0, so it adds nothing and look never matches it.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            w.device = static_cast<std::uint64_t>(st.st_dev);
            w.inode = static_cast<std::uint64_t>(st.st_ino);
            w.size = static_cast<std::uint64_t>(st.st_size);
        }
        total_ += w.size;
        inputs_.push_back(w);
    }
    // Started after inputs_ and total_ are filled, since the thread reads them; it wakes every 200
    // ms, or at once when stopping.
    thread_ = std::thread([this]() {
        std::unique_lock<std::mutex> hold(stop_lock_);
        while (!stopping_) {
            stop_wake_.wait_for(hold, std::chrono::milliseconds(200));
            // Checked again after the wait, so no look follows a stop request.
            if (!stopping_)
                look();
        }
    });
}

// After finish the thread is no longer joinable, so stopping twice is harmless.
input_watch::~input_watch() {
    {
        std::lock_guard<std::mutex> hold(stop_lock_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void input_watch::finish() {
    {
        std::lock_guard<std::mutex> hold(stop_lock_);
        stopping_ = true;
    }
    stop_wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    meter_.finish(static_cast<double>(total_));
}

void input_watch::look() {
    // Without /proc this look records nothing.
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    bool any = false;
    std::size_t furthest = 0;
    std::uint64_t position = 0;
    while (const dirent *entry = readdir(fds)) {
        // Skips "." and "..", whose names do not begin with a digit.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string fd = entry->d_name;
        struct stat st {};
        // stat follows the descriptor's link to the open file itself.
        if (stat(("/proc/self/fd/" + fd).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Searched from the last input backwards, so a file listed twice matches its later place;
        // an open file that matches only before the furthest one found cannot move it, so the
        // search stops.
        for (std::size_t i = inputs_.size(); i-- > 0;) {
            const watched &w = inputs_[i];
            if (w.size == 0 || w.device != static_cast<std::uint64_t>(st.st_dev) ||
                w.inode != static_cast<std::uint64_t>(st.st_ino))
                continue;
            if (any && i < furthest)
                break;
            std::ifstream info("/proc/self/fdinfo/" + fd);
            std::string key;
            std::uint64_t pos = 0;
            // Scans fdinfo for the "pos:" field; pos stays 0 when it is not there.
            while (info >> key)
                if (key == "pos:" && (info >> pos))
                    break;
            any = true;
            furthest = i;
            // Clamped to the size seen at start, in case the file has grown.
            position = std::min(pos, w.size);
            break;
        }
    }
    closedir(fds);
    if (!any)
        return;
    std::uint64_t done = position;
    // With sizes 100, 200 and 300 and the third open at 50, done is 350.
    for (std::size_t i = 0; i < furthest; ++i)
        done += inputs_[i].size;
    // Never less than before, even when an earlier input is opened again.
    done_ = std::max(done_, done);
    meter_.update(static_cast<double>(done_));
}

} // namespace tools
