// The ways a user hands dbtool a file from the shell (pipes, FIFOs, process substitution,
// devices, huge and hostile files, odd names) and the changes that meet a damaged file, run
// through bash as a user runs them. Memory is capped with ulimit -v where it matters.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "run_tool.h"

namespace {

struct ShellCase {
    const char* name;
    const char* script;    // runs in a directory holding good.db
    const char* expected;  // the script's standard output
};

void PrintTo(const ShellCase& c, std::ostream* os) {
    *os << c.name;
}

// The store with text variable "player" = "Ala" and numeric variable "lives" = 4.
std::string goodStore() {
    return le32(1) + le32(6) + "player" + le32(3) + "Ala" + le32(1) + le32(5) + "lives" + le32(4);
}

class DbtoolShellTable : public testing::TestWithParam<ShellCase> {};

TEST_P(DbtoolShellTable, BehavesAsAUserExpects) {
    const ShellCase& c = GetParam();
    ScratchDir dir;
    dir.write("good.db", goodStore());
    const ToolRun run = dir.shell(c.script);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.status, 0) << run.err;
}

#define GOOD_DUMP "str \"player\" \"Ala\"\nval \"lives\" 4 0x00000004\nend 2\n"

// 8 bytes of counts (no text variables, 10,000,000 numeric ones), then 10,000,000 numeric
// entries of key length 0: 40 MB.
#define ZERO_LENGTH_ENTRIES \
    "{ printf '\\0\\0\\0\\0\\x80\\x96\\x98\\0'; head -c 40000000 /dev/zero; } > zero.db\n"

