// The cache of converted station-days: one conversion per key, least recently used evicted.
#include "serve_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "trelvo.h"

namespace serve {

namespace {

// Discards every message it is given; thread_message_sink installs it around each conversion, so
// the engine's messages on that thread go nowhere.
void drop_message(const Trelvo::message &, void *) {}

// Removes a folder's files and folders below it (the SDS tree of one day).
void remove_tree(const std::string &path) {
    // lstat rather than stat, so a symbolic link in the tree is unlinked itself and never
    // followed. A path that does not exist makes the call return at once, so destructors may call
    // it on folders that were never made.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // The tree is the engine's: YEAR/NET/STA/CHAN.D/files, walked by the shell-free way.
        if (DIR *d = opendir(path.c_str())) {
            // The names are gathered and the stream closed before recursing, so no directory is
            // changed while it is being read and at most one stream is open at a time.
            std::vector<std::string> names;
            while (const dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            closedir(d);
            for (const std::string &n : names)
                remove_tree(path + "/" + n);
        }
        // Runs after the children are gone; rmdir fails, and the failure is ignored, when
        // something below could not be removed.
        rmdir(path.c_str());
    } else {
        // Regular files, links and anything else that is not a directory.
        unlink(path.c_str());
    }
}

// Text for converted_day::outcome; any value not named in the switch, FAILED included, gives
// "failed".
const char *outcome_name(mseed::convert_outcome o) {
    switch (o) {
    case mseed::convert_outcome::OK:
        return "ok";
    case mseed::convert_outcome::DAMAGED:
        return "damaged";
    case mseed::convert_outcome::CONFLICTS:
        return "conflicts";
    case mseed::convert_outcome::FAILED:
        break;
    }
    return "failed";
}

// Calls take(head, record) for every record of a file, up to the first bytes that are not one.
template <class Take> void read_records(const std::string &path, Take take) {
    // A file that cannot be opened yields no records rather than an error, so that channel's
    // record list stays empty.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char head[RECORD_HEAD_BYTES];
    std::uint64_t offset = 0;
    for (;;) {
        // pread reads each head at an explicit offset without moving a file position. Near the end
        // of the file got may be shorter than RECORD_HEAD_BYTES, and read_record_extent is told
        // that length.
        const ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(offset));
        placed_record r;
        r.offset = offset;
        // Stops at end of file, on a read error, or at the first bytes read_record_extent does not
        // accept; records already passed to take are kept.
        if (got <= 0 || !read_record_extent(head, static_cast<std::size_t>(got), r.extent))
            break;
        take(head, r);
        // The next record begins right after this one: records of 512 bytes are read at 0, 512,
        // 1024 and so on.
        offset += r.extent.length;
    }
    close(fd);
}

} // namespace

converted_day::converted_day(std::string folder, std::array<std::string, 3> files)
    : folder_(std::move(folder)), files_(std::move(files)) {
    // A channel with an empty path, where no day file was written, keeps an empty record list.
    for (std::size_t c = 0; c < 3; ++c)
        if (!files_[c].empty())
            read_records(files_[c], [&](const unsigned char *, const placed_record &r) {
                records_[c].push_back(r);
            });
}

converted_day::converted_day(std::string folder, const std::string &file,
                             const std::array<std::string, 3> &codes)
    : folder_(std::move(folder)) {
    // A record goes to every channel whose code matches. files_[c] is set only when channel c gets
    // at least one record, so a channel absent from the file keeps an empty path, like a channel
    // without a day file.
    read_records(file, [&](const unsigned char *head, const placed_record &r) {
        // The fixed header's channel code, bytes 15 to 17.
        const std::string code(reinterpret_cast<const char *>(head) + 15, 3);
        for (std::size_t c = 0; c < 3; ++c)
            if (code == codes[c]) {
                records_[c].push_back(r);
                files_[c] = file;
            }
    });
}

// Runs when the last shared_ptr goes, whether the cache's entry or a response still streaming the
// day held it.
converted_day::~converted_day() { remove_tree(folder_); }

day_cache::day_cache(const std::string &parent, std::size_t capacity,
                     mseed::convert_options options)
    : capacity_(capacity ? capacity : 1), options_(std::move(options)) {
    // mkdtemp needs a writable, null-terminated template whose trailing XXXXXX it replaces, hence
    // the char vector.
    std::string pattern = parent + "/trelvo-serve-cache.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("can't make a cache folder in " + parent + ": " +
                                 std::strerror(errno));
    folder_ = name.data();
}

