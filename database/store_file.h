// Opening a store file for a save, making a missing one, and holding a store's lock for a caller.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "database/fd.h"
#include "database/folder_lock.h"
#include "database/store_lock.h"
#include "database/store_path.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

struct SaveTarget {
    LockedFd file;  // open for reading and writing, locked exclusively
    struct stat status {};
    bool made = false;  // a new store, already whole; otherwise one to save over in place
};

// Opens the regular file path leads to (store_path.h) as a save writes it: for reading and
// writing, locked exclusively and still named (one that lost its last name while the save waited
// is opened again). A missing one is made whole first, `fill` writing it while it has no name (or
// a name of its own beside it, which the next writer of the store removes should a kill leave it),
// and is then synced and named, never over a file that appeared meanwhile; every maker of a store
// holds its folder's lock meanwhile (folder_lock.h). A file that may be written but not read
// fails at Read, as its journal could not be read back.
DatabaseIo::Outcome openForSave(const std::string& path, SaveTarget& target,
                                const std::function<DatabaseIo::Outcome(int fd)>& fill);

// Holds a store's lock for its caller across a load, a change and a save of the store, so that
// no other save comes between them. Meanwhile this thread's own loads and saves of that file go
// ahead under it instead of waiting for it; a child process is not this thread and waits.
class StoreHold {
  public:
    StoreHold() = default;
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;
    ~StoreHold() { release(); }

    // Opens the regular file path leads to as a save would, and waits for its lock. Where there
    // is no file yet and create is true, holds the lock that every maker of a store in its folder
    // takes instead: the store stays missing until a save under the hold makes it whole. Fails
    // at Open (ENOENT for a missing file when create is false, EINVAL for a file that is no
    // regular file) or Lock.
    DatabaseIo::Outcome take(const std::string& path, bool create);
    bool held() const { return held_; }
    // What is held is the making of a store that was not there.
    bool missing() const { return missing_; }

  private:
    DatabaseIo::Outcome holdMissing(StorePlace& place, bool create);
    void release();

    LockedFd file_;  // the store
    Fd folder_;      // its folder, for a store that is missing
    FolderLock folderLock_;
    struct stat status_ {};
    bool held_ = false;
    bool missing_ = false;
};

}  // namespace DatabaseFile
