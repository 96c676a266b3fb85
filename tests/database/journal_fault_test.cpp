// The journal against the faults of the calls under it: interrupted calls, writes a file system
// drops, a file system that packs its blocks, short files, cuts, limits and forged tails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "child.h"
#include "database/checksum.h"
#include "database/coding.h"
#include "database/store_calls.h"
#include "db_test_util.h"
#include "journal_util.h"
#include "kestrovania/database_io.h"

using dbtest::TempDir;

namespace {

using DatabaseFile::StoreCalls;
using DatabaseIo::Step;
using dbtest::bytesOf;
using dbtest::field64;
using dbtest::holds;
using dbtest::killedAfterSync;
using dbtest::killedAtTheTrailer;
using dbtest::killedWithoutTheTrailer;
using dbtest::le64;
using dbtest::storeOf;
using dbtest::trailerFor;

const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";

struct Saved {
    DatabaseIo::Outcome outcome;
    std::string output;
};

// A save of db with the store's calls changed by `change` for it alone.
Saved saveWith(const Database& db, const std::string& file,
               const std::function<void(StoreCalls&)>& change = {}) {
    const DatabaseFile::StoreCallsGuard guard;
    if (change)
        change(DatabaseFile::storeCalls());
    Database copy = db;
    dbtest::RecordingSink sink;
    const DatabaseIo::Outcome outcome = DatabaseIo::saveFile(copy, file, sink);
    return {outcome, sink.text};
}

std::string loadReport(const std::string& file, Database& db) {
    const dbtest::Loaded r = dbtest::loadCaptured(db, file);
    return std::string(r.result ? "true|" : "false|") + r.output;
}

// `before` in the file, then a save of next killed as `kill` says.
std::string killedSave(const TempDir& dir, const std::string& before, const Database& next,
                       const std::function<void()>& kill) {
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, before);
    dbtest::killedSave(file, next, kill);
    return file;
}

// The sync after the trailer's write is the one that commits the journal.
bool gTrailerWritten = false;
ssize_t markedTrailer(int fd, const struct iovec* pieces, int count, off_t offset) {
    const struct iovec& last = pieces[count - 1];
    gTrailerWritten = last.iov_len == 32 &&
                      std::memcmp(static_cast<const char*>(last.iov_base) + 24, "KESTJNL3", 8) == 0;
    return ::pwritev(fd, pieces, count, offset);
}
int killedAfterTheCommit(int fd) {
    if (gTrailerWritten)
        return killedAfterSync(fd);
    return ::fdatasync(fd);
}

std::string committedJournal(const TempDir& dir, const std::string& before, const Database& next) {
    return killedSave(dir, before, next, [] {
        DatabaseFile::storeCalls().pwritev = markedTrailer;
        DatabaseFile::storeCalls().fdatasync = killedAfterTheCommit;
    });
}
std::string unfinishedJournal(const TempDir& dir, const std::string& before, const Database& next) {
    return killedSave(dir, before, next,
                      [] { DatabaseFile::storeCalls().pwritev = killedWithoutTheTrailer; });
}

const Database kOld = storeOf(300, 300, 'o');
const Database kNew = storeOf(3000, 3000, 'n');
// Larger than kOld, within the room a journal after kOld is given.
const Database kGrown = storeOf(600, 600, 'g');

// The room R of a store written before its length is known, after a file of `length` bytes.
std::uint64_t roomAfter(std::uint64_t length) {
    return length + 16 + length / 2 + 64 * 1024;
}

// ---- A journal is judged by its trailer and checksum, on every file system ---------------------

// A file system that packs its blocks (st_blocks far below the file's bytes): the committed
// journal is still the store, found and finished.
int packedStat(int fd, struct stat* status) {
    const int result = ::fstat(fd, status);
    if (result == 0 && S_ISREG(status->st_mode))
        status->st_blocks = 1;
    return result;
}

