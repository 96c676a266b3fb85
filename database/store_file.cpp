#include "database/store_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "database/store_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

// How often a save opens its path again when the file lost its last name while it waited.
constexpr int kReopenAttempts = 100;

Outcome failedAt(Step step) {
    return Outcome::failed(step, errno);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool procMounted() {
    return ::access("/proc/self/fd", F_OK) == 0;
}

// The new name must reach the disk too; a folder that cannot be opened (one that may only be
// searched) changes nothing about the result.
void syncFolder(const std::string& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        storeCalls().fsync(dir.get());
}

// Locks the new file, fills it and gets it to the disk, before it has the store's name.
Outcome prepare(int fd, const std::function<bool(int)>& fill) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !lockStore(fd, status, LockKind::Exclusive))
        return failedAt(Step::Open);
    if (!fill(fd))
        return failedAt(Step::Write);
    if (storeCalls().fdatasync(fd) != 0)
        return failedAt(Step::Sync);
    return {};
}

// An unnamed file in the folder, linked to path once it is whole.
Outcome makeUnnamed(const std::string& folder, const std::string& path,
                    const std::function<bool(int)>& fill, Fd& made) {
    Fd file(storeCalls().openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file)
        return failedAt(Step::Open);
    const Outcome prepared = prepare(file.get(), fill);
    if (!prepared.ok())
        return prepared;
    const std::string name = "/proc/self/fd/" + std::to_string(file.get());
    if (storeCalls().linkat(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return failedAt(Step::Open);
    made.reset(file.release());
    return {};
}

// A name no user would choose, made anew with O_EXCL.
std::string temporaryName(const std::string& folder, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char name[64];
    std::snprintf(name, sizeof name, "/.kestrovania-%08lx%08lx",
                  static_cast<unsigned long>(::getpid()) ^ attempt,
                  static_cast<unsigned long>(now.tv_nsec));
    return folder + name;
}

// The name of a file this save made, taken away again unless the file got the store's name.
class TemporaryName {
  public:
    TemporaryName() = default;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!name.empty()) {
            const int error = errno;
            storeCalls().unlinkat(AT_FDCWD, name.c_str(), 0);
            errno = error;
        }
    }
    std::string name;
};

// Moves the whole file to path, never over a file that has appeared there meanwhile.
bool placeAt(TemporaryName& temporary, const std::string& path) {
    const char* from = temporary.name.c_str();
    if (storeCalls().renameat2(AT_FDCWD, from, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        temporary.name.clear();
        return true;
    }
    return errno == EINVAL && storeCalls().linkat(AT_FDCWD, from, AT_FDCWD, path.c_str(), 0) == 0;
}

// A file of its own name beside path, moved to path once it is whole.
Outcome makeNamed(const std::string& folder, const std::string& path,
                  const std::function<bool(int)>& fill, Fd& made) {
    Fd file;
    TemporaryName temporary;
    for (unsigned attempt = 0; !file && attempt < 100; ++attempt) {
        const std::string name = temporaryName(folder, attempt);
        file.reset(storeCalls().openat(AT_FDCWD, name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file)
            temporary.name = name;
        else if (errno != EEXIST)
            return failedAt(Step::Open);
    }
    if (!file)
        return failedAt(Step::Open);
    const Outcome prepared = prepare(file.get(), fill);
    if (!prepared.ok())
        return prepared;
    if (!placeAt(temporary, path))
        return failedAt(Step::Open);
    made.reset(file.release());
    return {};
}

enum class Locked { Named, Unnamed, Failed };

// Waits for the exclusive lock on the regular file open as fd, then looks at it again: a file
// removed or renamed over while this waited has no name left, and nobody would see what went
// into it.
Locked lockNamed(int fd, struct stat& status) {
    if (!lockStore(fd, status, LockKind::Exclusive) || ::fstat(fd, &status) != 0)
        return Locked::Failed;
    return status.st_nlink == 0 ? Locked::Unnamed : Locked::Named;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

Outcome makeStore(const std::string& path, const std::function<bool(int)>& fill, Fd& made) {
    const std::string folder = folderOf(path);
    Outcome outcome = Outcome::failed(Step::Open, EOPNOTSUPP);
    if (procMounted())
        outcome = makeUnnamed(folder, path, fill, made);
    // Where the file system has no unnamed files, a named one.
    if (!outcome.ok() && outcome.step == Step::Open &&
        (outcome.error == EOPNOTSUPP || outcome.error == EISDIR || outcome.error == EINVAL))
        outcome = makeNamed(folder, path, fill, made);
    if (outcome.ok())
        syncFolder(folder);
    return outcome;
}

Outcome openForSave(const std::string& path, SaveTarget& target) {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        struct stat named {};
        // A pipe or a device is written as it is, and a FIFO is never opened for reading.
        if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
            if (S_ISDIR(named.st_mode))
                return Outcome::failed(Step::Open, EISDIR);
            target.file.reset(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
            if (!target.file || ::fstat(target.file.get(), &target.status) != 0)
                return failedAt(Step::Open);
            if (S_ISREG(target.status.st_mode))
                continue;
            target.kind = SaveTarget::Other;
            return {};
        }
        const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        target.file.reset(::open(path.c_str(), flags));
        if (!target.file && errno == ENOENT) {
            struct stat link {};
            if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
                target.kind = SaveTarget::Missing;
                return {};
            }
            // A link to a missing file: the kernel decides whether it may be followed.
            target.file.reset(::open(path.c_str(), flags | O_CREAT, 0666));
        }
        if (!target.file) {
            const int error = errno;
            // Writable but not readable: its journal could not be read back, so it is not written.
            const Fd writeOnly(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            return Outcome::failed(writeOnly ? Step::Read : Step::Open, error);
        }
        if (::fstat(target.file.get(), &target.status) != 0)
            return failedAt(Step::Open);
        if (!S_ISREG(target.status.st_mode))
            continue;
        const Locked locked = lockNamed(target.file.get(), target.status);
        if (locked == Locked::Failed)
            return failedAt(Step::Lock);
        if (locked == Locked::Unnamed)
            continue;
        target.kind = SaveTarget::Regular;
        return {};
    }
    return Outcome::failed(Step::Open, EAGAIN);
}

StoreHold::~StoreHold() {
    release();
}

bool StoreHold::take(const std::string& path, bool create) {
    release();
    path_ = path;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        created_ = false;
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            return true;  // nothing to hold
        file_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!file_ && errno == ENOENT && create) {
            const Outcome made = makeStore(
                path, [](int) { return true; }, file_);
            if (!made.ok() && made.error == EEXIST)
                continue;  // made by another meanwhile: hold that one
            errno = made.error;
            created_ = made.ok();
        }
        if (!file_ || ::fstat(file_.get(), &status_) != 0)
            return false;
        if (!S_ISREG(status_.st_mode))
            return true;
        const Locked locked = lockNamed(file_.get(), status_);
        if (locked == Locked::Failed)
            return false;
        if (locked == Locked::Unnamed)
            continue;
        addHeld(status_);
        held_ = true;
        return true;
    }
    errno = EAGAIN;
    return false;
}

void StoreHold::release() {
    if (held_) {
        removeHeld(status_);
        struct stat now {};
        struct stat named {};
        if (created_ && ::fstat(file_.get(), &now) == 0 && now.st_size == 0 &&
            ::stat(path_.c_str(), &named) == 0 && sameFile(named, now)) {
            ::unlink(path_.c_str());
        }
    }
    held_ = false;
    created_ = false;
    file_.reset(-1);
}

}  // namespace DatabaseFile
