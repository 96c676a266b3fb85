#include "database/store_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "database/store_calls.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;
using Clock = std::chrono::steady_clock;

constexpr off_t kPendingByte = off_t{1} << 62;
constexpr off_t kSharedByte = kPendingByte + 1;
constexpr off_t kAnnounceByte = kPendingByte + 2;
constexpr off_t kProgressByte = kPendingByte + 3;  // and the one after it
constexpr off_t kLockBytes = 5;

// A save lets announced loads in for this long at most: a stopped one must not hold it up.
constexpr auto kDeferAtMost = std::chrono::milliseconds(100);

// A wait with no ceiling of its own ends after this many stalled waits, and a second per MiB of the
// file, however the holder works.
constexpr int kStalledTimes = 12;

enum class Got { Locked, Busy, NoLocks, Failed };

Got tryLock(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (storeCalls().fcntlLock(fd, F_OFD_SETLK, &lock) == 0)
        return Got::Locked;
    if (errno == EAGAIN || errno == EACCES || errno == EINTR)
        return Got::Busy;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)
        return Got::NoLocks;
    return Got::Failed;
}

void unlock(int fd, off_t start, off_t length) {
    const int error = errno;
    tryLock(fd, F_UNLCK, start, length);
    errno = error;
}

// The type of a lock another open file holds on byte that `probe` conflicts with, or F_UNLCK.
short heldBy(int fd, off_t byte, short probe) {
    struct flock lock {};
    lock.l_type = probe;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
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

Clock::time_point later(Clock::time_point from, std::chrono::milliseconds wait) {
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from);
    return wait >= room ? Clock::time_point::max() : from + wait;
}

// The most a whole wait takes behind the holder of a file of fileBytes (LockWaits::ceiling).
std::chrono::milliseconds waitCeiling(std::uint64_t fileBytes) {
    const LockWaits& waits = lockWaits();
    if (waits.ceiling.count() != 0)
        return waits.ceiling;
    const auto most = std::chrono::milliseconds::max() / (kStalledTimes + 1);
    const auto mib = fileBytes >> 20;
    if (waits.stalled >= most || mib >= static_cast<std::uint64_t>(most.count() / 1000))
        return std::chrono::milliseconds::max();
    return kStalledTimes * waits.stalled +
           std::chrono::milliseconds(1000) * static_cast<std::int64_t>(mib);
}

}  // namespace

Clock::time_point waitEnd(Clock::time_point start, std::uint64_t fileBytes) {
    return later(start, waitCeiling(fileBytes));
}

namespace {

// One wait for a lock, through all of its steps: it goes on while the holders show progress.
class Wait {
  public:
    Wait(int fd, const struct stat& status, std::chrono::microseconds longestPause)
        : fd_(fd), start_(Clock::now()), seenAt_(start_), longestPause_(longestPause) {
        end_ = waitEnd(start_, static_cast<std::uint64_t>(status.st_size));
        seen_ = progressSeen(fd);
    }

    // Sleeps a little; false, with errno EAGAIN, when the wait is over.
    bool goOn(off_t byte) {
        const LockWaits& waits = lockWaits();
        const auto now = Clock::now();
        const int seen = progressSeen(fd_);
        if (seen != seen_) {
            seen_ = seen;
            seenAt_ = now;
        }
        if (now >= end_ || now >= later(seenAt_, waits.stalled)) {
            errno = EAGAIN;
            return false;
        }
        if (!told_ && waits.waiting && now - start_ >= waits.tellAfter) {
            told_ = true;
            waits.waiting(holderOf(byte));
        }
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, longestPause_);
        return true;
    }

    // Each step starts with short pauses: the first holders it meets are often about to leave.
    Got waitFor(short type, off_t byte) {
        pause_ = std::chrono::microseconds(20);
        for (;;) {
            const Got got = tryLock(fd_, type, byte, 1);
            if (got != Got::Busy)
                return got;
            if (!goOn(byte))
                return Got::Busy;
        }
    }

  private:
    LockHolder holderOf(off_t byte) const {
        return byte == kSharedByte && heldBy(fd_, kSharedByte, F_WRLCK) == F_RDLCK
                   ? LockHolder::Readers
                   : LockHolder::Writer;
    }

    int fd_;
    Clock::time_point start_;
    Clock::time_point end_;
    Clock::time_point seenAt_;
    int seen_ = 0;
    bool told_ = false;
    std::chrono::microseconds longestPause_;
    std::chrono::microseconds pause_{20};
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
Got lockShared(int fd, const struct stat& status) {
    Got got = tryLock(fd, F_RDLCK, kSharedByte, 1);
    if (got == Got::Locked && !writerPending(fd))
        return got;
    if (got == Got::Locked)
        unlock(fd, kSharedByte, 1);
    else if (got != Got::Busy)
        return got;
    tryLock(fd, F_RDLCK, kAnnounceByte, 1);
    // Announced, it keeps the next save waiting: it looks often.
    Wait wait(fd, status, std::chrono::microseconds(500));
    got = wait.waitFor(F_RDLCK, kPendingByte);
    if (got == Got::Locked)
        got = wait.waitFor(F_RDLCK, kSharedByte);
    unlock(fd, kPendingByte, 1);
    unlock(fd, kAnnounceByte, 1);
    return got;
}

// Loads that waited for the last save get in before the next one.
void deferToAnnounced(int fd) {
    const auto until = Clock::now() + kDeferAtMost;
    auto pause = std::chrono::microseconds(20);
    while (loadsAnnounced(fd) && Clock::now() < until) {
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
}

// A save: both bytes in one call when nobody else holds either; otherwise the pending byte first,
// which keeps new loads out while it waits for the ones reading.
Got lockExclusive(int fd, const struct stat& status) {
    deferToAnnounced(fd);
    Got got = tryLock(fd, F_WRLCK, kPendingByte, 2);
    if (got != Got::Busy)
        return got;
    Wait wait(fd, status, std::chrono::milliseconds(1));
    got = wait.waitFor(F_WRLCK, kPendingByte);
    if (got == Got::Locked)
        got = wait.waitFor(F_WRLCK, kSharedByte);
    if (got != Got::Locked)
        unlock(fd, kPendingByte, 2);
    return got;
}

Outcome outcomeOf(Got got) {
    if (got == Got::Locked || got == Got::NoLocks)
        return {};
    const Outcome failed = Outcome::failed(Step::Lock, got == Got::Busy ? EAGAIN : errno);
    errno = failed.error;
    return failed;
}

}  // namespace

LockWaits& lockWaits() {
    static LockWaits waits;
    return waits;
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
    return outcomeOf(loadsAnnounced(fd) ? Got::Busy : tryLock(fd, F_WRLCK, kPendingByte, 2));
}

void unlockStore(int fd) {
    unlock(fd, kPendingByte, kLockBytes);
}

void showProgress(int fd) {
    thread_local Clock::time_point shown{};
    thread_local bool second = false;
    const auto now = Clock::now();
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
    if (tHeld.empty())
        return false;
    const pid_t self = storeCalls().getpid();
    return std::any_of(tHeld.begin(), tHeld.end(), [&](const Held& held) {
        return held.process == self && isThis(held, status);
    });
}

}  // namespace DatabaseFile