TEST(DatabaseJournalFault, CommittedJournalIsFoundHoweverFewBlocksTheFileTakes) {
    TempDir dir;
    const std::string file = committedJournal(dir, bytesOf(kOld), kNew);
    const DatabaseFile::StoreCallsGuard guard;
    DatabaseFile::storeCalls().fstat = packedStat;
    Database db;
    const std::string report = loadReport(file, db);
    EXPECT_EQ(report.rfind("true|INFO: Database.load: Dokonczono zapis pliku", 0), 0u) << report;
    EXPECT_TRUE(holds(db, kNew));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The sample: a save killed halfway through finishing its journal (the pieces of the front's first
// half copied), the file then on erofs compressed with lz4hc, where it takes far fewer blocks
// than it has bytes. The file cannot be written there, so every load lays the journal's pieces
// over the front.
TEST(DatabaseJournalFault, TornFrontOnACompressingFileSystemLoadsTheJournal) {
    if (::geteuid() != 0 || !run("command -v mkfs.erofs"))
        GTEST_SKIP() << "needs root and mkfs.erofs (erofs-utils)";
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("image").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("mount").c_str(), 0755), 0);
    Database old;
    Database next;
    for (const char* key : {"first", "second"}) {
        old.setStr(key, std::string(4 << 20, 'o'));
        next.setStr(key, std::string(4 << 20, 'n'));
    }
    const std::string bytes = dbtest::readFile(committedJournal(dir, bytesOf(old), next));
    const std::uint64_t n = field64(bytes, bytes.size() - 24);
    const std::string torn = dbtest::withPiecesApplied(bytes, n / 2);
    ASSERT_NE(torn, bytes);
    ASSERT_NE(torn.substr(0, n), bytesOf(next)) << "the whole front is new";
    dbtest::writeFile(dir.file("image/store.db"), torn);
    if (!run("mkfs.erofs -zlz4hc '" + dir.file("erofs.img") + "' '" + dir.file("image") + "'"))
        GTEST_SKIP() << "mkfs.erofs cannot make an lz4hc image here";
    if (!run("mount -t erofs -o loop,ro '" + dir.file("erofs.img") + "' '" + dir.file("mount") +
             "'")) {
        GTEST_SKIP() << "erofs cannot be mounted here (no erofs module or loop device)";
    }
    const std::string file = dir.file("mount/store.db");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    Database db;
    const std::string report = loadReport(file, db);
    ::umount(dir.file("mount").c_str());
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512 * 64, n)
        << "the image packs the file less tightly than the sample";
    EXPECT_EQ(report.rfind("true|INFO: Database.load: Wczytano plik z dziennika zapisu", 0), 0u)
        << report.substr(0, 200);
    EXPECT_TRUE(holds(db, next));
}

// ---- An interrupted call is made again ---------------------------------------------------------

int gInterrupts = 0;
bool interrupted() {
    if (gInterrupts <= 0)
        return false;
    --gInterrupts;
    errno = EINTR;
    return true;
}
ssize_t pwriteInterrupted(int fd, const void* bytes, std::size_t size, off_t offset) {
    return interrupted() ? -1 : ::pwrite(fd, bytes, size, offset);
}
ssize_t pwritevInterrupted(int fd, const struct iovec* pieces, int count, off_t offset) {
    return interrupted() ? -1 : ::pwritev(fd, pieces, count, offset);
}
ssize_t preadInterrupted(int fd, void* bytes, std::size_t size, off_t offset) {
    return interrupted() ? -1 : ::pread(fd, bytes, size, offset);
}
int fdatasyncInterrupted(int fd) {
    return interrupted() ? -1 : ::fdatasync(fd);
}
int ftruncateInterrupted(int fd, off_t length) {
    return interrupted() ? -1 : ::ftruncate(fd, length);
}
int fallocateInterrupted(int fd, int mode, off_t offset, off_t length) {
    return interrupted() ? -1 : ::fallocate(fd, mode, offset, length);
}

