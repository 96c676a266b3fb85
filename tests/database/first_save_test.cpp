// A first save on file systems that lack some of the calls it would use (no unnamed files, no
// rename that refuses to replace, no links: exFAT through FUSE), a store made by another while it
// is made, a name that cannot be given, and what a killed first save leaves for the next.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "call_faults.h"
#include "child.h"
#include "database/store_calls.h"
#include "database/store_file.h"
#include "db_test_util.h"

using dbtest::TempDir;

namespace {

Database storeOf(const std::string& key, int values) {
    Database db;
    db.setStr(key, "text of " + key);
    for (int i = 0; i < values; ++i)
        db.setVal(key + "/" + std::to_string(i), i);
    return db;
}

std::string bytesOf(const Database& db) {
    return dbtest::encodeStore(db.strVars, db.valVars);
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// What the file system lacks, and a store another maker puts at the name just before this
// save's file is given it.
struct Lacks {
    bool unnamedFiles = false;
    int unnamedError = EOPNOTSUPP;  // what an unnamed file is refused with
    bool noReplaceRename = false;
    bool links = false;
    int linkError = 0;          // a link that fails this way, where links exist
    std::string madeMeanwhile;  // the store's path, or empty
    ino_t meanwhileInode = 0;
};
Lacks gLacks;

void makeMeanwhile() {
    if (gLacks.madeMeanwhile.empty() || gLacks.meanwhileInode != 0)
        return;
    dbtest::writeFile(gLacks.madeMeanwhile, bytesOf(storeOf("meanwhile", 1)));
    gLacks.meanwhileInode = inodeOf(gLacks.madeMeanwhile);
}

int lackingOpen(int dir, const char* name, int flags, mode_t mode) {
    if (gLacks.unnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = gLacks.unnamedError;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}
int lackingLink(int fromDir, const char* from, int toDir, const char* to, int flags) {
    makeMeanwhile();
    if (gLacks.links || gLacks.linkError != 0) {
        errno = gLacks.links ? EPERM : gLacks.linkError;
        return -1;
    }
    return ::linkat(fromDir, from, toDir, to, flags);
}
int lackingRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    makeMeanwhile();
    if (gLacks.noReplaceRename && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromDir, from, toDir, to, flags);
}

class LackingCalls : public testing::Test {
  protected:
    void SetUp() override {
        gLacks = Lacks();
        DatabaseFile::storeCalls().openat = lackingOpen;
        DatabaseFile::storeCalls().linkat = lackingLink;
        DatabaseFile::storeCalls().renameat2 = lackingRename;
    }

  private:
    const DatabaseFile::StoreCallsGuard guard_;
};

struct LackCase {
    const char* name;
    bool unnamedFiles, noReplaceRename, links;
    int unnamedError = EOPNOTSUPP;
};

const LackCase kLackCases[] = {
    {"everything", false, false, false},
    {"no_unnamed_files", true, false, false},
    {"unnamed_files_taken_for_a_folder_by_an_older_kernel", true, false, false, EISDIR},
    {"unnamed_files_refused_as_an_unknown_flag", true, false, false, EINVAL},
    {"no_unnamed_files_nor_a_rename_that_keeps", true, true, false},
    {"exfat_no_unnamed_files_nor_such_rename_nor_links", true, true, true},
    {"unnamed_files_that_cannot_be_linked", false, true, true},
};

// Each makes the whole store and leaves nothing else; where another maker's store appears at
// the name meanwhile, that one is kept, and saved over in place.
TEST_F(LackingCalls, FirstSaveWorksWhateverTheFileSystemLacks) {
    for (const LackCase& c : kLackCases) {
        for (const bool meanwhile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (meanwhile ? ", a store made meanwhile" : ""));
            TempDir dir;
            const std::string file = dir.file("store.db");
            gLacks = Lacks();
            gLacks.unnamedFiles = c.unnamedFiles;
            gLacks.unnamedError = c.unnamedError;
            gLacks.noReplaceRename = c.noReplaceRename;
            gLacks.links = c.links;
            if (meanwhile)
                gLacks.madeMeanwhile = file;
            Database db = storeOf("first", 40);
            EXPECT_TRUE(dbtest::quietSave(db, file));
            EXPECT_EQ(dbtest::readFile(file), bytesOf(db));
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
            if (meanwhile) {
                EXPECT_EQ(inodeOf(file), gLacks.meanwhileInode) << "the other's store replaced";
            }
        }
    }
}

// A name that cannot be given for any other reason fails the save: the open line, no file.
TEST_F(LackingCalls, NameThatCannotBeGivenFailsTheSave) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
        TempDir dir;
        const std::string file = dir.file("store.db");
        gLacks = Lacks();
        gLacks.unnamedFiles = !unnamed;
        gLacks.linkError = EIO;
        if (!unnamed)
            DatabaseFile::storeCalls().renameat2 = [](int, const char*, int, const char*,
                                                      unsigned) {
                errno = EIO;
                return -1;
            };
        Database db = storeOf("lost", 3);
        dbtest::CaptureStdout out;
        const DatabaseIo::Outcome saved =
            DatabaseIo::saveFile(db, file, DatabaseIo::standardOutput());
        EXPECT_EQ(saved.step, DatabaseIo::Step::Link);
        EXPECT_EQ(saved.error, EIO);
        EXPECT_EQ(out.text(),
                  "FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
        EXPECT_TRUE(dir.entries().empty());
        DatabaseFile::storeCalls().renameat2 = lackingRename;
    }
}

