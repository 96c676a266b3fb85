// How long a load or a save waits for the store's lock: as long as the holder shows progress, a
// bounded time behind one that does not; loads and saves take turns; and a committed journal is
// read where it lies by whoever cannot finish it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "child.h"
#include "database/store_calls.h"
#include "database/store_file.h"
#include "database/store_io.h"
#include "database/store_lock.h"
#include "db_test_util.h"
#include "journal_util.h"
#include "lock_waits.h"

using DatabaseFile::LockHolder;
using DatabaseFile::LockKind;
using dbtest::holds;
using dbtest::killedAfterSync;
using dbtest::LockWaitsScope;
using dbtest::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

Database storeOf(int texts, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i) {
        db.setStr("text/" + std::to_string(i), std::string(30 + i % 11, fill));
        db.setVal("value/" + std::to_string(i), i + fill);
    }
    return db;
}

const Database kOld = storeOf(200, 'o');
const Database kNew = storeOf(3000, 'n');

// kOld in store.db, then a save of kNew killed right after its journal was committed.
std::string committedJournal(const TempDir& dir, const Database& old = kOld) {
    const std::string file = dir.file("store.db");
    Database first = old;
    EXPECT_TRUE(dbtest::quietSave(first, file));
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        DatabaseFile::storeCalls().fdatasync = killedAfterSync;
        Database db = kNew;
        dbtest::RecordingSink quiet;
        DatabaseIo::save(db, file, quiet);
        return std::string("not killed");
    });
    EXPECT_TRUE(WIFSIGNALED(child.status)) << child.text;
    return file;
}

std::string finishedLine(const std::string& file) {
    return "INFO: Database.load: Dokonczono zapis pliku \"" + file + "\"\n";
}
std::string fromJournalLine(const std::string& file) {
    return "INFO: Database.load: Wczytano plik z dziennika zapisu \"" + file + "\"\n";
}

// A load of file: whether it gave true and the new store, whether its first message is of the
// kind asked for, and its first line.
std::string loadReport(const std::string& file, DatabaseIo::Message kind) {
    Database db;
    dbtest::RecordingSink sink;
    const bool loaded = DatabaseIo::loadFile(db, file, sink).ok();
    const bool ofKind = !sink.kinds.empty() && sink.kinds[0] == kind;
    return std::string(loaded ? "true|" : "false|") + (holds(db, kNew) ? "new|" : "other|") +
           (ofKind ? "kind|" : "no kind|") + sink.text.substr(0, sink.text.find('\n') + 1);
}

// Waits, boundedly, until flag is set.
bool becomes(const std::atomic<bool>& flag) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!flag && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

struct OpenStore {
    DatabaseFile::Fd fd;
    struct stat status {};
    explicit OpenStore(const std::string& file, int flags = O_RDONLY)
        : fd(::open(file.c_str(), flags | O_CLOEXEC)) {
        ::fstat(fd.get(), &status);
    }
};

constexpr off_t kPendingByte = off_t{1} << 62;
constexpr off_t kAnnounceByte = kPendingByte + 2;