struct InterruptCase {
    const char* name;
    void (*install)(StoreCalls&);
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

const InterruptCase kInterruptCases[] = {
    {"pwrite", [](StoreCalls& calls) { calls.pwrite = pwriteInterrupted; }},
    {"pwritev", [](StoreCalls& calls) { calls.pwritev = pwritevInterrupted; }},
    {"pread", [](StoreCalls& calls) { calls.pread = preadInterrupted; }},
    {"fdatasync", [](StoreCalls& calls) { calls.fdatasync = fdatasyncInterrupted; }},
    {"ftruncate", [](StoreCalls& calls) { calls.ftruncate = ftruncateInterrupted; }},
    {"fallocate", [](StoreCalls& calls) { calls.fallocate = fallocateInterrupted; }},
};

class InterruptedCall : public testing::TestWithParam<InterruptCase> {};

// A save that finishes a killed save's journal, then grows the store: every kind of call it makes
// is interrupted by a signal three times, and the save goes through.
TEST_P(InterruptedCall, IsMadeAgainAndTheSaveGoesThrough) {
    TempDir dir;
    const std::string file = committedJournal(dir, bytesOf(storeOf(20, 20, 'o')), kOld);
    gInterrupts = 3;
    const Saved saved = saveWith(kNew, file, GetParam().install);
    EXPECT_EQ(gInterrupts, 0) << "the call was not made";
    gInterrupts = 0;
    EXPECT_TRUE(saved.outcome.ok()) << saved.output;
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
}

INSTANTIATE_TEST_SUITE_P(Calls, InterruptedCall, testing::ValuesIn(kInterruptCases),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- A write the file system drops -------------------------------------------------------------

// Reports a write at `gDropAt` as done and writes nothing, as fusefat does with a write at 0 that
// follows a read.
off_t gDropAt = 0;
int gDropped = 0;
ssize_t droppedWrite(int fd, const void* bytes, std::size_t size, off_t offset) {
    if (offset != gDropAt)
        return ::pwrite(fd, bytes, size, offset);
    ++gDropped;
    return static_cast<ssize_t>(size);
}
ssize_t droppedWritev(int, const struct iovec* pieces, int count, off_t) {
    ++gDropped;
    ssize_t size = 0;
    for (int i = 0; i < count; ++i)
        size += static_cast<ssize_t>(pieces[i].iov_len);
    return size;
}

// The sample: a piece's write to the front dropped. The save has its store in the file (its
// journal, which is not cut away), and every load gets it.
TEST(DatabaseJournalFault, DroppedWriteToTheFrontLeavesTheJournal) {
    for (const Database& next : {storeOf(30, 30, 'n'), kNew}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, bytesOf(kOld));
        gDropAt = 0;
        const Saved saved =
            saveWith(next, file, [](StoreCalls& calls) { calls.pwrite = droppedWrite; });
        EXPECT_TRUE(saved.outcome.ok()) << saved.output;
        Database db;
        EXPECT_TRUE(dbtest::quietLoad(db, file));
        EXPECT_TRUE(holds(db, next)) << next.strVars.size();
        EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
    }
}

// A journal whose writes were dropped is never committed: the save fails with its line and the
// old store stays, whole.
TEST(DatabaseJournalFault, DroppedWriteOfTheJournalFailsTheSave) {
    struct Case {
        const char* what;
        Database next;
        std::function<void(StoreCalls&)> change;
    };
    const std::uint64_t oldLength = bytesOf(kOld).size();
    // More change than one buffer of pieces holds: its first pieces go out before the commit.
    const Database pastABuffer = storeOf(1100, 1100, 'g');
    ASSERT_GT(bytesOf(pastABuffer).size(), 64u * 1024);
    ASSERT_LE(bytesOf(pastABuffer).size(), roomAfter(oldLength));
    const Case cases[] = {
        {"the small store's one write", storeOf(30, 30, 'n'),
         [](StoreCalls& calls) { calls.pwritev = droppedWritev; }},
        {"the first piece of a store that outgrew its room", kNew,
         [](StoreCalls& calls) { calls.pwrite = droppedWrite; }},
        {"the first pieces written out, in their room", pastABuffer,
         [](StoreCalls& calls) { calls.pwrite = droppedWrite; }},
        {"the last pieces and the trailer, in their room", kGrown,
         [](StoreCalls& calls) { calls.pwritev = droppedWritev; }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, bytesOf(kOld));
        // Where the first pieces go out: at P = R where the store fits its room, else at P = N
        // (written once more with R = N, past all the first walk wrote).
        const std::uint64_t n = bytesOf(c.next).size();
        const std::uint64_t room = roomAfter(oldLength);
        gDropAt = static_cast<off_t>(n > 4096 && n <= room ? room : std::max(oldLength + 16, n));
        gDropped = 0;
        const Saved saved = saveWith(c.next, file, c.change);
        EXPECT_GE(gDropped, 1) << c.what << ": no write was dropped";
        EXPECT_EQ(saved.outcome.step, Step::Write) << c.what;
        EXPECT_EQ(saved.output, kWriteFail) << c.what;
        EXPECT_EQ(dbtest::readFile(file), bytesOf(kOld)) << c.what;
    }
}

// The file system of the tests' own (fault_fs.cpp), mounted with one fault for as long as this
// lives; why() says why not where it could not be.
class FaultMount {
  public:
    FaultMount(const TempDir& dir, const char* fault)
        : source_(dir.file("source")), at_(dir.file("mount")) {
#ifdef FAULT_FS
        struct stat folder {};
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_ = "needs root and /dev/fuse";
            return;
        }
        ::mkdir(source_.c_str(), 0755);
        ::mkdir(at_.c_str(), 0755);
        ::stat(dir.path().c_str(), &folder);
        std::fflush(stdout);
        child_ = ::fork();
        if (child_ == 0) {
            ::execl(FAULT_FS, FAULT_FS, source_.c_str(), at_.c_str(), fault, nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !mounted_; ++i) {
            struct stat now {};
            mounted_ = ::stat(at_.c_str(), &now) == 0 && now.st_dev != folder.st_dev;
            if (!mounted_)
                ::usleep(10000);
        }
        if (!mounted_)
            why_ = "the FUSE file system did not mount";
#else
        (void)fault;
        why_ = "built without libfuse3";
#endif
    }
    FaultMount(const FaultMount&) = delete;
    FaultMount& operator=(const FaultMount&) = delete;
    ~FaultMount() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        if (child_ > 0) {
            if (!mounted_)
                ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    const std::string& why() const {
        return why_;
    }
    std::string source(const std::string& name) const {
        return source_ + "/" + name;
    }
    std::string file(const std::string& name) const {
        return at_ + "/" + name;
    }

  private:
    std::string source_;
    std::string at_;
    std::string why_;
    pid_t child_ = -1;
    bool mounted_ = false;
};

// The sample: a file system that drops a write at 0 after a read on the same file (fusefat).
// The save that says true has its store in the file, read from its journal by every load; the
// next save, which cannot finish that journal there, fails with its line and keeps it.
TEST(DatabaseJournalFault, FileSystemThatDropsWritesKeepsEveryStoreASaveReported) {
    TempDir dir;
    const FaultMount mount(dir, "drop-write-after-read");
    if (!mount.why().empty())
        GTEST_SKIP() << mount.why();
    dbtest::writeFile(mount.source("store.db"), bytesOf(kOld));
    const std::string file = mount.file("store.db");
    const Database next = storeOf(30, 30, 'n');
    const Saved saved = saveWith(next, file);
    EXPECT_TRUE(saved.outcome.ok()) << saved.output;
    Database db;
    EXPECT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_TRUE(holds(db, next));
    const Saved again = saveWith(storeOf(5, 5, 'x'), file);
    EXPECT_EQ(again.output, kWriteFail);
    EXPECT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_TRUE(holds(db, next));
}

void onAlarm(int) {}

// The sample: SIGALRM every 10 ms, without SA_RESTART, on a file system that honours interrupts:
// every save goes through.
TEST(DatabaseJournalFault, SignalsEveryTenMillisecondsFailNoSave) {
    TempDir dir;
    const FaultMount mount(dir, "interruptible");
    if (!mount.why().empty())
        GTEST_SKIP() << mount.why();
    dbtest::writeFile(mount.source("store.db"), bytesOf(kOld));
    const std::string file = mount.file("store.db");
    struct sigaction alarm {};
    struct sigaction before {};
    alarm.sa_handler = onAlarm;
    ::sigaction(SIGALRM, &alarm, &before);
    const struct itimerval every10ms = {{0, 10000}, {0, 10000}};
    const struct itimerval off = {};
    ::setitimer(ITIMER_REAL, &every10ms, nullptr);
    int failed = 0;
    std::string first;
    for (int i = 0; i < 20; ++i) {
        const Saved saved = saveWith(i % 2 == 0 ? kNew : kOld, file);
        if (!saved.outcome.ok() && failed++ == 0)
            first = std::to_string(static_cast<int>(saved.outcome.step)) + " " +
                    std::strerror(saved.outcome.error) + ": " + saved.output;
    }
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(failed, 0) << first;
    Database db;
    EXPECT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_TRUE(holds(db, kOld));
}

// ---- A file shorter than an empty store --------------------------------------------------------

// A file of 1 to 7 bytes loads as the format says (here: a text count of 1 and nothing after it,
// so false), and a save killed before its commit leaves it loading so; the next save is whole.
TEST(DatabaseJournalFault, ShortFileLoadsAsItDidUntilASaveCommits) {
    const std::string before("\1\0\0\0", 4);
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, before);
    Database db;
    const std::string asItWas = loadReport(file, db);
    EXPECT_EQ(asItWas,
              "false|INFO: Database.load: Ilosc zmiennych tekstowych: 1\n"
              "FAIL: Database.load: Nieoczekiwany koniec pliku (str)\n");
    for (const auto& kill : std::vector<std::function<void()>>{
             [] {
                 DatabaseFile::storeCalls().fdatasync = [](int) -> int {
                     ::raise(SIGKILL);
                     return -1;
                 };
             },
             [] { DatabaseFile::storeCalls().pwritev = killedAtTheTrailer; }}) {
        killedSave(dir, before, kNew, kill);
        EXPECT_EQ(dbtest::readFile(file).substr(0, 4), before);
        EXPECT_EQ(loadReport(file, db), asItWas);
    }
    EXPECT_TRUE(saveWith(kNew, file).outcome.ok());
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
}

// Where a save puts its journal after files of every short length and just past them: the head
// at the old end with its room R, the pieces at P = max(H + 16, R) up to the trailer, for a small
// store and for a large one that outgrows its room. R is N, but for a small store in a file
// shorter than an empty one, whose head goes first with the room for growth. A file that holds
// the store already gets no journal.
TEST(DatabaseJournalFault, HeadLiesAtTheOldEndAndThePiecesPastIt) {
    for (const std::size_t length : {0u, 1u, 4u, 7u, 8u, 9u}) {
        for (const Database& next : {Database{}, storeOf(1, 0, 'n'), kNew}) {
            const std::string what =
                std::to_string(length) + " bytes, " + std::to_string(next.strVars.size());
            const std::string before =
                bytesOf(Database{}).substr(0, std::min<std::size_t>(length, 8)) +
                std::string(length > 8 ? length - 8 : 0, 'x');
            if (before == bytesOf(next))
                continue;
            const std::uint64_t n = bytesOf(next).size();
            const std::uint64_t growth = roomAfter(length);
            const std::uint64_t r = length < 8 && n <= growth ? growth : n;
            const std::uint64_t p = std::max<std::uint64_t>(length + 16, r);
            TempDir other;
            const std::string file = committedJournal(other, before, next);
            const std::string committed = dbtest::readFile(file);
            ASSERT_GE(committed.size(), p + 32) << what;
            EXPECT_EQ(committed.substr(length, 16), "KESTJNL1" + le64(r)) << what;
            EXPECT_EQ(committed.substr(committed.size() - 32, 16), le64(p) + le64(n)) << what;
            EXPECT_EQ(committed.substr(committed.size() - 8), "KESTJNL3") << what;
            EXPECT_EQ(dbtest::withPiecesApplied(committed, n).substr(0, n), bytesOf(next)) << what;
            Database db;
            EXPECT_TRUE(dbtest::quietLoad(db, file)) << what;
            EXPECT_TRUE(holds(db, next)) << what;
        }
    }
}

// A save of the store the file's front holds, with a journal after it: a committed one is
// finished first (its store, another, then replaced by this one), an unfinished one goes. Either
// way the file ends as the store alone, small or large.
TEST(DatabaseJournalFault, SameStoreWithAJournalAfterItEndsAsTheStoreAlone) {
    for (const Database& same : {storeOf(30, 30, 's'), kGrown}) {
        for (const bool committed : {true, false}) {
            const std::string what =
                std::to_string(same.strVars.size()) + (committed ? ", committed" : ", unfinished");
            TempDir dir;
            const std::string file = committed ? committedJournal(dir, bytesOf(same), kOld)
                                               : unfinishedJournal(dir, bytesOf(same), kOld);
            ASSERT_GT(dbtest::readFile(file).size(), bytesOf(same).size()) << what;
            const Saved saved = saveWith(same, file);
            EXPECT_TRUE(saved.outcome.ok()) << what << ": " << saved.output;
            EXPECT_EQ(dbtest::readFile(file), bytesOf(same)) << what;
            Database db;
            EXPECT_TRUE(dbtest::quietLoad(db, file)) << what;
            EXPECT_TRUE(holds(db, same)) << what;
        }
    }
}

// ---- What a failed save cuts, and how it cuts ---------------------------------------------------

ssize_t failedWrite(int, const void*, std::size_t, off_t) {
    errno = EIO;
    return -1;
}
ssize_t failedWritev(int, const struct iovec*, int, off_t) {
    errno = EIO;
    return -1;
}

// An unfinished journal after the store, whether it was cut short or has its whole length with a
// trailer that does not seal it, is given back by a save that fails for any reason, not only for
// a lack of room.
TEST(DatabaseJournalFault, FailedSaveGivesBackAnUnfinishedJournal) {
    const std::string oldBytes = bytesOf(kOld);
    const std::string copy = bytesOf(kNew);
    const std::uint64_t c = std::max<std::uint64_t>(oldBytes.size() + 16, copy.size());
    std::string whole = oldBytes + "KESTJNL1" + le64(copy.size()) +
                        std::string(c - oldBytes.size() - 16, '\0') + copy + trailerFor(copy, c);
    whole[whole.size() - 16] ^= 0x40;  // the checksum
    TempDir dir;
    const std::string shortOne = dbtest::readFile(unfinishedJournal(dir, oldBytes, kNew));
    for (const std::string& tail : {shortOne, whole}) {
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, tail);
        const Saved saved = saveWith(storeOf(3, 3, 'x'), file, [](StoreCalls& calls) {
            calls.pwritev = failedWritev;
            calls.pwrite = failedWrite;
        });
        EXPECT_EQ(saved.output, kWriteFail);
        EXPECT_EQ(dbtest::readFile(file), oldBytes) << tail.size();
    }
}

