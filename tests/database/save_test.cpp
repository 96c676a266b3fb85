// Save: its bytes, its paths, and where the bytes go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "child.h"
#include "database/store_file.h"
#include "database/store_io.h"
#include "db_test_util.h"

using dbtest::Bytes;
using dbtest::CaptureStdout;
using dbtest::TempDir;

namespace {

// The whole line a failed write is expected to leave in the sink. The tests compare the sink's
// full text, so a second line or a different wording fails them.
const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";
std::string openFail(const std::string& path) {
    return "FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + path + "\"\n";
}

// The result of one save, and everything it printed to standard output.
struct Saved {
    bool result;
    std::string output;
};

// Saves a copy, so `source` is never changed. When `into` is given, `source` is first assigned
// into it and `*into` is saved, so the caller can check `into->path` afterwards. Passing the same
// object as both arguments is how several tests do that.
Saved saveCaptured(const Database& source, const std::string& path, Database* into = nullptr) {
    Database local = source;
    Database& db = into ? *into : local;
    if (into)
        db = source;
    // Capture starts only after the copies, so `output` holds what `save` printed and nothing
    // else.
    CaptureStdout out;
    const bool result = db.save(path);
    return {result, out.text()};
}

// The worked example: one text variable a = "xy" and one number n = 5.
Database worked() {
    Database db;
    db.setStr("a", "xy");
    db.setVal("n", 5);
    return db;
}

std::string workedBytes() {
    return Bytes().u32(1).text("a", "xy").u32(1).val("n", 5);
}

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits, so the
// result compares directly with a chmod mode.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The inode number tells a file rewritten in place from one replaced under the same name.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

TEST(DatabaseSave, WorkedExampleByteForByte) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = worked();
    // `db` is passed as `into` so that `db.path` can be checked after the save. The directory
    // listing then shows that no temporary file was left behind.
    const Saved s = saveCaptured(db, file, &db);
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(dbtest::hex(dbtest::readFile(file)),
              "01 00 00 00 01 00 00 00 61 02 00 00 00 78 79 01 00 00 00 01 00 00 00 6e 05 00 00 "
              "00 ");
    EXPECT_EQ(db.path, file);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"}) << "no temporary file left";
}

// An empty store is just two u32 counts of zero: 4 + 4 = 8 bytes.
TEST(DatabaseSave, EmptyStoreIsEightZeroBytes) {
    TempDir dir;
    const std::string file = dir.file("empty.db");
    const Saved s = saveCaptured(Database(), file);
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(dbtest::readFile(file), std::string(8, '\0'));
}

// The file lists its entries in descending order. The save must still write each section in
// ascending key order.
TEST(DatabaseSave, AscendingOrderWhateverTheFileOrder) {
    TempDir dir;
    const std::string in = dir.file("in.db");
    const std::string out = dir.file("out.db");
    dbtest::writeFile(
        in,
        Bytes().u32(3).text("c", "3").text("b", "2").text("a", "1").u32(2).val("z", 1).val("y", 2));
    Database db;
    ASSERT_TRUE(dbtest::quietLoad(db, in));
    EXPECT_TRUE(saveCaptured(db, out).result);
    EXPECT_EQ(dbtest::readFile(out), Bytes()
                                         .u32(3)
                                         .text("a", "1")
                                         .text("b", "2")
                                         .text("c", "3")
                                         .u32(2)
                                         .val("y", 2)
                                         .val("z", 1)
                                         .str());
}

// Keys and texts are written with their lengths, so zero bytes and 0xff survive. Numbers are
// 32-bit two's complement: -2 is 0xFFFFFFFE and INT32_MIN is 0x80000000. "z" (0x7a) sorts before
// "\xE9" because std::string compares chars as unsigned.
TEST(DatabaseSave, EverythingWrittenInFullZeroBytesIncluded) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db;
    const std::string key("k\0ey", 4);
    const std::string text("\0te\0xt\xff", 7);
    db.setStr(key, text);
    db.setStr("empty", "");
    db.setVal(std::string("\xE9\x00", 2), INT32_MIN);
    db.setVal("z", -2);
    ASSERT_TRUE(saveCaptured(db, file).result);
    EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore(db.strVars, db.valVars));
    EXPECT_EQ(dbtest::readFile(file), Bytes()
                                          .u32(2)
                                          .text("empty", "")
                                          .text(key, text)
                                          .u32(2)
                                          .val("z", 0xFFFFFFFEu)
                                          .val(std::string("\xE9\x00", 2), 0x80000000u)
                                          .str());
}

