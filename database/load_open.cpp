#include "database/load_open.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "database/file_stream.h"
#include "database/journal.h"
#include "database/message_table.h"
#include "database/store_calls.h"
#include "database/store_lock.h"
#include "database/store_path.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

// The journal's store copied into memory, for a loader that may not write the file.
int copyOfJournal(int fd, const Journal& journal) {
    Fd copy(::memfd_create("kestrovania-journal", MFD_CLOEXEC));
    if (!copy)
        return -1;
    const int into = copy.get();
    const bool copied = readCopy(
        fd, journal, [into](const unsigned char* bytes, std::size_t size, std::uint64_t at) {
            return writeAllAt(into, bytes, size, at);
        });
    return copied ? copy.release() : -1;
}

// The same file, open for writing, or nothing when the loader may not write it or path leads
// elsewhere by now.
int openWritable(const std::string& path, const struct stat& status) {
    Fd file(openTrusted(path, O_RDWR | O_NOCTTY | O_NONBLOCK));
    struct stat now {};
    if (!file || ::fstat(file.get(), &now) != 0 || now.st_dev != status.st_dev ||
        now.st_ino != status.st_ino) {
        return -1;
    }
    return file.release();
}

Outcome takeJournal(const std::string& path, LoadSource& source, const struct stat& status,
                    Journal journal, DatabaseIo::MessageSink& sink) {
    Fd writable(openWritable(path, status));
    if (writable) {
        unlockStore(source.file.get());
        if (!lockStore(writable.get(), status, LockKind::Exclusive))
            return Outcome::failed(Step::Lock, errno);
        source.file.reset(writable.release());
        const int fd = source.file.get();
        struct stat now {};
        // Another load may have finished it while this one waited.
        if (::fstat(fd, &now) != 0 ||
            !findJournal(fd, static_cast<std::uint64_t>(now.st_size), journal)) {
            return {};
        }
        if (finishJournal(fd, journal).ok()) {
            DatabaseIo::say<DatabaseIo::Message::LoadFinishedJournal>(sink, path.c_str());
            return {};
        }
    }
    source.in.reset(copyOfJournal(source.file.get(), journal));
    if (!source.in)
        return Outcome::failed(Step::Read, errno);
    DatabaseIo::say<DatabaseIo::Message::LoadReadJournal>(sink, path.c_str());
    return {};
}

}  // namespace

Outcome openForLoad(const std::string& path, LoadSource& source, DatabaseIo::MessageSink& sink) {
    source.file.reset(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!source.file || ::fstat(source.file.get(), &status) != 0)
        return Outcome::failed(Step::Open, errno);
    // A directory opens on this platform but holds no bytes to read: it is no store file.
    if (S_ISDIR(status.st_mode))
        return Outcome::failed(Step::Open, EISDIR);
    if (S_ISREG(status.st_mode)) {
        if (!lockStore(source.file.get(), status, LockKind::Shared))
            return Outcome::failed(Step::Lock, errno);
        Journal journal;
        if (findJournal(source.file.get(), static_cast<std::uint64_t>(status.st_size), journal)) {
            const Outcome taken = takeJournal(path, source, status, journal, sink);
            if (!taken.ok())
                return taken;
        }
    }
    return {};
}

}  // namespace DatabaseFile