// Every cut a save makes before it goes on or fails is synced before the next write or the end
// of the save.
std::vector<char> gCalls;
int recordedCut(int fd, off_t length) {
    gCalls.push_back('c');
    return ::ftruncate(fd, length);
}
int recordedSync(int fd) {
    gCalls.push_back('s');
    return ::fdatasync(fd);
}
ssize_t recordedWrite(int fd, const void* bytes, std::size_t size, off_t offset) {
    gCalls.push_back('w');
    return ::pwrite(fd, bytes, size, offset);
}
ssize_t fullWritev(int, const struct iovec*, int, off_t) {
    gCalls.push_back('w');
    errno = ENOSPC;
    return -1;
}

TEST(DatabaseJournalFault, EveryCutOfAFailedSaveIsSynced) {
    TempDir dir;
    const std::string file = unfinishedJournal(dir, bytesOf(kOld), kNew);
    gCalls.clear();
    const Saved saved = saveWith(storeOf(3, 3, 'x'), file, [](StoreCalls& calls) {
        calls.ftruncate = recordedCut;
        calls.fdatasync = recordedSync;
        calls.pwrite = recordedWrite;
        calls.pwritev = fullWritev;
    });
    EXPECT_EQ(saved.output, kWriteFail);
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kOld));
    const std::string calls(gCalls.begin(), gCalls.end());
    EXPECT_NE(calls.find('c'), std::string::npos);
    for (std::size_t at = calls.find('c'); at != std::string::npos; at = calls.find('c', at + 1))
        EXPECT_EQ(calls.substr(at, 2), "cs") << calls;
}

