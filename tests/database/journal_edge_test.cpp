// The journal at its edges: the least room, the smallest journal, a forged one over a hole, a
// write cut short, a file system that cannot allocate ahead, a finish that fails, and the
// length a save goes on from after it finished another's journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <limits>

#include "child.h"
#include "database/checksum.h"
#include "database/coding.h"
#include "database/file_stream.h"
#include "database/store_calls.h"
#include "db_test_util.h"
#include "journal_util.h"

using dbtest::CaptureStdout;
using dbtest::TempDir;

namespace {

const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";

using dbtest::bytesOf;
using dbtest::holds;
using dbtest::killedAfterSync;
using dbtest::le64;
using dbtest::storeOf;
using dbtest::trailerFor;

// A save's result and everything it printed.
std::string saveReport(const Database& db, const std::string& file) {
    Database copy = db;
    CaptureStdout out;
    const bool saved = copy.save(file);
    return std::string(saved ? "true|" : "false|") + out.text();
}

// The same, with the store's calls changed by `change` for this save alone.
template <typename Change>
std::string saveReportWith(const Database& db, const std::string& file, Change change) {
    const DatabaseFile::StoreCallsGuard guard;
    change(DatabaseFile::storeCalls());
    return saveReport(db, file);
}

// ---- The smallest journal, and what its checksum covers ----------------------------------------

// An empty store's journal after a 0-byte file, as saves wrote it before I1: the head at 0. It is
// the smallest a file can hold (56 bytes), and its checksum covers C and N after the copy.
TEST(DatabaseJournalEdge, SmallestJournalIsFinished) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string empty(8, '\0');
    const std::string journal = "KESTJNL1" + le64(8) + empty + trailerFor(empty, 16);
    ASSERT_EQ(journal.size(), 56u);
    dbtest::writeFile(file, journal);
    Database db;
    const dbtest::Loaded r = dbtest::loadCaptured(db, file);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.output.rfind("INFO: Database.load: Dokonczono zapis pliku", 0), 0u) << r.output;
    EXPECT_EQ(dbtest::readFile(file), empty);
}

// A checksum of the copy alone, without C and N, closes no journal.
TEST(DatabaseJournalEdge, ChecksumWithoutTheNumbersIsNoJournal) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string empty(8, '\0');
    DatabaseCoding::Checksum copyOnly;
    copyOnly.add(reinterpret_cast<const unsigned char*>(empty.data()), empty.size());
    const std::string journal =
        "KESTJNL1" + le64(8) + empty + le64(16) + le64(8) + le64(copyOnly.value()) + "KESTJNL2";
    dbtest::writeFile(file, journal);
    Database db;
    const dbtest::Loaded r = dbtest::loadCaptured(db, file);
    EXPECT_EQ(r.output.find("Dokonczono"), std::string::npos) << r.output;
    EXPECT_EQ(dbtest::readFile(file), journal);
}

// ---- I3: an unfinished journal is cut before a new one asks for room ---------------------------

// A disk with room for `capacity` bytes of one file: a write or an allocation past them fails.
struct SmallDisk {
    static inline std::uint64_t capacity = 0;
    static bool full(off_t offset, std::uint64_t size) {
        if (static_cast<std::uint64_t>(offset) + size <= capacity)
            return false;
        errno = ENOSPC;
        return true;
    }
    static ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
        return full(offset, size) ? -1 : ::pwrite(fd, bytes, size, offset);
    }
    static ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
        std::uint64_t size = 0;
        for (int i = 0; i < count; ++i)
            size += pieces[i].iov_len;
        return full(offset, size) ? -1 : ::pwritev(fd, pieces, count, offset);
    }
    static int fallocate(int fd, int mode, off_t offset, off_t length) {
        return full(offset, static_cast<std::uint64_t>(length))
                   ? -1
                   : ::fallocate(fd, mode, offset, length);
    }
};

// Killed once a write has taken the file past gKillPast bytes.
std::uint64_t gKillPast = 0;
ssize_t killedPastALength(int fd, const void* bytes, std::size_t size, off_t offset) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) > gKillPast)
        ::raise(SIGKILL);
    return n;
}

// old in the file, then a save of next in a child that `kill` puts a kill in the way of.
std::string killedSave(const TempDir& dir, const Database& old, const Database& next,
                       const std::function<void()>& kill) {
    const std::string file = dir.file("store.db");
    Database first = old;
    EXPECT_TRUE(dbtest::quietSave(first, file));
    dbtest::killedSave(file, next, kill);
    return file;
}

// old in the file, then a save of killed killed after its head and some of its pieces, once the
// file holds more than both stores.
std::string unfinishedJournal(const TempDir& dir, const Database& old, const Database& killed) {
    return killedSave(dir, old, killed, [&] {
        gKillPast = bytesOf(old).size() + bytesOf(killed).size();
        DatabaseFile::storeCalls().pwrite = killedPastALength;
    });
}

