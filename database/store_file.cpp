#include "database/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "database/folder_lock.h"
#include "database/store_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

// How often a save opens its path again when the file lost its last name while it waited.
constexpr int kReopenAttempts = 100;

bool procMounted() {
    return ::access("/proc/self/fd", F_OK) == 0;
}

bool oneOf(int error, std::initializer_list<int> errors) {
    for (const int e : errors) {
        if (error == e)
            return true;
    }
    return false;
}

// Locks the new file, fills it and gets it to the disk, before it has the store's name.
Outcome prepare(int fd, const std::function<DatabaseIo::Outcome(int)>& fill) {
    struct stat status {};
    if (storeCalls().fstat(fd, &status) != 0)
        return Outcome::failedAt(Step::Open);
    const Outcome locked = lockStore(fd, status, LockKind::Exclusive);
    if (!locked.ok())
        return locked;
    const Outcome filled = fill(fd);
    if (!filled.ok())
        return filled;
    if (storeCalls().fdatasync(fd) != 0)
        return Outcome::failedAt(Step::Sync);
    return {};
}

// A name that exists by now is another's store, saved over in place; anything else is a file
// made and not named.
Outcome nameFailed() {
    return Outcome::failedAt(errno == EEXIST ? Step::Open : Step::Link);
}

// An unnamed file in the folder, linked to the store's name once it is whole.
Outcome makeUnnamed(const StorePlace& place, const std::function<DatabaseIo::Outcome(int)>& fill,
                    LockedFd& made) {
    const int folder = place.folder.get();
    Fd file(storeCalls().openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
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

// The temporaries of one store share a prefix made from its name, so that the next maker of the
// store finds what a killed one left.
std::string temporaryPrefix(const std::string& name) {
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (const unsigned char c : name)
        hash = (hash ^ c) * 0x100000001b3u;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, ".kestrovania-%016llx-",
                  static_cast<unsigned long long>(hash));
    return prefix;
}

std::string temporaryName(const std::string& name, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char tail[24];
    std::snprintf(tail, sizeof tail, "%08lx%08lx", static_cast<unsigned long>(::getpid()) ^ attempt,
                  static_cast<unsigned long>(now.tv_nsec));
    return temporaryPrefix(name) + tail;
}

// Every maker holds the folder's lock while its temporary exists, so one found under the lock
// was left by a maker that was killed. Only the user's own are taken away.
void removeLeftovers(const StorePlace& place) {
    const int listing =
        storeCalls().open(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    const std::string prefix = temporaryPrefix(place.name);
    while (const struct dirent* entry = ::readdir(dir)) {
        struct stat status {};
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            storeCalls().fstatat(place.folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            storeCalls().unlinkat(place.folder.get(), entry->d_name, 0);
        }
    }
    ::closedir(dir);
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

// A file of its own name beside the store's, moved to it once it is whole.
Outcome makeNamed(const StorePlace& place, const std::function<DatabaseIo::Outcome(int)>& fill,
                  LockedFd& made) {
    Fd file;
    TemporaryName temporary(place.folder.get());
    for (unsigned attempt = 0; !file && attempt < 100; ++attempt) {
        const std::string name = temporaryName(place.name, attempt);
        file.reset(storeCalls().openat(place.folder.get(), name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file)
            temporary.name = name;
        else if (errno != EEXIST)
            return Outcome::failedAt(Step::Open);
    }
    if (!file)
        return Outcome::failedAt(Step::Open);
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

bool nameExists(const StorePlace& place) {
    struct stat status {};
    return storeCalls().fstatat(place.folder.get(), place.name.c_str(), &status,
                                AT_SYMLINK_NOFOLLOW) == 0;
}

// Waits for the exclusive lock on the regular file open as fd, then looks at it again: a file
// removed or renamed over while this waited has no name left, and nobody would see what went
// into it.
Outcome lockNamed(int fd, struct stat& status, bool& named) {
    const Outcome locked = lockStore(fd, status, LockKind::Exclusive);
    if (!locked.ok())
        return locked;
    if (storeCalls().fstat(fd, &status) != 0)
        return Outcome::failedAt(Step::Open);
    named = status.st_nlink != 0;
    return {};
}

// The regular file of place, open for reading and writing; a file that may be written but not
// read fails at Read, as its journal could not be read back.
Outcome openRegular(const StorePlace& place, LockedFd& file) {
    file.reset(openPlace(place, O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (file)
        return {};
    const int error = errno;
    const Fd writeOnly(openPlace(place, O_WRONLY | O_NOCTTY | O_NONBLOCK));
    return Outcome::failed(writeOnly ? Step::Read : Step::Open, error);
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

Outcome makeStore(const StorePlace& place, const std::function<DatabaseIo::Outcome(int)>& fill,
                  LockedFd& made) {
    struct stat folder {};
    if (storeCalls().fstat(place.folder.get(), &folder) != 0)
        return Outcome::failedAt(Step::Open);
    FolderLock lock;
    const Outcome lockedOutcome = lock.take(place.folder.get(), folder);
    if (!lockedOutcome.ok())
        return lockedOutcome;
    if (nameExists(place))
        return Outcome::failed(Step::Open, EEXIST);  // made while this waited
    // Once for each new store, whichever way it is made: the last one may have been made another
    // way (without /proc, or by a program of another file system's habits).
    if (lock.locked())
        removeLeftovers(place);
    Outcome outcome = Outcome::failed(Step::Open, EOPNOTSUPP);
    if (procMounted())
        outcome = makeUnnamed(place, fill, made);
    if (!outcome.ok() && tryNamed(outcome))
        outcome = makeNamed(place, fill, made);
    // The new name must reach the disk too; a folder open only as a place cannot be synced.
    if (outcome.ok())
        storeCalls().fsync(place.folder.get());
    return outcome;
}

Outcome openForSave(const std::string& path, SaveTarget& target) {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        StorePlace& place = target.place;
        const Outcome found = findPlace(path, place);
        if (!found.ok())
            return found;
        if (!place.exists) {
            target.kind = SaveTarget::Missing;
            return {};
        }
        // A pipe or a device is written as it is, and a FIFO is never opened for reading.
        if (S_ISDIR(place.status.st_mode))
            return Outcome::failed(Step::Open, EISDIR);
        if (!S_ISREG(place.status.st_mode)) {
            target.file.reset(openPlace(place, O_WRONLY | O_NOCTTY));
            if (!target.file && errno == ESTALE)
                continue;
            if (!target.file || storeCalls().fstat(target.file.get(), &target.status) != 0)
                return Outcome::failedAt(Step::Open);
            target.kind = SaveTarget::Other;
            return {};
        }
        const Outcome opened = openRegular(place, target.file);
        if (!opened.ok() && opened.error == ESTALE)
            continue;  // replaced since it was found
        if (!opened.ok())
            return opened;
        if (storeCalls().fstat(target.file.get(), &target.status) != 0)
            return Outcome::failedAt(Step::Open);
        bool named = false;
        const Outcome locked = lockNamed(target.file.get(), target.status, named);
        if (!locked.ok())
            return locked;
        if (!named)
            continue;
        target.kind = SaveTarget::Regular;
        return {};
    }
    return Outcome::failed(Step::Open, EAGAIN);
}

StoreHold::~StoreHold() {
    release();
}

Outcome StoreHold::take(const std::string& path, bool create) {
    release();
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        StorePlace place;
        const Outcome found = findPlace(path, place);
        if (!found.ok()) {
            // No folder: nobody can make the store there, and the save says so.
            held_ = create && oneOf(found.error, {ENOENT, ENOTDIR});
            missing_ = held_;
            return held_ ? Outcome{} : found;
        }
        if (place.exists && !S_ISREG(place.status.st_mode))
            return {};  // nothing to hold
        if (place.exists) {
            file_.reset(openPlace(place, O_RDWR | O_NOCTTY | O_NONBLOCK));
            if (!file_ && errno == ESTALE)
                continue;
            if (!file_ || storeCalls().fstat(file_.get(), &status_) != 0)
                return Outcome::failedAt(Step::Open);
            bool named = false;
            const Outcome locked = lockNamed(file_.get(), status_, named);
            if (!locked.ok())
                return locked;
            if (!named)
                continue;
            addHeld(status_);
            held_ = true;
            return {};
        }
        if (!create)
            return Outcome::failed(Step::Open, ENOENT);
        if (storeCalls().fstat(place.folder.get(), &status_) != 0)
            return Outcome::failedAt(Step::Open);
        const Outcome lockedOutcome = folderLock_.take(place.folder.get(), status_);
        if (!lockedOutcome.ok())
            return lockedOutcome;
        if (nameExists(place)) {
            folderLock_.release();
            continue;  // made meanwhile: hold that one
        }
        if (folderLock_.mine()) {
            addHeld(status_);
            folder_.reset(place.folder.release());
        }
        held_ = true;
        missing_ = true;
        return {};
    }
    return Outcome::failed(Step::Open, EAGAIN);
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
