#include "database/store_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace DatabaseFile {

namespace {

constexpr off_t kPendingByte = off_t{1} << 62;
constexpr off_t kSharedByte = kPendingByte + 1;

enum class Got { Locked, Busy, NoLocks, Failed };

Got tryLock(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return Got::Locked;
    if (errno == EAGAIN || errno == EACCES || errno == EINTR)
        return Got::Busy;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
        return Got::NoLocks;
    return Got::Failed;
}

// Tries again and again, at growing intervals, until the deadline.
Got waitFor(int fd, short type, off_t byte, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        const Got got = tryLock(fd, type, byte, 1);
        if (got != Got::Busy)
            return got;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;
            return Got::Busy;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(4));
    }
}

struct Held {
    dev_t device;
    ino_t inode;
    pid_t process;
};

thread_local std::vector<Held> tHeld;

bool isThis(const Held& held, const struct stat& status) {
    return held.device == status.st_dev && held.inode == status.st_ino;
}

// A writer waiting or writing holds the pending byte exclusively.
bool writerPending(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kPendingByte;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// A load: the shared byte, unless a save waits for it (then after that save, through the pending
// byte); one call and one look when nobody writes.
Got lockShared(int fd, std::chrono::steady_clock::time_point deadline) {
    Got got = tryLock(fd, F_RDLCK, kSharedByte, 1);
    if (got == Got::Locked && !writerPending(fd))
        return got;
    if (got == Got::Locked)
        tryLock(fd, F_UNLCK, kSharedByte, 1);
    else if (got != Got::Busy)
        return got;
    got = waitFor(fd, F_RDLCK, kPendingByte, deadline);
    if (got == Got::Locked)
        got = waitFor(fd, F_RDLCK, kSharedByte, deadline);
    const int error = errno;
    tryLock(fd, F_UNLCK, kPendingByte, 1);
    errno = error;
    return got;
}

// A save: both bytes in one call when nobody else holds either; otherwise the pending byte first,
// which keeps new loads out while it waits for the ones reading.
Got lockExclusive(int fd, std::chrono::steady_clock::time_point deadline) {
    Got got = tryLock(fd, F_WRLCK, kPendingByte, 2);
    if (got != Got::Busy)
        return got;
    got = waitFor(fd, F_WRLCK, kPendingByte, deadline);
    if (got == Got::Locked)
        got = waitFor(fd, F_WRLCK, kSharedByte, deadline);
    if (got != Got::Locked) {
        const int error = errno;
        tryLock(fd, F_UNLCK, kPendingByte, 2);
        errno = error;
    }
    return got;
}

}  // namespace

std::chrono::milliseconds& lockPatience() {
    static std::chrono::milliseconds patience(5000);
    return patience;
}

bool lockStore(int fd, const struct stat& status, LockKind kind) {
    if (heldHere(status))
        return true;
    const auto deadline = std::chrono::steady_clock::now() + lockPatience();
    const Got got =
        kind == LockKind::Exclusive ? lockExclusive(fd, deadline) : lockShared(fd, deadline);
    if (got == Got::Busy)
        errno = EAGAIN;
    return got == Got::Locked || got == Got::NoLocks;
}

void unlockStore(int fd) {
    tryLock(fd, F_UNLCK, kPendingByte, 2);
}

void addHeld(const struct stat& status) {
    tHeld.push_back({status.st_dev, status.st_ino, ::getpid()});
}

void removeHeld(const struct stat& status) {
    const auto found = std::find_if(tHeld.begin(), tHeld.end(),
                                    [&status](const Held& held) { return isThis(held, status); });
    if (found != tHeld.end())
        tHeld.erase(found);
}

// Two descriptors open at the same moment on one file have the same numbers; only numbers kept
// from another moment can mislead.
bool heldHere(const struct stat& status) {
    if (tHeld.empty())
        return false;
    const pid_t self = ::getpid();
    return std::any_of(tHeld.begin(), tHeld.end(), [&](const Held& held) {
        return held.process == self && isThis(held, status);
    });
}

}  // namespace DatabaseFile
