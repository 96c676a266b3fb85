#include "database/store_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "database/store_calls.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr off_t kPendingByte = off_t{1} << 62;
constexpr off_t kSharedByte = kPendingByte + 1;
constexpr off_t kAnnounceByte = kPendingByte + 2;
constexpr off_t kProgressByte = kPendingByte + 3;  // and the one after it
constexpr off_t kLockBytes = 5;

// A save lets announced loads in for this long at most: a stopped one must not hold it up.
constexpr auto kDeferAtMost = milliseconds(100);

// Loads that fake progress keep a save waiting for this many stalled waits at most, and a second
// per MiB of the file.
constexpr int kStalledTimes = 12;

enum class Got { Locked, Busy, NoLocks, Failed };

struct Try {
    Got got;
    int error;
};

struct flock lockOf(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

Try tryLock(int fd, short type, off_t start, off_t length) {
    struct flock lock = lockOf(type, start, length);
    if (storeCalls().fcntlLock(fd, F_OFD_SETLK, &lock) == 0)
        return {Got::Locked, 0};
    const int error = errno;
    if (error == EAGAIN || error == EACCES || error == EINTR)
        return {Got::Busy, error};
    if (noLocksKept(error))
        return {Got::NoLocks, error};
    return {Got::Failed, error};
}

void unlock(int fd, off_t start, off_t length) {
    const int error = errno;
    tryLock(fd, F_UNLCK, start, length);
    errno = error;
}

// The type of a lock another open file holds on byte that `probe` conflicts with, or F_UNLCK.
short heldBy(int fd, off_t byte, short probe) {
    struct flock lock = lockOf(probe, byte, 1);
    return storeCalls().fcntlLock(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : F_UNLCK;
}

bool writerPending(int fd) {
    return heldBy(fd, kPendingByte, F_RDLCK) != F_UNLCK;
}

bool loadsAnnounced(int fd) {
    return heldBy(fd, kAnnounceByte, F_WRLCK) != F_UNLCK;
}

// Which of the progress bytes others hold, as two bits.
int progressSeen(int fd) {
    return (heldBy(fd, kProgressByte, F_WRLCK) != F_UNLCK ? 1 : 0) |
           (heldBy(fd, kProgressByte + 1, F_WRLCK) != F_UNLCK ? 2 : 0);
}

Clock::time_point later(Clock::time_point from, milliseconds wait) {
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - from);
    return wait >= room ? Clock::time_point::max() : from + wait;
}

// The most a wait behind loads that fake progress takes, for a file of fileBytes.
milliseconds readersCeiling(std::uint64_t fileBytes) {
    const milliseconds stalled = lockWaits().stalled;
    const auto most = milliseconds::max() / (kStalledTimes + 1);
    const auto mib = fileBytes >> 20;
    if (stalled >= most || mib >= static_cast<std::uint64_t>(most.count() / 1000))
        return milliseconds::max();
    return kStalledTimes * stalled + milliseconds(1000) * static_cast<std::int64_t>(mib);
}

// One wait for a lock, through all of its steps.
class Wait {
  public:
    Wait(int fd, const struct stat& status, microseconds longestPause)
        : fd_(fd),
          fileBytes_(static_cast<std::uint64_t>(status.st_size)),
          start_(storeCalls().now()),
          longestPause_(longestPause) {
        const LockWaits& waits = lockWaits();
        end_ = waits.bound ? later(start_, *waits.bound) : Clock::time_point::max();
    }

    // Each step starts with short pauses: the first holders it meets are often about to leave.
    Try waitFor(short type, off_t byte) {
        pause_ = microseconds(20);
        for (;;) {
            const Try tried = tryLock(fd_, type, byte, 1);
            if (tried.got != Got::Busy)
                return tried;
            if (!goOn(type, byte))
                return {Got::Busy, EAGAIN};
        }
    }

  private:
    // Sleeps a little; false when the wait is over.
    bool goOn(short type, off_t byte) {
        const LockWaits& waits = lockWaits();
        const auto now = storeCalls().now();
        const LockHolder holder =
            heldBy(fd_, byte, type) == F_RDLCK ? LockHolder::Readers : LockHolder::Writer;
        if (now >= end_ || (holder == LockHolder::Readers && readersStalled(now)))
            return false;
        if (holder == LockHolder::Writer)
            behindReaders_ = false;
        if (!told_ && waits.waiting && now - start_ >= waits.tellAfter) {
            told_ = true;
            waits.waiting(holder);
        }
        storeCalls().sleep(pause_);
        pause_ = std::min(pause_ * 2, longestPause_);
        return true;
    }

    // Readers who may be anyone are waited for while they show progress, and within a ceiling
    // from when this wait met them; a caller's bound stands in for both.
    bool readersStalled(Clock::time_point now) {
        const LockWaits& waits = lockWaits();
        if (waits.bound)
            return false;
        const int seen = progressSeen(fd_);
        if (!behindReaders_ || seen != seen_) {
            if (!behindReaders_)
                ceilingAt_ = later(now, readersCeiling(fileBytes_));
            behindReaders_ = true;
            seen_ = seen;
            seenAt_ = now;
        }
        return now >= ceilingAt_ || now >= later(seenAt_, waits.stalled);
    }

    int fd_;
    std::uint64_t fileBytes_;
    Clock::time_point start_;
    Clock::time_point end_;
    bool behindReaders_ = false;
    Clock::time_point ceilingAt_;
    Clock::time_point seenAt_;
    int seen_ = 0;
    bool told_ = false;
    microseconds longestPause_;
    microseconds pause_{20};
};

struct Held {
    dev_t device;
    ino_t inode;
    pid_t process;
};

thread_local std::vector<Held> tHeld;

bool isThis(const Held& held, const struct stat& status) {
    return held.device == status.st_dev && held.inode == status.st_ino;
}

// A load: the shared byte, unless a save waits for it or writes (then after that save, through
// the pending byte, announced); one call and one look when nobody writes.
Try lockShared(int fd, const struct stat& status) {
    Try tried = tryLock(fd, F_RDLCK, kSharedByte, 1);
    if (tried.got == Got::Locked && !writerPending(fd))
        return tried;
    if (tried.got == Got::Locked)
        unlock(fd, kSharedByte, 1);
    else if (tried.got != Got::Busy)
        return tried;
    tryLock(fd, F_RDLCK, kAnnounceByte, 1);
    // Announced, it keeps the next save waiting: it looks often.
    Wait wait(fd, status, microseconds(500));
    tried = wait.waitFor(F_RDLCK, kPendingByte);
    if (tried.got == Got::Locked)
        tried = wait.waitFor(F_RDLCK, kSharedByte);
    unlock(fd, kPendingByte, 1);
    unlock(fd, kAnnounceByte, 1);
    return tried;
}

// Loads that waited for the last save get in before the next one.
void deferToAnnounced(int fd) {
    const auto until = later(storeCalls().now(), kDeferAtMost);
    auto pause = microseconds(20);
    while (loadsAnnounced(fd) && storeCalls().now() < until) {
        storeCalls().sleep(pause);
        pause = std::min<microseconds>(pause * 2, milliseconds(1));
    }
}

// A save: both bytes in one call when nobody else holds either; otherwise the pending byte first,
// which keeps new loads out while it waits for the ones reading.
Try lockExclusive(int fd, const struct stat& status) {
    deferToAnnounced(fd);
    Try tried = tryLock(fd, F_WRLCK, kPendingByte, 2);
    if (tried.got != Got::Busy)
        return tried;
    Wait wait(fd, status, milliseconds(1));
    tried = wait.waitFor(F_WRLCK, kPendingByte);
    if (tried.got == Got::Locked)
        tried = wait.waitFor(F_WRLCK, kSharedByte);
    if (tried.got != Got::Locked)
        unlock(fd, kPendingByte, 2);
    return tried;
}

Outcome outcomeOf(const Try& tried) {
    if (tried.got == Got::Locked || tried.got == Got::NoLocks)
        return {};
    return Outcome::failed(Step::Lock, tried.got == Got::Busy ? EAGAIN : tried.error);
}

}  // namespace

