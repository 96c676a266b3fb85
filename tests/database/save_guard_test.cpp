// What a save leaves and in which order: a write in place that fails part-way, the order in which
// the journal, the front and names reach the disk, a store that lost its name while a save
// waited, a file mostly holes, a small thread stack, a pipe behind /dev/stdout, and a link that
// another user put in a shared folder.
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
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "child.h"
#include "database/store_calls.h"
#include "database/store_file.h"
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
class WithStoreCalls : public testing::Test {
  private:
    const DatabaseFile::StoreCallsGuard guard_;
};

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

// ---- The order in which the journal, the front and names reach the disk ----------------------

std::vector<std::string> gCalls;
std::string gNewBytes;

void record(const std::string& call) {
    if (gCalls.empty() || gCalls.back() != call)
        gCalls.push_back(call);
}
int recordOpen(int dir, const char* name, int flags, mode_t mode) {
    record((flags & O_TMPFILE) == O_TMPFILE ? "open unnamed" : "open named");
    return ::openat(dir, name, flags, mode);
}
int recordNamedOpen(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return recordOpen(dir, name, flags, mode);
}
ssize_t recordWrite(int fd, const void* bytes, std::size_t size, off_t offset) {
    const std::string piece(static_cast<const char*>(bytes), size);
    if (piece.rfind("KESTJNL1", 0) == 0)
        record("write head");
    else if (size == 32 && piece.compare(24, 8, "KESTJNL3") == 0)
        record("write trailer");
    else if (static_cast<std::size_t>(offset) < gNewBytes.size() &&
             (gCalls.back() == "sync" || gCalls.back() == "write front"))
        record("write front");
    else
        record(gCalls.back() == "write front" ? "write front" : "write new store");
    return ::pwrite(fd, bytes, size, offset);
}
ssize_t recordWritev(int fd, const struct iovec* pieces, int count, off_t offset) {
    for (int i = 0; i < count; ++i) {
        const std::string piece(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        if (piece.rfind("KESTJNL1", 0) == 0)
            record("write head");
        else if (piece.size() == 32 && piece.compare(24, 8, "KESTJNL3") == 0)
            record("write trailer");
        else
            record("write new store");
    }
    return ::pwritev(fd, pieces, count, offset);
}
int recordRoom(int fd, int mode, off_t offset, off_t length) {
    record("take room");
    return ::fallocate(fd, mode, offset, length);
}
int recordDataSync(int fd) {
    record("sync");
    return ::fdatasync(fd);
}
int recordFolderSync(int fd) {
    record("sync folder");
    return ::fsync(fd);
}
int recordCut(int fd, off_t length) {
    record(static_cast<std::size_t>(length) == gNewBytes.size() ? "cut to the new length" : "cut");
    return ::ftruncate(fd, length);
}
// The bytes of a file named relative to a folder open as dir.
std::string readAt(int dir, const char* name) {
    const DatabaseFile::Fd file(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while (file && (n = ::read(file.get(), chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(n));
    return bytes;
}
int recordLink(int fromDir, const char* from, int toDir, const char* to, int flags) {
    record(readAt(fromDir, from) == gNewBytes ? "link complete file" : "link file");
    return ::linkat(fromDir, from, toDir, to, flags);
}
int recordRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    record(readAt(fromDir, from) == gNewBytes ? "move complete file" : "move file");
    return ::renameat2(fromDir, from, toDir, to, flags);
}

TEST_F(WithStoreCalls, JournalReachesTheDiskBeforeTheFrontAndTheFileBeforeItsName) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database db = storeOf(2000, 60, 50, 'x');  // more than one piece of the writer
    gNewBytes = bytesOf(db);
    struct Step {
        const char* what;
        bool existing;
        bool unnamed;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        // A store the file holds already, byte for byte: nothing written, nothing synced.
        {"in place, over the same store", true, true, {}},
        {"in place, over the same small store", true, true, {}},
        // Bytes after it: a save that succeeds leaves only the store, its journal of no piece.
        {"in place, over the same store and bytes after it",
         true,
         true,
         {"write head", "write trailer", "sync", "cut to the new length"}},
        {"in place, over a store as long, its last byte another",
         true,
         true,
         {"write head", "write new store", "write trailer", "sync", "write front", "sync",
          "cut to the new length"}},
        // Past the room pieces written before the store's length is known have: written again
        // further on.
        {"in place, a store that outgrows its room",
         true,
         true,
         {"write head", "write new store", "write head", "write new store", "take room",
          "write new store", "write trailer", "sync", "write front", "sync",
          "cut to the new length"}},
        {"in place, a small store",
         true,
         true,
         {"take room", "write head", "write new store", "write trailer", "sync", "write front",
          "sync", "cut to the new length"}},
        {"first save",
         false,
         true,
         {"open unnamed", "write new store", "sync", "link complete file", "sync folder"}},
        {"first save without unnamed files",
         false,
         false,
         {"open named", "write new store", "sync", "move complete file", "sync folder"}},
    };
    const Database small = storeOf(3, 5, 3, 's');
    for (const Step& step : steps) {
        const Database& saved =
            std::string(step.what).find("small") != std::string::npos ? small : db;
        gNewBytes = bytesOf(saved);
        ::unlink(file.c_str());
        if (step.existing) {
            const std::string what = step.what;
            std::string before = "old store";
            if (what.find("the same") != std::string::npos)
                before = gNewBytes;
            if (what.find("bytes after it") != std::string::npos)
                before = gNewBytes + "zz";
            if (what.find("as long") != std::string::npos) {
                before = gNewBytes;
                before.back() = static_cast<char>(before.back() ^ 1);
            }
            dbtest::writeFile(file, before);
        }
        DatabaseFile::StoreCalls& calls = DatabaseFile::storeCalls();
        calls.openat = step.unnamed ? recordOpen : recordNamedOpen;
        calls.pwrite = recordWrite;
        calls.pwritev = recordWritev;
        calls.fallocate = recordRoom;
        calls.fdatasync = recordDataSync;
        calls.fsync = recordFolderSync;
        calls.ftruncate = recordCut;
        calls.linkat = recordLink;
        calls.renameat2 = recordRename;
        calls.unlinkat = ::unlinkat;
        gCalls = {"start"};
        EXPECT_EQ(saveReport(saved, file), "true|") << step.what;
        gCalls.erase(gCalls.begin());
        EXPECT_EQ(gCalls, step.calls) << step.what;
        EXPECT_EQ(dbtest::readFile(file), gNewBytes) << step.what;
    }
}

int failingSync(int) {
    errno = EIO;
    return -1;
}

// A journal that cannot be synced is not committed: false, and the file as it was.
TEST_F(WithStoreCalls, FailedSyncKeepsTheOldStore) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database db = storeOf(50, 30, 50, 'x');
    DatabaseFile::storeCalls().fdatasync = failingSync;
    dbtest::writeFile(file, "old store");
    EXPECT_EQ(saveReport(db, file), "false|" + kWriteFail);
    EXPECT_EQ(dbtest::readFile(file), "old store");
    const std::string fresh = dir.file("new.db");
    EXPECT_EQ(saveReport(db, fresh), "false|" + kWriteFail);
    EXPECT_FALSE(dbtest::exists(fresh));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

// ---- The name taken while a save waits ------------------------------------------------------

// A store renamed over (mv) while a save waits for its lock has no name left: the save writes the
// file that has the name now, never one nobody can see.
TEST(DatabaseSaveName, StoreReplacedWhileASaveWaitsIsNotSavedInto) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, "old store");
    const Database db = storeOf(5, 5, 5, 'r');
    auto hold = std::make_unique<DatabaseFile::StoreHold>();
    ASSERT_TRUE(hold->take(file, false));
    std::string report;
    std::thread saver([&] { report = saveReport(db, file); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dbtest::writeFile(dir.file("mine"), "the user's own");
    ASSERT_EQ(::rename(dir.file("mine").c_str(), file.c_str()), 0);
    hold.reset();
    saver.join();
    EXPECT_EQ(report, "true|");
    EXPECT_EQ(dbtest::readFile(file), bytesOf(db));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

// ---- A store far smaller than its file ------------------------------------------------------

// A store with a second name and 4 GiB of holes after its bytes is saved in place under 1 GiB of
// address space, as its owner in a folder where she may make no file: nothing of the old file is
// read or allocated, and the journal after the holes is cut away with them.
TEST(DatabaseSaveMemory, HolesAfterALinkedStoreCostNothing) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address space limit cannot work under AddressSanitizer";
#endif
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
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
        if (!dbtest::becomeUser(kOwner))
            return std::string("cannot become the owner");
        const rlim_t space = rlim_t{1} << 30;
        const struct rlimit limit = {space, space};
        ::setrlimit(RLIMIT_AS, &limit);
        return saveReport(next, file);
    });
    ASSERT_TRUE(child.exitedCleanly()) << child.status;
    EXPECT_EQ(child.text, "true|");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    ASSERT_EQ(static_cast<std::size_t>(status.st_size), bytesOf(next).size());
    EXPECT_LT(status.st_blocks * 512, 1 << 20) << "no room taken for the holes";
    EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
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

// Only a regular file is a store: a pipe behind /dev/stdout gets the open-failure line alone.
TEST(DatabaseSavePipe, DevStdoutThatIsAPipeIsRefused) {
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
    EXPECT_EQ(
        child.text,
        "false|" +
            dbtest::hex("FAIL: Database.save: Nie udalo sie otworzyc pliku \"/dev/stdout\"\n"));
}

// ---- A link another user put in a shared folder --------------------------------------------

// A link of one user in a sticky world-writable folder, followed by another: refused by the save
// whatever the kernel's own setting (fs.protected_symlinks) lets a plain open do.
TEST(DatabaseSaveLink, LinkInAStickyFolderIsRefusedWhateverTheKernelSays) {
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
        return saveReport(storeOf(1, 1, 1, 'l'), link);
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text,
              "false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + link + "\"\n");
    EXPECT_EQ(dbtest::readFile(target), "victim's store");
}

}  // namespace