// A failed cut after a finished journal is a failed cut.
int failedCut(int, off_t) {
    errno = EIO;
    return -1;
}

TEST(DatabaseJournalFault, FailedCutIsReportedAsACut) {
    TempDir dir;
    const std::string file = committedJournal(dir, bytesOf(kOld), kNew);
    const Saved saved =
        saveWith(storeOf(3, 3, 'x'), file, [](StoreCalls& calls) { calls.ftruncate = failedCut; });
    EXPECT_EQ(saved.outcome.step, Step::Cut);
    EXPECT_EQ(saved.outcome.error, EIO);
}

// ---- Room: a lack of it is retried once the leftover is given back, and the size limit -------

int gNoRoomError = 0;
int noRoomOnce(int fd, int mode, off_t offset, off_t length) {
    if (gNoRoomError != 0) {
        errno = gNoRoomError;
        gNoRoomError = 0;
        return -1;
    }
    return ::fallocate(fd, mode, offset, length);
}

TEST(DatabaseJournalFault, EveryLackOfRoomIsAskedAgainAfterTheLeftoverIsCut) {
    for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
        TempDir dir;
        const std::string file = unfinishedJournal(dir, bytesOf(storeOf(20, 20, 'o')), kOld);
        gNoRoomError = error;
        const Saved saved =
            saveWith(kNew, file, [](StoreCalls& calls) { calls.fallocate = noRoomOnce; });
        EXPECT_TRUE(saved.outcome.ok()) << std::strerror(error) << ": " << saved.output;
        EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew)) << std::strerror(error);
    }
}