// Background conversions capture this and use entries_, mutex_ and the folder, so they are awaited
// before any member is torn down.
day_cache::~day_cache() {
    for (std::future<void> &b : background_)
        b.wait();
    // Dropping the entries destroys each converted_day no response still holds, which removes its
    // own folder; remove_tree then clears what remains.
    entries_.clear();
    remove_tree(folder_);
}

std::array<std::string, 3> day_cache::channels(double frequency) const {
    return options_.channels_given ? options_.channels : mseed::default_channels(frequency);
}

std::size_t day_cache::conversions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return conversions_;
}

// The serial is taken under the lock, so two conversions of one station-day under different
// versions never share a folder: station 'A', day 19000 and serial 7 give ".../A-19000-7".
std::shared_ptr<converted_day> day_cache::convert(const day_plan &plan, double frequency,
                                                  const std::vector<std::string> &inputs,
                                                  const mseed::convert_options &o) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_ + "/" + std::string(1, plan.station) + "-" + std::to_string(plan.day) +
                 "-" + std::to_string(++serial_);
        // Counts every attempt, including one whose folder could not be made.
        ++conversions_;
    }
    std::array<std::string, 3> files;
    std::string outcome = "failed";
    // A folder that cannot be made, or options without a station code, skip the engine and leave
    // outcome "failed" with all three paths empty.
    if (mkdir(folder.c_str(), 0700) == 0 && !o.station.empty()) {
        Trelvo::thread_message_sink quiet(drop_message, nullptr);
        const mseed::convert_report report = mseed::convert_to_sds(folder, inputs, o);
        outcome = outcome_name(report.outcome);
        // The paths come from the same codes the engine was given. A channel counts only when its
        // day file exists and is readable.
        const std::array<std::string, 3> codes = channels(frequency);
        for (std::size_t c = 0; c < 3; ++c) {
            const mseed::stream_codes sc{o.network, o.station, o.location, codes[c]};
            const std::string path = folder + "/" + mseed::sds_day_path(sc, plan.day);
            if (access(path.c_str(), R_OK) == 0)
                files[c] = path;
        }
    }
    // A day is returned even on failure, so waiters get outcome "failed" rather than an exception;
    // its destructor removes whatever folder was made.
    auto day = std::make_shared<converted_day>(folder, files);
    day->outcome = outcome;
    return day;
}

// Never blocks: no entry, or one still converting, gives null.
std::shared_ptr<const converted_day> day_cache::find(const day_plan &plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(key{plan.station, plan.day, plan.version});
    if (found == entries_.end() ||
        found->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    // get() rethrows a conversion's exception, which counts here as not found.
    try {
        return found->second.get();
    } catch (...) {
        return nullptr;
    }
}

// One lock covers all the bookkeeping, so of several threads asking for one key exactly one gets
// true and converts; the others receive that conversion's shared future.
bool day_cache::claim(const key &k, std::promise<std::shared_ptr<converted_day>> &promise,
                      entry &found, std::vector<entry> &stale) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto there = entries_.find(k);
    // A hit moves the key to the front of recent_, marking it most recently used.
    if (there != entries_.end()) {
        found = there->second;
        recent_.remove(k);
        recent_.push_front(k);
        return false;
    }
    // An entry of the same day under another version is stale: the inputs changed.
    for (auto e = entries_.begin(); e != entries_.end();) {
        if (std::get<0>(e->first) == std::get<0>(k) && std::get<1>(e->first) == std::get<1>(k)) {
            recent_.remove(e->first);
            stale.push_back(std::move(e->second));
            e = entries_.erase(e);
        } else {
            ++e;
        }
    }
    // Shared, so each waiter can call get on its own copy.
    found = promise.get_future().share();
    entries_.emplace(k, found);
    recent_.push_front(k);
    // capacity_ is at least 1 and the new key is at the front, so eviction takes only older keys:
    // with capacity 2 and recent_ [B, A], claiming C gives [C, B, A] and A's entry goes to stale.
    while (recent_.size() > capacity_) {
        const auto evicted = entries_.find(recent_.back());
        stale.push_back(std::move(evicted->second));
        entries_.erase(evicted);
        recent_.pop_back();
    }
    return true;
}

// The conversion runs outside the lock, so other keys can be claimed and found meanwhile.
void day_cache::fulfil(const key &k, const day_request &request,
                       std::promise<std::shared_ptr<converted_day>> &promise) {
    try {
        const day_plan &p = request.plan;
        promise.set_value(
            convert(p, request.frequency, p.sds.inputs,
                    mseed::sds_day_options(options_, mseed::station_from_letter(p.station), p.day,
                                           p.carry_in, p.sds.next_begins)));
    } catch (...) {
        {
            // The entry is removed before the exception is stored, so the next request claims the
            // key afresh instead of meeting the stored exception; threads already waiting get it
            // from get.
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.erase(k);
            recent_.remove(k);
        }
        promise.set_exception(std::current_exception());
    }
}