// The temporary of a first save killed on its way, in a folder with others' temporaries and
// another store's: the next first save of that store by the same user takes it away, and only it.
TEST(DatabaseFirstSave, NextFirstSaveRemovesWhatAKilledOneLeft) {
    TempDir dir;
    auto killedFirstSave = [&dir](const std::string& name) {
        const dbtest::ChildResult child = dbtest::runInChild([&] {
            dbtest::FaultyCalls calls(false);
            dbtest::CallFaults::arm(dbtest::CallFaults::Action::Kill, 2);  // its first write
            Database db = storeOf(name, 20);
            dbtest::quietSave(db, dir.file(name));
            return std::string();
        });
        EXPECT_TRUE(WIFSIGNALED(child.status));
    };
    auto leftovers = [&dir] {
        std::vector<std::string> names;
        for (const std::string& name : dir.entries())
            if (name.rfind(".kestrovania-", 0) == 0)
                names.push_back(name);
        return names;
    };
    killedFirstSave("a.db");
    killedFirstSave("b.db");
    const std::vector<std::string> both = leftovers();
    ASSERT_EQ(both.size(), 2u);
    Database a = storeOf("a.db", 5);
    ASSERT_TRUE(dbtest::quietSave(a, dir.file("a.db")));
    const std::vector<std::string> left = leftovers();
    ASSERT_EQ(left.size(), 1u) << "b.db's stays";
    EXPECT_TRUE(left[0] == both[0] || left[0] == both[1]);
    if (::geteuid() != 0)
        return;
    // Another user's is not this saver's to take away.
    killedFirstSave("c.db");
    std::vector<std::string> withC = leftovers();
    ASSERT_EQ(withC.size(), 2u);
    const std::string theirs = withC[0] == left[0] ? withC[1] : withC[0];
    ASSERT_EQ(::chown(dir.file(theirs).c_str(), 1002, 1002), 0);
    Database c = storeOf("c.db", 5);
    ASSERT_TRUE(dbtest::quietSave(c, dir.file("c.db")));
    EXPECT_EQ(leftovers().size(), 2u);
}

