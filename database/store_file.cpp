#include "database/store_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "database/store_calls.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;
using Fill = std::function<Outcome(int fd)>;

bool oneOf(int error, std::initializer_list<int> errors) {
    for (const int e : errors) {
        if (error == e)
            return true;
    }
    return false;
}

// Locks the new file, fills it and gets it to the disk, before it has the store's name.
Outcome prepare(int fd, const Fill& fill) {
    struct stat status {};
    if (storeCalls().fstat(fd, &status) != 0)
        return Outcome::failedAt(Step::Open);
    const Outcome locked = lockStore(fd, status, LockKind::Exclusive);
    if (!locked.ok())
        return locked;
    const Outcome filled = fill(fd);
    if (!filled.ok())
        return filled;
    if (uninterrupted(storeCalls().fdatasync, fd) != 0)
        return Outcome::failedAt(Step::Sync);
    return {};
}

// A name that exists by now is another's store, saved over in place; anything else is a file
// made and not named.
Outcome nameFailed() {
    return Outcome::failedAt(errno == EEXIST ? Step::Open : Step::Link);
}

// An unnamed file in the folder, linked to the store's name once it is whole.
Outcome makeUnnamed(const StorePlace& place, const Fill& fill, LockedFd& made) {
    const int folder = place.folder.get();
    LockedFd file(storeCalls().openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file)
        return Outcome::failedAt(Step::Open);
    const Outcome prepared = prepare(file.get(), fill);
    if (!prepared.ok())
        return prepared;
    const std::string from = "/proc/self/fd/" + std::to_string(file.get());
    if (storeCalls().linkat(AT_FDCWD, from.c_str(), folder, place.name.c_str(),
                            AT_SYMLINK_FOLLOW) != 0)
        return nameFailed();
    made.reset(file.release());
    return {};
}

// The one name a user's makers of a store give their files beside it, so that the next writer of
// the store finds what a killed one left.
std::string temporaryName(const std::string& name) {
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (const unsigned char c : name)
        hash = (hash ^ c) * 0x100000001b3u;
    char text[48];
    std::snprintf(text, sizeof text, ".kestrovania-%016llx-%lu",
                  static_cast<unsigned long long>(hash),
                  static_cast<unsigned long>(storeCalls().geteuid()));
    return text;
}

// That name for the store of place: in its folder, or beside the path that names the store.
std::string temporaryOf(const StorePlace& place, int& at) {
    at = place.folder ? place.folder.get() : AT_FDCWD;
    const std::size_t slash = place.folder ? std::string::npos : place.name.rfind('/');
    if (slash == std::string::npos)
        return temporaryName(place.name);
    return place.name.substr(0, slash + 1) + temporaryName(place.name.substr(slash + 1));
}

// What a killed maker of the store left: the writer's own file at the temporary's name that no
// maker holds (each holds its file's lock from when it is made). After a kill between its link and
// its unlink, it is the store itself under a second name.
void removeLeftover(const StorePlace& place) {
    int at = AT_FDCWD;
    const std::string name = temporaryOf(place, at);
    const LockedFd file(storeCalls().open(at, name.c_str(),
                                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file && storeCalls().fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == storeCalls().geteuid() && lockStoreNow(file.get(), status).ok())
        storeCalls().unlinkat(at, name.c_str(), 0);
}

// The name of a file this save made, taken away again unless the file got the store's name.
class TemporaryName {
  public:
    explicit TemporaryName(int folder) : folder_(folder) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!name.empty()) {
            const int error = errno;
            storeCalls().unlinkat(folder_, name.c_str(), 0);
            errno = error;
        }
    }
    std::string name;

  private:
    int folder_;
};

// Moves the whole file to the store's name, never over a file that has appeared there meanwhile:
// atomically where the file system renames without replacing or links; where it does neither
// (exFAT through FUSE), by a rename after a look, which other makers cannot come between while the
// folder is locked.
Outcome placeAt(TemporaryName& temporary, const StorePlace& place) {
    const int folder = place.folder.get();
    const char* from = temporary.name.c_str();
    const char* to = place.name.c_str();
    if (storeCalls().renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) {
        temporary.name.clear();
        return {};
    }
    if (!oneOf(errno, {EINVAL, ENOSYS, EOPNOTSUPP}))
        return nameFailed();
    if (storeCalls().linkat(folder, from, folder, to, 0) == 0)
        return {};
    if (!oneOf(errno, {EPERM, EINVAL, EOPNOTSUPP, ENOSYS, EMLINK}))
        return nameFailed();
    struct stat there {};
    if (storeCalls().fstatat(folder, to, &there, AT_SYMLINK_NOFOLLOW) == 0)
        return Outcome::failed(Step::Open, EEXIST);
    if (errno != ENOENT || storeCalls().renameat2(folder, from, folder, to, 0) != 0)
        return Outcome::failedAt(Step::Link);
    temporary.name.clear();
    return {};
}

