// The cache of converted station-days: one conversion per key, least recently used evicted.
#include "serve_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "trelvo.h"

namespace serve {

namespace {

void drop_message(const Trelvo::message &, void *) {}

// Removes a folder's files and folders below it (the SDS tree of one day).
void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // The tree is the engine's: YEAR/NET/STA/CHAN.D/files, walked by the shell-free way.
        if (DIR *d = opendir(path.c_str())) {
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
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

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

} // namespace

converted_day::converted_day(std::string folder, std::array<std::string, 3> files)
    : folder_(std::move(folder)), files_(std::move(files)) {
    for (std::size_t c = 0; c < 3; ++c) {
        if (files_[c].empty())
            continue;
        const int fd = open(files_[c].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        unsigned char head[RECORD_HEAD_BYTES];
        std::uint64_t offset = 0;
        for (;;) {
            const ssize_t got = pread(fd, head, sizeof head, static_cast<off_t>(offset));
            placed_record r;
            r.offset = offset;
            if (got <= 0 || !read_record_extent(head, static_cast<std::size_t>(got), r.extent))
                break;
            records_[c].push_back(r);
            offset += r.extent.length;
        }
        close(fd);
    }
}

converted_day::~converted_day() { remove_tree(folder_); }

day_cache::day_cache(const std::string &parent, std::size_t capacity,
                     mseed::convert_options options)
    : capacity_(capacity ? capacity : 1), options_(std::move(options)) {
    std::string pattern = parent + "/trelvo-serve-cache.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("can't make a cache folder in " + parent + ": " +
                                 std::strerror(errno));
    folder_ = name.data();
}

day_cache::~day_cache() {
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

std::shared_ptr<converted_day> day_cache::convert(const day_request &request) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_ + "/" + std::string(1, request.station) + "-" +
                 std::to_string(request.day) + "-" + std::to_string(++serial_);
        ++conversions_;
    }
    mseed::convert_options o = options_;
    o.station = mseed::station_from_letter(request.station);
    o.window.from = request.day * 86400LL * mseed::MICROS;
    o.window.to = (request.day + 1) * 86400LL * mseed::MICROS;
    std::array<std::string, 3> files;
    std::string outcome = "failed";
    if (mkdir(folder.c_str(), 0700) == 0 && !o.station.empty()) {
        Trelvo::thread_message_sink quiet(drop_message, nullptr);
        const mseed::convert_report report = mseed::convert_to_sds(folder, request.inputs(), o);
        outcome = outcome_name(report.outcome);
        const std::array<std::string, 3> codes = channels(request.frequency);
        for (std::size_t c = 0; c < 3; ++c) {
            const mseed::stream_codes sc{o.network, o.station, o.location, codes[c]};
            const std::string path = folder + "/" + mseed::sds_day_path(sc, request.day);
            if (access(path.c_str(), R_OK) == 0)
                files[c] = path;
        }
    }
    auto day = std::make_shared<converted_day>(folder, files);
    day->outcome = outcome;
    return day;
}

std::shared_ptr<const converted_day> day_cache::get(const day_request &request) {
    const key k{request.station, request.day, request.updated_ns};
    std::promise<std::shared_ptr<converted_day>> promise;
    std::shared_future<std::shared_ptr<converted_day>> future;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(k);
        if (found != entries_.end()) {
            future = found->second;
            recent_.remove(k);
            recent_.push_front(k);
        } else {
            // An entry of the same day under another updated_ns is stale: the inputs changed.
            for (auto e = entries_.begin(); e != entries_.end();) {
                if (std::get<0>(e->first) == request.station &&
                    std::get<1>(e->first) == request.day) {
                    recent_.remove(e->first);
                    e = entries_.erase(e);
                } else {
                    ++e;
                }
            }
            future = promise.get_future().share();
            entries_.emplace(k, future);
            recent_.push_front(k);
            while (recent_.size() > capacity_) {
                entries_.erase(recent_.back());
                recent_.pop_back();
            }
            mine = true;
        }
    }
    if (mine) {
        try {
            promise.set_value(convert(request));
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                entries_.erase(k);
                recent_.remove(k);
            }
            promise.set_exception(std::current_exception());
        }
    }
    return future.get();
}

} // namespace serve
