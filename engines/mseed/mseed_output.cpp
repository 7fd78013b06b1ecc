// trelvo_mseed's outputs: one miniSEED file, or an SDS archive of atomically replaced day files.
#include "mseed_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace mseed {

namespace {

constexpr std::size_t FILE_BUFFER = 1 << 20;
constexpr std::size_t DAY_FILE_BUFFER = 1 << 18;

std::string cant_write(const std::string &path, int error) {
    return "can't write " + path + ": " + std::strerror(error);
}

// A stdio stream with a buffer of its own size; records go in whole or the failure is kept.
class file_record_sink : public record_sink {
public:
    file_record_sink(std::FILE *file, std::string path, std::size_t buffer, std::string &error)
        : file_(file), path_(std::move(path)), buffer_(buffer), error_(error) {
        // A buffer of our own: the C library ignores the size when it is left to allocate one.
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~file_record_sink() override {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    file_record_sink(const file_record_sink &) = delete;
    file_record_sink &operator=(const file_record_sink &) = delete;

    bool take(const char *record, std::size_t size) override {
        if (std::fwrite(record, 1, size, file_) == size)
            return true;
        error_ = cant_write(path_, errno);
        return false;
    }
    // Flushes and closes, and with sync also forces the content to the disk first.
    bool close(bool sync) {
        std::FILE *f = file_;
        file_ = nullptr;
        bool ok = std::fflush(f) == 0 && std::ferror(f) == 0;
        int error = errno;
        if (ok && sync && fsync(fileno(f)) != 0) {
            ok = false;
            error = errno;
        }
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok)
            error_ = cant_write(path_, error);
        return ok;
    }

private:
    std::FILE *file_;
    std::string path_;
    std::vector<char> buffer_;
    std::string &error_;
};

class single_file : public record_destination {
public:
    single_file(std::FILE *file, const std::string &path)
        : sink_(file, path, FILE_BUFFER, error_) {}
    record_sink *sink_for(std::size_t, const stream_codes &, long long) override { return &sink_; }
    bool splits_days() const override { return false; }
    bool finish() override { return sink_.close(false); }
    void abandon() override {}

private:
    file_record_sink sink_;
};

// Creates the folders of path that are missing, as mkdir -p does.
bool make_folders(const std::string &path, int &error) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    return true;
}

// Copies the file at from to the open descriptor to.
bool copy_into(const std::string &from, int to, int &error) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        error = errno;
        return false;
    }
    std::array<char, 1 << 16> block;
    bool ok = true;
    for (;;) {
        const ssize_t got = read(in, block.data(), block.size());
        if (got == 0)
            break;
        if (got < 0) {
            error = errno;
            ok = false;
            break;
        }
        errno = EIO; // what a short write without an error of its own is reported as
        if (write(to, block.data(), static_cast<std::size_t>(got)) != got) {
            error = errno;
            ok = false;
            break;
        }
    }
    close(in);
    return ok;
}

class sds_archive : public record_destination {
public:
    sds_archive(std::string folder, bool defer_renames, bool leave_renames)
        : folder_(std::move(folder)), defer_renames_(defer_renames || leave_renames),
          leave_renames_(leave_renames) {
        while (folder_.size() > 1 && folder_.back() == '/')
            folder_.pop_back();
    }
    ~sds_archive() override { abandon(); }

    record_sink *sink_for(std::size_t slot, const stream_codes &codes, long long day) override {
        open_day_file &d = open_[slot];
        const std::string path = folder_ + "/" + sds_day_path(codes, day);
        if (d.sink != nullptr && d.path == path)
            return d.sink.get();
        if (!complete(d))
            return nullptr;
        return start(d, path);
    }
    bool splits_days() const override { return true; }

    bool finish() override {
        for (open_day_file &d : open_)
            if (!complete(d))
                return false;
        if (leave_renames_)
            return true;
        for (std::size_t k = 0; k < deferred_.size(); ++k)
            if (rename(deferred_[k].temporary.c_str(), deferred_[k].path.c_str()) != 0) {
                error_ = cant_write(deferred_[k].path, errno);
                for (; k < deferred_.size(); ++k)
                    unlink(deferred_[k].temporary.c_str());
                deferred_.clear();
                return false;
            }
        deferred_.clear();
        return true;
    }

    std::vector<std::pair<std::string, std::string>> take_left_renames() override {
        std::vector<std::pair<std::string, std::string>> left;
        for (const deferred_rename &d : deferred_)
            left.push_back({d.temporary, d.path});
        deferred_.clear();
        return left;
    }