// A file of its own name beside the store's, moved to it once it is whole. A name still taken
// is another maker's at work, in a folder that cannot be locked.
Outcome makeNamed(const StorePlace& place, const Fill& fill, LockedFd& made) {
    TemporaryName temporary(place.folder.get());
    const std::string name = temporaryName(place.name);
    LockedFd file(storeCalls().openat(place.folder.get(), name.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        return errno == EEXIST ? Outcome::failed(Step::Lock, EAGAIN)
                               : Outcome::failedAt(Step::Open);
    temporary.name = name;
    const Outcome prepared = prepare(file.get(), fill);
    if (!prepared.ok())
        return prepared;
    const Outcome placed = placeAt(temporary, place);
    if (!placed.ok())
        return placed;
    made.reset(file.release());
    return {};
}

// Where the file system has no unnamed files (or cannot link one), a named one.
bool tryNamed(const Outcome& unnamed) {
    return (unnamed.step == Step::Open && oneOf(unnamed.error, {EOPNOTSUPP, EISDIR, EINVAL})) ||
           (unnamed.step == Step::Link && oneOf(unnamed.error, {EPERM, EOPNOTSUPP, ENOSYS}));
}

// Takes the lock that every maker of a store in the folder of place holds (folder: its status);
// ESTALE at Open for a store named while this waited.
Outcome lockFolder(const StorePlace& place, FolderLock& lock, struct stat& folder) {
    if (storeCalls().fstat(place.folder.get(), &folder) != 0)
        return Outcome::failedAt(Step::Open);
    const Outcome locked = lock.take(place.folder.get(), folder);
    struct stat named {};
    if (!locked.ok() || storeCalls().fstatat(place.folder.get(), place.name.c_str(), &named,
                                             AT_SYMLINK_NOFOLLOW) != 0)
        return locked;
    lock.release();
    return Outcome::failed(Step::Open, ESTALE);
}

// Every maker holds the folder's lock while it makes the store, and takes away what a killed one
// left. A file named meanwhile is EEXIST at Open.
Outcome makeStore(const StorePlace& place, const Fill& fill, LockedFd& made) {
    struct stat folder {};
    FolderLock lock;
    const Outcome locked = lockFolder(place, lock, folder);
    if (!locked.ok())
        return locked;
    removeLeftover(place);
    Outcome outcome = Outcome::failed(Step::Open, EOPNOTSUPP);
    if (storeCalls().access("/proc/self/fd", F_OK) == 0)  // to name an unnamed file by
        outcome = makeUnnamed(place, fill, made);
    if (!outcome.ok() && tryNamed(outcome))
        outcome = makeNamed(place, fill, made);
    // The new name must reach the disk too; a folder open only as a place cannot be synced.
    if (outcome.ok())
        uninterrupted(storeCalls().fsync, place.folder.get());
    return outcome;
}

// The existing file of place, open for reading and writing and locked exclusively, once a
// leftover of its maker is gone (it may be the file's second name). One that lost its last name
// while this waited is ESTALE: nobody would see what went into it.
Outcome openNamed(const StorePlace& place, LockedFd& file, struct stat& status) {
    removeLeftover(place);
    Fd opening;
    const Outcome opened = openPlace(place, O_RDWR, opening, status);
    file.reset(opening.release());
    if (!opened.ok()) {
        Fd writeOnly;
        struct stat ignored {};
        const bool unreadable =
            opened.error == EACCES && openPlace(place, O_WRONLY, writeOnly, ignored).ok();
        return unreadable ? Outcome::failed(Step::Read, EACCES) : opened;
    }
    const Outcome locked = lockStore(file.get(), status, LockKind::Exclusive);
    if (!locked.ok())
        return locked;
    if (storeCalls().fstat(file.get(), &status) != 0)
        return Outcome::failedAt(Step::Open);
    return status.st_nlink == 0 ? Outcome::failed(Step::Open, ESTALE) : Outcome{};
}

// The one way every writer opens a store: finds the place of path and opens the file there, or
// has `missing` deal with a missing one, and looks again (ESTALE) while what it found changes
// before it has it.
Outcome openLocked(const std::string& path, StorePlace& place, LockedFd& file, struct stat& status,
                   const std::function<Outcome(StorePlace&)>& missing) {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        Outcome outcome = findPlace(path, place);
        if (outcome.ok())
            outcome = place.exists ? openNamed(place, file, status) : missing(place);
        if (outcome.ok() || outcome.error != ESTALE)
            return outcome;
    }
    return Outcome::failed(Step::Open, EAGAIN);
}

}  // namespace

Outcome openForSave(const std::string& path, SaveTarget& target, const Fill& fill) {
    StorePlace place;
    target.made = false;
    return openLocked(path, place, target.file, target.status, [&](StorePlace& missing) {
        const Outcome made = makeStore(missing, fill, target.file);
        target.made = made.ok();
        // Made by another meanwhile: that file is saved over.
        const bool meanwhile = made.step == Step::Open && made.error == EEXIST;
        return meanwhile ? Outcome::failed(Step::Open, ESTALE) : made;
    });
}

Outcome StoreHold::take(const std::string& path, bool create) {
    release();
    StorePlace place;
    const Outcome taken = openLocked(path, place, file_, status_, [&](StorePlace& missing) {
        return holdMissing(missing, create);
    });
    if (!taken.ok()) {
        file_.reset(-1);
        // No folder: nobody can make the store there, and the save says so.
        held_ = create && taken.step == Step::Open && oneOf(taken.error, {ENOENT, ENOTDIR});
        missing_ = held_;
        return held_ ? Outcome{} : taken;
    }
    if (!missing_)
        addHeld(status_);
    held_ = true;
    return {};
}

// Holds the lock every maker of a store in the folder of place takes; a store made meanwhile is
// held instead (ESTALE: look again).
Outcome StoreHold::holdMissing(StorePlace& place, bool create) {
    if (!create)
        return Outcome::failed(Step::Open, ENOENT);
    const Outcome locked = lockFolder(place, folderLock_, status_);
    if (!locked.ok())
        return locked;
    if (folderLock_.mine()) {
        addHeld(status_);
        folder_.reset(place.folder.release());
    }
    missing_ = true;
    return {};
}

void StoreHold::release() {
    if (held_ && (file_ || folder_))
        removeHeld(status_);
    folderLock_.release();
    folder_.reset(-1);
    file_.reset(-1);
    held_ = false;
    missing_ = false;
}

}  // namespace DatabaseFile
