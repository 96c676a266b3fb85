// What a save exposes and what it leaves: another user watching the folder, a write in place that
// fails part-way, the order in which bytes and names reach the disk, a small thread stack, a
// pipe behind /dev/stdout, and a link the kernel refuses to follow.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "child.h"
#include "database/save_calls.h"
#include "db_test_util.h"

using dbtest::TempDir;
using dbtest::User;

namespace {

const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";
const User kWatcher{1002, 1002, {}};
const User kOwner{1001, 1001, {}};

Database storeOf(int texts, std::size_t textSize, int values, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i)
        db.setStr("text/" + std::to_string(i), std::string(textSize, fill));
    for (int i = 0; i < values; ++i)
        db.setVal("value/" + std::to_string(i), i + fill);
    return db;
}

std::string bytesOf(const Database& db) {
    return dbtest::encodeStore(db.strVars, db.valVars);
}

std::string saveReport(Database db, const std::string& path) {
    dbtest::CaptureStdout out;
    const bool result = db.save(path);
    return std::string(result ? "true|" : "false|") + out.text();
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

// Puts back the platform's own calls after a test that replaced them.
class WithSaveCalls : public testing::Test {
  protected:
    void TearDown() override { DatabaseFile::saveCalls() = saved_; }

  private:
    DatabaseFile::SaveCalls saved_ = DatabaseFile::saveCalls();
};

int noUnnamedFiles(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

// ---- Another user watches the folder ----------------------------------------------------------

// In the watcher: every name but the store's that shows up in folder is opened for reading, until
// stop becomes readable. Gives "seen N opened M".
std::string watch(const std::string& folder, int ready, int stop) {
    if (!dbtest::becomeUser(kWatcher))
        return "cannot become the watcher";
    std::set<std::string> seen;
    int opened = 0;
    ::write(ready, "r", 1);
    struct pollfd done = {stop, POLLIN, 0};
    while (::poll(&done, 1, 0) == 0) {
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr)
            return "cannot list the folder";
        while (const struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "store.db")
                continue;
            seen.insert(name);
            const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
        }
        ::closedir(d);
    }
    return "seen " + std::to_string(seen.size()) + " opened " + std::to_string(opened);
}

