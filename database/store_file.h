// Opening a store file for a save, making a missing one, and holding a store's lock for a caller.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "database/database_io.h"
#include "database/fd.h"

namespace DatabaseFile {

struct SaveTarget {
    enum Kind { Missing, Regular, Other };
    Kind kind = Missing;
    Fd file;  // Regular: open for reading and writing, locked; Other: open for writing
    struct stat status {};
};

// Opens path as a save writes it: a regular file for reading and writing, locked exclusively
// and still named (one that lost its last name while the save waited is opened again); anything
// else (a pipe, a device) for writing, as the platform's open follows the path.
DatabaseIo::Outcome openForSave(const std::string& path, SaveTarget& target);

// Makes path, which must not exist, as a whole file: `fill` writes it while it has no name, or a
// name of its own beside path, then it is synced and linked to path, locked exclusively by
// `made` from before its name appears. Nothing is left when it fails; EEXIST (step Open) when
// path exists by then.
DatabaseIo::Outcome makeStore(const std::string& path, const std::function<bool(int fd)>& fill,
                              Fd& made);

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
    // Lets go; an empty file that take() made and nothing wrote is taken away again.
    ~StoreHold();

    // Opens path and, for a regular file, waits for its lock; a missing file is made, empty, when
    // create is true. False, with errno set, when it cannot be opened or locked. Holds nothing
    // when path is not a regular file.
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