// A first save without unnamed files nor a rename that keeps (ntfs-3g), killed after it linked
// the whole store to its name and before it took its own name away: the store has two names. The
// next save of the store, in place, takes the second away, in the saver's own folder and in a
// group's, where a store with two names would be refused. So does a hold of it.
TEST(DatabaseFirstSave, NextSaveRemovesTheNameAKilledFirstSaveLeft) {
    for (const bool hold : {false, true}) {
        for (const mode_t mode : {0700, 02775}) {
            SCOPED_TRACE(std::string(hold ? "a hold, " : "a save, ") +
                         (mode == 0700 ? "own" : "group") + " folder");
            TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
            const std::string file = dir.file("store.db");
            const Database first = storeOf("first", 20);
            const dbtest::ChildResult killed = dbtest::runInChild([&] {
                DatabaseFile::StoreCalls& calls = DatabaseFile::storeCalls();
                gLacks = Lacks();
                gLacks.unnamedFiles = gLacks.noReplaceRename = true;
                calls.openat = lackingOpen;
                calls.renameat2 = lackingRename;
                calls.unlinkat = [](int, const char*, int) { return ::raise(SIGKILL); };
                Database db = first;
                dbtest::quietSave(db, file);
                return std::string();
            });
            ASSERT_TRUE(WIFSIGNALED(killed.status));
            ASSERT_EQ(dir.entries().size(), 2u) << "the store and its maker's name";
            ASSERT_EQ(dbtest::readFile(file), bytesOf(first));
            Database next = storeOf("next", 5);
            if (hold) {
                DatabaseFile::StoreHold held;
                ASSERT_TRUE(held.take(file, false).ok());
                EXPECT_TRUE(dbtest::quietSave(next, file));
            } else {
                EXPECT_TRUE(dbtest::quietSave(next, file));
            }
            EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
        }
    }
}

// A killed maker's file is its user's to take away, not one a maker at work holds: a save beside
// another user's leftover and beside a name a maker at work holds leaves both.
TEST(DatabaseFirstSave, LeftoverOfAnotherUserOrOfAMakerAtWorkStays) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    Database db = storeOf("store", 5);
    ASSERT_TRUE(dbtest::quietSave(db, file));
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        dbtest::FaultyCalls calls(false);
        dbtest::CallFaults::arm(dbtest::CallFaults::Action::Kill, 2);
        ::unlink(file.c_str());
        Database killed = storeOf("killed", 5);
        dbtest::quietSave(killed, file);
        return std::string();
    });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    std::string leftover;
    for (const std::string& name : dir.entries())
        if (name.rfind(".kestrovania-", 0) == 0)
            leftover = dir.file(name);
    ASSERT_FALSE(leftover.empty());
    ASSERT_TRUE(dbtest::quietSave(db, file));  // a first save again: takes the leftover away
    EXPECT_FALSE(dbtest::exists(leftover));

    dbtest::writeFile(leftover, "a maker at work");
    const DatabaseFile::Fd atWork(::open(leftover.c_str(), O_RDWR | O_CLOEXEC));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_start = off_t{1} << 62;
    lock.l_len = 2;
    ASSERT_EQ(::fcntl(atWork.get(), F_OFD_SETLK, &lock), 0);
    EXPECT_TRUE(dbtest::quietSave(db, file));
    EXPECT_EQ(dbtest::readFile(leftover), "a maker at work");
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::chown(leftover.c_str(), 1002, 1002), 0);
    lock.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(atWork.get(), F_OFD_SETLK, &lock), 0);
    EXPECT_TRUE(dbtest::quietSave(db, file));
    EXPECT_EQ(dbtest::readFile(leftover), "a maker at work") << "another user's";
}

// ---- Real FUSE file systems, where the machine can mount them -------------------------------

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// exFAT has no unnamed files, no rename that keeps and no links; NTFS through ntfs-3g has links
// but neither of the others.
struct FuseKind {
    const char* name;
    const char* make;   // the command that makes a file system in an image, given last
    const char* mount;  // the command that mounts a device, given the device and the folder
    const char* tools;  // what the machine lacks when one of them is missing
};

void PrintTo(const FuseKind& kind, std::ostream* out) {
    *out << kind.name;
}

const FuseKind kFuseKinds[] = {
    {"exfat", "mkfs.exfat", "mount.exfat-fuse", "exfat-fuse or exfatprogs"},
    {"ntfs", "mkntfs -q -F -f", "ntfs-3g", "ntfs-3g"},
};

