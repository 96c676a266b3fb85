#include "database/save_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace DatabaseFile {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path the kernel knows the open file by, or empty (a pipe, a file without a name, a path
// too long to be told).
std::string nameOf(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string name(PATH_MAX, '\0');
    const ssize_t got = ::readlink(link, &name[0], name.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= name.size() || name[0] != '/')
        return std::string();
    name.resize(static_cast<std::size_t>(got));
    return name;
}

// A folder that may be searched but not read still takes new files; only syncing it fails.
int openFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool openTarget(const std::string& path, SaveTarget& target) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            target.created = true;
        } else if (errno == EEXIST) {
            // A link to a missing file: the kernel decides whether it may be followed.
            fd = ::open(path.c_str(), flags | O_CREAT, 0666);
        }
    }
    if (fd < 0)
        return false;
    target.file.reset(fd);
    return ::fstat(fd, &target.status) == 0;
}

void findFolder(SaveTarget& target) {
    std::string name = nameOf(target.file.get());
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos || slash + 1 == name.size())
        return;
    target.base = name.substr(slash + 1);
    name.resize(slash == 0 ? 1 : slash);
    target.folder.reset(openFolder(name));
    if (target.folder && !stillNamed(target))
        target.folder.reset(-1);
}

bool stillNamed(const SaveTarget& target) {
    struct stat status {};
    return target.folder &&
           ::fstatat(target.folder.get(), target.base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(status, target.status);
}

void removeCreated(const SaveTarget& target, const std::string& path) {
    if (target.folder) {
        if (stillNamed(target))
            ::unlinkat(target.folder.get(), target.base.c_str(), 0);
        return;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && sameFile(status, target.status))
        ::unlink(path.c_str());
}

}  // namespace DatabaseFile
