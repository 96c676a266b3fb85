// The lock of a store file: saves hold it exclusively, loads shared, so that a load never reads a
// store while a save writes it in place and no save comes between another's steps.
//
// It is an open file description lock (F_OFD_SETLK) on bytes far past any store's end:
//   pending   a save takes it exclusively first, a load shared only for a moment on its way in,
//             so that a waiting save keeps new loads out and loads never starve it;
//   shared    loads hold it shared while they read, a save exclusively while it writes;
//   announce  loads that found a save pending or writing hold it shared while they wait, and the
//             next save lets them in before it takes the pending byte: neither side starves;
//   progress  two bytes a load at work locks in turn (showProgress), so that a save waiting for
//             it can tell a load that reads from one that does not.
// An exclusive lock needs the file open for writing, so its holder may write the file anyway: a
// wait behind a writer lasts as long as the writer holds. Readers may be anyone who may read the
// file: a save waits for them as long as they show progress, and ends its wait when they have
// shown none for lockWaits().stalled, or after a minute and a second for every MiB of the file.
// A caller's own bound (lockWaits().bound) ends any wait. Such a lock belongs to the open file,
// not to the process: a child that inherits the descriptor shares it, so it is given back
// explicitly before the descriptor closes (LockedFd). A file system that keeps no such locks has
// the file used unlocked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "database/fd.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

enum class LockKind { Shared, Exclusive };

// Who a wait is behind: a save (or a hold) writing, or loads reading.
enum class LockHolder { Writer, Readers };

struct LockWaits {
    // How long loads that show no progress keep a save waiting.
    std::chrono::milliseconds stalled{5000};
    // How often a load at work shows it.
    std::chrono::milliseconds progressEvery{100};
    // The caller's own bound on every whole wait, whoever holds the lock, in place of the ones
    // above (dbtool's --wait); milliseconds::max() waits with no bound at all.
    std::optional<std::chrono::milliseconds> bound;
    // Called once in a wait that has lasted tellAfter, with whom it waits for.
    std::function<void(LockHolder)> waiting;
    std::chrono::milliseconds tellAfter{250};
};

// How locks are waited for, for every lock of the process. Tests and dbtool set it.
LockWaits& lockWaits();

// When a wait begun at start behind anyone who may read a file of fileBytes ends at the latest:
// the caller's bound, or a minute and a second for every MiB; never past the clock's last instant.
std::chrono::steady_clock::time_point waitEnd(std::chrono::steady_clock::time_point start,
                                              std::uint64_t fileBytes);

// Waits for the lock on the regular file open as fd (status given; open for writing for an
// exclusive lock): Lock with EAGAIN when the wait ended without it, or with the call's error. A
// file that a StoreHold of this thread holds is not locked again.
DatabaseIo::Outcome lockStore(int fd, const struct stat& status, LockKind kind);

// An exclusive lock only if it can be had at once, and no loads are waiting for one.
DatabaseIo::Outcome lockStoreNow(int fd, const struct stat& status);

// Lets go of what lockStore took on fd.
void unlockStore(int fd);

// Whether a lock call's error says that the file system keeps no such locks.
bool noLocksKept(int error);

// Tells a save waiting for the store open as fd that this load is at work; cheap enough for every
// piece read (it acts once in lockWaits().progressEvery).
void showProgress(int fd);

// The files whose lock a StoreHold of this thread holds, by the status of an open descriptor.
void addHeld(const struct stat& status);
void removeHeld(const struct stat& status);
bool heldHere(const struct stat& status);

// A store file's descriptor that gives back its lock before it closes, so that no process forked
// meanwhile keeps it; only the process that opened it lets go.
class LockedFd {
  public:
    LockedFd() = default;
    explicit LockedFd(int fd) { reset(fd); }
    LockedFd(const LockedFd&) = delete;
    LockedFd& operator=(const LockedFd&) = delete;
    ~LockedFd() { reset(-1); }
    int get() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    void reset(int fd);
    int release() { return fd_.release(); }

  private:
    Fd fd_;
    pid_t owner_ = 0;
};

}  // namespace DatabaseFile