TEST(DatabaseSave, SaveLeavesTheVariablesAlone) {
    TempDir dir;
    Database db = worked();
    const Database before = db;
    EXPECT_TRUE(saveCaptured(db, dir.file("s.db"), &db).result);
    EXPECT_EQ(db.strVars, before.strVars);
    EXPECT_EQ(db.valVars, before.valVars);
}

// The test changes into the temporary directory so that relative names land there, and returns
// before the checks that could end it early. Paths shorter than two bytes fail with no output,
// keep the old `db.path` and create nothing. A two-byte name is accepted.
TEST(DatabaseSave, ShortPathsAreRefusedSilently) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Database db = worked();
    db.path = "kept";
    // The empty path, a one-letter name and a single zero byte all count as short.
    for (const std::string& p : {std::string(), std::string("x"), std::string("\0", 1)}) {
        const Saved s = saveCaptured(db, p, &db);
        EXPECT_FALSE(s.result);
        EXPECT_EQ(s.output, "");
        EXPECT_EQ(db.path, "kept");
    }
    EXPECT_TRUE(dir.entries().empty()) << "no file made";
    // A fresh worked store is copied into `db`, so the checks below look at the "ab" save alone.
    const Saved s = saveCaptured(worked(), "ab", &db);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(s.result);
    EXPECT_EQ(db.path, "ab");
    EXPECT_EQ(dbtest::readFile(dir.file("ab")), workedBytes());
}

// Unlike a short path, an open failure still records the new path in `db.path` before reporting.
TEST(DatabaseSave, CannotCreateSetsThePathAndSaysSo) {
    TempDir dir;
    const std::string file = dir.file("no/such/dir/store.db");
    Database db = worked();
    const Saved s = saveCaptured(db, file, &db);
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.output, openFail(file));
    EXPECT_EQ(db.path, file);
}

TEST(DatabaseSave, DirectoryAsTargetCannotBeOpened) {
    TempDir dir;
    const Saved s = saveCaptured(worked(), dir.path());
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.output, openFail(dir.path()));
    EXPECT_TRUE(dir.entries().empty());
}

// A path with a zero byte: neither the prefix before the zero byte is written, nor anything else.
TEST(DatabaseSave, PathWithAZeroByteCannotBeOpened) {
    TempDir dir;
    const std::string prefix = dir.file("store.db");
    const std::string withZero = prefix + std::string("\0x", 2);
    Database db = worked();
    Saved s = saveCaptured(db, withZero, &db);
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.output, openFail(prefix));
    // `db.path` keeps the whole string, zero byte and all, even though the open saw only the
    // prefix.
    EXPECT_EQ(db.path, withZero);
    EXPECT_TRUE(dir.entries().empty());
    // A file now exists at the prefix. The second save must fail without touching it.
    dbtest::writeFile(prefix, "old");
    s = saveCaptured(db, withZero);
    EXPECT_FALSE(s.result);
    EXPECT_EQ(dbtest::readFile(prefix), "old");
}

TEST(DatabaseSave, ReplacesAnExistingFileKeepingItsPermissionBits) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    // Each round first recreates the file with a new mode, so every mode is checked on its own
    // replacement. The listing also shows that no temporary file remains.
    for (mode_t mode : {0640, 0600, 0751, 0604}) {
        dbtest::writeFile(file, "old contents");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const Saved s = saveCaptured(worked(), file);
        EXPECT_TRUE(s.result);
        EXPECT_EQ(dbtest::readFile(file), workedBytes());
        EXPECT_EQ(modeOf(file), mode);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
    }
}

TEST(DatabaseSave, NewFileGetsTheModeFopenWouldGive) {
    TempDir dir;
    // With umask 027, a new file gets 0666 & ~027 = 0640. The old umask is restored before any
    // check can end the test.
    const mode_t old = ::umask(027);
    const Saved s = saveCaptured(worked(), dir.file("new.db"));
    ::umask(old);
    EXPECT_TRUE(s.result);
    EXPECT_EQ(modeOf(dir.file("new.db")), 0640u);
}

