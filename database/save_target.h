// Where a save puts its bytes: the file to replace (after following symbolic links) and the
// temporary file written beside it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace DatabaseFile {

// Where save puts the bytes. A regular file, or a missing one, is replaced whole by renaming a
// fully written and synced temporary file over it; anything else is written in place.
struct SaveTarget {
    bool replace = false;   // true: temporary file and rename; false: open the given path in place
    bool exists = false;    // the file to be replaced exists (its owner and mode are kept)
    struct stat status {};  // of the existing file
    std::string file;       // the file to be replaced, after following symbolic links
    std::string dir;        // its directory, as a prefix ending in '/', or empty for "."
    std::string base;       // its name within dir
};

SaveTarget resolveSaveTarget(const std::string& path);

// The temporary file beside the target; removed again unless it has been renamed into place.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (created_)
            ::unlink(name_.c_str());
    }

    // Creates a new file of mode 0666 less the umask (the mode a new file opened by fopen gets)
    // under a name nobody else uses. Returns its descriptor, or -1 with errno set.
    int create(const SaveTarget& target);

    const std::string& name() const { return name_; }
    void keep() { created_ = false; }

  private:
    std::string name_;
    bool created_ = false;
};

// After a rename the directory entry itself must reach the disk; a directory that cannot be
// synced changes nothing about the result (the new store is already in place).
void syncDirectory(const std::string& dir);

}  // namespace DatabaseFile
