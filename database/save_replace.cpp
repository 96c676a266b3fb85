// Save by replacement: the new store is written to a file of its own beside the old one and
// renamed over it only when complete, on disk and carrying everything the old file had.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "database/file_attributes.h"
#include "database/save_calls.h"
#include "database/save_steps.h"
#include "database/store_names.h"
#include "database/store_place.h"

namespace DatabaseFile {

namespace {

bool procMounted() {
    return ::access("/proc/self/fd", F_OK) == 0;
}

// A leftover under the replacement's name, of a save killed on the way, gives way: a regular file
// with no other name that no running save holds. True when the name is free now.
bool takeLeftover(int folder, const std::string& name) {
    const Fd left(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    return left && ::fstat(left.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
           opened.st_nlink == 1 && ::flock(left.get(), LOCK_EX | LOCK_NB) == 0 &&
           removeNamed(folder, name, left.get());
}

// The replacement file, made with mode 0600, readable by nobody the old file did not let read
// it, and locked by this save from the start. Where the file system and /proc allow, it has no
// name until it is complete and on disk, so that a save killed on the way leaves nothing (killed
// in the moment between naming and renaming, a whole file); elsewhere it is made under its name
// at once. Either way that name is the store's one replacementName(), which a later save of the
// store reclaims; it loses the name again unless it has been put in the old file's place.
class TempFile {
  public:
    TempFile(int folder, const std::string& base) : folder_(folder), name_(replacementName(base)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (named_)
            removeNamed(folder_, name_, fd_.get());
    }

    bool create() {
        if (procMounted()) {
            fd_.reset(saveCalls().openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            if (fd_)
                return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            fd_.reset(saveCalls().openat(folder_, name_.c_str(),
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd_) {
                named_ = true;
                return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
            }
            if (errno != EEXIST || !takeLeftover(folder_, name_))
                return false;
        }
        return false;
    }

    // Gives a complete unnamed file its name beside the old one.
    bool link() {
        for (int attempt = 0; !named_ && attempt < 2; ++attempt) {
            named_ = saveCalls().linkat(AT_FDCWD, procName(fd_.get()).c_str(), folder_,
                                        name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!named_ && (errno != EEXIST || !takeLeftover(folder_, name_)))
                return false;
        }
        return named_;
    }

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void placed() { named_ = false; }

  private:
    int folder_;
    std::string name_;
    Fd fd_;
    bool named_ = false;
};

}  // namespace

Replaced replaceByRename(const Database& db, const SaveTarget& target, const std::string& path) {
    const int folder = target.place.folder.get();
    TempFile temp(folder, target.place.base);
    if (!temp.create())
        return Replaced::InPlace;
    if (!writeStore(db, temp.fd(), path))
        return Replaced::Failed;
    // After the bytes: a write by an unprivileged user would clear set-id bits again.
    if (!giveAttributes(target.file.get(), temp.fd(), target.status))
        return Replaced::InPlace;
    if (saveCalls().fsync(temp.fd()) != 0) {
        failWrite();
        return Replaced::Failed;
    }
    // Something that takes no lock (a user's mv) put another file under the name: this store
    // would go nowhere anyone looks.
    if (!stillNamed(target.place, target.status)) {
        failWrite();
        return Replaced::Failed;
    }
    // Named only right before the rename: the moment in which a kill leaves the file is short.
    if (!temp.link())
        return Replaced::InPlace;
    // A file that cannot be renamed over (a mount point, a file of another user in a sticky
    // folder, ...) is written in place.
    if (saveCalls().renameat(folder, temp.name().c_str(), folder, target.place.base.c_str()) != 0)
        return Replaced::InPlace;
    temp.placed();
    // The new name must reach the disk too; a folder that cannot be synced (one that may only be
    // searched) changes nothing about the result.
    saveCalls().fsync(folder);
    return Replaced::Saved;
}

}  // namespace DatabaseFile
