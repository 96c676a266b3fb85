// Changes of a store that may not be there yet, many at once, whatever path leads to its file:
// each holds the lock of that file, or of its making, from before its load to after its save; and
// a first change killed at each of its calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "run_tool.h"

namespace {

struct ConcurrentCase {
    const char* name;
    const char* setUp;  // shell lines run before the changes
    const char* file;   // the path the changes are given
    int kept;           // variables in the store afterwards
};

void PrintTo(const ConcurrentCase& c, std::ostream* out) {
    *out << c.name;
}

const ConcurrentCase kConcurrentCases[] = {
    {"link_to_a_missing_store", "mkdir synced; ln -s synced/game.db link.db\n", "link.db", 20},
    {"missing_store", "", "game.db", 20},
    {"link_to_an_existing_store",
     "mkdir synced; db set synced/game.db base 0; ln -s synced/game.db link.db\n", "link.db", 21},
};

class DbtoolConcurrentChanges : public testing::TestWithParam<ConcurrentCase> {};

// What a change that waits in the queue for longer than a moment says, once: on a loaded machine
// any of them may. Taken out of `err`; false when anything else is left, or more lines than
// `changes`.
bool onlyWaitingLines(std::string err, const std::string& file, int changes) {
    const std::string waited =
        "dbtool: " + file + ": waiting for the store: another process is changing it\n";
    int lines = 0;
    for (std::size_t at; (at = err.find(waited)) != std::string::npos; ++lines) {
        err.erase(at, waited.size());
    }
    return err.empty() && lines <= changes;
}

// Twenty `set`s at once, three rounds and one on a slow disk (each sync 30 ms longer, as under
// load, so that changes wait in the queue): every change is kept, nothing but the store is left,
// and nothing is said but that a change waited.
TEST_P(DbtoolConcurrentChanges, EveryChangeIsKept) {
    const ConcurrentCase& c = GetParam();
    for (int round = 0; round < 4; ++round) {
        ScratchDir dir;
        const std::string file = c.file;
        const std::string slowDisk =
            round < 3 ? ""
                      : std::string(
                            "export SYNC_DELAY_MS=30 ASAN_OPTIONS=verify_asan_link_order=0 "
                            "LD_PRELOAD=") +
                            KILL_AT_CALL_PATH + "\n";
        const ToolRun run = dir.shell(slowDisk + c.setUp +
                                      "for i in $(seq 1 20); do\n"
                                      "    ( db set " +
                                      file +
                                      " k$i v$i || echo \"failed $i\" ) &\n"
                                      "done\n"
                                      "wait\n"
                                      "db dump " +
                                      file +
                                      " | grep -c '^str '\n"
                                      "ls -A synced 2>/dev/null\n");
        const std::string folder = c.setUp[0] == '\0' ? "" : "game.db\n";
        EXPECT_EQ(run.out, std::to_string(c.kept) + "\n" + folder) << "round " << round;
        EXPECT_TRUE(onlyWaitingLines(run.err, file, 20)) << "round " << round << ":\n" << run.err;
    }
}

struct KillCase {
    const char* name;
    const char* setUp;
    const char* file;
    const char* made;  // where the new store is made
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

const KillCase kKillCases[] = {
    {"missing_store", "", "new.db", "new.db"},
    {"link_to_a_missing_store", "mkdir synced; ln -s synced/new.db new.db\n", "new.db",
     "synced/new.db"},
};

class DbtoolKilledFirstChange : public testing::TestWithParam<KillCase> {
  protected:
    // `set` of the new store with the tool killed at call `at` (0: none); the number of calls.
    int setKilledAt(const ScratchDir& dir, int at, const std::string& setUp = "") {
        const std::string file = GetParam().file;
        const ToolRun run =
            dir.shell(setUp + "KILL_AT_CALL=" + std::to_string(at) +
                      " KILL_COUNT_FILE=.calls ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                      KILL_AT_CALL_PATH + " \"$DBTOOL\" set " + file + " key text; echo $?\n");
        EXPECT_EQ(run.out, at == 0 ? "0\n" : "137\n") << "killed at call " << at << run.err;
        return at == 0 ? std::stoi(dir.read(".calls")) : 0;
    }
};

// Killed at each of its calls, a first change leaves no file, or the whole new store; either
// way the next change goes through without --force, and nothing else is left.
TEST_P(DbtoolKilledFirstChange, LeavesNoFileOrTheWholeStore) {
    const KillCase& c = GetParam();
    int calls = 0;
    {
        ScratchDir dir;
        calls = setKilledAt(dir, 0, c.setUp);
        ASSERT_GT(calls, 2);
    }
    const std::string whole = le32(1) + le32(3) + "key" + le32(4) + "text" + le32(0);
    std::string seen;
    for (int k = 1; k <= calls; ++k) {
        ScratchDir dir;
        setKilledAt(dir, k, c.setUp);
        const bool made = dir.exists(c.made);
        if (made) {
            EXPECT_EQ(dir.read(c.made), whole) << "killed at call " << k;
        }
        seen += made ? 'n' : 'o';
        const ToolRun next = dir.run({"set", c.file, "next", "1"});
        EXPECT_EQ(next.status, 0) << "killed at call " << k << ": " << next.err;
        const ToolRun dump = dir.run({"dump", c.file});
        EXPECT_EQ(dump.out, made ? "str \"key\" \"text\"\nstr \"next\" \"1\"\nend 2\n"
                                 : "str \"next\" \"1\"\nend 1\n")
            << "killed at call " << k;
        const ToolRun left = dir.shell("ls -A . synced 2>/dev/null | grep -c kestrovania\n");
        EXPECT_EQ(left.out, "0\n") << "killed at call " << k;
    }
    EXPECT_NE(seen.find('o'), std::string::npos) << seen;
    EXPECT_NE(seen.find('n'), std::string::npos) << seen;
    std::printf("%s: %d calls, killed at each: %s\n", c.name, calls, seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Stores, DbtoolKilledFirstChange, testing::ValuesIn(kKillCases),
                         [](const testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Stores, DbtoolConcurrentChanges, testing::ValuesIn(kConcurrentCases),
                         [](const testing::TestParamInfo<ConcurrentCase>& info) {
                             return std::string(info.param.name);
                         });

// In a group's folder, another member put a link to A's other store in place of the store A
// changes: the change is refused and A's other store stays as it was; A's own link works.
TEST(DbtoolPlantedLink, ChangeThroughAnotherUsersLinkIsRefused) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to act as other users";
    ScratchDir dir;
    const ToolRun run = dir.shell(
        "chmod 755 .; mkdir home-a shared\n"
        "db set home-a/other.db mine 1; chown -R 1001:1001 home-a; chmod 700 home-a\n"
        "chown 1001:1500 shared; chmod 2775 shared\n"
        "ln -s ../home-a/other.db shared/game.db; chown -h 1002:1500 shared/game.db\n"
        "ln -s ../home-a/other.db shared/own.db; chown -h 1001:1500 shared/own.db\n"
        "as_a() { setpriv --reuid=1001 --regid=1001 --groups=1500 \"$DBTOOL\" \"$@\"; }\n"
        "as_a set shared/game.db k v; echo \"planted $?\"\n"
        "as_a dump home-a/other.db\n"
        "as_a set shared/own.db k v; echo \"own $?\"\n"
        "as_a dump home-a/other.db\n");
    EXPECT_EQ(run.out,
              "planted 2\nstr \"mine\" \"1\"\nend 1\nown 0\nstr \"k\" \"v\"\nstr \"mine\" \"1\"\n"
              "end 2\n");
    EXPECT_EQ(run.err, "dbtool: shared/game.db: cannot change: " +
                           std::string(std::strerror(EACCES)) + "\n");
}

// B owns a folder only B may write and swaps the store there for a link to root's file in a
// folder of root's: root's load of a dump through it is refused, and root's file stays.
TEST(DbtoolPlantedLink, RootsLoadThroughAnotherUsersLinkIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    ScratchDir dir;
    const ToolRun run = dir.shell(
        "chmod 755 .; mkdir root-only shared-b; chmod 700 root-only\n"
        "db set root-only/notes.db mine 1; chmod 600 root-only/notes.db\n"
        "ln -s ../root-only/notes.db shared-b/game.db; chown -h 1002:1002 shared-b/game.db\n"
        "chown 1002:1002 shared-b; chmod 755 shared-b\n"
        "printf 'str \"k\" \"v\"\\nend 1\\n' | db load shared-b/game.db; echo \"load $?\"\n"
        "printf 'str \"k\" \"v\"\\nend 1\\n' | db --merge load shared-b/game.db; echo \"merge $?\"\n"
        "db dump root-only/notes.db\n");
    EXPECT_EQ(run.out, "load 2\nmerge 2\nstr \"mine\" \"1\"\nend 1\n");
    const std::string refused =
        "dbtool: shared-b/game.db: cannot change: " + std::string(std::strerror(EACCES)) + "\n";
    EXPECT_EQ(run.err, refused + refused);
}

// A new store through dbtool needs the room of the store, as the library's first save does: a
// file size limit of exactly its bytes is enough.
TEST(DbtoolFirstChange, NewStoreNeedsItsOwnSizeOnly) {
    ScratchDir dir;
    const std::string text(20000, 'q');
    const std::string whole = le32(1) + le32(3) + "big" + le32(20000) + text + le32(0);
    const ToolRun run = dir.run({"set", "new.db", "big", text}, static_cast<long>(whole.size()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(dir.read("new.db") == whole);
}

}  // namespace