// Whether another open file holds a lock on byte of the file open as fd.
bool othersLock(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool lockByte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
constexpr milliseconds kNever = milliseconds::max();

struct HolderCase {
    const char* name;
    LockKind held;                      // a writer (the waiter loads) or readers (the waiter saves)
    bool progress;                      // the holder shows progress as a load does
    milliseconds letGo;                 // when the holder lets go, on the test's clock
    std::optional<milliseconds> bound;  // the caller's own
    std::uint64_t fileBytes;            // the file's length, 0 for the store's own
    bool waiterGets;
    milliseconds endsFrom, endsBefore;  // when the wait ends, on the test's clock
};

void PrintTo(const HolderCase& c, std::ostream* out) {
    *out << c.name;
}

const HolderCase kHolderCases[] = {
    {"WriterWithoutProgressIsWaitedForAsLongAsItHolds", LockKind::Exclusive, false, minutes(2),
     std::nullopt, 0, true, minutes(2), minutes(2) + seconds(1)},
    {"WriterWithinTheCallersBound", LockKind::Exclusive, false, kNever, seconds(2), 0, false,
     seconds(2), seconds(2) + milliseconds(10)},
    {"WriterWithNoBoundAtAll", LockKind::Exclusive, false, minutes(3), kNever, 0, true, minutes(3),
     minutes(3) + seconds(1)},
    {"ReadersAtWorkAreWaitedFor", LockKind::Shared, true, seconds(30), std::nullopt, 0, true,
     seconds(30), seconds(31)},
    {"StalledReadersForFiveSeconds", LockKind::Shared, false, kNever, std::nullopt, 0, false,
     seconds(5), seconds(5) + milliseconds(10)},
    {"ReadersFakingProgressForAMinuteAndASecondPerMiB", LockKind::Shared, true, kNever,
     std::nullopt, 100 << 20, false, seconds(160), seconds(160) + milliseconds(200)},
    {"StalledReadersWithinALongerBound", LockKind::Shared, false, kNever, seconds(12), 0, false,
     seconds(12), seconds(12) + milliseconds(10)},
    {"StalledReadersWithNoBoundAtAll", LockKind::Shared, false, minutes(2), kNever, 0, true,
     minutes(2), minutes(2) + seconds(1)},
};

class WaitBehindAHolder : public testing::TestWithParam<HolderCase> {};

// On a clock of the test's own: a writer is waited for as long as it holds, with or without
// progress; readers as long as they show it, within a ceiling; a bound of the caller's own ends
// any wait, and in place of the readers' bounds.
TEST_P(WaitBehindAHolder, EndsWhenTheHolderLetsGoOrItsBoundIsReached) {
    const HolderCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(20, 'h');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    if (c.fileBytes != 0) {
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.fileBytes)), 0);
    }
    DatabaseFile::LockWaits waits;
    waits.bound = c.bound;
    const LockWaitsScope scope(waits);
    OpenStore holder(file, O_RDWR);
    ASSERT_TRUE(DatabaseFile::lockStore(holder.fd.get(), holder.status, c.held));
    milliseconds ended{-1};
    const dbtest::TestClock clock([&](milliseconds now) {
        if (now >= c.letGo)
            DatabaseFile::unlockStore(holder.fd.get());
        else if (c.progress)
            DatabaseFile::showProgress(holder.fd.get());
    });
    Database mine = storeOf(5, 'w');
    dbtest::RecordingSink sink;
    const bool result = c.held == LockKind::Exclusive ? DatabaseIo::loadFile(mine, file, sink).ok()
                                                      : DatabaseIo::saveFile(mine, file, sink).ok();
    ended = dbtest::TestClock::elapsed();
    EXPECT_EQ(result, c.waiterGets) << sink.text;
    EXPECT_GE(ended, c.endsFrom);
    EXPECT_LT(ended, c.endsBefore);
    if (!c.waiterGets) {
        const char* what = c.held == LockKind::Exclusive ? "load" : "save";
        EXPECT_EQ(sink.text, std::string("FAIL: Database.") + what +
                                 ": Nie udalo sie otworzyc pliku \"" + file + "\"\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, WaitBehindAHolder, testing::ValuesIn(kHolderCases),
                         [](const testing::TestParamInfo<HolderCase>& info) {
                             return std::string(info.param.name);
                         });

// A load that waits for a save announces itself, so that the next save lets it in first; a save
// lets announced loads in for a tenth of a second at most, so that a stopped one holds no save up.
TEST(DatabaseLockWait, LoadsWaitingAnnounceThemselvesAndASaveDefersToThemBriefly) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(20, 'a');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    OpenStore holder(file, O_RDWR), looker(file);
    ASSERT_TRUE(DatabaseFile::lockStore(holder.fd.get(), holder.status, LockKind::Exclusive));
    bool announced = false;
    {
        const dbtest::TestClock clock([&](milliseconds now) {
            announced = announced || othersLock(looker.fd.get(), kAnnounceByte);
            if (now >= seconds(1))
                DatabaseFile::unlockStore(holder.fd.get());
        });
        Database loaded;
        EXPECT_TRUE(dbtest::quietLoad(loaded, file));
    }
    EXPECT_TRUE(announced) << "a load behind a save";
    OpenStore stopped(file);
    ASSERT_TRUE(lockByte(stopped.fd.get(), F_RDLCK, kAnnounceByte));
    const dbtest::TestClock clock;
    Database next = storeOf(3, 'n');
    EXPECT_TRUE(dbtest::quietSave(next, file));
    EXPECT_GE(dbtest::TestClock::elapsed(), milliseconds(100));
    EXPECT_LT(dbtest::TestClock::elapsed(), milliseconds(150));
}

