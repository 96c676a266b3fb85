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

// The last part of path: "." for "dir/", which names the folder itself.
std::string nameOf(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.empty() ? "." : name;
}

// Only the writer and root can have made a link of theirs; root follows only root's.
bool trusted(const struct stat& link) {
    return link.st_uid == storeCalls().geteuid() || link.st_uid == 0;
}

// A name others could have made for the file: in a folder they may write (root is no other),
// one of the writer's files (any file, for root, who may write them all) that has another name
// too; in a sticky one, a file neither the writer's nor the folder owner's.
bool madeByOthers(const struct stat& file, const struct stat& folder, uid_t me) {
    if ((folder.st_uid == me || folder.st_uid == 0) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return false;
    if ((folder.st_mode & S_ISVTX) != 0 && file.st_uid != me && file.st_uid != folder.st_uid)
        return true;
    return file.st_nlink > 1 && (file.st_uid == me || me == 0);
}

// The writer's own file with one name needs no look at its folder.
Outcome judge(const StorePlace& place, const struct stat& file) {
    const uid_t me = storeCalls().geteuid();
    if (place.kernelFollows)
        return {};  // a descriptor of the writer's own
    if (!place.folder)
        return file.st_uid == me && file.st_nlink == 1 ? Outcome{}
                                                       : Outcome::failed(Step::Open, ESTALE);
    struct stat folder {};
    if (storeCalls().fstat(place.folder.get(), &folder) != 0)
        return Outcome::failedAt(Step::Open);
    return madeByOthers(file, folder, me) ? Outcome::failed(Step::Open, EACCES) : Outcome{};
}

bool onProc(int folder) {
    struct statfs fs {};
    return storeCalls().fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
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

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

Outcome findPlace(const std::string& path, StorePlace& place) {
    // The common case in one look: the writer's own file, no link to judge, no folder to open.
    if (storeCalls().fstatat(AT_FDCWD, path.c_str(), &place.status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(place.status.st_mode) && place.status.st_nlink == 1 &&
        place.status.st_uid == storeCalls().geteuid()) {
        place.folder.reset(-1);
        place.name = path;
        place.exists = true;
        place.kernelFollows = false;
        return {};
    }
    std::string next = path;
    Fd from;  // the folder a relative link is read from
    for (int links = 0; links <= kMostLinks; ++links) {
        place.name = nameOf(next);
        place.folder.reset(openFolder(from ? from.get() : AT_FDCWD, folderOf(next)));
        if (!place.folder)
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
        if (!trusted(place.status))
            return Outcome::failed(Step::Open, EACCES);
        if (!readLink(at, place.name, place.status, next))
            return Outcome::failedAt(Step::Open);
        from.reset(place.folder.release());
    }
    return Outcome::failed(Step::Open, ELOOP);
}

Outcome openPlace(const StorePlace& place, int flags, Fd& file, struct stat& status) {
    const int follow = place.kernelFollows ? 0 : O_NOFOLLOW;
    const int at = place.folder ? place.folder.get() : AT_FDCWD;
    file.reset(uninterrupted(storeCalls().open, at, place.name.c_str(),
                             flags | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    Outcome outcome;
    if (!file)  // gone, or a link put in its place since it was looked at: look again
        outcome = Outcome::failed(
            Step::Open, errno == ENOENT || (errno == ELOOP && follow != 0) ? ESTALE : errno);
    else if (storeCalls().fstat(file.get(), &status) != 0)
        outcome = Outcome::failedAt(Step::Open);
    else if (!S_ISREG(status.st_mode))
        outcome = Outcome::failed(Step::Open, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    else
        outcome = judge(place, status);
    if (!outcome.ok())
        file.reset(-1);
    return outcome;
}

Outcome openTrusted(const std::string& path, int flags, Fd& file, struct stat& status) {
    StorePlace place;
    const Outcome found = findPlace(path, place);
    if (!found.ok())
        return found;
    return place.exists ? openPlace(place, flags, file, status)
                        : Outcome::failed(Step::Open, ENOENT);
}

}  // namespace DatabaseFile
