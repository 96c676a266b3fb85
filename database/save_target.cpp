#include "database/save_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "database/save_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

namespace {

int openForSave(const std::string& path, bool& created) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    created = false;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = makeLockedStore(path, flags);
        if (fd < 0)
            fd = saveCalls().openat(AT_FDCWD, path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // A link to a missing file: the kernel decides whether it may be followed.
            fd = ::open(path.c_str(), flags | O_CREAT, 0666);
        }
    }
    return fd;
}

}  // namespace

bool openTarget(const std::string& path, SaveTarget& target) {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        bool created = false;
        const int fd = openForSave(path, created);
        if (fd < 0)
            return false;
        target.file.reset(fd);
        target.created = created;
        if (::fstat(fd, &target.status) != 0)
            return false;
        if (!target.regular() || lockNamed(fd, target.status, path, LockKind::Exclusive))
            return true;
        // Another save renamed its file over this one while this one waited: the name leads to
        // that file now. An empty file this save made and lost is nobody's.
    }
    errno = EAGAIN;
    return false;
}

void removeCreated(const SaveTarget& target, const std::string& path) {
    if (target.place.folder) {
        if (stillNamed(target.place, target.status))
            ::unlinkat(target.place.folder.get(), target.place.base.c_str(), 0);
        return;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && sameFile(status, target.status))
        ::unlink(path.c_str());
}

}  // namespace DatabaseFile
