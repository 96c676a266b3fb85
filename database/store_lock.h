// The lock of a store file: saves hold it exclusively, loads shared, so that a load never reads a
// store while a save writes it in place and no save comes between another's steps.
//
// It is an open file description lock (F_OFD_SETLK) on two bytes far past any store's end:
//   pending  a save takes it exclusively first, a load shared only for a moment on its way in,
//            so that a waiting save keeps new loads out and loads never starve it;
//   shared   loads hold it shared while they read, a save exclusively while it writes.
// Such a lock belongs to the open file, not to the process: a child that inherits the descriptor
// shares it, but every open of its own must wait like anyone else's. An exclusive lock needs the
// file open for writing, so no one who may only read a store can keep its loads out. Every wait
// ends after lockPatience(); a file system that keeps no such locks has the file used unlocked.
#pragma once

#include <sys/stat.h>

#include <chrono>

namespace DatabaseFile {

enum class LockKind { Shared, Exclusive };

// Waits for the lock on the regular file open as fd (status given; opened for writing for an
// exclusive lock). False with errno EAGAIN when it was not had within lockPatience(). A file that
// this thread of this process holds with a StoreHold is not locked again.
bool lockStore(int fd, const struct stat& status, LockKind kind);

// Lets go of what lockStore took on fd; closing fd does the same.
void unlockStore(int fd);

// How long a lock is waited for. Tests shorten it.
std::chrono::milliseconds& lockPatience();

// The files whose lock a StoreHold of this thread holds, by the status of an open descriptor.
void addHeld(const struct stat& status);
void removeHeld(const struct stat& status);
bool heldHere(const struct stat& status);

}  // namespace DatabaseFile