rlim_t gSizeLimit = RLIM_INFINITY;
int limitedTo(int, struct rlimit* limit) {
    limit->rlim_cur = gSizeLimit;
    limit->rlim_max = gSizeLimit;
    return 0;
}

// A journal may end exactly at the file size limit; one byte less, or a limit reached while the
// pieces are written, fails the save at Room, the file cut back as it was.
TEST(DatabaseJournalFault, JournalMayEndAtTheSizeLimitExactly) {
    const std::string oldBytes = bytesOf(kOld);
    std::uint64_t end = 0;
    {
        TempDir measured;
        end = dbtest::readFile(committedJournal(measured, oldBytes, kNew)).size();
    }
    const std::uint64_t n = bytesOf(kNew).size();
    ASSERT_GT(end, n + 32);
    // One byte short, exactly, and limits that stop the pieces while they are written.
    for (const std::uint64_t limit : {end - 1, end, n + 32 + 100, n + 32 + 70000}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, oldBytes);
        gSizeLimit = limit;
        const Saved saved =
            saveWith(kNew, file, [](StoreCalls& calls) { calls.getrlimit = limitedTo; });
        if (limit == end) {
            EXPECT_TRUE(saved.outcome.ok()) << saved.output;
            EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
        } else {
            EXPECT_EQ(saved.outcome.step, Step::Room);
            EXPECT_EQ(saved.outcome.error, EFBIG);
            EXPECT_EQ(saved.output, kWriteFail);
            EXPECT_EQ(dbtest::readFile(file), oldBytes);
        }
    }
}

