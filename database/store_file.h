// Opening a store file for a save, making a missing one, and holding a store's lock for a caller.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "database/database_io.h"
#include "database/fd.h"
#include "database/folder_lock.h"
#include "database/store_lock.h"
#include "database/store_path.h"

namespace DatabaseFile {

struct SaveTarget {
    enum Kind { Missing, Regular, Other };
    Kind kind = Missing;
    LockedFd file;  // Regular: open for reading and writing, locked; Other: open for writing
    struct stat status {};
    StorePlace place;  // Missing: where the new store is made
};

// Opens the file path leads to (links/store_path.h) as a save writes it: a regular file for
// reading and writing, locked exclusively and still named (one that lost its last name while the
// save waited is opened again); anything else (a pipe, a device) for writing.
DatabaseIo::Outcome openForSave(const std::string& path, SaveTarget& target);

// Makes the missing name of place as a whole file: `fill` writes it while it has no name, or a
// name of its own beside it, then it is synced and named, locked exclusively by `made` from
// before its name appears. Every maker of a store holds its folder's lock meanwhile (folder_lock
// .h), and removes what a killed maker of the same store left. Nothing is left when it fails;
// EEXIST (step Open) when the name exists by then; a file made but not named fails at Link.
DatabaseIo::Outcome makeStore(const StorePlace& place,
                              const std::function<DatabaseIo::Outcome(int fd)>& fill,
                              LockedFd& made);

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// Holds a store's lock for its caller across a load, a change and a save of the store, so that
// no other save comes between them. Meanwhile this thread's own loads and saves of that file go
// ahead under it instead of waiting for it; a child process is not this thread and waits.
class StoreHold {
  public:
    StoreHold() = default;
    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;
    ~StoreHold();

    // Opens the file path leads to and, for a regular file, waits for its lock. Where there is
    // no file yet and create is true, holds the lock that every maker of a store in its folder
    // takes instead: the store stays missing until a save under the hold makes it whole. Fails
    // at Open (ENOENT for a missing file when create is false) or Lock. Holds nothing when path
    // is not a regular file.
    DatabaseIo::Outcome take(const std::string& path, bool create);
    bool held() const { return held_; }
    // What is held is the making of a store that was not there.
    bool missing() const { return missing_; }

  private:
    void release();

    LockedFd file_;  // the store
    Fd folder_;      // its folder, for a store that is missing
    FolderLock folderLock_;
    struct stat status_ {};
    bool held_ = false;
    bool missing_ = false;
};

}  // namespace DatabaseFile