LockWaits& lockWaits() {
    static LockWaits waits;
    return waits;
}

Clock::time_point waitEnd(Clock::time_point start, std::uint64_t fileBytes) {
    const LockWaits& waits = lockWaits();
    return later(start, waits.bound ? *waits.bound : readersCeiling(fileBytes));
}

Outcome lockStore(int fd, const struct stat& status, LockKind kind) {
    if (heldHere(status))
        return {};
    return outcomeOf(kind == LockKind::Exclusive ? lockExclusive(fd, status)
                                                 : lockShared(fd, status));
}

Outcome lockStoreNow(int fd, const struct stat& status) {
    if (heldHere(status))
        return {};
    return outcomeOf(loadsAnnounced(fd) ? Try{Got::Busy, EAGAIN}
                                        : tryLock(fd, F_WRLCK, kPendingByte, 2));
}

void unlockStore(int fd) {
    unlock(fd, kPendingByte, kLockBytes);
}

bool noLocksKept(int error) {
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

void showProgress(int fd) {
    thread_local Clock::time_point shown{};
    thread_local bool second = false;
    const auto now = storeCalls().now();
    if (now - shown < lockWaits().progressEvery)
        return;
    shown = now;
    second = !second;
    const int error = errno;
    tryLock(fd, F_RDLCK, kProgressByte + (second ? 1 : 0), 1);
    tryLock(fd, F_UNLCK, kProgressByte + (second ? 0 : 1), 1);
    errno = error;
}

void addHeld(const struct stat& status) {
    tHeld.push_back({status.st_dev, status.st_ino, storeCalls().getpid()});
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
    return std::any_of(tHeld.begin(), tHeld.end(), [&](const Held& held) {
        return isThis(held, status) && held.process == storeCalls().getpid();
    });
}

void LockedFd::reset(int fd) {
    if (fd_ && owner_ == ::getpid())
        unlockStore(fd_.get());
    fd_.reset(fd);
    owner_ = fd >= 0 ? ::getpid() : 0;
}

}  // namespace DatabaseFile
