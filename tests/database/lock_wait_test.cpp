// How long a load or a save waits for the store's lock: as long as the holder shows progress, a
// bounded time behind one that does not; loads and saves take turns; and a committed journal is
// read where it lies by whoever cannot finish it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child.h"
#include "database/store_calls.h"
#include "database/store_file.h"
#include "database/store_io.h"
#include "database/store_lock.h"
#include "db_test_util.h"
#include "lock_waits.h"

using DatabaseFile::LockHolder;
using DatabaseFile::LockKind;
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

bool holds(const Database& db, const Database& expected) {
    return db.strVars == expected.strVars && db.valVars == expected.valVars;
}

const Database kOld = storeOf(200, 'o');
const Database kNew = storeOf(3000, 'n');

int killedAfterSync(int fd) {
    ::fdatasync(fd);
    ::raise(SIGKILL);
    return -1;
}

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

// Short waits, and progress shown often, so that a wait that ends too soon shows in a moment.
DatabaseFile::LockWaits quickWaits() {
    DatabaseFile::LockWaits waits;
    waits.stalled = std::chrono::milliseconds(250);
    waits.progressEvery = std::chrono::milliseconds(5);
    return waits;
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

enum class Work { Done, Stops, Forever };

struct HolderCase {
    const char* name;
    LockKind held;    // what the holder holds; the waiter wants the other kind
    Work work;        // the holder works and lets go, stops showing progress, or fakes it for ever
    bool capped;      // a ceiling on the whole wait
    bool waiterGets;  // the waiter's result
};

void PrintTo(const HolderCase& c, std::ostream* out) {
    *out << c.name;
}

const HolderCase kHolderCases[] = {
    {"SaveHoldsAndWorks", LockKind::Exclusive, Work::Done, false, true},
    {"LoadHoldsAndWorks", LockKind::Shared, Work::Done, false, true},
    {"SaveHoldsAndStops", LockKind::Exclusive, Work::Stops, false, false},
    {"LoadHoldsAndStops", LockKind::Shared, Work::Stops, false, false},
    {"LoadFakesProgressPastTheCeiling", LockKind::Shared, Work::Forever, true, false},
};

class WaitBehindAHolder : public testing::TestWithParam<HolderCase> {};

// A holder at work for many times the bound of a stalled one: the wait goes on until it is done.
// One that stops showing progress, or fakes it past the ceiling, has the waiter fail with its
// open line.
TEST_P(WaitBehindAHolder, EndsWhenTheHolderIsDoneOrStalls) {
    const HolderCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(20, 'h');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    DatabaseFile::LockWaits waits = quickWaits();
    if (c.capped)
        waits.ceiling = std::chrono::milliseconds(1000);
    const LockWaitsScope scope(waits);
    std::atomic<bool> held{false}, waiterDone{false};
    std::thread holder([&] {
        OpenStore store(file, O_RDWR);
        DatabaseFile::StoreHold hold;
        held = c.held == LockKind::Exclusive
                   ? hold.take(file, false).ok()
                   : DatabaseFile::lockStore(store.fd.get(), store.status, c.held).ok();
        const auto workUntil = Clock::now() + (c.work == Work::Stops ? 2 : 6) * waits.stalled;
        while (!waiterDone && (c.work == Work::Forever || Clock::now() < workUntil)) {
            DatabaseFile::showProgress(store.fd.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (c.work == Work::Stops)
            becomes(waiterDone);
    });
    ASSERT_TRUE(becomes(held));
    Database mine = storeOf(5, 'w');
    dbtest::RecordingSink sink;
    const bool result = c.held == LockKind::Exclusive ? DatabaseIo::loadFile(mine, file, sink).ok()
                                                      : DatabaseIo::saveFile(mine, file, sink).ok();
    waiterDone = true;
    holder.join();
    EXPECT_EQ(result, c.waiterGets) << sink.text;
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

// Another user who may read the store but not write it reads a committed journal's copy where
// it lies: with a file size limit far below the store's, no copy of it is made anywhere. The
// copy of a store that outgrew its room lies right past its own length; one that kept its
// length lies past that room, with a hole before it.
TEST(DatabaseJournalRead, ReaderReadsTheCopyInPlace) {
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
        EXPECT_EQ(before.size() - 32 - n, old == &kOld ? n : h + 16 + h / 2 + 64 * 1024)
            << "where the copy lies";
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
// journal, so it reads the copy as the reader would, at once; once the reader lets go, the next
// load finishes it.
TEST(DatabaseJournalRead, OwnerBesideAReaderHoldingALockReadsTheCopy) {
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
TEST(DatabaseStoreLock, LoadThatWaitedHoldsTheLock) {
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
TEST(DatabaseStoreLock, StalledHolderIsWaitedForFiveSeconds) {
    EXPECT_EQ(DatabaseFile::LockWaits{}.stalled, std::chrono::milliseconds(5000));
    EXPECT_EQ(DatabaseFile::lockWaits().stalled, std::chrono::milliseconds(5000));
}

}  // namespace