TEST(DatabaseSave, SymlinkTargetIsReplacedNotTheLink) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string real = dir.file("sub/real.db");
    dbtest::writeFile(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // link.db -> sub/hop.db -> real.db (relative links, resolved from their own directories)
    ASSERT_EQ(::symlink("real.db", dir.file("sub/hop.db").c_str()), 0);
    // link.db resolves to sub/hop.db, which resolves relative to sub to sub/real.db. Both links
    // must remain links, and only real.db gets the bytes while keeping its 0600 mode.
    ASSERT_EQ(::symlink("sub/hop.db", dir.file("link.db").c_str()), 0);
    const Saved s = saveCaptured(worked(), dir.file("link.db"));
    EXPECT_TRUE(s.result);
    EXPECT_EQ(s.output, "");
    struct stat status {};
    ASSERT_EQ(::lstat(dir.file("link.db").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::lstat(dir.file("sub/hop.db").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(dbtest::readFile(real), workedBytes());
    EXPECT_EQ(modeOf(real), 0600u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.db", "sub"}));
}

TEST(DatabaseSave, DanglingSymlinkGetsItsTargetCreated) {
    TempDir dir;
    // An absolute link to a name that does not exist yet. The save creates target.db and leaves
    // the link in place.
    ASSERT_EQ(::symlink(dir.file("target.db").c_str(), dir.file("link.db").c_str()), 0);
    const Saved s = saveCaptured(worked(), dir.file("link.db"));
    EXPECT_TRUE(s.result);
    struct stat status {};
    ASSERT_EQ(::lstat(dir.file("link.db").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(dbtest::readFile(dir.file("target.db")), workedBytes());
}

TEST(DatabaseSave, SymlinkLoopCannotBeOpened) {
    TempDir dir;
    // A two-link loop: the open fails and prints the open-failure line.
    ASSERT_EQ(::symlink("b", dir.file("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", dir.file("b").c_str()), 0);
    const Saved s = saveCaptured(worked(), dir.file("a"));
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.output, openFail(dir.file("a")));
}

// A device that fills: small, the failure shows when the stream is flushed; large, it shows in
// the text section. (A save refuses a device: only a regular file is a store.)
TEST(DatabaseIoWrite, DevFullReportsTheWriteFailure) {
    Database big;
    for (int i = 0; i < 2000; ++i)
        big.setStr("key" + std::to_string(i), std::string(100, 'x'));
    // Each pass uses a fresh sink, so exactly one failure line is expected for the small store and
    // one for the large one.
    for (const Database& db : {worked(), big}) {
        // Every write to /dev/full fails with ENOSPC, so the failure comes from the write path and
        // not from the open.
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        dbtest::RecordingSink sink;
        EXPECT_FALSE(DatabaseIo::write(db, full, sink));
        ::close(full);
        EXPECT_EQ(sink.text, kWriteFail);
    }
}

// A directory where the saving user may make no new file, holding a file that user may write:
// the file is written in place (same inode).
TEST(DatabaseSave, WritableFileInAClosedDirectoryIsWrittenInPlace) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string closed = dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    const std::string file = closed + "/store.db";
    dbtest::writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    const ino_t inode = inodeOf(file);
    const std::string missing = closed + "/missing.db";
    // Running as non-root, mode 0555 removes the folder's write bits, so no new name can be made
    // in it.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    }

    // Two saves run in the child. Writing the existing file must succeed silently, and creating
    // `missing` must fail at the open, giving "true||false|" plus the open-failure line.
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::dropPrivileges())
            return std::string("cannot drop privileges");
        std::string report;
        Saved s = saveCaptured(worked(), file);
        report += (s.result ? "true|" : "false|") + s.output + "|";
        s = saveCaptured(worked(), missing);
        report += (s.result ? "true|" : "false|") + s.output;
        return report;
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "true||false|" + openFail(missing));
    EXPECT_EQ(dbtest::readFile(file), workedBytes());
    // The same inode shows the file was rewritten rather than replaced by a renamed new file.
    EXPECT_EQ(inodeOf(file), inode);
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"closed"});
    EXPECT_EQ(dbtest::listDir(closed), std::vector<std::string>{"store.db"});
}

// A file the saving user may not write, in a directory where it could make files: the text
// refuses to open it, and the replacing save does not go around that.
TEST(DatabaseSave, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    // The folder is 0777, so a replacing save could make a new file there. It still must not
    // replace a file mode 0444.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::dropPrivileges())
            return std::string("cannot drop privileges");
        const Saved s = saveCaptured(worked(), file);
        return std::string(s.result ? "true|" : "false|") + s.output;
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "false|" + openFail(file));
    EXPECT_EQ(dbtest::readFile(file), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

TEST(DatabaseSave, SaveThenLoadGivesTheSameStore) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db;
    // Text lengths run from 1 to 70 (i % 70 + 1). Numbers run from -100000 at i = 0 up to 499 *
    // 7919 - 100000 = 3851581.
    for (int i = 0; i < 500; ++i) {
        db.setStr("text" + std::to_string(i),
                  std::string(static_cast<std::size_t>(i % 70 + 1), 'a' + i % 26));
        db.setVal("val" + std::to_string(i), i * 7919 - 100000);
    }
    ASSERT_TRUE(saveCaptured(db, file).result);
    Database back;
    // The capture covers only the load, whose two INFO lines report 500 of each kind.
    CaptureStdout out;
    const bool loaded = back.load(file);
    const std::string output = out.text();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(output,
              "INFO: Database.load: Ilosc zmiennych tekstowych: 500\n"
              "INFO: Database.load: Ilosc zmiennych liczbowych: 500\n");
    EXPECT_EQ(back.strVars, db.strVars);
    EXPECT_EQ(back.valVars, db.valVars);
}

}  // namespace