// A first save waits for its folder's lock within the bound of a wait behind anyone, a minute
// (or the caller's), then fails with its open line; nothing is made.
TEST(DatabaseLockWait, FirstSaveWaitsForItsFoldersLockBoundedly) {
    for (const std::optional<milliseconds> bound : {std::optional<milliseconds>(), {seconds(3)}}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        const DatabaseFile::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
        DatabaseFile::LockWaits waits;
        waits.bound = bound;
        const LockWaitsScope scope(waits);
        const dbtest::TestClock clock;
        Database db = storeOf(3, 'f');
        dbtest::RecordingSink sink;
        const DatabaseIo::Outcome saved = DatabaseIo::saveFile(db, file, sink);
        const milliseconds expected = bound ? *bound : milliseconds(60000);
        EXPECT_EQ(saved.step, DatabaseIo::Step::Lock);
        EXPECT_EQ(saved.error, EAGAIN);
        EXPECT_GE(dbtest::TestClock::elapsed(), expected);
        EXPECT_LT(dbtest::TestClock::elapsed(), expected + milliseconds(10));
        EXPECT_TRUE(dir.entries().empty());
    }
}

// A loader that may write finds a committed journal while other loads are announced: it lets
// them in first, reading the pieces where they lie, and leaves the journal to the next.
TEST(DatabaseLockWait, LoaderLeavesTheJournalWhileLoadsAreAnnounced) {
    TempDir dir;
    const std::string file = committedJournal(dir);
    const std::string before = dbtest::readFile(file);
    OpenStore announced(file);
    ASSERT_TRUE(lockByte(announced.fd.get(), F_RDLCK, kAnnounceByte));
    EXPECT_EQ(loadReport(file, DatabaseIo::Message::LoadReadJournal),
              "true|new|kind|" + fromJournalLine(file));
    EXPECT_EQ(dbtest::readFile(file), before);
}

// The moment a loader that may write has let go of its shared lock and not yet taken the
// exclusive one: another loader finishes the journal in it.
std::thread::id gLoaderThread;
std::string gJournalled;
bool gFinishedMeanwhile = false;
int finishMeanwhile(int fd, int command, struct flock* lock) {
    if (!gFinishedMeanwhile && std::this_thread::get_id() == gLoaderThread &&
        command == F_OFD_SETLK && lock->l_type == F_WRLCK && lock->l_start == kPendingByte) {
        gFinishedMeanwhile = true;
        std::thread other([] {
            Database db;
            dbtest::RecordingSink quiet;
            DatabaseIo::loadFile(db, gJournalled, quiet);
        });
        other.join();
    }
    return ::fcntl(fd, command, lock);
}

// The loader looks at the file again once it has it: the journal is gone, and the store is the
// front, whole.
TEST(DatabaseLockWait, LoaderLooksAgainOnceItHasTheFileToItself) {
    TempDir dir;
    const std::string file = committedJournal(dir);
    gFinishedMeanwhile = false;
    gJournalled = file;
    gLoaderThread = std::this_thread::get_id();
    std::string report;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().fcntlLock = finishMeanwhile;
        report = loadReport(file, DatabaseIo::Message::LoadTextCount);
    }
    EXPECT_TRUE(gFinishedMeanwhile);
    EXPECT_EQ(report.substr(0, report.find("kind|") + 5), "true|new|kind|");
    EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore(kNew.strVars, kNew.valVars));
}

// A child forked that keeps the descriptors it inherited until the returned pipe end closes.
struct Sleeper {
    pid_t pid = -1;
    int wake = -1;
    ~Sleeper() {
        ::close(wake);
        ::waitpid(pid, nullptr, 0);
    }
};
void forkSleeper(Sleeper& sleeper) {
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    std::fflush(stdout);
    sleeper.pid = ::fork();
    if (sleeper.pid == 0) {
        ::close(fds[1]);
        char byte;
        (void)::read(fds[0], &byte, 1);
        ::_exit(0);
    }
    ::close(fds[0]);
    sleeper.wake = fds[1];
}

Sleeper* gSleeper = nullptr;
int syncAndFork(int fd) {
    if (gSleeper != nullptr && gSleeper->pid < 0)
        std::thread([] { forkSleeper(*gSleeper); }).join();
    return ::fdatasync(fd);
}

