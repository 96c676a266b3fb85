// The advisory lock that serialises the saves of one store and keeps loads out of a write in
// place: saves hold it exclusively, loads shared. It is taken on the file a path leads to; a save
// that renames a new file over the old one locks the new one before the rename and holds both
// until it ends, so the lock passes to the new file with the name. Whoever was waiting on the old
// file finds, once it has the lock, that its name leads elsewhere, and opens the name again.
#pragma once

#include <sys/stat.h>

#include <string>

namespace DatabaseFile {

enum class LockKind { Shared, Exclusive };

// Waits for the lock on fd (a regular file, status given), then tells whether path still leads
// to that file. False means the name was taken by another file meanwhile: open it again. Where the
// file system has no such locks, the file is used unlocked.
bool lockNamed(int fd, const struct stat& status, const std::string& path, LockKind kind);

// path leads to the file whose status is given.
bool pathLeadsTo(const std::string& path, const struct stat& status);

// How many times a save or load opens its path again after losing its name, before it gives up.
constexpr int kReopenAttempts = 1000;

}  // namespace DatabaseFile