TEST_F(WithSaveCalls, WatcherOfAnotherUserNeverOpensATemporaryFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.file("store.db");
    Database first = storeOf(200, 100, 200, 'a');
    ASSERT_TRUE(dbtest::quietSave(first, file));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    dbtest::ChildResult watcher;
    std::fflush(stdout);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string text = watch(dir.path(), ready[1], stop[0]);
        ::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Half the saves with unnamed temporary files, half with named ones, which the watcher sees.
    const Database stores[2] = {storeOf(200, 100, 200, 'b'), storeOf(150, 120, 300, 'c')};
    int failed = 0;
    for (int i = 0; i < 300; ++i) {
        if (i == 150)
            DatabaseFile::saveCalls().openat = noUnnamedFiles;
        Database db = stores[i % 2];
        if (!dbtest::quietSave(db, file))
            ++failed;
    }
    ::write(stop[1], "s", 1);
    char chunk[256];
    const ssize_t n = ::read(result[0], chunk, sizeof chunk);
    watcher.text.assign(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
    ::waitpid(child, &watcher.status, 0);
    for (int fd : {ready[0], ready[1], stop[0], stop[1], result[0]})
        ::close(fd);

    EXPECT_EQ(failed, 0);
    ASSERT_EQ(watcher.text.rfind("seen ", 0), 0u) << watcher.text;
    EXPECT_NE(watcher.text.find(" opened 0"), std::string::npos) << watcher.text;
    std::printf("watcher: %s temporary files\n", watcher.text.c_str());
    EXPECT_EQ(dbtest::readFile(file), bytesOf(stores[1]));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

// ---- A write in place that fails part-way ---------------------------------------------------

struct FullCase {
    const char* what;
    int oldTexts;  // the old store: this many texts of 100 bytes
    rlim_t limit;  // the saver's file size limit
};

// The saver owns the file but may make no file in its folder, so the store is written in place;
// the size limit stops the write part-way, as a full disk would.
TEST(DatabaseSaveInPlace, FailedWriteLeavesTheOldStore) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const Database bigger = storeOf(2000, 100, 20000, 'n');  // ~230 KB text, ~400 KB numeric
    const FullCase cases[] = {
        {"in the text section", 100, 64 * 1024},
        {"in the numeric section", 100, 400 * 1024},
        {"below the old file's length", 1000, 50 * 1000},
    };
    for (const FullCase& c : cases) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string file = dir.file("store.db");
        Database old = storeOf(c.oldTexts, 100, 10, 'o');
        ASSERT_TRUE(dbtest::quietSave(old, file));
        ASSERT_EQ(::chown(file.c_str(), kOwner.uid, kOwner.gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        const std::string before = dbtest::readFile(file);
        const ino_t inode = inodeOf(file);

        const dbtest::ChildResult child = dbtest::runInChild([&] {
            if (!dbtest::becomeUser(kOwner))
                return std::string("cannot become the owner");
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {c.limit, c.limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return saveReport(bigger, file);
        });
        ASSERT_TRUE(child.exitedCleanly()) << c.what;
        EXPECT_EQ(child.text, "false|" + kWriteFail) << c.what;
        EXPECT_EQ(dbtest::readFile(file), before) << c.what << ": the old store, at its length";
        EXPECT_EQ(inodeOf(file), inode) << c.what << ": written in place";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"}) << c.what;
    }
}

// ---- The order in which bytes and names reach the disk ---------------------------------------

std::vector<std::string> gCalls;
std::string gExpectedBytes;

// What the file open as fd holds, read through a descriptor of its own (fd may be write-only).
std::string contentOf(int fd) {
    return dbtest::readFile("/proc/self/fd/" + std::to_string(fd));
}

int recordOpen(int dir, const char* name, int flags, mode_t mode) {
    const int fd = ::openat(dir, name, flags, mode);
    gCalls.push_back((flags & O_TMPFILE) == O_TMPFILE ? "open unnamed" : "open named");
    return fd;
}
int recordSync(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    if (S_ISDIR(status.st_mode)) {
        gCalls.push_back("sync folder");
    } else {
        gCalls.push_back(contentOf(fd) == gExpectedBytes ? "sync complete file" : "sync file");
    }
    return ::fsync(fd);
}
int recordLink(int fromDir, const char* from, int toDir, const char* to, int flags) {
    gCalls.push_back(dbtest::readFile(from) == gExpectedBytes ? "link complete file" : "link file");
    return ::linkat(fromDir, from, toDir, to, flags);
}
int recordRename(int fromDir, const char* from, int toDir, const char* to) {
    gCalls.push_back("rename");
    return ::renameat(fromDir, from, toDir, to);
}
// Where the file system has no unnamed files.
int recordNamedOpen(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return recordOpen(dir, name, flags, mode);
}
int failingSync(int fd) {
    recordSync(fd);
    errno = EIO;
    return -1;
}

TEST_F(WithSaveCalls, DataReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string linked = dir.file("second-name.db");
    const Database db = storeOf(50, 30, 50, 'x');
    gExpectedBytes = bytesOf(db);
    DatabaseFile::saveCalls() = {recordOpen, recordSync, recordLink, recordRename};
    struct Step {
        const char* what;
        bool unnamed;
        bool secondLink;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {"unnamed temporary",
         true,
         false,
         {"open unnamed", "sync complete file", "link complete file", "rename", "sync folder"}},
        {"named temporary",
         false,
         false,
         {"open named", "sync complete file", "rename", "sync folder"}},
        {"in place",
         true,
         true,
         {"open named", "sync file", "sync folder", "sync complete file", "sync folder"}},
    };
    for (const Step& step : steps) {
        dbtest::writeFile(file, "old store");
        if (step.secondLink) {
            ASSERT_EQ(::link(file.c_str(), linked.c_str()), 0);
        }
        DatabaseFile::saveCalls().openat = step.unnamed ? recordOpen : recordNamedOpen;
        gCalls.clear();
        EXPECT_EQ(saveReport(db, file), "true|") << step.what;
        EXPECT_EQ(gCalls, step.calls) << step.what;
        EXPECT_EQ(dbtest::readFile(file), gExpectedBytes) << step.what;
    }
}

TEST_F(WithSaveCalls, FailedSyncKeepsTheOldStore) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database db = storeOf(50, 30, 50, 'x');
    gExpectedBytes = bytesOf(db);
    DatabaseFile::saveCalls().fsync = failingSync;
    for (bool secondLink : {false, true}) {
        dbtest::writeFile(file, "old store");
        if (secondLink) {
            ASSERT_EQ(::link(file.c_str(), dir.file("second-name.db").c_str()), 0);
        }
        EXPECT_EQ(saveReport(db, file), "false|" + kWriteFail);
        EXPECT_EQ(dbtest::readFile(file), "old store") << (secondLink ? "in place" : "renamed");
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
}

// ---- What a killed save leaves ----------------------------------------------------------------

// A save killed with its replacement named (a whole file between naming and renaming it; where
// the file system has no unnamed files, one written part-way) leaves it under the store's one
// replacement name; the next save takes it away. One that a running save holds (its lock) stays,
// and so does every file of the user's own, however much its name looks like a save's.
TEST_F(WithSaveCalls, LeftoverOfAKilledSaveIsTakenAwayByTheNextAndNothingElse) {
    const std::vector<std::string> usersOwn = {".store.db.tmp", ".store.db.0badc0de.tmp",
                                               "store.db.kestrovania-new",
                                               ".store.db.kestrovania-old"};
    const auto platformOpen = DatabaseFile::saveCalls().openat;
    for (bool unnamed : {true, false}) {
        DatabaseFile::saveCalls().openat = unnamed ? platformOpen : noUnnamedFiles;
        TempDir dir;
        const std::string file = dir.file("store.db");
        const std::string left = dir.file(".store.db.kestrovania-new");
        const Database db = storeOf(5, 5, 5, 'k');
        dbtest::writeFile(file, "old store");
        for (const std::string& name : usersOwn)
            dbtest::writeFile(dir.file(name), "the user's own " + name);
        std::vector<std::string> expected = usersOwn;
        expected.push_back("store.db");
        std::sort(expected.begin(), expected.end());

        dbtest::writeFile(left, "store of a killed save");
        EXPECT_EQ(saveReport(db, file), "true|");
        EXPECT_EQ(dir.entries(), expected);
        EXPECT_EQ(dbtest::readFile(file), bytesOf(db));
        for (const std::string& name : usersOwn)
            EXPECT_EQ(dbtest::readFile(dir.file(name)), "the user's own " + name);

        dbtest::writeFile(left, "file of a save still running");
        const int held = ::open(left.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const Database other = storeOf(6, 6, 6, 'm');
        EXPECT_EQ(saveReport(other, file), "true|") << "written in place instead";
        ::close(held);
        EXPECT_EQ(dbtest::readFile(left), "file of a save still running");
        EXPECT_EQ(dbtest::readFile(file), bytesOf(other));
    }
}

// ---- The name taken by something that takes no lock -----------------------------------------

std::string gFile;
int gRenames = 0;
// Puts a file of the user's own under the store's name, as mv would, at the save's first step
// beside the store (its replacement or its backup).
int renameOverOnOpen(int dir, const char* name, int flags, mode_t mode) {
    if (gRenames++ == 0) {
        dbtest::writeFile(gFile + ".mine", "the user's own");
        ::rename((gFile + ".mine").c_str(), gFile.c_str());
    }
    return ::openat(dir, name, flags, mode);
}

TEST_F(WithSaveCalls, SaveWhoseNameWasTakenFailsAndLeavesWhatHasItNow) {
    for (bool secondLink : {false, true}) {
        TempDir dir;
        gFile = dir.file("store.db");
        gRenames = 0;
        dbtest::writeFile(gFile, "old store");
        if (secondLink) {
            ASSERT_EQ(::link(gFile.c_str(), dir.file("second-name.db").c_str()), 0);
        }
        DatabaseFile::saveCalls().openat = renameOverOnOpen;
        EXPECT_EQ(saveReport(storeOf(5, 5, 5, 'r'), gFile), "false|" + kWriteFail)
            << (secondLink ? "in place" : "renamed");
        EXPECT_EQ(dbtest::readFile(gFile), "the user's own");
        if (secondLink) {
            EXPECT_EQ(dbtest::readFile(dir.file("second-name.db")), "old store");
        }
        const std::vector<std::string> left =
            secondLink ? std::vector<std::string>{"second-name.db", "store.db"}
                       : std::vector<std::string>{"store.db"};
        EXPECT_EQ(dir.entries(), left);
    }
}

// ---- A store far smaller than its file ------------------------------------------------------

// A store with a second name and 4 GiB of holes after its bytes is saved in place under 1 GiB of
// address space: the old bytes are copied without the holes, to a backup or, where the folder
// takes no new file, to memory.
TEST(DatabaseSaveMemory, HolesOfALinkedStoreAreNotCopied) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address space limit cannot work under AddressSanitizer";
#endif
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    for (bool backup : {true, false}) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string file = dir.file("store.db");
        Database old = storeOf(50, 20, 5, 'o');
        ASSERT_TRUE(dbtest::quietSave(old, file));
        const off_t tail = off_t{4} << 30;
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(bytesOf(old).size()) + tail), 0);
        ASSERT_EQ(::link(file.c_str(), dir.file("second-name.db").c_str()), 0);
        ASSERT_EQ(::chown(file.c_str(), kOwner.uid, kOwner.gid), 0);
        const Database next = storeOf(80, 30, 5, 'n');
        const dbtest::ChildResult child = dbtest::runInChild([&] {
            // The owner may make no file in the root's folder: no backup.
            if (!backup && !dbtest::becomeUser(kOwner))
                return std::string("cannot become the owner");
            const rlim_t space = rlim_t{1} << 30;
            const struct rlimit limit = {space, space};
            ::setrlimit(RLIMIT_AS, &limit);
            return saveReport(next, file);
        });
        ASSERT_TRUE(child.exitedCleanly()) << child.status;
        EXPECT_EQ(child.text, "true|") << (backup ? "with a backup" : "in memory");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        ASSERT_EQ(static_cast<std::size_t>(status.st_size), bytesOf(next).size());
        EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
    }
}

