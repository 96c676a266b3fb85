// The advisory lock that serialises the saves of one store and keeps loads out of a write in
// place: saves hold it exclusively, loads shared. It is taken on the file a path leads to; a save
// that renames a new file over the old one locks the new one before the rename and holds both
// until it ends, so the lock passes to the new file with the name. Whoever was waiting on the old
// file finds, once it has the lock, that its name leads elsewhere, and opens the name again.
#pragma once

#include <sys/stat.h>

#include <string>

#include "database/fd.h"

namespace DatabaseFile {

enum class LockKind { Shared, Exclusive };

// Waits for the lock on fd (a regular file, status given). Where the file system has no such
// locks, the file is used unlocked. A file this thread holds with a StoreHold needs no lock.
void lockFile(int fd, const struct stat& status, LockKind kind);

// lockFile, then tells whether path still leads to that file. False means the name was taken by
// another file meanwhile: open it again.
bool lockNamed(int fd, const struct stat& status, const std::string& path, LockKind kind);

// path leads to the file whose status is given.
bool pathLeadsTo(const std::string& path, const struct stat& status);

// Makes the missing store file path, empty, with flags (O_WRONLY and the like), and already
// locked exclusively when its name appears: an unnamed file, locked, then linked to path. Made by
// name and then locked, another save or load could take the lock in between and find an empty
// file. -1 where the file system or a missing /proc allows no unnamed file, or where path exists
// by now: the caller then opens or makes it by name.
int makeLockedStore(const std::string& path, int flags);

// How many times a save or load opens its path again after losing its name, before it gives up.
constexpr int kReopenAttempts = 1000;

// Holds a store's lock for its caller across a load, a change and a save of the store, so that
// no other save comes between them. Meanwhile this thread's own loads and saves of that file go
// ahead under it instead of waiting for it.
class StoreHold {
  public:
    StoreHold() = default;
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;
    // Lets go; an empty file that take() made and nothing wrote is taken away again.
    ~StoreHold();

    // Opens path and, for a regular file, waits for its lock; a missing file is made, empty, when
    // create is true. False, with errno set, when it cannot be opened. Holds nothing when path is
    // not a regular file.
    bool take(const std::string& path, bool create);
    bool held() const { return held_; }

  private:
    void release();

    std::string path_;
    Fd file_;
    struct stat status_ {};
    bool held_ = false;
    bool created_ = false;
};

}  // namespace DatabaseFile
