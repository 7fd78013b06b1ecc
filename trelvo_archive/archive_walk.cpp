// The walk over an archive's folders.
#include "archive_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "index_engine.h"

namespace archive {
namespace {

struct folder_id {
    dev_t device;
    ino_t inode;
    bool operator==(const folder_id &o) const { return device == o.device && inode == o.inode; }
};

// Whether no process holds the writer's lock of a plan command's temporary folder. One without
// the lock file was abandoned before its command took it: commands take it while they hold the
// root's lock shared, which the caller holds exclusively. A lock file that cannot be opened (a
// folder of another user's) keeps the folder.
bool is_abandoned_folder(const std::string &folder) {
    const int fd = open(writer_lock_name(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The entries of a folder, sorted; false with reason set when it cannot be read.
bool list_folder(const std::string &folder, std::vector<std::string> &names, int &reason) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        reason = errno;
        return false;
    }
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    reason = errno;
    closedir(dir);
    std::sort(names.begin(), names.end());
    return reason == 0;
}

void walk_folder(const std::string &root, const std::string &relative,
                 const std::vector<folder_id> &avoid, walk_result &out) {
    const std::string folder = relative.empty() ? root : join_path(root, relative);
    std::vector<std::string> names;
    int reason = 0;
    if (!list_folder(folder, names, reason)) {
        out.errors.push_back("can't read folder " + folder + ": " + std::strerror(reason));
        return;
    }
    // Each entry looked up in its folder, not along the whole path again.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int at = dir >= 0 ? dir : AT_FDCWD;
    for (const std::string &name : names) {
        if (is_own_name(name) || archive_index::is_index_name(name))
            continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = join_path(root, rel);
        const char *looked_up = dir >= 0 ? name.c_str() : path.c_str();
        struct stat link {};
        if (fstatat(at, looked_up, &link, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the folder was read
        if (S_ISDIR(link.st_mode)) {
            if (std::find(avoid.begin(), avoid.end(), folder_id{link.st_dev, link.st_ino}) ==
                avoid.end())
                walk_folder(root, rel, avoid, out);
            continue;
        }
        // A regular file needs no second look; a link is followed to what it names.
        struct stat st = link;
        if ((!S_ISREG(link.st_mode) && fstatat(at, looked_up, &st, 0) != 0) ||
            !S_ISREG(st.st_mode)) {
            out.others.push_back({path, misfit::NOT_FILE});
            continue;
        }
        walked_file f;
        f.relative = rel;
        f.size = static_cast<long long>(st.st_size);
        f.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                     static_cast<long long>(st.st_mtim.tv_nsec);
        f.device = st.st_dev;
        f.inode = st.st_ino;
        out.files.push_back(std::move(f));
    }
    if (dir >= 0)
        close(dir);
}

} // namespace

walk_result walk_archive(const std::string &root, const std::vector<std::string> &avoid) {
    walk_result out;
    struct stat root_st {};
    if (stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) {
        out.errors.push_back("can't read folder " + root + ": " +
                             std::strerror(errno != 0 ? errno : ENOTDIR));
        return out;
    }
    std::vector<folder_id> avoided;
    for (const std::string &folder : avoid) {
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !(st.st_dev == root_st.st_dev && st.st_ino == root_st.st_ino))
            avoided.push_back({st.st_dev, st.st_ino});
    }
    walk_folder(root, std::string(), avoided, out);
    std::sort(out.files.begin(), out.files.end(),
              [](const walked_file &a, const walked_file &b) { return a.relative < b.relative; });
    return out;
}

std::size_t remove_leftovers(const std::string &folder, std::vector<std::string> &errors,
                             bool (*also_temporary)(const std::string &file_name),
                             std::size_t *folders) {
    std::vector<std::string> names;
    int reason = 0;
    if (!list_folder(folder, names, reason))
        return 0; // an output root not made yet holds nothing
    std::size_t removed = 0;
    for (const std::string &name : names) {
        const std::string path = join_path(folder, name);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && folders != nullptr && is_temporary_name(name)) {
            if (!is_abandoned_folder(path))
                continue;
            std::error_code failure;
            std::filesystem::remove_all(path, failure);
            if (failure)
                errors.push_back("can't remove " + path + ": " + failure.message());
            else
                ++*folders;
        } else if (S_ISDIR(st.st_mode)) {
            removed += remove_leftovers(path, errors, also_temporary, folders);
        } else if (is_temporary_name(name) || (also_temporary != nullptr && also_temporary(name))) {
            if (unlink(path.c_str()) == 0)
                ++removed;
            else
                errors.push_back("can't remove " + path + ": " + std::strerror(errno));
        }
    }
    return removed;
}

} // namespace archive
