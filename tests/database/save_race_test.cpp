// Saves and loads of one store at the same time, from processes and from threads: saves wait for
// each other, a load never sees a store half written, loads never starve a save, every wait ends,
// a reader of the store cannot hold its loads up, and no descriptor of a save leaks into a program
// started meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "child.h"
#include "database/store_calls.h"
#include "database/store_file.h"
#include "database/store_lock.h"
#include "db_test_util.h"
#include "lock_waits.h"

using dbtest::CaptureStdout;
using dbtest::TempDir;

namespace {

Database storeOf(int texts, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i)
        db.setStr("text/" + std::to_string(i), std::string(30 + i % 11, fill));
    for (int i = 0; i < texts; ++i)
        db.setVal("value/" + std::to_string(i), i + fill);
    return db;
}

bool isOneOf(const Database& loaded, const Database& a, const Database& b) {
    return (loaded.strVars == a.strVars && loaded.valVars == a.valVars) ||
           (loaded.strVars == b.strVars && loaded.valVars == b.valVars);
}

struct RaceCase {
    const char* name;
    bool secondLink;  // loaded through its other name
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

const RaceCase kRaceCases[] = {{"one_name", false}, {"two_names", true}};

class Race : public testing::TestWithParam<RaceCase> {
  protected:
    void SetUp() override {
        file = dir.file("store.db");
        Database first = a;
        ASSERT_TRUE(dbtest::quietSave(first, file));
        if (GetParam().secondLink) {
            ASSERT_EQ(::link(file.c_str(), dir.file("second.db").c_str()), 0);
        }
    }
    void TearDown() override {
        std::vector<std::string> expected = {"store.db"};
        if (GetParam().secondLink)
            expected.insert(expected.begin(), "second.db");
        EXPECT_EQ(dir.entries(), expected) << "nothing left beside the store";
    }

    TempDir dir;
    std::string file;
    const Database a = storeOf(1500, 'a');
    const Database b = storeOf(1200, 'b');
    static constexpr int kSaves = 150;
};

pid_t startSaver(const Database& db, const std::string& file, int saves) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        int failed = 0;
        for (int i = 0; i < saves; ++i) {
            Database copy = db;
            failed += copy.save(file) ? 0 : 1;
        }
        ::_exit(failed == 0 ? 0 : 1);
    }
    return child;
}

TEST_P(Race, TwoSavingProcessesAndALoaderSeeOnlyWholeStores) {
    const pid_t savers[2] = {startSaver(a, file, kSaves), startSaver(b, file, kSaves)};
    int loads = 0, torn = 0, running = 2;
    int statuses[2] = {0, 0};
    while (running > 0) {
        Database loaded;
        const std::string name = GetParam().secondLink && loads % 2 ? dir.file("second.db") : file;
        if (!dbtest::quietLoad(loaded, name) || !isOneOf(loaded, a, b))
            ++torn;
        ++loads;
        for (int i = 0; i < 2; ++i) {
            if (savers[i] != 0 && ::waitpid(savers[i], &statuses[i], WNOHANG) == savers[i]) {
                --running;
                EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == 0)
                    << "every save of saver " << i << " succeeded";
            }
        }
    }
    EXPECT_EQ(torn, 0) << "of " << loads << " loads";
    std::printf("%s: %d loads during 2 x %d saves, %d torn\n", GetParam().name, loads, kSaves,
                torn);
}

TEST_P(Race, TwoSavingThreadsAndALoaderSeeOnlyWholeStores) {
    std::atomic<int> failedSaves{0}, torn{0}, loads{0};
    std::atomic<bool> saving{true};
    CaptureStdout quiet;
    auto saver = [&](const Database& db) {
        for (int i = 0; i < kSaves; ++i) {
            Database copy = db;
            if (!copy.save(file))
                ++failedSaves;
        }
    };
    std::thread loader([&] {
        while (saving) {
            Database loaded;
            if (!loaded.load(file) || !isOneOf(loaded, a, b))
                ++torn;
            ++loads;
        }
    });
    std::thread first(saver, std::cref(a)), second(saver, std::cref(b));
    first.join();
    second.join();
    saving = false;
    loader.join();
    quiet.text();
    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(torn, 0) << "of " << loads << " loads";
}

INSTANTIATE_TEST_SUITE_P(Stores, Race, testing::ValuesIn(kRaceCases),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                             return std::string(info.param.name);
                         });