// A child forked during a hold, or by another thread during a save, never keeps the lock past its
// parent's hold: the parent's next load has it at once (within a bound, so that a lock kept fails
// instead of hanging).
TEST(DatabaseLockWait, ChildForkedWhileTheLockIsHeldDoesNotKeepIt) {
    for (const bool duringSave : {false, true}) {
        SCOPED_TRACE(duringSave ? "a save" : "a hold");
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database db = storeOf(20, 'k');
        ASSERT_TRUE(dbtest::quietSave(db, file));
        Sleeper sleeper;
        if (duringSave) {
            const DatabaseFile::StoreCallsGuard guard;
            gSleeper = &sleeper;
            DatabaseFile::storeCalls().fdatasync = syncAndFork;
            db.setVal("changed", 1);  // a store the file holds already is not written
            EXPECT_TRUE(dbtest::quietSave(db, file));
            gSleeper = nullptr;
        } else {
            DatabaseFile::StoreHold hold;
            ASSERT_TRUE(hold.take(file, false));
            forkSleeper(sleeper);
        }
        ASSERT_GT(sleeper.pid, 0);
        const LockWaitsScope bounded(dbtest::boundedTo(500));
        OpenStore other(file, O_RDWR);
        EXPECT_TRUE(DatabaseFile::lockStoreNow(other.fd.get(), other.status))
            << "kept by the child";
    }
}

// The same for the folder's lock that a hold of a missing store takes.
TEST(DatabaseLockWait, ChildForkedDuringAHoldOfAMissingStoreDoesNotKeepItsFolder) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Sleeper sleeper;
    {
        DatabaseFile::StoreHold hold;
        ASSERT_TRUE(hold.take(file, true));
        ASSERT_TRUE(hold.missing());
        forkSleeper(sleeper);
    }
    ASSERT_GT(sleeper.pid, 0);
    const DatabaseFile::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0) << "kept by the child";
}

// A lock had, then the file's status not had: the save failed at opening the file, not at its
// lock.
bool gLocked = false;
int noteLocked(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (result == 0 && command == F_OFD_SETLK && lock->l_type == F_WRLCK)
        gLocked = true;
    return result;
}
int failAfterLock(int fd, struct stat* status) {
    if (gLocked) {
        errno = EIO;
        return -1;
    }
    return ::fstat(fd, status);
}

TEST(DatabaseLockWait, StatusFailedAfterTheLockIsAnOpenFailure) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(5, 'x');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    gLocked = false;
    DatabaseIo::Outcome saved;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().fcntlLock = noteLocked;
        DatabaseFile::storeCalls().fstat = failAfterLock;
        dbtest::RecordingSink sink;
        saved = DatabaseIo::saveFile(db, file, sink);
    }
    EXPECT_TRUE(gLocked);
    EXPECT_EQ(saved.step, DatabaseIo::Step::Open);
    EXPECT_EQ(saved.error, EIO);
}

// In a folder that another user may write and search but not read (0733), holds of a missing
// store exclude each other, between that user and one who may read it too (root), both ways; the
// lock leaves nothing behind.
TEST(DatabaseLockWait, HoldsOfAMissingStoreExcludeEachOtherInAFolderSomeCannotRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    for (const bool userHolds : {true, false}) {
        SCOPED_TRACE(userHolds ? "the other user holds" : "root holds");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0733), 0);
        const std::string file = dir.file("store.db");
        const auto second = [&] {
            const LockWaitsScope bounded(dbtest::boundedTo(300));
            DatabaseFile::StoreHold hold;
            const DatabaseIo::Outcome taken = hold.take(file, true);
            return std::string(taken.ok() ? "held" : "not held") +
                   (taken.step == DatabaseIo::Step::Lock && taken.error == EAGAIN ? " busy" : "");
        };
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::fflush(stdout);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(go[1]);
            bool saved = false;
            {
                DatabaseFile::StoreHold hold;
                const bool held = (!userHolds || dbtest::becomeUser({1002, 1002, {}})) &&
                                  hold.take(file, true).ok();
                (void)::write(ready[1], held ? "y" : "n", 1);
                char byte;
                (void)::read(go[0], &byte, 1);
                Database db;
                db.setStr("first", "1");
                saved = held && dbtest::quietSave(db, file);
            }
            ::_exit(saved ? 0 : 1);
        }
        char ok = 'n';
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 'y');
        const dbtest::ChildResult waiter = dbtest::runInChild([&] {
            return userHolds || dbtest::becomeUser({1002, 1002, {}}) ? second()
                                                                     : std::string("no user");
        });
        EXPECT_EQ(waiter.text, "not held busy");
        ::close(go[1]);
        int status = 0;
        ::waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
        for (int fd : {ready[0], ready[1], go[0]})
            ::close(fd);
    }
}

