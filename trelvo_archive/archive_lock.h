// The lock file of an output root (or of an archive whose index a run updates): one run at a
// time holds it exclusively, a plan's command shares it while its engine works.
#ifndef TRELVO_ARCHIVE_LOCK_H
#define TRELVO_ARCHIVE_LOCK_H

#include <string>

namespace archive {

constexpr char MSG_LOCKED[] = "Error: another trelvo_archive run holds %s; nothing done\n";
constexpr char MSG_CANT_LOCK[] = "Error: can't use lock file %s: %s; nothing done\n";

// Opens (makes, when there is none) the lock file at path for flock: a regular file, readable
// by everyone whatever the umask, since reading is all flock needs (a lock file that another
// user made, and this one may not write, still serves). -1 with reason set on a failure.
int open_lock_file(const std::string &path, std::string &reason);

// Holds the output root's lock for the life of the run. Only a lock that another process
// holds (a run, or a plan's command: shared) makes it busy; a lock file that cannot be opened
// or locked makes it unusable, with the reason.
class root_lock {
public:
    enum class state { HELD, BUSY, UNUSABLE };
    explicit root_lock(const std::string &path);
    ~root_lock();
    root_lock(const root_lock &) = delete;
    root_lock &operator=(const root_lock &) = delete;
    state held() const { return state_; }
    // Why the lock file could not be used (state UNUSABLE).
    const std::string &reason() const { return reason_; }

private:
    int fd_ = -1;
    state state_ = state::UNUSABLE;
    std::string reason_;
};

} // namespace archive

#endif