// ---- Tails that are no journal ------------------------------------------------------------------

// A user's bytes after the store shaped like a head, each short of one in one way, stay where a
// save fails.
TEST(DatabaseJournalFault, TailShapedLikeAHeadIsNoJournal) {
    const std::string oldBytes = bytesOf(storeOf(3, 3, 'o'));
    const std::string tails[] = {
        "KESTJNL1" + le64(7) + std::string(20, '\0'),      // a store shorter than an empty one
        "KESTJNLX" + le64(2000) + std::string(100, '\0'),  // another mark
        "KESTJNL1" + std::string(7, '\0'),                 // a head cut short
        // longer than its journal: pieces of the most bytes room 100 takes, heads too, and trailer
        "KESTJNL1" + le64(100) + std::string(100 + 100 / 128 + 64 + 32 + 1, '\0'),
        "KESTJNL1" + le64(2000) + std::string(10, '\0') + "x",  // not zeros before the pieces
    };
    for (const std::string& tail : tails) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, oldBytes + tail);
        const Saved saved = saveWith(storeOf(5, 5, 'n'), file, [](StoreCalls& calls) {
            calls.pwritev = failedWritev;
            calls.pwrite = failedWrite;
        });
        EXPECT_EQ(saved.output, kWriteFail) << dbtest::hex(tail);
        EXPECT_EQ(dbtest::readFile(file), oldBytes + tail) << dbtest::hex(tail);
    }
}

// A forged trailer whose copy would overlap the front it goes to is no journal, even sealed.
TEST(DatabaseJournalFault, SealedTrailerWithItsCopyInTheFrontIsNoJournal) {
    const std::string copy = bytesOf(kNew);
    const std::string front = bytesOf(kOld);
    ASSERT_LT(front.size() + 16, copy.size());
    const std::uint64_t c = copy.size() - 1;
    const std::string bytes =
        front + std::string(c - front.size(), '\0') + copy + trailerFor(copy, c);
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, bytes);
    Database db;
    const std::string report = loadReport(file, db);
    EXPECT_EQ(report.find("dziennika"), std::string::npos);
    EXPECT_EQ(report.find("Dokonczono"), std::string::npos);
    EXPECT_TRUE(holds(db, kOld));
    EXPECT_EQ(dbtest::readFile(file), bytes);
}

}  // namespace