// The sample: a save killed inside its journal, then saves on a nearly full disk. The journal's
// room is given back and the save goes through; where even that is not room enough, it fails and
// leaves the file at the store's own end, not at twice its size.
TEST(DatabaseJournalEdge, UnfinishedJournalIsGivenBackOnANearlyFullDisk) {
    const Database small = storeOf(200, 200, 'o');
    const Database large = storeOf(2000, 2000, 'o');
    const Database next = storeOf(2000, 2000, 'n');
    struct Case {
        const char* what;
        const Database& old;
        std::int64_t room;  // past what a journal after the old store needs
        const char* result;
    };
    // A store that grows past the room its journal leaves for growth, and one that keeps its
    // length, whose journal lies past that room: on this disk there is room only where its
    // length puts it.
    for (const Case& c : {Case{"room for one journal", small, 100, "true|"},
                          Case{"room for less", small, -100, "false|"},
                          Case{"as long, room for one journal", large, 100, "true|"}}) {
        const std::string oldBytes = bytesOf(c.old);
        const std::uint64_t n = bytesOf(next).size();
        const std::uint64_t needs = std::max<std::uint64_t>(oldBytes.size() + 16, n) + n + 32;
        TempDir dir;
        const std::string file = unfinishedJournal(dir, c.old, next);
        const std::string left = dbtest::readFile(file);
        ASSERT_GT(left.size(), oldBytes.size() + 16) << c.what;
        SmallDisk::capacity =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(needs + c.room), left.size());
        ASSERT_LT(SmallDisk::capacity, left.size() + bytesOf(next).size()) << c.what;
        const std::string report = saveReportWith(next, file, [](DatabaseFile::StoreCalls& calls) {
            calls.pwrite = SmallDisk::pwrite;
            calls.pwritev = SmallDisk::pwritev;
            calls.fallocate = SmallDisk::fallocate;
        });
        if (std::string(c.result) == "true|") {
            EXPECT_EQ(report, "true|") << c.what;
            EXPECT_EQ(dbtest::readFile(file), bytesOf(next)) << c.what;
        } else {
            EXPECT_EQ(report, "false|" + kWriteFail) << c.what;
            EXPECT_EQ(dbtest::readFile(file), oldBytes) << c.what << ": cut to the store's end";
        }
    }
}

// A failed save that left nothing to give back leaves what follows the store as it was: a user's
// trailing bytes are no journal (I5).
TEST(DatabaseJournalEdge, FailedSaveKeepsTrailingBytesThatAreNoJournal) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    // Bytes, a head whose length cannot fit, one whose journal would end within what follows, and
    // one followed by bytes where a save writes only zeros.
    const std::string tails[] = {"zz", "KESTJNL1" + std::string(64, 'x'),
                                 "KESTJNL1" + le64(20) + std::string(200, 'x'),
                                 "KESTJNL1" + le64(1 << 20) + std::string(200, 'x')};
    for (const std::string& tail : tails) {
        const std::string bytes = bytesOf(storeOf(3, 3, 'o')) + tail;
        dbtest::writeFile(file, bytes);
        SmallDisk::capacity = bytes.size() + 10;
        const std::string report =
            saveReportWith(storeOf(5, 5, 'n'), file, [](DatabaseFile::StoreCalls& calls) {
                calls.pwritev = SmallDisk::pwritev;
                calls.fallocate = SmallDisk::fallocate;
            });
        EXPECT_EQ(report, "false|" + kWriteFail) << dbtest::hex(tail);
        EXPECT_EQ(dbtest::readFile(file), bytes) << dbtest::hex(tail);
    }
}

// I6: a store followed by a tail that reaches near the largest offset: no journal fits after it,
// and the save fails with its line before it writes, whatever the file size limit.
TEST(DatabaseJournalEdge, TailNearTheLargestOffsetFailsTheSaveCleanly) {
    char name[] = "/dev/shm/kestrovania-tail-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/shm";
    const std::string file = name;
    const std::string oldBytes = bytesOf(storeOf(3, 3, 'o'));
    const bool made =
        ::write(fd, oldBytes.data(), oldBytes.size()) == static_cast<ssize_t>(oldBytes.size()) &&
        ::ftruncate(fd, std::numeric_limits<off_t>::max() - 64) == 0;
    ::close(fd);
    if (!made) {
        ::unlink(name);
        GTEST_SKIP() << "the file system takes no file that long";
    }
    Database db;
    EXPECT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_TRUE(holds(db, storeOf(3, 3, 'o')));
    EXPECT_EQ(saveReport(storeOf(5, 5, 'n'), file), "false|" + kWriteFail);
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, std::numeric_limits<off_t>::max() - 64);
    ::unlink(name);
}