// One thread saves over and over beside three that load: every loader gets its loads in between
// the saves, and every save is made.
TEST(DatabaseLockTurns, LoadsAndSavesInALoopBothGetTheirTurns) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database a = storeOf(50, 'a');
    Database first = a;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    constexpr int kSaves = 200, kLoaders = 3;
    std::atomic<bool> saving{false}, saved{false};
    std::atomic<int> failedSaves{0}, failedLoads{0};
    std::atomic<int> loadsDuring[kLoaders] = {};
    std::vector<std::thread> loaders;
    for (int i = 0; i < kLoaders; ++i) {
        loaders.emplace_back([&, i] {
            while (!saved) {
                const bool during = saving;
                Database loaded;
                dbtest::RecordingSink quiet;
                if (!DatabaseIo::loadFile(loaded, file, quiet).ok())
                    ++failedLoads;
                if (during && !saved)
                    ++loadsDuring[i];
            }
        });
    }
    std::thread saver([&] {
        saving = true;
        for (int i = 0; i < kSaves; ++i) {
            Database db = a;
            dbtest::RecordingSink quiet;
            if (!DatabaseIo::saveFile(db, file, quiet).ok())
                ++failedSaves;
        }
        saved = true;
    });
    saver.join();
    for (std::thread& loader : loaders)
        loader.join();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(failedLoads, 0);
    for (int i = 0; i < kLoaders; ++i)
        EXPECT_GE(loadsDuring[i], 10) << "loader " << i << " during " << kSaves << " saves";
}

// Another user who may read the store but not write it reads a committed journal's pieces where
// they lie, over the front: with a file size limit far below the store's, no copy of it is made
// anywhere. The pieces of a store that outgrew its room lie right past its own length; those of
// one that kept its length lie past that room, with a hole before them.
TEST(DatabaseJournalRead, ReaderReadsThePiecesInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const Database asLong = storeOf(3000, 'o');
    for (const Database* old : {&kOld, &asLong}) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string file = committedJournal(dir, *old);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const std::string before = dbtest::readFile(file);
        const std::uint64_t n = dbtest::encodeStore(kNew.strVars, kNew.valVars).size();
        const std::uint64_t h = dbtest::encodeStore(old->strVars, old->valVars).size();
        EXPECT_EQ(before.substr(before.size() - 8), "KESTJNL3");
        EXPECT_EQ(dbtest::field64(before, before.size() - 32),
                  old == &kOld ? n : h + 16 + h / 2 + 64 * 1024)
            << "where the pieces lie";
        const dbtest::ChildResult child = dbtest::runInChild([&] {
            const struct rlimit small = {4096, 4096};
            if (!dbtest::becomeUser({1002, 1002, {}}) || ::setrlimit(RLIMIT_FSIZE, &small) != 0)
                return std::string("cannot become the reader");
            ::signal(SIGXFSZ, SIG_IGN);
            return loadReport(file, DatabaseIo::Message::LoadReadJournal);
        });
        EXPECT_EQ(child.text, "true|new|kind|" + fromJournalLine(file));
        EXPECT_EQ(dbtest::readFile(file), before) << "a reader changes nothing";
    }
}

// The owner loads while a reader holds a lock on the store for ever: the owner cannot finish the
// journal, so it reads the pieces in place as the reader would, at once; once the reader lets go,
// the next load finishes it.
TEST(DatabaseJournalRead, OwnerBesideAReaderHoldingALockReadsThePieces) {
    TempDir dir;
    const std::string file = committedJournal(dir);
    const LockWaitsScope scope(dbtest::stalledAfter(60000));
    {
        OpenStore reader(file);
        ASSERT_TRUE(DatabaseFile::lockStore(reader.fd.get(), reader.status, LockKind::Shared));
        EXPECT_EQ(loadReport(file, DatabaseIo::Message::LoadReadJournal),
                  "true|new|kind|" + fromJournalLine(file));
    }
    EXPECT_EQ(loadReport(file, DatabaseIo::Message::LoadFinishedJournal),
              "true|new|kind|" + finishedLine(file));
    EXPECT_EQ(DatabaseIo::levelOf(DatabaseIo::Message::LoadFinishedJournal),
              DatabaseIo::Level::Info);
    EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore(kNew.strVars, kNew.valVars));
}

