#include "fuzz/journal_fuzz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "database/checksum.h"
#include "database/coding.h"
#include "database/fd.h"
#include "database/journal.h"
#include "database/pieces.h"
#include "database/store_calls.h"
#include "database/store_io.h"
#include "fuzz/fuzz_files.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace fuzz {

namespace {

constexpr std::size_t kTrailer = 32;
constexpr std::size_t kHead = 16;

const unsigned char* bytesOf(const std::string& file) {
    return reinterpret_cast<const unsigned char*>(file.data());
}

bool endsInMark(const std::string& file, const char* mark) {
    return file.size() >= kTrailer && file.compare(file.size() - 8, 8, mark) == 0;
}

// The store a committed journal holds, read from the format's own words alone: the front
// [0, N) with each piece over it, or the whole copy; false where the trailer and its pieces are
// no journal. The checksum is left to the code under test, sealed as it is by resealTrailer.
bool journalStore(const std::string& file, std::string& store) {
    if (file.size() < kHead + 8 + kTrailer)
        return false;
    const unsigned char* bytes = bytesOf(file);
    const std::uint64_t end = file.size() - kTrailer;
    const std::uint64_t at = DatabaseCoding::decode64(bytes + end);
    const std::uint64_t length = DatabaseCoding::decode64(bytes + end + 8);
    const bool whole = endsInMark(file, "KESTJNL2");
    if ((!whole && !endsInMark(file, "KESTJNL3")) || length < 8 || at < kHead || at < length ||
        at > end) {
        return false;
    }
    if (whole) {
        store = file.substr(at, length);
        return end - at == length;
    }
    store = file.substr(0, length);
    std::uint64_t next = at;
    std::uint64_t passed = 0;
    while (next < end) {
        if (end - next < kHead)
            return false;
        const std::uint64_t piece = DatabaseCoding::decode64(bytes + next);
        const std::uint64_t size = DatabaseCoding::decode64(bytes + next + 8);
        next += kHead;
        if (size == 0 || piece < passed || piece > length || size > length - piece ||
            size > end - next) {
            return false;
        }
        store.replace(piece, size, file, next, size);
        next += size;
        passed = piece + size;
    }
    return true;
}

// A load that may not write the file: it reads a journal where it lies.
int openNoWrite(int dir, const char* name, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    return ::openat(dir, name, flags);
}

// No reader of a store reads past the end of its file.
ssize_t preadWithin(int fd, void* bytes, std::size_t size, off_t offset) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (offset < 0 ||
         static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(status.st_size))) {
        fail("a read past the end of the file");
    }
    return ::pread(fd, bytes, size, offset);
}

struct Loaded {
    Database db;
    DatabaseIo::Outcome outcome;
};

Loaded loadQuietly(const std::string& path) {
    Loaded loaded;
    Quiet quiet;
    loaded.outcome = DatabaseIo::loadFile(loaded.db, path, quiet);
    return loaded;
}

bool sameLoad(const Loaded& a, const Loaded& b) {
    return sameStore(a.db, b.db) && a.outcome.step == b.outcome.step &&
           a.outcome.error == b.outcome.error;
}

// The journal as the store's code judges it, and the store dbtool reads from it.
bool foundJournal(const std::string& path, std::string& store) {
    const DatabaseFile::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
        fail("cannot open the input file");
    DatabaseFile::Journal journal;
    if (!DatabaseFile::findJournal(file.get(), static_cast<std::uint64_t>(status.st_size), journal)
             .ok()) {
        fail("a journal could not be judged");
    }
    if (!journal.found())
        return false;
    store.clear();
    if (!DatabaseFile::readJournalStore(
            file.get(), journal, [&store](const unsigned char* bytes, std::size_t size) {
                store.append(reinterpret_cast<const char*>(bytes), size);
                return true;
            })) {
        fail("a committed journal's store could not be read");
    }
    if (store.size() != journal.length)
        fail("a committed journal's store is not N bytes");
    return true;
}

// The store's bytes as a program reads them from a descriptor: no journal is looked for.
Loaded loadBytes(const std::string& store) {
    const std::string path = inFolder("view.db");
    writeFile(path, store);
    const DatabaseFile::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Loaded loaded;
    Quiet quiet;
    if (!DatabaseIo::load(loaded.db, file.get(), quiet))
        loaded.outcome = DatabaseIo::Outcome::failed(DatabaseIo::Step::Format, EBADMSG);
    return loaded;
}

// Whether a load of the front, once finished, reads it as the journal's store: not where the
// store itself ends in a committed journal, or begins as a short front before an unfinished
// journal's head (journal.h, I1).
bool readsAsItself(const std::string& store) {
    const std::string path = inFolder("view.db");
    writeFile(path, store);
    const DatabaseFile::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    DatabaseFile::Journal inner;
    return DatabaseFile::findJournal(file.get(), store.size(), inner).ok() && !inner.found() &&
           DatabaseFile::shortFrontEnd(file.get(), store.size()) == store.size();
}

}  // namespace

bool resealTrailer(std::string& file) {
    if (!endsInMark(file, "KESTJNL3") && !endsInMark(file, "KESTJNL2"))
        return false;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&file[0]);
    const std::size_t end = file.size() - kTrailer;
    const std::uint64_t at = DatabaseCoding::decode64(bytes + end);
    if (at > end)
        return true;
    DatabaseCoding::Checksum checksum;
    checksum.add(bytes + at, end - static_cast<std::size_t>(at));
    checksum.add(bytes + end, 16);
    DatabaseCoding::encode64(checksum.value(), bytes + end + 16);
    return true;
}

void checkJournal(const std::string& path, const std::string& file) {
    std::string expected;
    const bool journal = journalStore(file, expected);
    const std::string saved = inFolder("save.db");
    writeFile(saved, file);

    DatabaseFile::StoreCallsGuard guard;
    DatabaseFile::storeCalls().pread = preadWithin;
    std::string read;
    if (foundJournal(path, read) != journal)
        fail(journal ? "a well-formed journal not found" : "an ill-formed journal found");
    if (journal && read != expected)
        fail("dbtool's copy of a journal's store is not the store");

    DatabaseFile::storeCalls().open = openNoWrite;
    const Loaded inPlace = loadQuietly(path);
    DatabaseFile::storeCalls().open = DatabaseFile::StoreCalls().open;
    if (readFile(path) != file)
        fail("a load that may not write changed the file");
    if (journal && !sameLoad(inPlace, loadBytes(expected)))
        fail("a load in place differs from a load of the journal's store");

    const Loaded finished = loadQuietly(path);
    if (readFile(path) != (journal ? expected : file))
        fail(journal ? "a finished journal left other bytes than its store"
                     : "a load changed a file without a journal");
    if ((!journal || readsAsItself(expected)) && !sameLoad(inPlace, finished))
        fail("a load that finishes a journal differs from one that reads it in place");

    Database next = inPlace.db;
    saveOrFail(next, saved);
}

}  // namespace fuzz