// ---- I4: a journal check costs no more than the file's real bytes ------------------------------

std::uint64_t gBytesRead = 0;
ssize_t countedRead(int fd, void* bytes, std::size_t size, off_t offset) {
    const ssize_t n = ::pread(fd, bytes, size, offset);
    if (n > 0)
        gBytesRead += static_cast<std::uint64_t>(n);
    return n;
}

// The sample: a writer of the file forges a trailer over a hole of 16 GiB with a wrong checksum.
// Loads and saves read no more of the journal than its trailer, and pass it over.
TEST(DatabaseJournalEdge, ForgedTrailerOverAHoleIsNotRead) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database old = storeOf(20, 20, 'o');
    const std::string oldBytes = bytesOf(old);
    const std::uint64_t n = std::uint64_t{8} << 30;
    const std::uint64_t c = n + 4096;
    dbtest::writeFile(file, oldBytes);
    {
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string forged = le64(c) + le64(n) + le64(12345) + "KESTJNL2";
        const bool written =
            ::pwrite(fd, forged.data(), forged.size(), static_cast<off_t>(c + n)) ==
            static_cast<ssize_t>(forged.size());
        ::close(fd);
        if (!written)
            GTEST_SKIP() << "the file system takes no file of 16 GiB, even sparse";
    }
    const DatabaseFile::StoreCallsGuard guard;
    DatabaseFile::storeCalls().pread = countedRead;
    gBytesRead = 0;
    Database db;
    const dbtest::Loaded r = dbtest::loadCaptured(db, file);
    EXPECT_TRUE(r.result) << r.output;
    EXPECT_TRUE(holds(db, old));
    // The load's reader reads ahead of the store's bytes, one piece at most.
    EXPECT_LE(gBytesRead, 4096u + DatabaseFile::kChunk) << "a load read the hole";
    gBytesRead = 0;
    const Database next = storeOf(5, 5, 'n');
    EXPECT_EQ(saveReport(next, file), "true|");
    EXPECT_LE(gBytesRead, 4096u) << "a save read the hole";
    EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
}

// A copy with a hole in it is no journal; the same bytes written whole are one.
TEST(DatabaseJournalEdge, CopyWithAHoleInItIsNoJournal) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string oldBytes = bytesOf(storeOf(3, 3, 'o'));
    // A copy of 1 MiB: 8 bytes of an empty store, then a hole, then zeros written at its end.
    const std::uint64_t n = 1 << 20;
    const std::uint64_t c = oldBytes.size() + 16 + n;
    std::string copy(n, '\0');
    dbtest::writeFile(file, oldBytes + "KESTJNL1" + le64(n));
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string trailer = trailerFor(copy, c);
    ASSERT_EQ(::pwrite(fd, copy.data(), 4096, static_cast<off_t>(c)), 4096);
    ASSERT_EQ(::pwrite(fd, copy.data(), 4096, static_cast<off_t>(c + n - 4096)), 4096);
    ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(c + n)), 32);
    ::close(fd);
    const std::string before = dbtest::readFile(file);
    const int look = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(look, 0);
    const off_t hole = ::lseek(look, static_cast<off_t>(c), SEEK_HOLE);
    ::close(look);
    if (hole < 0 || static_cast<std::uint64_t>(hole) >= c + n)
        GTEST_SKIP() << "the file system shows no holes";
    Database db;
    const dbtest::Loaded holed = dbtest::loadCaptured(db, file);
    EXPECT_EQ(holed.output.find("Dokonczono"), std::string::npos) << holed.output;
    EXPECT_EQ(dbtest::readFile(file), before);
    // The same bytes written whole: a journal, finished.
    dbtest::writeFile(file, before);
    const dbtest::Loaded whole = dbtest::loadCaptured(db, file);
    EXPECT_NE(whole.output.find("Dokonczono"), std::string::npos) << whole.output;
}

// ---- A write cut short, and a file system that cannot allocate ahead ---------------------------

// The first write is cut short, and the disk is full for the rest.
bool gCutShort = false;
ssize_t shortWritev(int fd, const struct iovec* pieces, int, off_t offset) {
    if (gCutShort) {
        errno = ENOSPC;
        return -1;
    }
    gCutShort = true;
    struct iovec first = pieces[0];
    first.iov_len = std::min<std::size_t>(first.iov_len, 8);
    return ::pwritev(fd, &first, 1, offset);
}

ssize_t fullDisk(int fd, const void* bytes, std::size_t size, off_t offset) {
    if (!gCutShort)
        return ::pwrite(fd, bytes, size, offset);
    errno = ENOSPC;
    return -1;
}