// The first read of a load on the test's thread: starts what the test needs to happen then.
std::function<void()> gAtFirstRead;
std::thread::id gLoadThread;
ssize_t readAndAct(int fd, void* bytes, std::size_t size, off_t offset) {
    if (gAtFirstRead && std::this_thread::get_id() == gLoadThread) {
        const std::function<void()> act = std::move(gAtFirstRead);
        gAtFirstRead = nullptr;
        act();
    }
    return ::pread(fd, bytes, size, offset);
}

// A reader holds the lock, a save waits for it, and the owner's load, which found the journal
// before the save came, waits for the save: the save finishes the journal and saves a new store,
// and the load, looking at the file again, loads that.
TEST(DatabaseJournalRead, LoadThatWaitedWhileAnotherFinishedLooksAgain) {
    TempDir dir;
    const std::string file = committedJournal(dir);
    const Database third = storeOf(4, 't');
    OpenStore reader(file);
    ASSERT_TRUE(DatabaseFile::lockStore(reader.fd.get(), reader.status, LockKind::Shared));
    std::atomic<bool> saveWaits{false};
    DatabaseFile::LockWaits waits;
    waits.tellAfter = std::chrono::milliseconds(0);
    waits.waiting = [&](LockHolder holder) {
        if (holder == LockHolder::Readers)
            saveWaits = true;  // the save, behind the reader
        else
            DatabaseFile::unlockStore(reader.fd.get());  // the load, behind the save
    };
    const LockWaitsScope scope(waits);
    std::thread saver;
    std::atomic<bool> savedThird{false};
    gLoadThread = std::this_thread::get_id();
    gAtFirstRead = [&] {
        saver = std::thread([&] {
            Database db = third;
            dbtest::RecordingSink quiet;
            savedThird = DatabaseIo::saveFile(db, file, quiet).ok();
        });
        becomes(saveWaits);
    };
    Database db;
    dbtest::RecordingSink sink;
    bool loaded = false;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().pread = readAndAct;
        loaded = DatabaseIo::loadFile(db, file, sink).ok();
    }
    gAtFirstRead = nullptr;
    if (saver.joinable())
        saver.join();
    EXPECT_TRUE(saveWaits);
    EXPECT_TRUE(savedThird);
    EXPECT_TRUE(loaded) << sink.text;
    EXPECT_TRUE(holds(db, third)) << sink.text;
}

// A load that had to wait for a save holds the lock shared when it has it: a save cannot take
// the store while it reads.
TEST(DatabaseLockWait, LoadThatWaitedHoldsTheLock) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(20, 's');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    OpenStore reader(file);
    ASSERT_TRUE(DatabaseFile::lockStore(reader.fd.get(), reader.status, LockKind::Shared));
    std::atomic<bool> saveWaits{false}, loadHas{false}, letGo{false};
    DatabaseFile::LockWaits waits;
    waits.tellAfter = std::chrono::milliseconds(0);
    waits.waiting = [&](LockHolder holder) {
        if (holder == LockHolder::Readers)
            saveWaits = true;
        else
            DatabaseFile::unlockStore(reader.fd.get());
    };
    const LockWaitsScope scope(waits);
    std::thread saver([&] {
        Database mine = storeOf(3, 'm');
        dbtest::RecordingSink quiet;
        DatabaseIo::saveFile(mine, file, quiet);
    });
    ASSERT_TRUE(becomes(saveWaits));
    std::thread loader([&] {
        OpenStore load(file);
        loadHas = DatabaseFile::lockStore(load.fd.get(), load.status, LockKind::Shared).ok();
        becomes(letGo);
    });
    const bool had = becomes(loadHas);
    saver.join();
    OpenStore other(file, O_RDWR);
    const DatabaseIo::Outcome taken = DatabaseFile::lockStoreNow(other.fd.get(), other.status);
    letGo = true;
    loader.join();
    EXPECT_TRUE(had);
    EXPECT_EQ(taken.step, DatabaseIo::Step::Lock);
    EXPECT_EQ(taken.error, EAGAIN);
}

// The wait for a holder that shows no progress is five seconds, as the store's documents say.
TEST(DatabaseLockWait, StalledReadersAreWaitedForFiveSeconds) {
    EXPECT_EQ(DatabaseFile::LockWaits{}.stalled, std::chrono::milliseconds(5000));
    EXPECT_EQ(DatabaseFile::lockWaits().stalled, std::chrono::milliseconds(5000));
}

}  // namespace
