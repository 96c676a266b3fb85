#include "database/load_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "database/backup.h"
#include "database/store_lock.h"
#include "database/store_names.h"
#include "database/store_place.h"

namespace DatabaseFile {

namespace {

const char kLoadRestored[] = "INFO: Database.load: Przywrocono plik z kopii zapasowej \"%s\"\n";
const char kLoadFromBackup[] = "INFO: Database.load: Wczytano plik z kopii zapasowej \"%s\"\n";

int openLocked(const std::string& path, struct stat& status) {
    int fd = -1;
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (fd >= 0)
            ::close(fd);
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &status) != 0)
            break;
        // A save that renamed a new file over this one while the load waited: read the new one.
        if (!S_ISREG(status.st_mode) || lockNamed(fd, status, path, LockKind::Shared))
            return fd;
    }
    return fd;
}

// A backup left by a killed save: with the lock held alone, put back into the store when the
// loader may write it, read in its stead otherwise. One line says which.
void takeBackup(const std::string& path, LoadSource& source, const struct stat& status,
                DatabaseIo::MessageSink& sink) {
    const int fd = source.file.get();
    Place place;
    findPlace(fd, status, path, place);
    BackupFile backup;
    if (!findBackup(place, status, backup))
        return;
    lockFile(fd, status, LockKind::Exclusive);
    // Another load may have put it back while this one waited.
    if (findBackup(place, status, backup)) {
        const Fd writable(reopen(fd, status, place, path, O_WRONLY));
        if (writable && backup.restore(writable.get(), status.st_mode)) {
            sink.printf(kLoadRestored, path.c_str());
            backup.remove(place.folder.get(), backupName(place.base));
        } else {
            source.in.reset(backup.oldStore());
            if (source.in)
                sink.printf(kLoadFromBackup, path.c_str());
        }
    }
    lockFile(fd, status, LockKind::Shared);
}

}  // namespace

bool openForLoad(const std::string& path, LoadSource& source, DatabaseIo::MessageSink& sink) {
    struct stat status {};
    source.file.reset(openLocked(path, status));
    if (!source.file)
        return false;
    // A directory opens on this platform but holds no bytes to read: it is no store file.
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISREG(status.st_mode))
        takeBackup(path, source, status, sink);
    if (!source.in)
        source.in.reset(::fcntl(source.file.get(), F_DUPFD_CLOEXEC, 0));
    return static_cast<bool>(source.in);
}

}  // namespace DatabaseFile