// A journal written only in part is not committed: false, and the file as it was.
TEST(DatabaseJournalEdge, JournalWrittenInPartIsNotCommitted) {
    for (const Database& next : {storeOf(3, 3, 'n'), storeOf(2000, 2000, 'n')}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database old = storeOf(3, 3, 'o');
        ASSERT_TRUE(dbtest::quietSave(old, file));
        gCutShort = false;
        const std::string report = saveReportWith(next, file, [](DatabaseFile::StoreCalls& calls) {
            calls.pwritev = shortWritev;
            calls.pwrite = fullDisk;
        });
        EXPECT_EQ(report, "false|" + kWriteFail) << next.strVars.size();
        EXPECT_EQ(dbtest::readFile(file), bytesOf(old)) << next.strVars.size();
    }
}

int gRoomError = 0;
int noRoom(int, int, off_t, off_t) {
    errno = gRoomError;
    return -1;
}

// Where the file system cannot allocate ahead, zeros take the room for a growing front; where it
// has no room, the save fails before it writes.
TEST(DatabaseJournalEdge, RoomTakenAheadOrWithZeros) {
    struct Case {
        int error;
        bool saved;
    };
    for (const Case& c : {Case{EOPNOTSUPP, true}, Case{ENOSYS, true}, Case{ENOSPC, false},
                          Case{EDQUOT, false}, Case{EIO, false}}) {
        for (const Database& next : {storeOf(5, 5, 'n'), storeOf(2000, 2000, 'n')}) {
            TempDir dir;
            const std::string file = dir.file("store.db");
            Database old = storeOf(3, 3, 'o');
            ASSERT_TRUE(dbtest::quietSave(old, file));
            gRoomError = c.error;
            const std::string report = saveReportWith(
                next, file, [](DatabaseFile::StoreCalls& calls) { calls.fallocate = noRoom; });
            const std::string what = std::strerror(c.error);
            EXPECT_EQ(report, c.saved ? "true|" : "false|" + kWriteFail) << what;
            EXPECT_EQ(dbtest::readFile(file), bytesOf(c.saved ? next : old)) << what;
        }
    }
}

// ---- A finish that fails, and what a save goes on from after a finish --------------------------

// old in the file, then a save of committed killed right after its commit.
std::string committedJournal(const TempDir& dir, const Database& old, const Database& committed) {
    return killedSave(dir, old, committed,
                      [] { DatabaseFile::storeCalls().fdatasync = killedAfterSync; });
}

ino_t gStoreInode = 0;
// Writes to the store file fail; others (a copy in memory) go through.
ssize_t failedWrite(int fd, const void* bytes, std::size_t size, off_t offset) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_ino == gStoreInode) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, bytes, size, offset);
}

// A finish that fails is never reported as finished: a save fails with its line, a load reads
// the journal in place and says so; the journal stays for the next one.
TEST(DatabaseJournalEdge, FailedFinishIsNotReportedAsFinished) {
    const Database old = storeOf(200, 200, 'o');
    const Database committed = storeOf(2000, 2000, 'c');
    TempDir dir;
    const std::string file = committedJournal(dir, old, committed);
    const std::string left = dbtest::readFile(file);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    gStoreInode = status.st_ino;
    std::string saved;
    dbtest::Loaded loaded{};
    Database db;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().pwrite = failedWrite;
        saved = saveReport(storeOf(3, 3, 'n'), file);
        loaded = dbtest::loadCaptured(db, file);
    }
    EXPECT_EQ(saved, "false|" + kWriteFail);
    EXPECT_TRUE(loaded.result);
    EXPECT_EQ(loaded.output.rfind("INFO: Database.load: Wczytano plik z dziennika zapisu", 0), 0u)
        << loaded.output;
    EXPECT_TRUE(holds(db, committed));
    EXPECT_EQ(dbtest::readFile(file).size(), left.size()) << "the journal stays";
    Database again;
    ASSERT_TRUE(dbtest::quietLoad(again, file));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(committed));
}

// A save that finished another's journal goes on from the store's new length: a file size limit
// that a journal after it fits, though one after the file's whole old length would not, lets it
// save.
TEST(DatabaseJournalEdge, SaveAfterAFinishGoesOnFromTheFinishedLength) {
    const Database old = storeOf(20, 20, 'o');
    const Database committed = storeOf(2000, 2000, 'c');
    const Database next = storeOf(30, 30, 'n');
    TempDir dir;
    const std::string file = committedJournal(dir, old, committed);
    const std::uint64_t left = dbtest::readFile(file).size();
    const std::uint64_t afterFinish = bytesOf(committed).size() + 16 + bytesOf(next).size() + 32;
    ASSERT_LT(afterFinish, left);
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        const struct rlimit limit = {left, left};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return saveReport(next, file);
    });
    ASSERT_TRUE(child.exitedCleanly()) << child.status;
    EXPECT_EQ(child.text, "true|INFO: Database.save: Dokonczono zapis pliku \"" + file + "\"\n");
    EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
}

}  // namespace