// ---- A thread with a small stack ------------------------------------------------------------

struct ThreadJob {
    std::string file;
    Database saved;
    Database loaded;
    bool saveResult = false;
    bool loadResult = false;
};

void* saveAndLoad(void* arg) {
    ThreadJob& job = *static_cast<ThreadJob*>(arg);
    job.saveResult = job.saved.save(job.file);
    job.loadResult = job.loaded.load(job.file);
    return nullptr;
}

TEST(DatabaseSaveThread, SaveAndLoadOnA64KiBStack) {
    // The same 64 KiB under the sanitizers: their wider frames still fit.
    const std::size_t stack = 64 * 1024;
    TempDir dir;
    ThreadJob job;
    job.file = dir.file("store.db");
    job.saved = storeOf(3000, 40, 3000, 's');
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    {
        dbtest::CaptureStdout quiet;
        ASSERT_EQ(::pthread_create(&thread, &attr, saveAndLoad, &job), 0);
        ::pthread_join(thread, nullptr);
    }
    ::pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.saveResult);
    EXPECT_TRUE(job.loadResult);
    EXPECT_EQ(job.loaded.strVars, job.saved.strVars);
    EXPECT_EQ(job.loaded.valVars, job.saved.valVars);
}

// ---- /dev/stdout as a pipe --------------------------------------------------------------------

