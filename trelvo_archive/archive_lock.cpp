// The lock file of an output root: opened for flock by anyone who may read it.
#include "archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace archive {

int open_lock_file(const std::string &path, std::string &reason) {
    // O_EXCL tells apart the process that creates the file. Only the creator calls fchmod, which
    // sets 0644 regardless of the umask. On EEXIST the existing file is opened read-only, since
    // reading is all flock needs.
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
        fchmod(fd, 0644);
    else if (errno == EEXIST)
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat fails, st stays zeroed, so the reason given is EINVAL.
        reason = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        close(fd);
        return -1;
    }
    return fd;
}

root_lock::root_lock(const std::string &path) {
    fd_ = open_lock_file(path, reason_);
    if (fd_ < 0)
        return;
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. Any
    // other error leaves the state UNUSABLE. Closing the descriptor in the destructor releases the
    // lock.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0)
        state_ = state::HELD;
    else if (errno == EWOULDBLOCK)
        state_ = state::BUSY;
    else
        reason_ = std::strerror(errno);
}

root_lock::~root_lock() {
    if (fd_ >= 0)
        close(fd_);
}

} // namespace archive
