#include "database/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "database/save_calls.h"
#include "database/store_place.h"

namespace DatabaseFile {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The files this thread holds with a StoreHold.
thread_local std::vector<FileId> tHeld;

bool heldHere(const struct stat& status) {
    return std::find(tHeld.begin(), tHeld.end(), FileId{status.st_dev, status.st_ino}) !=
           tHeld.end();
}

}  // namespace

void lockFile(int fd, const struct stat& status, LockKind kind) {
    if (heldHere(status))
        return;
    const int operation = kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

bool lockNamed(int fd, const struct stat& status, const std::string& path, LockKind kind) {
    lockFile(fd, status, kind);
    return pathLeadsTo(path, status);
}

bool pathLeadsTo(const std::string& path, const struct stat& status) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && sameFile(named, status);
}

int makeLockedStore(const std::string& path, int flags) {
    Fd file(saveCalls().openat(AT_FDCWD, folderOf(path).c_str(), flags | O_TMPFILE, 0666));
    // Nobody else can reach an unnamed file, so its lock is free.
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    if (saveCalls().linkat(AT_FDCWD, procName(file.get()).c_str(), AT_FDCWD, path.c_str(),
                           AT_SYMLINK_FOLLOW) != 0)
        return -1;
    return file.release();
}

StoreHold::~StoreHold() {
    release();
}

bool StoreHold::take(const std::string& path, bool create) {
    release();
    path_ = path;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        created_ = false;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
            fd = makeLockedStore(path, flags);
            if (fd < 0)
                fd = saveCalls().openat(AT_FDCWD, path.c_str(), flags | O_CREAT | O_EXCL, 0666);
            created_ = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                continue;  // made by another meanwhile: open that
        }
        if (fd < 0)
            return false;
        file_.reset(fd);
        if (::fstat(fd, &status_) != 0)
            return false;
        if (!S_ISREG(status_.st_mode))
            return true;
        if (lockNamed(fd, status_, path, LockKind::Exclusive)) {
            tHeld.push_back({status_.st_dev, status_.st_ino});
            held_ = true;
            return true;
        }
    }
    errno = EAGAIN;
    return false;
}

void StoreHold::release() {
    if (held_) {
        tHeld.erase(std::find(tHeld.begin(), tHeld.end(), FileId{status_.st_dev, status_.st_ino}));
        struct stat now {};
        if (created_ && ::fstat(file_.get(), &now) == 0 && now.st_size == 0 &&
            pathLeadsTo(path_, status_)) {
            ::unlink(path_.c_str());
        }
    }
    held_ = false;
    created_ = false;
    file_.reset(-1);
}

}  // namespace DatabaseFile