TEST(DatabaseSavePipe, DevStdoutThatIsAPipeGetsTheBytes) {
    const Database db = storeOf(3, 5, 2, 'p');
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        int pipe[2];
        if (::pipe(pipe) != 0 || ::dup2(pipe[1], STDOUT_FILENO) < 0)
            return std::string("no pipe");
        ::close(pipe[1]);
        Database copy = db;
        const bool result = copy.save("/dev/stdout");
        std::fflush(stdout);
        ::close(STDOUT_FILENO);
        std::string bytes;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(pipe[0], chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        return std::string(result ? "true|" : "false|") + dbtest::hex(bytes);
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "true|" + dbtest::hex(bytesOf(db)));
}

// ---- A link the kernel may refuse to follow ---------------------------------------------------

bool protectedSymlinks() {
    return dbtest::readFile("/proc/sys/fs/protected_symlinks").substr(0, 1) == "1";
}

// A link of one user in a sticky world-writable folder, followed by another: save opens the path
// as any program would, so whatever the kernel decides for a plain open holds for the save.
TEST(DatabaseSaveLink, LinkInAStickyFolderIsLeftToTheKernel) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.file("victim.db");
    dbtest::writeFile(target, "victim's store");
    ASSERT_EQ(::chown(target.c_str(), kWatcher.uid, kWatcher.gid), 0);
    const std::string link = shared + "/store.db";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kOwner.uid, kOwner.gid), 0);

    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser(kWatcher))
            return std::string("cannot become the saver");
        const int fd = ::open(link.c_str(), O_WRONLY);
        const std::string plain = fd >= 0 ? "opens" : std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return plain + "|" + saveReport(storeOf(1, 1, 1, 'l'), link);
    });
    ASSERT_TRUE(child.exitedCleanly());
    const std::string openFail =
        "FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + link + "\"\n";
    if (child.text.rfind("opens|", 0) == 0) {
        EXPECT_EQ(child.text, "opens|true|");
    } else {
        EXPECT_EQ(child.text.substr(child.text.find('|')), "|false|" + openFail);
        EXPECT_EQ(dbtest::readFile(target), "victim's store");
    }
    if (!protectedSymlinks())
        GTEST_SKIP() << "fs.protected_symlinks is off here, so the kernel's refusal of such a "
                        "link cannot be shown; the save did what a plain open does: "
                     << child.text.substr(0, child.text.find('|'));
    EXPECT_EQ(child.text, std::string(std::strerror(EACCES)) + "|false|" + openFail);
}

}  // namespace
