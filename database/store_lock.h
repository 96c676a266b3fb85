// The lock of a store file: saves hold it exclusively, loads shared, so that a load never reads a
// store while a save writes it in place and no save comes between another's steps.
//
// It is an open file description lock (F_OFD_SETLK) on bytes far past any store's end:
//   pending   a save takes it exclusively first, a load shared only for a moment on its way in,
//             so that a waiting save keeps new loads out and loads never starve it;
//   shared    loads hold it shared while they read, a save exclusively while it writes;
//   announce  loads that found a save pending or writing hold it shared while they wait, and the
//             next save lets them in before it takes the pending byte: neither side starves;
//   progress  two bytes a holder at work locks in turn (showProgress), so that a waiter can tell
//             a holder that works from one that does not.
// Such a lock belongs to the open file, not to the process: a child that inherits the descriptor
// shares it, but every open of its own must wait like anyone else's. An exclusive lock needs the
// file open for writing, so no one who may only read a store can keep its loads out; a reader can
// keep saves out, as any shared lock does. A wait goes on as long as the holder shows progress,
// and ends when it has shown none for lockWaits().stalled, or after lockWaits().ceiling in all;
// a file system that keeps no such locks has the file used unlocked.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "database/database_io.h"

namespace DatabaseFile {

enum class LockKind { Shared, Exclusive };

// Who a wait is behind: a save (or a hold) writing, or loads reading.
enum class LockHolder { Writer, Readers };

struct LockWaits {
    // How long a holder that shows no progress is waited for.
    std::chrono::milliseconds stalled{5000};
    // The most a whole wait takes, however the holder works; zero: twelve times stalled (a
    // minute), plus a second for every MiB of the file, so that a holder that fakes progress
    // cannot keep others out for ever.
    std::chrono::milliseconds ceiling{0};
    // How often a holder at work shows it.
    std::chrono::milliseconds progressEvery{100};
    // Called once in a wait that has lasted tellAfter, with whom it waits for.
    std::function<void(LockHolder)> waiting;
    std::chrono::milliseconds tellAfter{250};
};

// How locks are waited for, for every lock of the process. Tests and dbtool set it.
LockWaits& lockWaits();

// When a whole wait begun at start behind the holder of a file of fileBytes ends at the latest
// (LockWaits::ceiling); never past the clock's last instant.
std::chrono::steady_clock::time_point waitEnd(std::chrono::steady_clock::time_point start,
                                              std::uint64_t fileBytes);

// Waits for the lock on the regular file open as fd (status given; opened for writing for an
// exclusive lock). Fails at Step::Lock with EAGAIN when the wait ended without it, or with the
// error of the call; errno is that error too. A file that this thread of this process holds
// with a StoreHold is not locked again.
DatabaseIo::Outcome lockStore(int fd, const struct stat& status, LockKind kind);

// An exclusive lock only if it can be had at once, and no loads are waiting for one.
DatabaseIo::Outcome lockStoreNow(int fd, const struct stat& status);

// Lets go of what lockStore took on fd; closing fd does the same.
void unlockStore(int fd);

// Tells those waiting for the store open as fd that its holder is at work; cheap enough for every
// piece read or written (it acts once in lockWaits().progressEvery).
void showProgress(int fd);

// The files whose lock a StoreHold of this thread holds, by the status of an open descriptor.
void addHeld(const struct stat& status);
void removeHeld(const struct stat& status);
bool heldHere(const struct stat& status);

}  // namespace DatabaseFile