namespace {

// The internal save: its messages to the caller's sink, none on standard output, and a one-byte
// path taken as it is.
TEST(DatabaseIoSave, MessagesGoToTheSinkAndShortPathsAreTakenAsGiven) {
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    dbtest::RecordingSink sink;
    CaptureStdout out;
    // The internal save takes the one-byte name "x" that Database::save refuses. It prints nothing
    // to standard output, and only the second call's failure reaches the sink.
    EXPECT_TRUE(DatabaseIo::save(worked(), "x", sink));
    ASSERT_EQ(::chdir(cwd), 0);
    const std::string missing = dir.file("no/such/folder");
    EXPECT_FALSE(DatabaseIo::save(worked(), missing, sink));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(sink.text, openFail(missing));
    EXPECT_EQ(dbtest::readFile(dir.file("x")), workedBytes());
}

// Through a pipe: the bytes of the store, and a reader that has gone is a write failure.
TEST(DatabaseIoWrite, ToAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    dbtest::RecordingSink sink;
    // The 28 bytes fit in the pipe buffer, so the write completes before anyone reads. The write
    // end is closed first so the read loop ends at end of file.
    EXPECT_TRUE(DatabaseIo::write(worked(), ends[1], sink));
    ::close(ends[1]);
    std::string got;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    EXPECT_EQ(got, workedBytes());
    EXPECT_EQ(sink.text, "");

    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // With the reader gone, the write gets EPIPE. Ignoring SIGPIPE keeps the process alive, and
    // the earlier handler is put back afterwards.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(DatabaseIo::write(worked(), ends[1], sink));
    std::signal(SIGPIPE, previous);
    ::close(ends[1]);
    // The first write left the sink empty, so this is the single line from the second.
    EXPECT_EQ(sink.text, kWriteFail);
}

}  // namespace

// The folder in which a new store is made before it gets its name.
TEST(DatabaseSaveFolder, FolderOfAPath) {
    // A name with no slash lives in "."; "/x" lives in "/". Only the last slash is dropped, so
    // "a//b.db" gives "a/".
    const std::pair<const char*, const char*> cases[] = {
        {"store.db", "."},       {"/x", "/"},       {"/tmp/store.db", "/tmp"},
        {"games/a.db", "games"}, {"a//b.db", "a/"}, {"./s", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DatabaseFile::folderOf(c.first), c.second) << c.first;
}
