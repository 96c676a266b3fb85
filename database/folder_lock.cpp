#include "database/folder_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "database/store_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

DatabaseIo::Outcome lockFolder(int fd, const struct stat& folder, FolderLocked& locked,
                               bool& mine) {
    mine = false;
    locked = FolderLocked::Locked;
    if (heldHere(folder))
        return {};
    // A maker shows no progress while its store has no name yet: it gets the whole wait a
    // working holder would.
    const auto deadline = waitEnd(std::chrono::steady_clock::now(), 0);
    auto pause = std::chrono::microseconds(20);
    while (storeCalls().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            locked = FolderLocked::Unlocked;  // EBADF for a folder open only as a place
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return DatabaseIo::Outcome::failed(DatabaseIo::Step::Lock, EAGAIN);
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(4));
    }
    mine = true;
    return {};
}

void unlockFolder(int fd) {
    storeCalls().flock(fd, LOCK_UN);
}

}  // namespace DatabaseFile
