// The command line: usage errors, exit statuses, clean standard output, and what the
// changing commands do with missing, damaged and unwritable files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;

// Builds one text variable as the store file holds it: the key's length from le32 and the key
// bytes, then the value's length and its bytes. For example, text("a", "xy") is the key a and the
// value xy, each after its own length.
std::string text(const std::string& key, const std::string& value) {
    return le32(key.size()) + key + le32(value.size()) + value;
}

// The worked example store holds a text count of 1, the text variable a = xy and a numeric count
// of 1. Then comes the numeric variable: the key's length, the key n and the value 5, with no
// length before the value. If le32 gives four bytes, the whole store is 28 bytes.
const std::string kExample = le32(1) + text("a", "xy") + le32(1) + le32(1) + "n" + le32(5);
// What dump prints for it: the text section, then each numeric variable in signed decimal and
// eight-digit hex, then an end line counting both sections, here 2.
const std::string kExampleDump = "str \"a\" \"xy\"\nval \"n\" 5 0x00000005\nend 2\n";

// The whole of --help: it is built from the tables of commands and options.
const char kUsage[] =
    "Usage: dbtool [OPTION]... COMMAND [OPTION]... ARGUMENT...\n"
    "Look into and change the variable store file FILE.\n"
    "\n"
    "Commands:\n"
    "  dump FILE                 print every variable: text ones, then numeric ones,\n"
    "                            each section in key order, one per line, then an end\n"
    "                            line with their count\n"
    "  get FILE KEY              print the text and the numeric variable named KEY\n"
    "  set FILE KEY TEXT         set a text variable (a missing FILE becomes a new store)\n"
    "  setval FILE KEY NUMBER    set a numeric variable (a missing FILE becomes a new store)\n"
    "  unset FILE KEY            remove the text and the numeric variable named KEY\n"
    "  check FILE                walk the file's bytes and report every problem with its\n"
    "                            byte offset\n"
    "  load FILE [DUMPFILE]      build the store from the lines of a dump (standard input\n"
    "                            when DUMPFILE is absent or -) and save it as FILE\n"
    "\n"
    "KEY and TEXT are bytes; a backslash starts an escape as dump prints them:\n"
    "\\\\ \\\" \\n \\t \\r and \\xHH. NUMBER is decimal or 0x hex, optionally signed, from\n"
    "-2147483648 to 4294967295 (values above 2147483647 wrap to negative).\n"
    "FILE is read once, whatever it is: a pipe, a FIFO or /dev/stdin works, and - is\n"
    "standard input; a change is saved to a regular file only (not to -), and waits\n"
    "for other changes of it to end.\n"
    "\n"
    "Options (before the command's arguments; -- ends them):\n"
    "  -f, --force     change a file even when a load of it fails, saving what\n"
    "                  the load keeps, or when a text variable would be saved with\n"
    "                  an empty text (which a load skips); load an empty dump,\n"
    "                  or one without its end line (cut short, or older)\n"
    "  -m, --merge     load adds the dump's variables to the store in FILE instead\n"
    "                  of replacing it\n"
    "      --max-size=SIZE  read at most SIZE bytes from a FILE that is not a\n"
    "                  regular file, and from a dump (default 1G;\n"
    "                  suffixes K, M, G, T)\n"
    "      --wait=SECONDS  wait at most SECONDS for the store's lock, however the\n"
    "                  process that holds it works (0: no bound; without it a\n"
    "                  wait lasts while the holder works, and 5 seconds after)\n"
    "  -v, --verbose   show every message of the store's load and save on standard\n"
    "                  error, not only the failures\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 problems found, a damaged file (also when a change met\n"
    "one), or no such variable; 2 bad usage, a bad line in a dump, an empty, cut or\n"
    "too long dump, or a file that cannot be read or written.\n";

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST(DbtoolCli, DumpsTheWorkedExampleExactly) {
    ScratchDir dir;
    dir.write("f.db", kExample);
    const ToolRun run = dir.run({"dump", "f.db"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kExampleDump);
    EXPECT_EQ(run.err, "");
}

// Two runs make the file: set on a missing f.db makes a new store, and setval loads it and saves
// it again. Byte equality with kExample pins the section order, the counts and the numeric layout
// of a save.
TEST(DbtoolCli, SetAndSetvalWriteTheWorkedExampleByteForByte) {
    ScratchDir dir;
    EXPECT_EQ(dir.run({"set", "f.db", "a", "xy"}).status, 0);
    const ToolRun run = dir.run({"setval", "f.db", "n", "5"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("f.db"), kExample);
}

// -v leaves standard output as it was and adds the store's load messages to standard error. They
// are matched as whole lines with their exact text.
TEST(DbtoolCli, VerboseSendsTheStoreMessagesToStandardError) {
    ScratchDir dir;
    dir.write("f.db", kExample);
    const ToolRun run = dir.run({"-v", "dump", "f.db"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kExampleDump);
    EXPECT_TRUE(contains(run.err, "INFO: Database.load: Ilosc zmiennych tekstowych: 1\n"));
    EXPECT_TRUE(contains(run.err, "INFO: Database.load: Ilosc zmiennych liczbowych: 1\n"));
}

TEST(DbtoolCli, DumpOfADamagedFileShowsWhatALoadKeeps) {
    ScratchDir dir;
    // Of the 28 bytes this keeps 27, cutting the last byte of n's value. The load keeps the text
    // variable, so dump prints it with an end count of 1, and the status is 1 for the damaged
    // file.
    dir.write("f.db", kExample.substr(0, 27));
    const ToolRun run = dir.run({"dump", "f.db"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "str \"a\" \"xy\"\nend 1\n");
    EXPECT_TRUE(contains(run.err, "FAIL: Database.load: Nieoczekiwany koniec pliku (val)\n"));
    EXPECT_TRUE(contains(run.err, "dbtool: f.db: the file is damaged (1 problem"));
}

TEST(DbtoolCli, DumpOfAFileThatLoadsButIsDamagedSaysSo) {
    ScratchDir dir;
    // Two bytes after a complete store do not stop the load, so the dump is whole. The file is
    // still reported as damaged, with status 1.
    dir.write("f.db", kExample + "zz");
    const ToolRun run = dir.run({"dump", "f.db"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kExampleDump);
    EXPECT_TRUE(startsWith(run.err, "dbtool: f.db: the file is damaged (1 problem"));
}

TEST(DbtoolCli, GetPrintsBothKindsOfAKeyAndFailsForAMissingOne) {
    ScratchDir dir;
    // n is a text and a numeric variable at once, and get prints both, text first. The stored
    // 0xfffffffe shows as -2 in decimal and as its unsigned hex.
    dir.write("f.db", le32(1) + text("n", "x") + le32(1) + le32(1) + "n" + le32(0xfffffffeu));
    const ToolRun both = dir.run({"get", "f.db", "n"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "str \"n\" \"x\"\nval \"n\" -2 0xfffffffe\n");
    EXPECT_EQ(both.err, "");

    // A key that is neither kind gives status 1, not 2, and nothing goes to standard output.
    const ToolRun none = dir.run({"get", "f.db", "zz"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "dbtool: f.db: no variable \"zz\"\n");
}

TEST(DbtoolCli, UnsetRemovesBothKindsAndLeavesTheRest) {
    ScratchDir dir;
    dir.write("f.db",
              le32(2) + text("a", "xy") + text("n", "x") + le32(1) + le32(1) + "n" + le32(5));
    const ToolRun run = dir.run({"unset", "f.db", "n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Unset drops both entries of n. The save still writes a numeric count of 0 instead of leaving
    // that section out.
    EXPECT_EQ(dir.read("f.db"), le32(1) + text("a", "xy") + le32(0));
}

TEST(DbtoolCli, UnsetOfAMissingKeyLeavesTheFileAlone) {
    ScratchDir dir;
    // These keys are out of key order, and a save sorts them (see
    // ChangeOfAFileThatLoadsRewritesItClean). Unchanged bytes therefore show that the file was not
    // saved when the key is missing.
    const std::string unsorted = le32(2) + text("b", "1") + text("a", "2") + le32(0);
    dir.write("f.db", unsorted);
    const ToolRun run = dir.run({"unset", "f.db", "zz"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dbtool: f.db: no variable \"zz\"; not changed\n");
    EXPECT_EQ(dir.read("f.db"), unsorted);
}

TEST(DbtoolCli, MissingFileBecomesANewStoreOnlyForSet) {
    ScratchDir dir;
    EXPECT_EQ(dir.run({"setval", "new.db", "n", "5"}).status, 0);
    // A new store made by setval starts with a text count of 0 before its numeric section.
    EXPECT_EQ(dir.read("new.db"), le32(0) + le32(1) + le32(1) + "n" + le32(5));

    // Only set and setval make a missing file. The commands that read or remove fail with status 2
    // on it and must not create it.
    for (const Args& args :
         {Args{"unset", "gone.db", "n"}, Args{"get", "gone.db", "n"}, Args{"dump", "gone.db"}}) {
        const ToolRun run = dir.run(args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.err, "dbtool: gone.db: cannot open: No such file or directory\n");
        EXPECT_FALSE(dir.exists("gone.db"));
    }
}

TEST(DbtoolCli, OneByteFileNameWorks) {
    // The store itself refuses paths shorter than 2 bytes.
    ScratchDir dir;
    EXPECT_EQ(dir.run({"set", "x", "a", "xy"}).status, 0);
    EXPECT_EQ(dir.run({"get", "x", "a"}).out, "str \"a\" \"xy\"\n");
}

TEST(DbtoolCli, ChangeRefusedWhenALoadOfTheFileFails) {
    ScratchDir dir;
    const std::string cut = kExample.substr(0, 27);
    dir.write("f.db", cut);
    // The 27-byte prefix fails to load. Without --force the change is refused with status 1 and
    // the file keeps its bytes.
    const ToolRun refused = dir.run({"set", "f.db", "b", "z"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "dbtool: f.db: the file is damaged"));
    EXPECT_TRUE(contains(refused.err, "not changed"));
    EXPECT_EQ(dir.read("f.db"), cut);

    // A change that met a damaged file says so in its status, as every change does.
    const ToolRun forced = dir.run({"--force", "set", "f.db", "b", "z"});
    EXPECT_EQ(forced.status, 1);
    // The forced save holds what the load kept (text a) plus the new text b. The numeric section,
    // whose only variable was cut off, is written with a count of 0.
    EXPECT_EQ(dir.read("f.db"), le32(2) + text("a", "xy") + text("b", "z") + le32(0));
}

TEST(DbtoolCli, ChangeOfAFileThatLoadsRewritesItClean) {
    ScratchDir dir;
    // This store loads but has four bytes of junk after it. The change is refused as for a failed
    // load. --force saves a rewrite that drops the junk and sorts the text variables by key: a, b,
    // c, though the file held b before a.
    dir.write("f.db", le32(2) + text("b", "1") + text("a", "2") + le32(0) + "junk");
    const ToolRun refused = dir.run({"set", "f.db", "c", "3"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "not changed (--force saves what a load keeps)"));
    const ToolRun run = dir.run({"--force", "set", "f.db", "c", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "the saved file holds what a load keeps"));
    EXPECT_EQ(dir.read("f.db"),
              le32(3) + text("a", "2") + text("b", "1") + text("c", "3") + le32(0));
}

TEST(DbtoolCli, FailedSaveIsReportedAndKeepsTheOldFile) {
    ScratchDir dir;
    dir.write("f.db", kExample);
    // The 8192 given to run bounds the size of a file the tool may write, as the File too large
    // error shows. That is well under the 20000-byte text, so the save fails.
    const ToolRun run = dir.run({"set", "f.db", "big", std::string(20000, 'q')}, 8192);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "FAIL: Database.save: Zapis nie powiodl sie (str)\n"));
    EXPECT_TRUE(contains(run.err, "dbtool: f.db: cannot save the store: File too large\n"))
        << run.err;
    // After the failed save, f.db must still hold its old bytes and no other file may be left in
    // the directory.
    EXPECT_TRUE(dir.read("f.db") == kExample) << "the old file is lost";
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.db"});
}

TEST(DbtoolCli, SaveThatCannotOpenItsFileSaysSoOnStandardError) {
    ScratchDir dir;
    // A save into a directory that does not exist fails at its open: status 2 and nothing on
    // standard output. Standard error holds the store's failure message, then dbtool's with the
    // system error.
    const ToolRun run = dir.run({"-v", "set", "no-such-dir/f.db", "k", "v"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(
        run.err, "FAIL: Database.save: Nie udalo sie otworzyc pliku \"no-such-dir/f.db\"\n"));
    EXPECT_TRUE(contains(
        run.err, "dbtool: no-such-dir/f.db: cannot save the store: No such file or directory\n"))
        << run.err;
}

TEST(DbtoolCli, DumpIntoAFullNonBlockingPipeFails) {
    ScratchDir dir;
    // Ten thousand numeric lines make a dump of far more than a Linux pipe holds by default. With
    // no reader, a non-blocking write must fail.
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += "val \"key" + std::to_string(i) + "\" " + std::to_string(i) + "\n";
    }
    dir.write("d.txt", lines + "end 10000\n");
    ASSERT_EQ(dir.run({"load", "f.db", "d.txt"}).status, 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    // The pipe's write end becomes the tool's standard output, so the tool has to turn the failed
    // write into status 2 with the system's message.
    const ToolRun run = dir.run({"dump", "f.db"}, 0, ends[1]);  // nothing reads the pipe
    // Both ends are closed only after the run, so the pipe has no reader for the whole dump.
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dbtool: cannot write standard output: Resource temporarily unavailable\n");
}

// A write that met a full pipe loses what stdio held; a pipe that has room again by the end
// lets the last flush succeed, and only the stream's error flag remembers the loss.
TEST(DbtoolCli, DumpWhoseOutputWasLostFailsAlthoughTheLastFlushWorks) {
    ScratchDir dir;
    // One text variable of 4200 bytes gives a dump line longer than the whole 4096-byte pipe.
    ASSERT_EQ(dir.run({"set", "f.db", "a", std::string(4200, 'x')}).status, 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    // F_SETPIPE_SZ returns the capacity the kernel actually set, which can be larger than asked.
    // The filler and the read below use that returned size.
    const int size = fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GE(size, 4096);
    // The pipe full but for a few bytes: the long line's write is refused, its newline fits.
    const std::string filler(static_cast<std::size_t>(size) - 200, 'f');
    // With a 4096-byte pipe the filler is 3896 bytes. It is written before the tool starts, so the
    // tool has only 200 bytes of room.
    ASSERT_EQ(write(ends[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    const ToolRun run = dir.run({"dump", "f.db"}, 0, ends[1]);
    std::string arrived(static_cast<std::size_t>(size), '\0');
    // A single read takes what the pipe holds. Only the filler and one newline may be there, which
    // shows the line was lost while a later write got through.
    const ssize_t got = read(ends[0], &arrived[0], arrived.size());
    arrived.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(arrived == filler + "\n") << "the last flush did not reach the pipe";
    // The status is still 2, so the tool must check the stream's error state and not only the
    // result of its last flush.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(startsWith(run.err, "dbtool: cannot write standard output: ")) << run.err;
}

TEST(DbtoolCli, HelpAndVersion) {
    ScratchDir dir;
    // Both spellings must print exactly kUsage with status 0 and nothing on standard error.
    for (const char* flag : {"--help", "-h"}) {
        const ToolRun help = dir.run({flag});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(startsWith(help.out, "Usage: dbtool ")) << flag;
        EXPECT_TRUE(contains(help.out, "setval FILE KEY NUMBER"));
        EXPECT_EQ(help.out, kUsage) << flag;
        EXPECT_EQ(help.err, "");
    }
    for (const char* flag : {"--version", "-V"}) {
        const ToolRun version = dir.run({flag});
        EXPECT_EQ(version.status, 0);
        // DBTOOL_VERSION has to expand to a string literal, since it is joined to the literals
        // around it at compile time.
        EXPECT_EQ(version.out, "dbtool (Kestrovania) " DBTOOL_VERSION "\n");
        EXPECT_EQ(version.err, "");
    }
    // Answered without the operands, once the options fit the command (or there is none).
    for (const Args& args : {Args{"dump", "--help"}, Args{"--force", "--help"},
                             Args{"-fm", "load", "-h", "--", "f.db"}, Args{"-vh"}}) {
        const ToolRun run = dir.run(args);
        EXPECT_EQ(run.status, 0) << testing::PrintToString(args);
        EXPECT_EQ(run.out, kUsage) << testing::PrintToString(args);
        EXPECT_EQ(run.err, "");
    }
    // With both given, the first one wins: -V before --help prints the version.
    const ToolRun first = dir.run({"-V", "--help"});
    EXPECT_EQ(first.out, "dbtool (Kestrovania) " DBTOOL_VERSION "\n");
}

struct UsageCase {
    Args args;
    std::string message;  // the first line on standard error
};

// Each case needs status 2, empty standard output, its message plus the hint line, and neither
// f.db nor a file called - made. So every check here comes before any file is touched.
TEST(DbtoolCli, UsageErrorsGoToStandardErrorWithStatusTwo) {
    const UsageCase cases[] = {
        {{}, "dbtool: no command given"},
        {{"frob", "f.db"}, "dbtool: unknown command 'frob'"},
        {{"--frob", "dump", "f.db"}, "dbtool: unknown option --frob"},
        {{"dump", "-x", "f.db"}, "dbtool: unknown option -x"},
        {{"dump"}, "dbtool: too few arguments; usage: dbtool dump FILE"},
        {{"dump", "f.db", "extra"}, "dbtool: too many arguments; usage: dbtool dump FILE"},
        {{"set", "f.db", "k"}, "dbtool: too few arguments; usage: dbtool set FILE KEY TEXT"},
        {{"check", ""}, "dbtool: FILE is empty"},
        {{"get", "f.db", ""},
         "dbtool: KEY is empty; the store holds no variable with an empty key"},
        // An argument is shown as it was given, its escapes not escaped again.
        {{"set", "f.db", "k\\q", "v"}, "dbtool: bad KEY 'k\\q': unknown escape \\q"},
        {{"set", "f.db", "h\\x4", "v"}, "dbtool: bad KEY 'h\\x4': \\x needs two hex digits"},
        {{"set", "f.db", "k", "v\\"},
         "dbtool: bad TEXT 'v\\': a backslash at the end (write \\\\ for a backslash)"},
        {{"set", "f.db", "k", "\\x4"}, "dbtool: bad TEXT '\\x4': \\x needs two hex digits"},
        {{"set", "f.db", "k", "\\xg0"}, "dbtool: bad TEXT '\\xg0': \\x needs two hex digits"},
        {{"set", "f.db", "k", "a\tb\\"},
         "dbtool: bad TEXT 'a\\tb\\': a backslash at the end (write \\\\ for a backslash)"},
        {{"setval", "f.db", "k", "1\\x"},
         "dbtool: bad NUMBER '1\\x': give a 32-bit decimal or 0x hex number"},
        {{"fr\\ob", "f.db"}, "dbtool: unknown command 'fr\\ob'"},
        {{"set", "f.db", "k\\x00", "v"},
         "dbtool: KEY holds a zero byte; a load of the file would cut the key there"},
        {{"set", "f.db", "k", "v\\x00w"},
         "dbtool: TEXT holds a zero byte; a load of the file would cut the text there"},
        {{"setval", "f.db", "k\\x00", "1"},
         "dbtool: KEY holds a zero byte; a load of the file would cut the key there"},
        {{"setval", "f.db", "k", "12x"},
         "dbtool: bad NUMBER '12x': give a 32-bit decimal or 0x hex number"},
        {{"setval", "f.db", "k", "4294967296"},
         "dbtool: bad NUMBER '4294967296': give a 32-bit decimal or 0x hex number"},
        {{"load"}, "dbtool: too few arguments; usage: dbtool load FILE [DUMPFILE]"},
        {{"load", "f.db", "d.txt", "x"},
         "dbtool: too many arguments; usage: dbtool load FILE [DUMPFILE]"},
        {{"--merge", "dump", "f.db"}, "dbtool: --merge is an option of load only"},
        {{"--max-size=12Q", "dump", "f.db"},
         "dbtool: bad SIZE '12Q': give a number of bytes, with K, M, G or T for powers of 1024"},
        {{"--max-size=0", "dump", "f.db"},
         "dbtool: bad SIZE '0': give a number of bytes, with K, M, G or T for powers of 1024"},
        {{"--max-size"}, "dbtool: --max-size needs a SIZE"},
        {{"--force=no", "set", "f.db", "k", "v"}, "dbtool: --force takes no argument"},
        {{"load", "--merge=yes", "f.db", "d.txt"}, "dbtool: --merge takes no argument"},
        {{"--force", "dump", "f.db"},
         "dbtool: --force is an option of set, setval, unset and load only"},
        {{"check", "-m", "f.db"}, "dbtool: --merge is an option of load only"},
        {{"--max-size=1K", "set", "f.db", "k", "v"},
         "dbtool: --max-size is an option of dump, get, check and load only"},
        {{"get", "f.db"}, "dbtool: too few arguments; usage: dbtool get FILE KEY"},
        {{"setval", "f.db", "k", "1", "2"},
         "dbtool: too many arguments; usage: dbtool setval FILE KEY NUMBER"},
        {{"unset", "f.db"}, "dbtool: too few arguments; usage: dbtool unset FILE KEY"},
        {{"check", "f.db", "g.db"}, "dbtool: too many arguments; usage: dbtool check FILE"},
        {{"set", "-", "k", "v"},
         "dbtool: FILE - is standard input, which set cannot save; ./- names a file called -"},
        {{"--merge", "load", "-", "d.txt"},
         "dbtool: FILE - is standard input, which load cannot save; ./- names a file called -"},
        // --help and --version answer only a command line whose options are all good.
        {{"dump", "--force", "--help"},
         "dbtool: --force is an option of set, setval, unset and load only"},
        {{"--merge", "get", "-h"}, "dbtool: --merge is an option of load only"},
        {{"--help", "--frob"}, "dbtool: unknown option --frob"},
        {{"-hx"}, "dbtool: unknown option -x"},
        {{"--version", "frob"}, "dbtool: unknown command 'frob'"},
        {{"check", "--max-size=0", "--version"},
         "dbtool: bad SIZE '0': give a number of bytes, with K, M, G or T for powers of 1024"},
    };
    ScratchDir dir;
    for (const UsageCase& c : cases) {
        const ToolRun run = dir.run(c.args);
        const std::string joined = testing::PrintToString(c.args);
        EXPECT_EQ(run.status, 2) << joined;
        EXPECT_EQ(run.out, "") << joined;
        // The hint line is added here, so each message in the table is only the first line of
        // standard error.
        EXPECT_EQ(run.err, c.message + "\nTry 'dbtool --help' for more information.\n") << joined;
        EXPECT_FALSE(dir.exists("f.db")) << joined;
        EXPECT_FALSE(dir.exists("-")) << joined;
    }
}

TEST(DbtoolCli, OptionsEndBeforeTheFirstArgument) {
    ScratchDir dir;
    // Options end at the command's first operand, so -5, -k and -v after it are taken as a number,
    // a key and a text.
    EXPECT_EQ(dir.run({"setval", "f.db", "k", "-5"}).status, 0);
    EXPECT_EQ(dir.run({"set", "f.db", "-k", "-v"}).status, 0);
    // -- lets FILE start with -, whether it comes before the command or after it. -f.db is a
    // different file from f.db, so the dump below shows only the first two changes.
    EXPECT_EQ(dir.run({"--", "set", "-f.db", "k", "v"}).status, 0);
    EXPECT_EQ(dir.run({"get", "--", "-f.db", "k"}).out, "str \"k\" \"v\"\n");
    EXPECT_EQ(dir.run({"dump", "f.db"}).out, "str \"-k\" \"-v\"\nval \"k\" -5 0xfffffffb\nend 2\n");
}

// FILE - means standard input, which cannot be saved, so a file called - is named ./-. The
// directory then holds only that one file.
TEST(DbtoolCli, FileCalledDashIsNamedWithItsDirectory) {
    ScratchDir dir;
    EXPECT_EQ(dir.run({"set", "./-", "k", "v"}).status, 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"-"});
    EXPECT_EQ(dir.run({"get", "./-", "k"}).out, "str \"k\" \"v\"\n");
}

}  // namespace