// An image on a loop device, mounted through FUSE for as long as it lives.
class FuseMount {
  public:
    FuseMount(const TempDir& dir, const FuseKind& kind)
        : image_(dir.file("fs.img")), at_(dir.file("mnt")) {
        if (::geteuid() != 0) {
            why_ = "needs root to mount";
            return;
        }
        const std::string make = kind.make, mount = kind.mount;
        if (::access("/dev/fuse", F_OK) != 0 ||
            run("command -v " + make.substr(0, make.find(' '))) != 0 ||
            run("command -v " + mount) != 0) {
            why_ = std::string("no /dev/fuse, or no ") + kind.tools + " here";
            return;
        }
        ::mkdir(at_.c_str(), 0755);
        if (run("truncate -s 16M " + image_) != 0 || run(make + " " + image_) != 0) {
            why_ = "cannot make the image";
            return;
        }
        FILE* loop = ::popen(("losetup -f --show " + image_ + " 2>/dev/null").c_str(), "r");
        char name[256] = {};
        if (loop != nullptr) {
            if (std::fgets(name, sizeof name, loop) == nullptr)
                name[0] = '\0';
            ::pclose(loop);
        }
        device_ = name;
        if (!device_.empty() && device_.back() == '\n')
            device_.pop_back();
        if (device_.empty()) {
            why_ = "no loop device to be had";
            return;
        }
        if (run(mount + " " + device_ + " " + at_) != 0) {
            why_ = mount + " cannot mount here";
            return;
        }
        mounted_ = true;
    }
    ~FuseMount() {
        if (mounted_)
            run("fusermount -u " + at_ + " || umount " + at_);
        if (!device_.empty())
            run("losetup -d " + device_);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return at_ + "/" + name; }
    std::vector<std::string> entries() const { return dbtest::listDir(at_); }

  private:
    std::string image_, at_, device_, why_;
    bool mounted_ = false;
};

class FirstSaveOnFuse : public testing::TestWithParam<FuseKind> {};

// A first save and one in place; a first save killed at each of its calls leaves no file or the
// whole store, and nothing that the next save does not take away, whether that save is a first
// one or one in place.
TEST_P(FirstSaveOnFuse, KilledAtEachCallLeavesNothingTheNextSaveKeeps) {
    TempDir dir;
    const FuseMount fuse(dir, GetParam());
    if (!fuse.why().empty())
        GTEST_SKIP() << fuse.why();
    const std::string file = fuse.file("store.db");
    Database first = storeOf("first", 200);
    ASSERT_TRUE(dbtest::quietSave(first, file));
    Database second = storeOf("second", 300);
    ASSERT_TRUE(dbtest::quietSave(second, file));
    Database back;
    ASSERT_TRUE(dbtest::quietLoad(back, file));
    EXPECT_EQ(back.strVars, second.strVars);
    ASSERT_EQ(::unlink(file.c_str()), 0);

    const dbtest::ChildResult counted = dbtest::runInChild([&] {
        dbtest::FaultyCalls calls;
        Database db = storeOf("killed", 200);
        const bool saved = dbtest::quietSave(db, file);
        return std::string(saved ? "true|" : "false|") + std::to_string(dbtest::CallFaults::calls);
    });
    ASSERT_EQ(counted.text.rfind("true|", 0), 0u) << counted.text;
    const int calls = std::stoi(counted.text.substr(5));
    ::unlink(file.c_str());
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("killed at call " + std::to_string(k));
        const dbtest::ChildResult killed = dbtest::runInChild([&] {
            dbtest::FaultyCalls calls;
            dbtest::CallFaults::arm(dbtest::CallFaults::Action::Kill, k);
            Database db = storeOf("killed", 200);
            dbtest::quietSave(db, file);
            return std::string();
        });
        EXPECT_TRUE(WIFSIGNALED(killed.status));
        const std::string left = dbtest::readFile(file);
        EXPECT_TRUE(left == "<missing>" || left == bytesOf(storeOf("killed", 200)));
        Database next = storeOf("next", 10);
        ASSERT_TRUE(dbtest::quietSave(next, file));
        EXPECT_EQ(fuse.entries(), std::vector<std::string>{"store.db"});
        ::unlink(file.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FirstSaveOnFuse, testing::ValuesIn(kFuseKinds),
                         [](const testing::TestParamInfo<FuseKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
