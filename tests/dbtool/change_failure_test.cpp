// A change that cannot take its FILE says what it tried: opening it for writing, changing a file
// it may not write, or having the store's lock; what only reads the file still works.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "as_user.h"
#include "database/store_file.h"

namespace {

const std::string kStore = le32(1) + le32(1) + "a" + le32(1) + "x" + le32(0);

TEST(DbtoolChangeFailure, FileTheUserMayOnlyReadCannotBeChanged) {
    ScratchDir dir;
    dir.write("f.db", kStore);
    dir.write("d.txt", "val \"n\" 1\n");
    ::chmod(dir.file("f.db").c_str(), 0444);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "f.db", "k", "v"},
                                                 {"unset", "f.db", "a"},
                                                 {"--merge", "load", "f.db", "d.txt"}}) {
        const ToolRun run = runAsNobody(dir, args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err, "dbtool: f.db: cannot change: Permission denied\n") << args[0];
    }
    EXPECT_EQ(runAsNobody(dir, {"get", "f.db", "a"}).out, "str \"a\" \"x\"\n");
    EXPECT_EQ(dir.read("f.db"), kStore);
}

// In a mount namespace of its own, a child makes the folder ro a read-only mount of itself.
TEST(DbtoolChangeFailure, FileOnAReadOnlyFileSystemCannotBeOpenedForWriting) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("ro").c_str(), 0755), 0);
    dir.write("ro/f.db", kStore);
    const std::string ro = dir.file("ro");
    const dbtest::ChildResult child = dbtest::runInChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return std::string("skip: ") + std::strerror(errno);
        }
        const ToolRun set = dir.run({"set", "ro/f.db", "k", "v"});
        const ToolRun get = dir.run({"get", "ro/f.db", "a"});
        return std::to_string(set.status) + "|" + set.err + "|" + get.out;
    });
    ASSERT_TRUE(child.exitedCleanly());
    if (child.text.compare(0, 6, "skip: ") == 0) {
        GTEST_SKIP() << "no read-only mount here: " << child.text;
    }
    EXPECT_EQ(child.text,
              "2|dbtool: ro/f.db: cannot open for writing: Read-only file system\n"
              "|str \"a\" \"x\"\n");
    EXPECT_EQ(dir.read("ro/f.db"), kStore);
}

// The store's lock held by this process, a writer, is waited for as long as it holds: a change
// and a read, each within a bound of its own, give up on it with the same line.
TEST(DbtoolChangeFailure, StoreWhoseLockIsHeldIsBusy) {
    ScratchDir dir;
    dir.write("f.db", kStore);
    DatabaseFile::StoreHold hold;
    ASSERT_TRUE(hold.take(dir.file("f.db"), false));
    ASSERT_TRUE(hold.held());
    const ToolRun run = dir.shell(
        "db --wait=2 set f.db k v 2> set.err & db --wait=2 dump f.db 2> dump.err; "
        "echo \"dump $?\"\n"
        "wait $!; echo \"set $?\"; cat set.err dump.err\n");
    EXPECT_EQ(run.out,
              "dump 2\nset 2\n"
              "dbtool: f.db: waiting for the store: another process is changing it\n"
              "dbtool: f.db: the store is busy: another process holds it\n"
              "dbtool: f.db: waiting for the store: another process is changing it\n"
              "dbtool: f.db: the store is busy: another process holds it\n");
    EXPECT_EQ(dir.read("f.db"), kStore);
}

}  // namespace
