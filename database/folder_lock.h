// The lock that every maker of a new store holds on the store's folder while it makes it, and a
// StoreHold of a missing store holds for its caller. It is an flock on the folder itself, which
// needs the folder open for reading. In a folder that some who may write it may not read (0733),
// everyone takes it on a file in the folder instead, ".kestrovania-lock", which its holder
// removes as it lets go (a killed holder's is taken, and removed, by the next). Either is given
// back explicitly before it is closed, so that a process forked meanwhile never keeps it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "database/fd.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

class FolderLock {
  public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { release(); }

    // Waits for the lock of the folder open as folder (for reading, or only as a place; status
    // given; the descriptor stays the caller's), within waitEnd(); Lock with EAGAIN after that,
    // or with the error that kept it from being taken. Takes nothing where a hold of this thread
    // has it; where the file system keeps no such locks, the folder is used unlocked.
    DatabaseIo::Outcome take(int folder, const struct stat& status);
    // Taken by this object, and let go by it.
    bool mine() const { return mine_; }
    void release();

  private:
    DatabaseIo::Outcome takeFile();

    int folder_ = -1;
    Fd file_;  // the lock file, where that is what is locked
    pid_t owner_ = 0;
    bool mine_ = false;
};

}  // namespace DatabaseFile