const ShellCase kShellCases[] = {
    // cron, daemons and nohup set-ups close standard output: what changes the file still does,
    // what prints says it cannot (timeout: a tool that hangs fails instead of holding the run).
    {"StandardOutputClosed",
     "t() { timeout 20 \"$DBTOOL\" \"$@\"; }\n"
     "t set good.db k v >&-; echo \"set $?\"\n"
     "t setval good.db n 7 >&-; echo \"setval $?\"\n"
     "t unset good.db lives >&-; echo \"unset $?\"\n"
     "printf 'str \"d\" \"e\"\\nend 1\\n' | t load --merge good.db >&-; echo \"load $?\"\n"
     "for c in dump check; do t $c good.db >&- 2>err; echo \"$c $?\"; cat err; done\n"
     "t get good.db k >&- 2>err; echo \"get $?\"; cat err\n"
     "db dump good.db\n",
     "set 0\nsetval 0\nunset 0\nload 0\n"
     "dump 2\ndbtool: standard output is closed; dump has nowhere to print\n"
     "check 2\ndbtool: standard output is closed; check has nowhere to print\n"
     "get 2\ndbtool: standard output is closed; get has nowhere to print\n"
     "str \"d\" \"e\"\nstr \"k\" \"v\"\nstr \"player\" \"Ala\"\nval \"n\" 7 0x00000007\nend 4\n"},
    // FILE named by /dev/stdout: the file standard output is appended to is changed; a pipe
    // there is refused.
    {"ChangeThroughDevStdout",
     "db set /dev/stdout k v >> good.db; echo \"status $?\"\n"
     "db set /dev/stdout k v 2>&1 | cat; echo \"status ${PIPESTATUS[0]}\"\n"
     "db dump good.db\n",
     "status 0\n"
     "dbtool: /dev/stdout: not a regular file; a change is saved to a regular file only; not "
     "changed\n"
     "status 2\n"
     "str \"k\" \"v\"\nstr \"player\" \"Ala\"\nval \"lives\" 4 0x00000004\nend 3\n"},
    // Keys in key order cannot repeat one another: check keeps none of them.
    {"CheckOfMillionsOfKeysInOrderInBoundedMemory",
     "perl -e 'print pack(\"VV\", 0, 4000000);"
     " print pack(\"Va9V\", 9, sprintf(\"k%08d\", $_), $_) for 1..4000000' > big.db\n"
     "limited 262144 check big.db 2>&1; echo \"status $?\"\n",
     "big.db: clean (0 text variables, 4000000 numeric variables, 68000008 bytes)\nstatus 0\n"},
    {"ProcessSubstitution", "db dump <(cat good.db); echo \"status $?\"\n", GOOD_DUMP "status 0\n"},
    {"PipeIntoDevStdin", "cat good.db | db get /dev/stdin player; echo \"status $?\"\n",
     "str \"player\" \"Ala\"\nstatus 0\n"},
    {"RegularFileAsDevStdin", "db dump /dev/stdin < good.db; echo \"status $?\"\n",
     GOOD_DUMP "status 0\n"},
    {"CheckOfAPipe", "cat good.db | db check /dev/stdin; echo \"status $?\"\n",
     "/dev/stdin: clean (1 text variable, 1 numeric variable, 38 bytes)\nstatus 0\n"},
    // - is standard input for the commands that only read FILE, as it is for DUMPFILE.
    {"DashIsStandardInput",
     "db dump - < good.db; echo \"dump $?\"\n"
     "cat good.db | db get - player; echo \"get $?\"\n"
     "cat good.db | db check -; echo \"check $?\"\n"
     "head -c 1048577 /dev/zero | db --max-size=1M check - 2>&1; echo \"too long $?\"\n"
     "db dump - <&- 2>&1; echo \"closed $?\"\n",
     GOOD_DUMP
     "dump 0\nstr \"player\" \"Ala\"\nget 0\n"
     "-: clean (1 text variable, 1 numeric variable, 38 bytes)\ncheck 0\n"
     "dbtool: -: more than 1048576 bytes from a stream; not read further (--max-size raises "
     "the limit)\ntoo long 2\n"
     "dbtool: standard input is closed; dump has no store to read\nclosed 2\n"},
    // load reads its dump from standard input when DUMPFILE is absent or -, and only then.
    {"LoadWithStandardInputClosed",
     "db load good.db <&- 2>&1; echo \"absent $?\"\n"
     "db load good.db - <&- 2>&1; echo \"dash $?\"\n"
     "db dump good.db > d.txt; db load good.db d.txt <&-; echo \"named $?\"; db dump good.db\n",
     "dbtool: standard input is closed; load has no dump to read\nabsent 2\n"
     "dbtool: standard input is closed; load has no dump to read\ndash 2\n"
     "named 0\n" GOOD_DUMP},
    {"FifoWhoseWriterLeft",
     "mkfifo fifo\n"
     "cat good.db > fifo &\n"
     "timeout 20 \"$DBTOOL\" dump fifo; echo \"status $?\"\n"
     "wait\n",
     GOOD_DUMP "status 0\n"},
    {"DevZeroStopsAtTheSizeLimit",
     "limited 262144 --max-size=64M check /dev/zero 2>&1; echo \"status $?\"\n",
     "dbtool: /dev/zero: more than 67108864 bytes from a stream; not read further (--max-size "
     "raises the limit)\nstatus 2\n"},
    {"DevUrandomStopsAtTheSizeLimit",
     "limited 262144 dump --max-size 1M /dev/urandom 2>&1; echo \"status $?\"\n",
     "dbtool: /dev/urandom: more than 1048576 bytes from a stream; not read further "
     "(--max-size raises the limit)\nstatus 2\n"},
    {"StreamOfExactlyTheLimitIsRead",
     "head -c 1M /dev/zero | db --max-size=1M dump /dev/stdin 2>&1; echo \"status $?\"\n"
     "head -c 1048577 /dev/zero | db --max-size=1M dump /dev/stdin 2>/dev/null; "
     "echo \"status $?\"\n",
     "dbtool: /dev/stdin: the file is damaged (1 problem; dbtool check /dev/stdin lists them); "
     "showing what a load keeps\nend 0\nstatus 1\nstatus 2\n"},
    {"CheckOf40MBOfZeroLengthEntries",
     ZERO_LENGTH_ENTRIES "limited 262144 check zero.db > out; echo \"status $?\"\n"
                         "wc -l < out; head -n 1 out; tail -n 2 out\n",
     "status 1\n1002\n"
     "offset 8: numeric entry 1: key length is 0 (a load skips these 4 bytes and reads on)\n"
     "... and 9999000 more problems of the kind \"numeric key length is 0\", not listed\n"
     "zero.db: 10000000 problems\n"},
    {"DumpOf40MBOfZeroLengthEntries",
     ZERO_LENGTH_ENTRIES
     "(ulimit -f 1024; limited 262144 dump zero.db > out 2> err); echo \"status $?\"\n"
     "wc -c < out; wc -l < err; tail -n 2 err\n",
     "status 1\n6\n1002\n"
     "dbtool: zero.db: 9999000 more messages like \"FAIL: Database.load: Zerowa dlugosc klucza "
     "(val) - #\" not shown\n"
     "dbtool: zero.db: the file is damaged (10000000 problems; dbtool check zero.db lists "
     "them); showing what a load keeps\n"},
    {"SparseFileOf2GiBHoldingAnEmptyStore",
     "head -c 8 /dev/zero > sparse.db; truncate -s 2G sparse.db\n"
     "limited 1048576 dump sparse.db 2>&1; echo \"status $?\"\n"
     "limited 1048576 check sparse.db; echo \"status $?\"\n",
     "dbtool: sparse.db: the file is damaged (1 problem; dbtool check sparse.db lists them); "
     "showing what a load keeps\nend 0\nstatus 1\n"
     "offset 8: 2147483640 bytes after the end of the store (a load ignores them)\n"
     "sparse.db: 1 problem\nstatus 1\n"},
    // A file that a load does not read whole is left as it is unless forced: trailing bytes, a
    // file of zeros (a disk image), a short text file.
    {"SetOnAFileWithTrailingBytes",
     "{ cat good.db; printf zz; } > f.db; cp f.db before.db\n"
     "db set f.db k v 2>&1; echo \"status $?\"; cmp -s f.db before.db && echo unchanged\n"
     "db --force set f.db k v 2>&1; echo \"status $?\"\n"
     "db check f.db\n",
     "dbtool: f.db: the file is damaged (1 problem; dbtool check f.db lists them); a load does "
     "not read all of it, so saving would lose the rest; not changed (--force saves what a load "
     "keeps)\nstatus 1\nunchanged\n"
     "dbtool: f.db: the file is damaged (1 problem; dbtool check f.db lists them); the saved "
     "file holds what a load keeps\nstatus 1\n"
     "f.db: clean (2 text variables, 1 numeric variable, 48 bytes)\n"},
    {"ChangeOfAFileThatIsNoStoreIsRefused",
     "head -c 65536 /dev/zero > zeros.img; printf 'ab\\n' > notes.txt\n"
     "for f in zeros.img notes.txt; do db set $f k v 2>/dev/null; echo \"$f $?\"; done\n"
     "wc -c < zeros.img; cat notes.txt\n",
     "zeros.img 1\nnotes.txt 1\n65536\nab\n"},
    // What a killed save left after the store (an unfinished journal: its head, then zeros up to
    // the copy) is the store's own: a change goes through and cuts it away.
    {"ChangeAfterAKilledSaveGoesThrough",
     "{ printf 'KESTJNL1\\210\\23\\0\\0\\0\\0\\0\\0'; head -c 300 /dev/zero; } >> good.db\n"
     "db check good.db; db set good.db k v; echo \"status $?\"; db check good.db\n",
     "good.db: clean (1 text variable, 1 numeric variable, 354 bytes)\n"
     "status 0\n"
     "good.db: clean (2 text variables, 1 numeric variable, 48 bytes)\n"},
    // The same where the save was writing its copy before it knew the store's length: the head
    // gives the copy's room, half the store and 64 KiB past it, and a hole lies before the copy.
    {"ChangeAfterASaveKilledInItsRoomGoesThrough",
     "printf 'KESTJNL1\\111\\0\\1\\0\\0\\0\\0\\0' >> good.db; truncate -s 65609 good.db\n"
     "head -c 300 /dev/urandom | tr '\\0' x >> good.db\n"
     "db check good.db; db set good.db k v; echo \"status $?\"; db check good.db\n",
     "good.db: clean (1 text variable, 1 numeric variable, 65909 bytes)\n"
     "status 0\n"
     "good.db: clean (2 text variables, 1 numeric variable, 48 bytes)\n"},
    // Bytes after a store that begin like a journal's head but cannot be one are a user's.
    {"BytesLikeAJournalAreTrailingBytes",
     "{ printf 'KESTJNL1'; head -c 20000 /dev/urandom | tr '\\0' x; } >> good.db\n"
     "cp good.db before.db; db check good.db | cut -c1-60\n"
     "db set good.db k v 2>/dev/null; echo \"status $?\"; cmp -s good.db before.db && echo same\n",
     "offset 38: 20008 bytes after the end of the store (a load ig\n"
     "good.db: 1 problem\n"
     "status 1\nsame\n"},
    {"SetvalOnAFileWithARepeatedKey",
     "printf '\\2\\0\\0\\0\\1\\0\\0\\0a\\1\\0\\0\\0x\\1\\0\\0\\0a\\1\\0\\0\\0y\\0\\0\\0\\0' > "
     "f.db\n"
     "db setval f.db n 1 2>/dev/null; echo \"status $?\"\n"
     "db dump f.db\n",
     "status 1\nstr \"a\" \"y\"\nval \"n\" 1 0x00000001\nend 2\n"},
    {"UnsetOnADamagedFile",
     "{ cat good.db; printf z; } > f.db\n"
     "db --force unset f.db lives 2>/dev/null; echo \"status $?\"\n"
     "db dump f.db\n",
     "status 1\nstr \"player\" \"Ala\"\nend 1\n"},
    {"ForcedChangeOfAFileWhoseLoadFails",
     "head -c 37 good.db > f.db\n"
     "db set f.db k v 2>/dev/null; echo \"status $?\"; cmp -s f.db <(head -c 37 good.db) && "
     "echo unchanged\n"
     "db --force set f.db k v 2>/dev/null; echo \"status $?\"\n"
     "db dump f.db\n",
     "status 1\nunchanged\nstatus 1\nstr \"k\" \"v\"\nstr \"player\" \"Ala\"\nend 2\n"},
    {"TextBeginningWithAZeroByteIsNotSavedAsEmpty",
     "printf '\\1\\0\\0\\0\\1\\0\\0\\0a\\2\\0\\0\\0\\0b\\0\\0\\0\\0' > f.db; cp f.db before.db\n"
     "db set f.db k v 2>&1; echo \"status $?\"; cmp -s f.db before.db && echo unchanged\n"
     "db --force set f.db k v 2>/dev/null; echo \"status $?\"\n"
     "db check f.db | tail -n 1\n",
     "dbtool: f.db: text variable \"a\" has an empty text; saved so, a text gets length 0, and "
     "a load of the file skips it; not changed (--force saves it all the same)\n"
     "status 1\nunchanged\nstatus 1\nf.db: 1 problem\n"},
    {"FileNamesWithControlBytesAreEscaped",
     "cp good.db $'a\\nb\\x01.db'\n"
     "db check $'a\\nb\\x01.db'\n"
     "db get $'x\\ny.db' k 2>&1; echo \"status $?\"\n",
     "a\\nb\\x01.db: clean (1 text variable, 1 numeric variable, 38 bytes)\n"
     "dbtool: x\\ny.db: cannot open: No such file or directory\nstatus 2\n"},
    {"ChangeOfAPipeIsRefused", "cat good.db | db set /dev/stdin k v 2>&1; echo \"status $?\"\n",
     "dbtool: /dev/stdin: not a regular file; a change is saved to a regular file only; not "
     "changed\nstatus 2\n"},
    {"LoadIntoAFifoIsRefusedAtOnce",
     "mkfifo fifo; db dump good.db > d.txt\n"
     "timeout 20 \"$DBTOOL\" load fifo d.txt 2>&1; echo \"status $?\"\n"
     "timeout 20 \"$DBTOOL\" --merge load fifo d.txt 2>/dev/null; echo \"status $?\"\n",
     "dbtool: fifo: not a regular file; a change is saved to a regular file only; not "
     "changed\nstatus 2\nstatus 2\n"},
    {"SetOnAFifoWithNoWriterIsRefusedAtOnce",
     "mkfifo fifo\n"
     "timeout 20 \"$DBTOOL\" set fifo k v 2>&1; echo \"status $?\"\n"
     "timeout 20 \"$DBTOOL\" setval fifo k 1 2>/dev/null; echo \"status $?\"\n"
     "timeout 20 \"$DBTOOL\" unset fifo k 2>/dev/null; echo \"status $?\"\n",
     "dbtool: fifo: not a regular file; a change is saved to a regular file only; not "
     "changed\nstatus 2\nstatus 2\nstatus 2\n"},
    {"LoadIntoDevNullIsRefused",
     "db dump good.db > d.txt; db load /dev/null d.txt 2>&1; echo \"status $?\"\n",
     "dbtool: /dev/null: not a regular file; a change is saved to a regular file only; not "
     "changed\nstatus 2\n"},
    {"LoadOfDevUrandomStopsAtTheSizeLimit",
     "cp good.db s.db\n"
     "limited 262144 --max-size=1M load s.db /dev/urandom 2> err; echo \"status $?\"\n"
     "tail -n 2 err; cmp -s s.db good.db && echo unchanged\n",
     "status 2\n"
     "dbtool: /dev/urandom: more than 1048576 bytes; not read further (--max-size raises the "
     "limit)\ndbtool: s.db: not changed\nunchanged\n"},
    {"EmptyDumpChangesNothingWithoutForce",
     "sed 's/4/5/' missing.txt 2>/dev/null | db load good.db 2>&1; echo \"status $?\"\n"
     "db dump good.db | wc -l\n"
     ": | db --force load good.db; echo \"status $?\"; wc -c < good.db\n",
     "dbtool: -: the dump is empty (not a line in it); not loaded (--force loads it)\n"
     "dbtool: good.db: not changed\nstatus 2\n3\nstatus 0\n8\n"},
    // What a failed dump leaves once the shell has added its newline names no variable either.
    {"DumpOfBlankLinesChangesNothingWithoutForce",
     "echo \"$(db dump missing.db 2>/dev/null)\" | db load good.db 2>&1; echo \"status $?\"\n"
     "lines=''; printf '%s\\n' \"$lines\" $' \\t' | db --merge load good.db 2>&1\n"
     "echo \"status $?\"; db dump good.db | wc -l\n"
     "echo | db --force load good.db; echo \"status $?\"; wc -c < good.db\n",
     "dbtool: -: the dump names no variable (blank lines only); not loaded (--force loads it)\n"
     "dbtool: good.db: not changed\nstatus 2\n"
     "dbtool: -: the dump names no variable (blank lines only); not loaded (--force loads it)\n"
     "dbtool: good.db: not changed\nstatus 2\n3\nstatus 0\n8\n"},
    // A change that a size limit kills part-way through its journal: the next read gives the old
    // store, through both names, and nothing is left beside it.
    // A file size limit the journal would pass: the change fails before its first byte, and
    // no signal kills the tool.
    {"ChangeOverTheFileSizeLimitLeavesTheOldStore",
     "ln good.db other.db\n"
     "( ulimit -f 50; db set good.db big \"$(head -c 75000 /dev/zero | tr '\\0' x)\" ) "
     "2>&1\n"
     "echo \"status $?\"\n"
     "db dump good.db 2>&1; echo \"dump $?\"\n"
     "cmp good.db other.db && ls -A | grep -v '^\\.\\(out\\|err\\)$'\n",
     "FAIL: Database.save: Zapis nie powiodl sie (str)\n"
     "dbtool: good.db: cannot save the store: File too large\nstatus 2\n" GOOD_DUMP
     "dump 0\ngood.db\nother.db\n"},
    {"DumpEditAndLoad",
     "db dump good.db > g.txt\n"
     "sed -i 's/^val \"lives\" .*/val \"lives\" 9/; s/\"Ala\"/\"Ola\\\\n\"/' g.txt\n"
     "db load good.db g.txt; echo \"status $?\"\n"
     "db dump good.db\n",
     "status 0\nstr \"player\" \"Ola\\n\"\nval \"lives\" 9 0x00000009\nend 2\n"},
    // A pipe that closes early hands on a dump cut short: nothing of it is saved.
    {"DumpCutByAPipeIsNotLoaded",
     "db dump good.db | head -c 44 | db load new.db 2>&1; echo \"status $?\"\n"
     "test -e new.db || echo none\n",
     "dbtool: -: the dump has no end line: it was cut short, or made by a dbtool whose dumps "
     "had none; not loaded (--force loads what it holds)\ndbtool: new.db: not changed\n"
     "status 2\nnone\n"},
    {"DumpPipedIntoLoad",
     "db dump good.db | db load new.db; echo \"status $?\"\n"
     "cmp good.db new.db && echo same\n",
     "status 0\nsame\n"},
};

