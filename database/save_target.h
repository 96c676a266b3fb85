// The file a save writes: opened once, as the platform's open follows the path and its links,
// and, for a regular file, the folder that holds it under a name verified to be that file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace DatabaseFile {

// An open descriptor, closed on every way out.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct SaveTarget {
    Fd file;                // the file, open for writing
    struct stat status {};  // of the open file
    bool created = false;   // this save made it; a save that fails removes it again
    Fd folder;              // the folder holding the file under base; closed when not known
    std::string base;

    bool regular() const { return S_ISREG(status.st_mode); }
};

// Opens path for writing, creating a missing file (mode 0666 less the umask) but truncating
// nothing. False, with errno set, when it cannot be opened.
bool openTarget(const std::string& path, SaveTarget& target);

// Finds the open regular file's folder and its name there, from the descriptor, so that what is
// done beside the file concerns the very file that was opened. Leaves the folder closed when it
// cannot be found or the name no longer leads to that file.
void findFolder(SaveTarget& target);

// The name in the folder still leads to the open file.
bool stillNamed(const SaveTarget& target);

// Takes away the name of a file this save created, when it still leads to that file.
void removeCreated(const SaveTarget& target, const std::string& path);

}  // namespace DatabaseFile
