#include "database/load_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/journal.h"
#include "database/message_table.h"
#include "database/store_calls.h"
#include "database/store_lock.h"
#include "database/store_path.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, open for writing, or nothing when the loader may not write it or path leads
// elsewhere by now.
int openWritable(const std::string& path, const struct stat& status) {
    Fd file;
    struct stat now {};
    if (!openTrusted(path, O_RDWR, file, now).ok() || !sameFile(now, status))
        return -1;
    return file.release();
}

// The store is what the file, locked, holds now: its front, or a committed journal's copy.
Outcome placeStore(LoadSource& source, Journal& journal, bool& inJournal) {
    struct stat now {};
    if (storeCalls().fstat(source.fd(), &now) != 0)
        return Outcome::failedAt(Step::Open);
    const std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
    const Outcome found = findJournal(source.fd(), size, journal);
    if (!found.ok())
        return found;
    inJournal = journal.found();
    source.journal = journal;
    source.length = inJournal ? journal.length : size;
    // A look for holes moves the offset: a reader from the descriptor's offset reads the front.
    if (storeCalls().lseek(source.fd(), 0, SEEK_SET) < 0)
        return Outcome::failedAt(Step::Read);
    return {};
}

// The journal's store is what this load reads; the line says so.
Outcome readInPlace(const std::string& path, DatabaseIo::MessageSink& sink) {
    DatabaseIo::say<DatabaseIo::Message::LoadReadJournal>(sink, path.c_str());
    return {};
}

// A loader that may write the file finishes the journal where it can have the file to itself at
// once; otherwise it reads the journal's store in place, under the shared lock taken again. Either
// way the file is looked at anew: another may have finished the journal meanwhile.
Outcome takeJournal(const std::string& path, LoadSource& source, int writable,
                    const struct stat& status, DatabaseIo::MessageSink& sink) {
    source.file.reset(writable);
    bool inJournal = false;
    Journal journal;
    if (lockStoreNow(source.fd(), status).ok()) {
        const Outcome placed = placeStore(source, journal, inJournal);
        if (!placed.ok() || !inJournal)
            return placed;
        if (finishJournal(source.fd(), journal).ok()) {
            DatabaseIo::say<DatabaseIo::Message::LoadFinishedJournal>(sink, path.c_str());
            return placeStore(source, journal, inJournal);
        }
        unlockStore(source.fd());
    }
    const Outcome locked = lockStore(source.fd(), status, LockKind::Shared);
    if (!locked.ok())
        return locked;
    const Outcome placed = placeStore(source, journal, inJournal);
    return placed.ok() && inJournal ? readInPlace(path, sink) : placed;
}

}  // namespace

Outcome openForLoad(const std::string& path, LoadSource& source, DatabaseIo::MessageSink& sink) {
    source.file.reset(uninterrupted(storeCalls().open, AT_FDCWD, path.c_str(),
                                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!source.file || storeCalls().fstat(source.fd(), &status) != 0)
        return Outcome::failedAt(Step::Open);
    // Only a regular file is a store: a FIFO or a device is not read, nor a folder.
    if (!S_ISREG(status.st_mode))
        return Outcome::failed(Step::Open, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    const Outcome locked = lockStore(source.fd(), status, LockKind::Shared);
    if (!locked.ok())
        return locked;
    Journal journal;
    bool inJournal = false;
    const Outcome placed = placeStore(source, journal, inJournal);
    if (!placed.ok() || !inJournal)
        return placed;
    const int writable = openWritable(path, status);
    return writable >= 0 ? takeJournal(path, source, writable, status, sink)
                         : readInPlace(path, sink);
}

}  // namespace DatabaseFile
