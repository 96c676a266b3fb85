#include "database/save_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <utility>

namespace DatabaseFile {

namespace {

void splitPath(const std::string& file, std::string& dir, std::string& base) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        base = file;
    } else {
        dir = file.substr(0, slash + 1);
        base = file.substr(slash + 1);
    }
}

bool readLink(const std::string& link, std::size_t sizeHint, std::string& target) {
    std::size_t size = sizeHint + 1 < 256 ? 256 : sizeHint + 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string buffer(size, '\0');
        const ssize_t got = ::readlink(link.c_str(), &buffer[0], size);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < size) {
            buffer.resize(static_cast<std::size_t>(got));
            target = std::move(buffer);
            return true;
        }
        size *= 2;
    }
    return false;
}

// Follows symbolic links to the file that opening the path for writing would reach. Whatever
// cannot be settled here (a loop, an unreadable link, a refused look-up, a path ending in '/')
// is left to the in-place open, which then fails or succeeds, as a plain write would.

}  // namespace

SaveTarget resolveSaveTarget(const std::string& path) {
    SaveTarget target;
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return target;
            target.replace = true;  // a missing file (or the missing target of a dangling link)
            break;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string link;
            if (!readLink(current, static_cast<std::size_t>(status.st_size), link) ||
                link.empty()) {
                return target;
            }
            if (link[0] == '/') {
                current = std::move(link);
            } else {
                std::string dir, base;
                splitPath(current, dir, base);
                current = dir + link;
            }
            continue;
        }
        // A file that may not be written is not replaced behind its back: the in-place open
        // refuses it with its open failure.
        if (!S_ISREG(status.st_mode) || ::faccessat(AT_FDCWD, current.c_str(), W_OK, AT_EACCESS)) {
            return target;
        }
        target.replace = true;
        target.exists = true;
        target.status = status;
        break;
    }
    if (!target.replace)
        return target;  // too many links
    target.file = current;
    splitPath(current, target.dir, target.base);
    if (target.base.empty() || target.base == "." || target.base == "..")
        target.replace = false;
    return target;
}

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int TempFile::create(const SaveTarget& target) {
    static unsigned counter = 0;
    const std::string stem = target.dir + "." + target.base.substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                                  (static_cast<unsigned long>(::getpid()) << 12) ^
                                  (static_cast<unsigned long>(counter++) * 2654435761u);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", mix & 0xFFFFFFFFul);
        name_ = stem + suffix;
        const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created_ = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace DatabaseFile
