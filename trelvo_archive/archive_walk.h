// The walk over an archive's folders: every file below the root, with what a run needs to
// know of it.
#ifndef TRELVO_ARCHIVE_WALK_H
#define TRELVO_ARCHIVE_WALK_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "archive_groups.h"

namespace archive {

// A regular file found below the root (directly or through a link).
struct walked_file {
    std::string relative; // path below the root
    long long size = 0;
    long long mtime_ns = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct walk_result {
    std::vector<walked_file> files;   // in byte order of their relative paths
    std::vector<skipped_file> others; // entries that are no regular file, with root joined
    std::vector<std::string> errors;  // "can't read folder X: reason"
};

// Walks every folder below root (links to folders are not followed: they are listed as
// others), passing over the names trelvo_archive writes itself (is_own_name) and the folders
// of avoid (output roots and plan folders that lie below the root; the root itself is
// never passed over).
walk_result walk_archive(const std::string &root, const std::vector<std::string> &avoid);

// Removes every leftover temporary file (is_temporary_name, or also_temporary when given) below
// folder, a run's output root; yields how many, and adds a message per failure to errors. With
// folders given, a folder of a temporary name (a plan command's, in an SDS root) is removed
// whole, counted there, unless a process holds its writer_lock_name: its writer still works in
// it. The caller holds the root's lock, so that no command is about to take that lock.
std::size_t remove_leftovers(const std::string &folder, std::vector<std::string> &errors,
                             bool (*also_temporary)(const std::string &file_name) = nullptr,
                             std::size_t *folders = nullptr);

} // namespace archive

#endif