// Ten processes each make fifteen changes, each a load, a new variable and a save under a held
// lock, to a store none of them finds at first: every change is kept. Without the hold a
// change saved between another's load and save would be lost.
TEST(DatabaseStoreHold, ChangesUnderAHeldLockAreNeverLost) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    constexpr int kProcesses = 10, kChanges = 15;
    std::vector<pid_t> children;
    std::fflush(stdout);
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            int failed = 0;
            for (int c = 0; c < kChanges; ++c) {
                DatabaseFile::StoreHold hold;
                Database db;
                if (!hold.take(file, true) || !hold.held())
                    ++failed;
                db.load(file);
                db.setVal("change/" + std::to_string(p) + "/" + std::to_string(c), c);
                if (!db.save(file))
                    ++failed;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Database db;
    ASSERT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_EQ(db.valVars.size(), static_cast<std::size_t>(kProcesses * kChanges));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

// A hold of a missing store makes no file: nothing is left when nobody saves under it, and a save
// under it makes the whole store.
TEST(DatabaseStoreHold, HoldOfAMissingStoreMakesNoFile) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    {
        DatabaseFile::StoreHold hold;
        ASSERT_TRUE(hold.take(file, true));
        EXPECT_TRUE(hold.held() && hold.missing());
        EXPECT_FALSE(dbtest::exists(file));
    }
    EXPECT_TRUE(dir.entries().empty());
    {
        DatabaseFile::StoreHold hold;
        const DatabaseIo::Outcome refused = hold.take(file, false);
        EXPECT_EQ(refused.step, DatabaseIo::Step::Open);
        EXPECT_EQ(refused.error, ENOENT);
        ASSERT_TRUE(hold.take(file, true));
        Database db;
        db.setStr("kept", "yes");
        EXPECT_TRUE(dbtest::quietSave(db, file));
    }
    Database back;
    ASSERT_TRUE(dbtest::quietLoad(back, file));
    EXPECT_EQ(back.getStr("kept"), "yes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

// While a hold of a missing store lasts, no other maker makes it: another process's save waits
// for the hold, and then saves into the store the holder made.
TEST(DatabaseStoreHold, OthersMakeNoStoreUnderAHoldOfAMissingOne) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    auto hold = std::make_unique<DatabaseFile::StoreHold>();
    ASSERT_TRUE(hold->take(file, true));
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        Database other;
        other.setStr("other", "1");
        ::_exit(dbtest::quietSave(other, file) ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(dbtest::exists(file)) << "made under another's hold";
    Database mine;
    mine.setStr("mine", "1");
    EXPECT_TRUE(dbtest::quietSave(mine, file));
    hold.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Database back;
    ASSERT_TRUE(dbtest::quietLoad(back, file));
    EXPECT_EQ(back.strVars.count("other"), 1u) << "the later save is the file's";
}

// Whether another open of gNewStore can take a load's lock right now, when its name has just
// appeared (the folder is synced right after).
std::string gNewStore;
int gFreeAtBirth = 0, gBirths = 0;
int syncAndCheck(int fd) {
    const DatabaseFile::Fd other(::open(gNewStore.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (other && ::fstat(other.get(), &status) == 0) {
        ++gBirths;
        const dbtest::LockWaitsScope noWait(dbtest::boundedTo(0));
        if (DatabaseFile::lockStore(other.get(), status, DatabaseFile::LockKind::Shared))
            ++gFreeAtBirth;
    }
    return ::fsync(fd);
}
int noUnnamedFiles(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

// A store that a save, alone or under a hold, makes is locked for it alone when its name appears: a
// concurrent change could otherwise take the lock in that moment and load a store that is not yet
// the one being made.
TEST(DatabaseStoreLock, NewStoreIsLockedWhenItsNameAppears) {
    struct Case {
        const char* name;
        bool unnamedFiles;
        bool hold;
    };
    const Case cases[] = {{"save", true, false},
                          {"hold", true, true},
                          {"save without unnamed files", false, false},
                          {"hold without unnamed files", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        gNewStore = dir.file("store.db");
        gFreeAtBirth = gBirths = 0;
        {
            const DatabaseFile::StoreCallsGuard guard;
            if (!c.unnamedFiles)
                DatabaseFile::storeCalls().openat = noUnnamedFiles;
            DatabaseFile::storeCalls().fsync = syncAndCheck;
            DatabaseFile::StoreHold hold;
            if (c.hold) {
                EXPECT_TRUE(hold.take(gNewStore, true));
            }
            Database db = storeOf(3, 'n');
            EXPECT_TRUE(dbtest::quietSave(db, gNewStore));
        }
        EXPECT_EQ(gBirths, 1);
        EXPECT_EQ(gFreeAtBirth, 0);
    }
}

// A holder that shows no progress is waited for `millis`.
class Patience : public dbtest::LockWaitsScope {
  public:
    explicit Patience(int millis) : LockWaitsScope(dbtest::stalledAfter(millis)) {}
};

// A child that holds what `hold` takes on file until the parent writes to `release`.
struct Holder {
    pid_t pid = -1;
    int release = -1;
};
Holder startHolder(const std::function<bool()>& hold) {
    int ready[2], go[2];
    Holder holder;
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return holder;
    std::fflush(stdout);
    holder.pid = ::fork();
    if (holder.pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        const char ok = hold() ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        char byte;
        (void)::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char ok = 'n';
    if (::read(ready[0], &ok, 1) != 1 || ok != 'y') {
        ::kill(holder.pid, SIGKILL);
        holder.pid = -1;
    }
    ::close(ready[0]);
    holder.release = go[1];
    return holder;
}
void stopHolder(Holder& holder) {
    ::close(holder.release);
    ::waitpid(holder.pid, nullptr, 0);
}

// Another user who may read the store but not write it: whatever lock she takes, loads go on,
// and a save waits a bounded time, then fails with its line and leaves the store as it is.
TEST(DatabaseStoreLock, ReaderOfAnotherUserCannotHoldLoadsUpAndSavesWaitBoundedly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.file("game.db");
    Database old = storeOf(20, 'o');
    ASSERT_TRUE(dbtest::quietSave(old, file));
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string before = dbtest::readFile(file);
    Holder holder = startHolder([&] {
        if (!dbtest::becomeUser({1002, 1002, {}}))
            return false;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        struct flock exclusive {};
        exclusive.l_type = F_WRLCK;
        exclusive.l_whence = SEEK_SET;
        // A reader can take no exclusive lock of the kind saves take, only flock's own, and the
        // shared one that loads take.
        return fd >= 0 && ::fstat(fd, &status) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
               ::fcntl(fd, F_OFD_SETLK, &exclusive) != 0 &&
               DatabaseFile::lockStore(fd, status, DatabaseFile::LockKind::Shared);
    });
    ASSERT_GT(holder.pid, 0) << "the reader could not take its locks";
    const Patience patience(300);
    Database loaded;
    EXPECT_TRUE(dbtest::quietLoad(loaded, file));
    EXPECT_EQ(loaded.strVars, old.strVars);
    Database changed = storeOf(5, 'c');
    {
        CaptureStdout out;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(changed.save(file));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(out.text(),
                  "FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
        EXPECT_GE(waited, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(dbtest::readFile(file), before);
    stopHolder(holder);
    EXPECT_TRUE(dbtest::quietSave(changed, file));
}

// A save that holds the lock keeps loads out as long as it holds, here past a bound of the
// caller's own: the load then fails with its open line.
TEST(DatabaseStoreLock, LoadWaitsForAHeldSaveWithinTheCallersBound) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(5, 's');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        DatabaseFile::StoreHold hold;
        held = hold.take(file, false) && hold.held();
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const dbtest::LockWaitsScope bounded(dbtest::boundedTo(200));
    Database loaded;
    const dbtest::Loaded r = dbtest::loadCaptured(loaded, file);
    done = true;
    holder.join();
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.output, "FAIL: Database.load: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
    EXPECT_TRUE(dbtest::quietLoad(loaded, file));
}

// Four processes load the store over and over; a waiting save keeps new loads out, so every save
// gets its turn well within a wait of two seconds.
TEST(DatabaseStoreLock, PollingLoadersNeverStarveASave) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database a = storeOf(3000, 'a');
    Database first = a;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    std::vector<pid_t> pollers;
    std::fflush(stdout);
    for (int i = 0; i < 4; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            for (;;) {
                Database loaded;
                loaded.load(file);
            }
        }
        pollers.push_back(child);
    }
    const Patience patience(2000);
    int failed = 0;
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 30; ++i) {
        Database db = storeOf(3000, i % 2 ? 'a' : 'b');
        const auto start = std::chrono::steady_clock::now();
        failed += dbtest::quietSave(db, file) ? 0 : 1;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    for (pid_t child : pollers) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(failed, 0) << "saves that waited two seconds in vain";
    std::printf("30 saves beside four polling loaders: slowest %.1f ms\n",
                std::chrono::duration<double, std::milli>(slowest).count());
}

// A hold belongs to the process that took it: a child forked under it waits for it like anyone
// else (here within a bound of its own), and saves once it is let go.
TEST(DatabaseStoreHold, ChildForkedUnderAHoldWaitsForIt) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(5, 'p');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    auto hold = std::make_unique<DatabaseFile::StoreHold>();
    ASSERT_TRUE(hold->take(file, false));
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        const dbtest::LockWaitsScope bounded(dbtest::boundedTo(200));
        Database mine = storeOf(3, 'c');
        CaptureStdout out;
        const bool saved = mine.save(file);
        return std::string(saved ? "true|" : "false|") + out.text();
    });
    EXPECT_EQ(child.text,
              "false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
    EXPECT_TRUE(dbtest::quietSave(db, file)) << "the holder's own save goes ahead";
    hold.reset();
    const dbtest::ChildResult after = dbtest::runInChild([&] {
        Database mine = storeOf(3, 'c');
        return std::string(dbtest::quietSave(mine, file) ? "true" : "false");
    });
    EXPECT_EQ(after.text, "true");
}

// Programs started on another thread while saves run inherit none of their descriptors.
TEST(DatabaseSaveDescriptors, ProgramStartedDuringASaveInheritsNone) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(2000, 'c');
    ASSERT_TRUE(dbtest::quietSave(db, file));
    std::atomic<bool> saving{true};
    std::string seen;
    int programs = 0;
    std::thread starter([&] {
        while (saving) {
            int out[2];
            if (::pipe2(out, O_CLOEXEC) != 0)
                return;
            const pid_t child = ::fork();
            if (child == 0) {
                ::dup2(out[1], STDOUT_FILENO);
                ::execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(out[1]);
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(out[0], chunk, sizeof chunk)) > 0)
                seen.append(chunk, static_cast<std::size_t>(n));
            ::close(out[0]);
            ::waitpid(child, nullptr, 0);
            ++programs;
        }
    });
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_EQ(::link(file.c_str(), dir.file("second.db").c_str()), 0);
        }
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(dbtest::quietSave(db, file));
        Database loaded;
        ASSERT_TRUE(dbtest::quietLoad(loaded, file));
    }
    saving = false;
    starter.join();
    EXPECT_GT(programs, 0);
    EXPECT_EQ(seen.find(dir.path()), std::string::npos) << seen;
}

// The platform's own open, as save calls it, makes a file with the mode it is given.
TEST(DatabaseSaveCalls, PlatformOpenGivesTheMode) {
    TempDir dir;
    const mode_t mask = ::umask(0);
    const int fd = DatabaseFile::storeCalls().openat(AT_FDCWD, dir.file("made").c_str(),
                                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ::umask(mask);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("made").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

std::vector<int> gOpenFlags;
int recordFlags(int dir, const char* name, int flags, mode_t mode) {
    gOpenFlags.push_back(flags);
    if ((flags & O_TMPFILE) == O_TMPFILE && gOpenFlags.size() % 2 == 1) {
        errno = EOPNOTSUPP;  // every other save makes a named file
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

// Every file a save makes is closed on exec, and one made under a name is made anew, never
// opened where something had that name.
TEST(DatabaseSaveCalls, FilesASaveMakesAreNewAndClosedOnExec) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().openat = recordFlags;
        Database db = storeOf(10, 'f');
        for (int i = 0; i < 4; ++i) {
            ::unlink(file.c_str());  // each save makes the file
            EXPECT_TRUE(dbtest::quietSave(db, file));
        }
    }
    ASSERT_FALSE(gOpenFlags.empty());
    for (int flags : gOpenFlags) {
        EXPECT_TRUE(flags & O_CLOEXEC) << std::hex << flags;
        if ((flags & O_TMPFILE) != O_TMPFILE) {
            EXPECT_EQ(flags & (O_CREAT | O_EXCL), O_CREAT | O_EXCL) << std::hex << flags;
        }
    }
}

}  // namespace
