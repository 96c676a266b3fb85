// A save killed once its journal was committed leaves the new store inside the file; whatever
// meets it first finishes it (or reads it, where it may not write), and dbtool always says so on
// standard error, verbose or not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../database/db_test_util.h"
#include "as_user.h"
#include "database/coding.h"
#include "database/store_calls.h"

namespace {

using Args = std::vector<std::string>;

Database storeOf(int count, char fill) {
    Database db;
    for (int i = 0; i < count; ++i) {
        db.setStr("text/" + std::to_string(i), std::string(40 + i % 7, fill));
        db.setVal("value/" + std::to_string(i), i * 31 + fill);
    }
    return db;
}

// The first sync of a save in place is the one that commits its journal.
int killedAfterSync(int fd) {
    ::fdatasync(fd);
    ::raise(SIGKILL);
    return -1;
}

// f.db, readable by all, holding a small store and the committed journal of a large one.
void leaveCommittedJournal(const ScratchDir& dir) {
    const std::string file = dir.file("f.db");
    Database old = storeOf(300, 'o');
    ASSERT_TRUE(dbtest::quietSave(old, file));
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        DatabaseFile::storeCalls().fdatasync = killedAfterSync;
        Database db = storeOf(3000, 'n');
        dbtest::CaptureStdout out;
        db.save(file);
        return std::string("not killed");
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.text;
    ::chmod(file.c_str(), 0644);
}

struct JournalCase {
    Args args;
    bool asOwner;      // else as a user who may only read the file
    std::string line;  // all that is said on standard error
};

TEST(DbtoolJournal, TheLineAboutAKilledSaveIsAlwaysShown) {
    const JournalCase cases[] = {
        {{"dump", "f.db"}, true, "INFO: Database.load: Dokonczono zapis pliku \"f.db\"\n"},
        {{"set", "f.db", "k", "v"}, true, "INFO: Database.load: Dokonczono zapis pliku \"f.db\"\n"},
        {{"load", "f.db", "dump.txt"},
         true,
         "INFO: Database.save: Dokonczono zapis pliku \"f.db\"\n"},
        {{"get", "f.db", "text/2999"},
         false,
         "INFO: Database.load: Wczytano plik z dziennika zapisu \"f.db\"\n"},
    };
    for (const JournalCase& c : cases) {
        // The reader's case comes last: the owner's cases have run by then.
        if (!c.asOwner && ::geteuid() != 0)
            GTEST_SKIP() << "the reader's case needs root to act as another user";
        ScratchDir dir;
        const std::string why = c.asOwner ? "" : whyNobodyCannotRunTool(dir);
        if (!why.empty())
            GTEST_SKIP() << why;
        dir.write("dump.txt", "val \"a\" 1\nend 1\n");
        leaveCommittedJournal(dir);
        const std::string before = dir.read("f.db");
        const ToolRun run = c.asOwner ? dir.run(c.args) : runAsNobody(dir, c.args);
        EXPECT_EQ(run.status, 0) << c.args[0];
        EXPECT_EQ(run.err, c.line) << c.args[0];
        EXPECT_EQ(dir.read("f.db") == before, !c.asOwner) << c.args[0];
        const ToolRun again = dir.run({"get", "f.db", c.args[0] == "load" ? "a" : "text/2999"});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err,
                  c.asOwner ? "" : "INFO: Database.load: Dokonczono zapis pliku \"f.db\"\n");
    }
}

}  // namespace

namespace {

// A committed journal of a few pieces over a store of several 64 KiB buffers, in a file the tool's
// user may only read: check and get read the new store in place, and the file stays as it was.
TEST(DbtoolJournal, CheckAndGetReadCommittedPiecesInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a user who may only read the file";
    ScratchDir dir;
    const std::string why = whyNobodyCannotRunTool(dir);
    if (!why.empty())
        GTEST_SKIP() << why;
    const std::string file = dir.file("f.db");
    const Database old = storeOf(3000, 'o');
    Database next = old;
    next.setVal("value/1500", -12345);
    next.setStr("text/1", std::string(41, 'n'));
    next.setVal("value/added", 7);
    Database first = old;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        DatabaseFile::storeCalls().fdatasync = killedAfterSync;
        Database db = next;
        dbtest::CaptureStdout out;
        db.save(file);
        return std::string("not killed");
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.text;
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string before = dir.read("f.db");
    ASSERT_EQ(before.substr(before.size() - 8), "KESTJNL3");
    const std::uint64_t pieces = DatabaseCoding::decode64(
        reinterpret_cast<const unsigned char*>(before.data()) + before.size() - 32);
    ASSERT_LT(before.size() - 32 - pieces, 4096u) << "a few pieces, not a copy";
    const std::string line = "INFO: Database.load: Wczytano plik z dziennika zapisu \"f.db\"\n";

    const ToolRun check = runAsNobody(dir, {"check", "f.db"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "f.db: clean (3000 text variables, 3001 numeric variables, " +
                             std::to_string(dbtest::bytesOf(next).size()) + " bytes)\n");
    EXPECT_EQ(check.err, line);
    const ToolRun get = runAsNobody(dir, {"get", "f.db", "value/1500"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "val \"value/1500\" -12345 0xffffcfc7\n");
    EXPECT_EQ(get.err, line);
    EXPECT_EQ(dir.read("f.db"), before);
}

}  // namespace
