// Save by replacement: the new store is written to a file of its own beside the old one and
// renamed over it only when complete, on disk and carrying everything the old file had.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "database/file_attributes.h"
#include "database/save_calls.h"
#include "database/save_steps.h"

namespace DatabaseFile {

namespace {

// The replacement file. Where the file system allows, it has no name until it is complete and
// on disk, so that a save killed on the way leaves nothing behind (killed in the moment between
// naming and renaming, a whole file the next save takes away); elsewhere it is made under a fresh
// name.
// Either way it is made with mode 0600, readable by nobody the old file did not let read it, and
// loses its name again unless it has been put in the old file's place.
class TempFile {
  public:
    explicit TempFile(int folder) : folder_(folder) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (named_)
            ::unlinkat(folder_, name_.c_str(), 0);
    }

    bool create(const std::string& base) {
        const int fd = saveCalls().openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_.reset(fd);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            freshName(base);
            const int named = saveCalls().openat(folder_, name_.c_str(),
                                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (named >= 0) {
                fd_.reset(named);
                named_ = true;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // Gives a complete unnamed file its name beside the old one: ".NAME.tmp", locked by this
    // save until it ends. A file under that name whose lock nobody holds was left by a save
    // killed between naming and renaming, and gives way; one that another save holds is left
    // alone, and a fresh name is drawn instead.
    bool link(const std::string& base) {
        if (named_)
            return true;
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            name_ = "." + base.substr(0, 200) + ".tmp";
            if (linkAs() || (errno == EEXIST && takeLeftover() && linkAs()))
                return true;
            if (errno != EEXIST)
                return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            freshName(base);
            if (linkAs())
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void placed() { named_ = false; }

  private:
    bool linkAs() {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
        named_ = saveCalls().linkat(AT_FDCWD, self, folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        return named_;
    }

    bool takeLeftover() {
        const Fd left(::openat(folder_, name_.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {
        }, named{};
        const bool taken = left && ::flock(left.get(), LOCK_EX | LOCK_NB) == 0 &&
                           ::fstat(left.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
                           ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
                           ::unlinkat(folder_, name_.c_str(), 0) == 0;
        errno = EEXIST;
        return taken;
    }

    // ".NAME.XXXXXXXX.tmp", the name cut to keep the whole within a file name's length.
    void freshName(const std::string& base) {
        static std::atomic<unsigned> counter{0};
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                                  (static_cast<unsigned long>(::getpid()) << 12) ^
                                  (static_cast<unsigned long>(counter++) * 2654435761u);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", mix & 0xFFFFFFFFul);
        name_ = "." + base.substr(0, 200) + suffix;
    }

    int folder_;
    Fd fd_;
    std::string name_;
    bool named_ = false;
};

}  // namespace

Replaced replaceByRename(const Database& db, const SaveTarget& target, const std::string& path) {
    const int folder = target.folder.get();
    TempFile temp(folder);
    if (!temp.create(target.base))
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
    // Named only right before the rename: the moment in which a kill leaves the file is short.
    if (!stillNamed(target) || !temp.link(target.base))
        return Replaced::InPlace;
    // A file that cannot be renamed over (a mount point, a file of another user in a sticky
    // folder, ...) is written in place.
    if (saveCalls().renameat(folder, temp.name().c_str(), folder, target.base.c_str()) != 0)
        return Replaced::InPlace;
    temp.placed();
    // The new name must reach the disk too; a folder that cannot be synced (one that may only be
    // searched) changes nothing about the result.
    saveCalls().fsync(folder);
    return Replaced::Saved;
}

}  // namespace DatabaseFile