// stale is released when this returns, after the result is in hand, so removing the dropped days'
// folders is paid by this request.
std::shared_ptr<const converted_day> day_cache::get(const day_request &request) {
    const key k{request.plan.station, request.plan.day, request.plan.version};
    std::promise<std::shared_ptr<converted_day>> promise;
    entry future;
    std::vector<entry> stale;
    if (claim(k, promise, future, stale))
        fulfil(k, request, promise);
    // Blocks until the conversion, this thread's or another's, finishes; rethrows when it failed.
    return future.get();
}

void day_cache::convert_later(const day_request &request) {
    const key k{request.plan.station, request.plan.day, request.plan.version};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished futures are pruned first so they no longer count against BACKGROUND_MAX.
        background_.remove_if([](const std::future<void> &b) {
            return b.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // With one listed conversion running and one starting, 1 + 1 = 2 and a third call returns.
        // A key already in entries_, converting or done, is left alone.
        if (background_.size() + starting_ >= BACKGROUND_MAX || entries_.count(k) != 0)
            return;
        ++starting_; // a place among the BACKGROUND_MAX, held until the thread is listed
    }
    // Shared with the thread, so the promise and stale outlive this call.
    auto promise = std::make_shared<std::promise<std::shared_ptr<converted_day>>>();
    entry future;
    // The days this one replaces or evicts are removed on the conversion's thread: removing a
    // day's files would cost the request more than converting its part did.
    auto stale = std::make_shared<std::vector<entry>>();
    std::future<void> running;
    // claim may still return false when another thread made the entry after the check above; then
    // nothing runs and only the starting_ place is given back.
    if (claim(k, *promise, future, *stale))
        running = std::async(std::launch::async, [this, k, request, promise, stale]() mutable {
            // mutable lets the lambda reset its own copy of stale, giving up the thread's share
            // before converting.
            stale.reset();
            fulfil(k, request, *promise);
        });
    std::lock_guard<std::mutex> lock(mutex_);
    --starting_;
    if (running.valid())
        background_.push_back(std::move(running));
}

// The result is never entered in entries_; its folder goes when the caller's last shared_ptr does.
std::shared_ptr<const converted_day> day_cache::convert_part(const day_request &request,
                                                             const input_run &run,
                                                             const mseed::time_window &window) {
    const day_plan &p = request.plan;
    const std::string station = mseed::station_from_letter(p.station);
    mseed::segment_carry carry = p.carry_in;
    // Where the day's conversion stands at the first input of the run: its samples then get the
    // instants the day files give them.
    if (run.first > 0)
        carry = mseed::follow_carry(p.sds.inputs, mseed::sds_day_options(options_, station, p.day,
                                                                         p.carry_in, run.first))
                    .carry;
    mseed::convert_options o =
        mseed::sds_day_options(options_, station, p.day, carry, p.sds.inputs.size());
    // The part's window is the overlap of the day's and the request's: a request reaching past the
    // day's end is cut at that end.
    o.window.from = std::max(o.window.from, window.from);
    o.window.to = std::min(o.window.to, window.to);
    // Inputs run.first through run.last inclusive: 2 and 4 take inputs 2, 3 and 4.
    const std::vector<std::string> part(
        p.sds.inputs.begin() + static_cast<std::ptrdiff_t>(run.first),
        p.sds.inputs.begin() + static_cast<std::ptrdiff_t>(run.last + 1));
    // One file, not day files: it lives as long as the response and needs no sync to the disk
    // before a rename, which would cost more than converting an hour.
    std::string folder;
    {
        // Shares serial_ with convert, so part folders and day folders never clash.
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_ + "/part-" + std::to_string(++serial_);
    }
    std::string outcome = "failed";
    std::shared_ptr<converted_day> day;
    if (mkdir(folder.c_str(), 0700) == 0 && !o.station.empty()) {
        const std::string file = folder + "/part.mseed";
        Trelvo::thread_message_sink quiet(drop_message, nullptr);
        outcome = outcome_name(mseed::convert_files(part, file, false, o).outcome);
        // The engine writes every channel into one file; its records are split by the same codes a
        // whole day's conversion would use.
        day = std::make_shared<converted_day>(folder, file, channels(request.frequency));
    } else {
        day = std::make_shared<converted_day>(folder, std::array<std::string, 3>());
    }
    day->outcome = outcome;
    return day;
}

} // namespace serve