    void abandon() override {
        for (open_day_file &d : open_) {
            if (d.sink == nullptr)
                continue;
            d.sink.reset();
            unlink(d.temporary.c_str());
        }
        for (const deferred_rename &d : deferred_)
            unlink(d.temporary.c_str());
        deferred_.clear();
    }

private:
    struct open_day_file {
        std::string path;
        std::string temporary;
        std::unique_ptr<file_record_sink> sink;
    };
    // A complete day file still under its temporary name, until finish.
    struct deferred_rename {
        std::string path;
        std::string temporary;
    };

    record_sink *start(open_day_file &d, const std::string &path) {
        int error = 0;
        if (!make_folders(path, error)) {
            error_ = cant_write(path, error);
            return nullptr;
        }
        const std::size_t slash = path.rfind('/');
        int fd = -1;
        std::string temporary;
        // The temporary lies beside the day file, so that the rename stays in one file system.
        while (fd < 0) {
            temporary = path.substr(0, slash + 1) + sds_temporary_name(path.substr(slash + 1),
                                                                       static_cast<long>(getpid()),
                                                                       ++temporaries_);
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno != EEXIST) {
                error_ = cant_write(path, errno);
                return nullptr;
            }
        }
        // A day this run has written already keeps what it has: the new records follow.
        std::string earlier = path;
        auto held = deferred_.end();
        for (auto k = deferred_.begin(); k != deferred_.end(); ++k)
            if (k->path == path)
                held = k;
        if (held != deferred_.end())
            earlier = held->temporary;
        if (written_.count(path) != 0 && !copy_into(earlier, fd, error)) {
            close(fd);
            unlink(temporary.c_str());
            error_ = cant_write(path, error);
            return nullptr;
        }
        // The new temporary holds all of the day now.
        if (held != deferred_.end()) {
            unlink(held->temporary.c_str());
            deferred_.erase(held);
        }
        std::FILE *file = fdopen(fd, "wb");
        if (file == nullptr) {
            error_ = cant_write(path, errno);
            close(fd);
            unlink(temporary.c_str());
            return nullptr;
        }
        d.path = path;
        d.temporary = temporary;
        d.sink = std::make_unique<file_record_sink>(file, path, DAY_FILE_BUFFER, error_);
        return d.sink.get();
    }

    // Closes the day file of a slot, if one is open, and renames it into place.
    bool complete(open_day_file &d) {
        if (d.sink == nullptr)
            return true;
        // A caller that renames syncs first, as it sees fit.
        const bool closed = d.sink->close(!leave_renames_);
        d.sink.reset();
        if (!closed) {
            unlink(d.temporary.c_str());
            return false;
        }
        if (defer_renames_) {
            deferred_.push_back({d.path, d.temporary});
            written_.insert(d.path);
            return true;
        }
        if (rename(d.temporary.c_str(), d.path.c_str()) != 0) {
            error_ = cant_write(d.path, errno);
            unlink(d.temporary.c_str());
            return false;
        }
        written_.insert(d.path);
        return true;
    }

    std::string folder_;
    bool defer_renames_;
    bool leave_renames_;
    std::vector<deferred_rename> deferred_; // with defer_renames_, in the order completed
    std::array<open_day_file, 3> open_;
    std::set<std::string> written_; // day files this run has completed
    unsigned long temporaries_ = 0;
};

// path made absolute with its folder resolved (links and dots), the last component as it is;
// empty when the folder does not exist.
std::string resolved(const std::string &path) {
    if (char *real = realpath(path.c_str(), nullptr)) {
        std::string result(real);
        std::free(real);
        return result;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    char *real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return std::string();
    std::string result(real);
    std::free(real);
    return result + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

std::unique_ptr<record_destination> open_single_file(const std::string &path, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = cant_write(path, errno);
        return nullptr;
    }
    return std::make_unique<single_file>(file, path);
}

std::unique_ptr<record_destination> open_sds_archive(const std::string &folder, bool defer_renames,
                                                     bool leave_renames) {
    return std::make_unique<sds_archive>(folder, defer_renames, leave_renames);
}

bool lies_in_archive(const std::string &path, const std::string &folder) {
    char *real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string root(real);
    if (root.back() != '/')
        root += '/';
    std::free(real);
    const std::string target = resolved(path);
    return target.compare(0, root.size(), root) == 0 && is_sds_day_path(target.substr(root.size()));
}

} // namespace mseed
