// A program the tests run as another user is run from where that user can reach it, wherever
// the build is: a folder only its owner may enter (root's home, 0700) stops it from starting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "as_user.h"

namespace {

// What the command prints, run by sh as "nobody", and its status.
std::string asNobody(const std::string& command) {
    const dbtest::ChildResult child = dbtest::runInChild([&]() -> std::string {
        if (!dbtest::dropPrivileges())
            return "cannot become nobody";
        FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
        std::string said;
        char chunk[256];
        while (out != nullptr && std::fgets(chunk, sizeof chunk, out) != nullptr)
            said += chunk;
        const int status = out != nullptr ? ::pclose(out) : -1;
        return said + "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
    return child.text;
}

TEST(DbtoolAsAnotherUser, ProgramInAClosedFolderRunsFromACopy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0700), 0);
    const std::string closed = dir.file("closed/dbtool");
    ASSERT_TRUE(testuser::detail::copyFile(dbtoolPath(), closed, 0755));
    dir.write("f.db", le32(1) + le32(1) + "a" + le32(1) + "x" + le32(0));
    ::chmod(dir.file("f.db").c_str(), 0644);
    const std::string get = " get " + dir.file("f.db") + " a";

    EXPECT_FALSE(testuser::othersCanReach(closed));
    EXPECT_EQ(asNobody(closed + get), "status 126");

    const std::string runnable = testuser::runnableByOthers(closed);
    ASSERT_FALSE(runnable.empty());
    EXPECT_EQ(runnable.rfind("/tmp/kestrovania-programs-", 0), 0u) << runnable;
    EXPECT_EQ(runnable.substr(runnable.rfind('/')), "/dbtool");
    EXPECT_TRUE(testuser::othersCanReach(runnable));
    EXPECT_EQ(testuser::runnableByOthers(closed), runnable) << "copied twice";
    EXPECT_EQ(asNobody(runnable + get), "str \"a\" \"x\"\nstatus 0");
}

// A program others can reach already is run where it is.
TEST(DbtoolAsAnotherUser, ReachableProgramIsNotCopied) {
    EXPECT_TRUE(testuser::othersCanReach("/bin/sh"));
    EXPECT_EQ(testuser::runnableByOthers("/bin/sh"), "/bin/sh");
    EXPECT_FALSE(testuser::othersCanReach("/nonexistent/program"));
}

}  // namespace