// What the tool does must not hang on /proc, which containers and chroots may lack: a child of
// its own, in a mount namespace of its own, unmounts it and runs the script.
TEST(DbtoolWithoutProc, ReadsChecksAndChangesAsWithIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own runtime needs /proc in the tool it is built into";
#endif
    ScratchDir dir;
    dir.write("good.db", goodStore());
    int why[2];
    ASSERT_EQ(pipe(why), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(why[0]);
        const char* step = nullptr;
        if (unshare(CLONE_NEWNS) != 0) {
            step = "unshare(CLONE_NEWNS)";
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            step = "making the mounts private";
        } else if (umount2("/proc", MNT_DETACH) != 0) {
            step = "unmounting /proc";
        }
        if (step != nullptr) {
            const std::string text = std::string(step) + ": " + std::strerror(errno);
            _exit(write(why[1], text.data(), text.size()) >= 0 ? 3 : 4);
        }
        const ToolRun run = dir.shell(
            "if [ -e /proc/self ]; then echo '/proc is still there'; fi\n"
            "db dump good.db; echo \"dump $?\"\n"
            "db check good.db; echo \"check $?\"\n"
            "db -f set good.db x y; echo \"set $?\"\n"
            "db dump good.db\n");
        _exit(run.status == 0 ? 0 : 1);
    }
    close(why[1]);
    char reason[256];
    const ssize_t got = read(why[0], reason, sizeof reason);
    close(why[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no mount namespace without /proc here: "
                     << std::string(reason, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir.read(".err");
    EXPECT_EQ(dir.read(".out"), GOOD_DUMP
              "dump 0\n"
              "good.db: clean (1 text variable, 1 numeric variable, 38 bytes)\ncheck 0\n"
              "set 0\n"
              "str \"player\" \"Ala\"\nstr \"x\" \"y\"\nval \"lives\" 4 0x00000004\nend 3\n");
    EXPECT_EQ(dir.read(".err"), "");
}

// Ten changes at a time of one store, 150 in all: each waits its turn, and all are kept.
TEST(DbtoolShell, ConcurrentChangesOfOneStoreAreAllKept) {
    ScratchDir dir;
    const ToolRun run = dir.shell(
        "for p in $(seq 10); do\n"
        "    ( for i in $(seq 15); do db setval s.db \"k$p.$i\" \"$i\" || echo \"failed $p.$i\"; "
        "done ) &\n"
        "done\n"
        "wait\n"
        "db dump s.db | wc -l; db check s.db; ls -A | grep -v '^\\.\\(out\\|err\\)$'\n");
    EXPECT_EQ(run.out,
              "151\ns.db: clean (0 text variables, 150 numeric variables, 1883 bytes)\ns.db\n");
    // A change that waited long in the queue says so; nothing else is said.
    std::string err = run.err;
    const std::string waited =
        "dbtool: s.db: waiting for the store: another process is changing it\n";
    for (std::size_t at; (at = err.find(waited)) != std::string::npos;)
        err.erase(at, waited.size());
    EXPECT_EQ(err, "");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DbtoolShellTable, testing::ValuesIn(kShellCases),
                         [](const testing::TestParamInfo<ShellCase>& info) {
                             return info.param.name;
                         });

}  // namespace
