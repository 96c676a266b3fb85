// A save killed once its journal was committed leaves the new store inside the file; whatever
// meets it first finishes it (or reads it, where it may not write), and dbtool always says so on
// standard error, verbose or not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../database/db_test_util.h"
#include "as_user.h"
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
