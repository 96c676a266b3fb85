// Saves and loads of one store at the same time, from processes and from threads: saves wait for
// each other, a load never sees a store half written, and no descriptor of a save leaks into a
// program started meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "child.h"
#include "database/save_calls.h"
#include "database/store_lock.h"
#include "db_test_util.h"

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
    bool secondLink;  // written in place rather than renamed
};

void PrintTo(const RaceCase& c, std::ostream* out) {
    *out << c.name;
}

const RaceCase kRaceCases[] = {{"renamed", false}, {"in_place", true}};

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
        if (!dbtest::quietLoad(loaded, file) || !isOneOf(loaded, a, b))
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

// A file the hold made and nobody saved to goes again; one that was saved stays.
TEST(DatabaseStoreHold, FileMadeByTheHoldAndNotSavedGoesAgain) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    {
        DatabaseFile::StoreHold hold;
        ASSERT_TRUE(hold.take(file, true));
        EXPECT_TRUE(dbtest::exists(file));
    }
    EXPECT_FALSE(dbtest::exists(file));
    {
        DatabaseFile::StoreHold hold;
        ASSERT_FALSE(hold.take(file, false));
        EXPECT_EQ(errno, ENOENT);
        ASSERT_TRUE(hold.take(file, true));
        Database db;
        db.setStr("kept", "yes");
        EXPECT_TRUE(dbtest::quietSave(db, file));
    }
    Database back;
    ASSERT_TRUE(dbtest::quietLoad(back, file));
    EXPECT_EQ(back.getStr("kept"), "yes");
}

// Whether another open of gNewStore can take its lock right now.
std::string gNewStore;
int gFreeAtBirth = 0, gBirths = 0;
void checkLockAtBirth() {
    ++gBirths;
    const int fd = ::open(gNewStore.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ++gFreeAtBirth;
    if (fd >= 0)
        ::close(fd);
}
int openAndCheck(int dir, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && name == gNewStore)
        checkLockAtBirth();
    return fd;
}
int openNamedAndCheck(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return openAndCheck(dir, name, flags, mode);
}
int linkAndCheck(int fromDir, const char* from, int toDir, const char* to, int flags) {
    const int linked = ::linkat(fromDir, from, toDir, to, flags);
    if (linked == 0 && to == gNewStore)
        checkLockAtBirth();
    return linked;
}

// A store that a save or a hold makes is locked when its name appears: made by name and locked
// a moment later, a concurrent change could take the lock in that moment, load the empty file and
// report it damaged. Where no unnamed file can be made, that moment remains, and the check sees
// it: the control row.
TEST(DatabaseStoreLock, NewStoreIsLockedWhenItsNameAppears) {
    struct Case {
        const char* name;
        bool unnamedFiles;
        bool hold;
    };
    const Case cases[] = {{"save", true, false},
                          {"hold", true, true},
                          {"save without unnamed files (control)", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        gNewStore = dir.file("store.db");
        gFreeAtBirth = gBirths = 0;
        const DatabaseFile::SaveCalls saved = DatabaseFile::saveCalls();
        DatabaseFile::saveCalls().openat = c.unnamedFiles ? openAndCheck : openNamedAndCheck;
        DatabaseFile::saveCalls().linkat = linkAndCheck;
        if (c.hold) {
            DatabaseFile::StoreHold hold;
            EXPECT_TRUE(hold.take(gNewStore, true));
        } else {
            Database db = storeOf(3, 'n');
            EXPECT_TRUE(dbtest::quietSave(db, gNewStore));
        }
        DatabaseFile::saveCalls() = saved;
        EXPECT_EQ(gBirths, 1);
        EXPECT_EQ(gFreeAtBirth, c.unnamedFiles ? 0 : 1);
    }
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
    const int fd = DatabaseFile::saveCalls().openat(AT_FDCWD, dir.file("made").c_str(),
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
    const DatabaseFile::SaveCalls saved = DatabaseFile::saveCalls();
    DatabaseFile::saveCalls().openat = recordFlags;
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf(10, 'f');
    for (int i = 0; i < 4; ++i) {
        if (i == 2) {
            ASSERT_EQ(::link(file.c_str(), dir.file("second.db").c_str()), 0);
        }
        EXPECT_TRUE(dbtest::quietSave(db, file));
    }
    DatabaseFile::saveCalls() = saved;
    ASSERT_FALSE(gOpenFlags.empty());
    for (int flags : gOpenFlags) {
        EXPECT_TRUE(flags & O_CLOEXEC) << std::hex << flags;
        if ((flags & O_TMPFILE) != O_TMPFILE) {
            EXPECT_EQ(flags & (O_CREAT | O_EXCL), O_CREAT | O_EXCL) << std::hex << flags;
        }
    }
}

}  // namespace
