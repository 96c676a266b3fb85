/*
 * Finds and re-checks where an open store file lives, reopens it and takes its leftovers away.
 * findPlace tries the kernel's name for the descriptor, then the resolved path, then the path as
 * given, and keeps the first folder whose name still leads to the same device and inode. Later
 * steps use that folder and base name: stillNamed checks them again, reopen falls back to them,
 * and removeNamed unlinks through a folder descriptor only after matching the name to an open
 * file.
 */
#include "database/store_place.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "database/save_calls.h"

namespace DatabaseFile {

std::string procName(int fd) {
    // 32 bytes hold the prefix and any int's digits.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return link;
}

namespace {

// The path the kernel knows the open file by, or empty (no /proc, a pipe, a file without a name,
// a path too long to be told).
std::string nameOf(int fd) {
    const std::string link = procName(fd);
    // Room for a usual path first, all of PATH_MAX only for a longer one.
    for (std::size_t room : {std::size_t{128}, std::size_t{PATH_MAX}}) {
        std::string name(room, '\0');
        // readlink writes no terminating zero. A result that fills the buffer may be cut short, so
        // it is retried with PATH_MAX.
        const ssize_t got = ::readlink(link.c_str(), &name[0], name.size());
        // A name not starting with '/' (a pipe, a socket) is no path to a folder.
        if (got <= 0 || name[0] != '/')
            return std::string();
        if (static_cast<std::size_t>(got) < name.size()) {
            name.resize(static_cast<std::size_t>(got));
            return name;
        }
    }
    return std::string();
}

std::string resolved(const std::string& path) {
    // realpath with a null buffer allocates the result, and std::free gives it back.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}

// A folder that may be searched but not read still takes new files; only syncing it fails.
int openFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool placeAt(const std::string& name, const struct stat& status, Place& place) {
    const std::size_t slash = name.rfind('/');
    // A name ending in '/' has no last part to look up.
    if (slash + 1 == name.size())
        return false;
    // npos + 1 wraps to 0, so a bare name is its own base in ".": "/data/s.db" gives base "s.db"
    // in "/data".
    place.base = slash == std::string::npos ? name : name.substr(slash + 1);
    place.folder.reset(openFolder(folderOf(name)));
    if (stillNamed(place, status))
        return true;
    place.folder.reset(-1);
    return false;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void findPlace(int fd, const struct stat& status, const std::string& path, Place& place) {
    for (const std::string& name : {nameOf(fd), resolved(path), path}) {
        if (!name.empty() && placeAt(name, status, place))
            return;
    }
}

bool stillNamed(const Place& place, const struct stat& status) {
    struct stat named {};
    // The link itself is compared, so a symlink at the name that leads to the file does not count.
    return place.folder &&
           ::fstatat(place.folder.get(), place.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(named, status);
}

int reopen(int fd, const struct stat& status, const Place& place, const std::string& path,
           int access) {
    const int flags = access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int candidate = ::open(procName(fd).c_str(), flags);
    if (candidate < 0 && place.folder)
        candidate = ::openat(place.folder.get(), place.base.c_str(), flags | O_NOFOLLOW);
    if (candidate < 0)
        candidate = ::open(path.c_str(), flags);
    struct stat opened {};
    // Any route may reach another file by now, so only a descriptor of the same device and inode
    // is returned.
    if (candidate >= 0 && (::fstat(candidate, &opened) != 0 || !sameFile(opened, status))) {
        ::close(candidate);
        return -1;
    }
    return candidate;
}

bool removeNamed(int folder, const std::string& name, int fd) {
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) != 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(opened, named) || ::unlinkat(folder, name.c_str(), 0) != 0) {
        return false;
    }
    // Syncing makes the removal last through a crash; its result is not checked.
    saveCalls().fsync(folder);
    return true;
}

void keepMode(int fd, mode_t mode) {
    struct stat now {};
    // Only permission, set-id and sticky bits (07777) are compared, and fchmod runs only when they
    // differ.
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (mode & 07777))
        ::fchmod(fd, mode & 07777);
}

}  // namespace DatabaseFile
