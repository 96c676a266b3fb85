#include "database/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "database/store_calls.h"
#include "database/store_lock.h"
#include "database/store_path.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockFile = ".kestrovania-lock";

// Whether everyone who may write and search the folder may read it too: only then can all of
// them open it to lock it.
bool readableByEveryWriter(mode_t mode) {
    for (const int shift : {6, 3, 0}) {
        const mode_t bits = (mode >> shift) & 7;
        if ((bits & 3) == 3 && (bits & 4) == 0)
            return false;
    }
    return true;
}

// An exclusive flock on fd, waited for until end; taken stays false where the file system keeps
// no such locks.
Outcome flockUntil(int fd, Clock::time_point end, bool& taken) {
    auto pause = std::chrono::microseconds(20);
    while (storeCalls().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (noLocksKept(error))
            return {};
        if (error != EWOULDBLOCK && error != EINTR)
            return Outcome::failed(Step::Lock, error);
        if (storeCalls().now() >= end)
            return Outcome::failed(Step::Lock, EAGAIN);
        storeCalls().sleep(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(4));
    }
    taken = true;
    return {};
}

// The lock file, made readable by all (flock needs no more), or the one there.
int openLockFile(int folder) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        const int made = storeCalls().openat(folder, kLockFile, flags | O_CREAT | O_EXCL, 0444);
        if (made >= 0) {
            storeCalls().fchmod(made, 0444);
            return made;
        }
        if (errno != EEXIST)
            return -1;
        const int found = storeCalls().open(folder, kLockFile, flags);
        if (found >= 0 || errno != ENOENT)
            return found;
    }
    errno = EAGAIN;
    return -1;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Outcome FolderLock::take(int folder, const struct stat& status) {
    release();
    if (heldHere(status))
        return {};
    folder_ = folder;
    owner_ = ::getpid();
    if (!readableByEveryWriter(status.st_mode))
        return takeFile();
    const Outcome locked = flockUntil(folder, waitEnd(storeCalls().now(), 0), mine_);
    // EBADF: open only as a place to this user alone (an access list), so the file it is.
    return locked.error == EBADF ? takeFile() : locked;
}

// The lock file, locked and still the one of that name: a holder removes it as it lets go, and a
// waiter that then has it opens the next one.
Outcome FolderLock::takeFile() {
    const auto end = waitEnd(storeCalls().now(), 0);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        file_.reset(openLockFile(folder_));
        struct stat opened {};
        struct stat named {};
        if (!file_ || storeCalls().fstat(file_.get(), &opened) != 0)
            break;
        if (!S_ISREG(opened.st_mode)) {
            errno = EINVAL;
            break;
        }
        bool taken = false;
        const Outcome locked = flockUntil(file_.get(), end, taken);
        if (!locked.ok()) {
            file_.reset(-1);
            return locked;
        }
        if (storeCalls().fstatat(folder_, kLockFile, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(opened, named)) {
            mine_ = taken;
            return {};
        }
        if (taken)  // a holder's removed file: given back before it is closed, as any lock here
            storeCalls().flock(file_.get(), LOCK_UN);
    }
    const Outcome failed = Outcome::failedAt(Step::Lock);
    file_.reset(-1);
    return failed;
}

void FolderLock::release() {
    if (mine_ && owner_ == ::getpid()) {
        const int error = errno;
        if (file_)
            storeCalls().unlinkat(folder_, kLockFile, 0);
        storeCalls().flock(file_ ? file_.get() : folder_, LOCK_UN);
        errno = error;
    }
    file_.reset(-1);
    folder_ = -1;
    mine_ = false;
}

}  // namespace DatabaseFile
