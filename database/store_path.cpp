#include "database/store_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "database/store_calls.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

constexpr int kMostLinks = 40;  // as the kernel allows

// Reading is wanted for the folder's lock and sync; a folder that may only be searched is still
// a place to make names in.
int openFolder(int at, const std::string& folder) {
    const int fd = storeCalls().open(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return storeCalls().open(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void split(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    if (name.empty())
        name = ".";  // "dir/" names the folder itself
}

bool othersMayWrite(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The saver's own link, or root's in root's folder, or any in a folder only its owner writes.
bool trusted(const struct stat& link, const struct stat& folder) {
    return !othersMayWrite(folder) || link.st_uid == ::geteuid() ||
           (link.st_uid == 0 && folder.st_uid == 0);
}

bool onProc(int folder) {
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The text of the link `name` in folder, read from the link that was looked at, not from
// whatever has the name by now.
bool readLink(int folder, const std::string& name, const struct stat& looked, std::string& to) {
    const Fd link(storeCalls().open(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    if (!link || storeCalls().fstat(link.get(), &now) != 0)
        return false;
    if (now.st_dev != looked.st_dev || now.st_ino != looked.st_ino) {
        errno = ESTALE;
        return false;
    }
    char text[4096];
    const ssize_t n = storeCalls().readlinkat(link.get(), "", text, sizeof text);
    if (n < 0)
        return false;
    if (n == 0 || static_cast<std::size_t>(n) == sizeof text) {
        errno = ENAMETOOLONG;
        return false;
    }
    to.assign(text, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

Outcome findPlace(const std::string& path, StorePlace& place) {
    // The common case in one look: a regular file, no link to judge, no folder to open.
    if (storeCalls().fstatat(AT_FDCWD, path.c_str(), &place.status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(place.status.st_mode)) {
        place.folder.reset(-1);
        place.name = path;
        place.exists = true;
        place.kernelFollows = false;
        return {};
    }
    std::string next = path;
    Fd from;  // the folder a relative link is read from
    for (int links = 0; links <= kMostLinks; ++links) {
        std::string folder;
        split(next, folder, place.name);
        place.folder.reset(openFolder(from ? from.get() : AT_FDCWD, folder));
        struct stat folderStatus {};
        if (!place.folder || storeCalls().fstat(place.folder.get(), &folderStatus) != 0)
            return Outcome::failedAt(Step::Open);
        const int at = place.folder.get();
        place.kernelFollows = false;
        place.exists =
            storeCalls().fstatat(at, place.name.c_str(), &place.status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!place.exists && errno != ENOENT)
            return Outcome::failedAt(Step::Open);
        if (!place.exists || !S_ISLNK(place.status.st_mode))
            return {};
        if (onProc(at)) {
            place.kernelFollows = true;
            place.exists = storeCalls().fstatat(at, place.name.c_str(), &place.status, 0) == 0;
            return place.exists || errno == ENOENT ? Outcome{} : Outcome::failedAt(Step::Open);
        }
        if (!trusted(place.status, folderStatus))
            return Outcome::failed(Step::Open, EACCES);
        if (!readLink(at, place.name, place.status, next))
            return Outcome::failedAt(Step::Open);
        from.reset(place.folder.release());
    }
    return Outcome::failed(Step::Open, ELOOP);
}

int openPlace(const StorePlace& place, int flags) {
    const int follow = place.kernelFollows ? 0 : O_NOFOLLOW;
    const int at = place.folder ? place.folder.get() : AT_FDCWD;
    Fd file(storeCalls().open(at, place.name.c_str(), flags | follow | O_CLOEXEC));
    struct stat opened {};
    if (!file && errno == ELOOP && follow != 0)
        errno = ESTALE;  // a link put in its place since it was looked at
    if (!file || storeCalls().fstat(file.get(), &opened) != 0)
        return -1;
    if (opened.st_dev != place.status.st_dev || opened.st_ino != place.status.st_ino) {
        errno = ESTALE;
        return -1;
    }
    return file.release();
}

int openTrusted(const std::string& path, int flags) {
    StorePlace place;
    const Outcome found = findPlace(path, place);
    if (!found.ok()) {
        errno = found.error;
        return -1;
    }
    if (!place.exists) {
        errno = ENOENT;
        return -1;
    }
    return openPlace(place, flags);
}

}  // namespace DatabaseFile
