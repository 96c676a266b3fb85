// Load, over a table of byte-exact files with the exact standard output of each (the rules are
// in docs/store-format.md).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "child.h"
#include "database/store_io.h"
#include "db_test_util.h"

using dbtest::Bytes;
using dbtest::CaptureStdout;
using dbtest::loadCaptured;
using dbtest::Loaded;
using dbtest::StrMap;
using dbtest::TempDir;
using dbtest::ValMap;

namespace {

// Builds the exact informational line a load prints for the text count. Lines like it are joined
// to give each case's whole expected standard output.
std::string info(unsigned textCount) {
    return "INFO: Database.load: Ilosc zmiennych tekstowych: " + std::to_string(textCount) + "\n";
}
std::string infoVal(unsigned valCount) {
    return "INFO: Database.load: Ilosc zmiennych liczbowych: " + std::to_string(valCount) + "\n";
}
// Has no position, unlike the numeric message below. In the table, a zero key length in the text
// section fails the whole load, while a zero text length or a zero numeric key length is reported
// and loading goes on.
const std::string kZeroKeyStr = "FAIL: Database.load: Zerowa dlugosc klucza (str)\n";
std::string zeroText(unsigned pos) {
    return "FAIL: Database.load: Zerowa dlugosc klucza (str) - " + std::to_string(pos) + "\n";
}
std::string zeroKeyVal(unsigned pos) {
    return "FAIL: Database.load: Zerowa dlugosc klucza (val) - " + std::to_string(pos) + "\n";
}
const std::string kShortStr = "FAIL: Database.load: Nieoczekiwany koniec pliku (str)\n";
const std::string kShortVal = "FAIL: Database.load: Nieoczekiwany koniec pliku (val)\n";

// Builds a string from a byte count, so that embedded zero bytes survive. A plain literal passed
// as const char* would stop at its first zero.
std::string z(const char* bytes, std::size_t n) {
    return std::string(bytes, n);
}

// One row of the table: the bytes written to the file, the exact standard output, the value load
// returns, and both maps as they must be afterwards.
struct LoadCase {
    const char* name;
    std::string file;
    std::string output;
    bool result;
    StrMap strVars;
    ValMap valVars;
};

// 28 bytes in all: 4 for the text count, 4+1+4+2 for the text entry (key length, key, text length,
// text), 4 for the numeric count, and 4+1+4 for the numeric entry (key length, key, value).
std::string worked() {
    return Bytes().u32(1).text("a", "xy").u32(1).val("n", 5);
}

// 256 text entries and then one byte of the numeric count: the count variable keeps its high
// bytes from the text count (0x100) and takes 0x07 as its low byte.
std::string manyThenPartialCount(StrMap& expected) {
    Bytes b;
    b.u32(256);
    for (int i = 0; i < 256; ++i) {
        char key[8];
        // Zero-padded keys k000 to k255 are all distinct. The expected map therefore holds 256
        // entries.
        std::snprintf(key, sizeof key, "k%03d", i);
        b.text(key, "v");
        expected[key] = "v";
    }
    b.s("\x07");
    return b;
}

// Row order matters: caseName prefixes each row with its index.
std::vector<LoadCase> loadCases() {
    StrMap many;
    const std::string manyFile = manyThenPartialCount(many);
    // 200000 bytes of a repeating alphabet. This is long enough to cross the loader's read
    // buffers, and no zero byte cuts it short.
    std::string big(200000, 'q');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    std::string bigCut = big;
    // One zero byte at 70000, so the loaded text is exactly big's first 70000 bytes.
    bigCut[70000] = '\0';
    // A count read only in part ends the load with true and nothing stored. The bytes that did
    // arrive are little end first, so 01 02 03 prints 0x030201. The numeric line repeats that
    // value because the numeric count keeps it. A zero-length position is the offset just past the
    // zero field: for text length 0 it is 4+4+1+4 = 13, and for a numeric key length it is 4+4+4 =
    // 12, then 16 for the next.
    return {
        // The worked example and the empty store.
        {"worked example", worked(), info(1) + infoVal(1), true, {{"a", "xy"}}, {{"n", 5}}},
        {"empty store", std::string(8, '\0'), info(0) + infoVal(0), true, {}, {}},
        // Section boundaries and counts not read in full.
        {"zero-byte file", "", info(0) + infoVal(0), true, {}, {}},
        {"one byte", "\x05", info(5) + infoVal(5), true, {}, {}},
        {"three bytes", "\x01\x02\x03", info(0x030201) + infoVal(0x030201), true, {}, {}},
        {"text count only", Bytes().u32(0), info(0) + infoVal(0), true, {}, {}},
        {"ends after the text section",
         Bytes().u32(1).text("a", "xy"),
         info(1) + infoVal(1),
         true,
         {{"a", "xy"}},
         {}},
        {"partial numeric count", manyFile, info(256) + infoVal(0x107), true, many, {}},
        {"numeric count 0, entries after it ignored",
         Bytes().u32(0).u32(0).val("n", 5),
         info(0) + infoVal(0),
         true,
         {},
         {}},
        // Zero lengths.
        {"key length 0 first",
         Bytes().u32(1).u32(0).u32(0).u32(0),
         info(1) + kZeroKeyStr,
         false,
         {},
         {}},
        {"key length 0 second",
         Bytes().u32(2).text("a", "xy").u32(0).u32(0).u32(0),
         info(2) + kZeroKeyStr,
         false,
         {{"a", "xy"}},
         {}},
        {"text length 0 (position 13)",
         Bytes().u32(1).u32(1).s("a").u32(0).u32(0),
         info(1) + zeroText(13) + infoVal(0),
         true,
         {},
         {}},
        {"text length 0 in the middle (position 23)",
         Bytes().u32(3).text("a", "x").u32(1).s("b").u32(0).text("c", "z").u32(1).val("n", 9),
         info(3) + zeroText(23) + infoVal(1),
         true,
         {{"a", "x"}, {"c", "z"}},
         {{"n", 9}}},
        {"numeric key length 0, next 4 bytes not read",
         Bytes().u32(0).u32(1).u32(0).u32(0xFFFFFFFF),
         info(0) + infoVal(1) + zeroKeyVal(12),
         true,
         {},
         {}},
        {"numeric key length 0, next 4 bytes are the next key length",
         Bytes().u32(0).u32(2).u32(0).val("n", 5),
         info(0) + infoVal(2) + zeroKeyVal(12),
         true,
         {},
         {{"n", 5}}},
        {"two numeric key lengths 0",
         Bytes().u32(0).u32(2).u32(0).u32(0),
         info(0) + infoVal(2) + zeroKeyVal(12) + zeroKeyVal(16),
         true,
         {},
         {}},
        // Files that end part-way through an entry, and hostile lengths.
        {"text count larger than the entries",
         Bytes().u32(2).text("a", "x"),
         info(2) + kShortStr,
         false,
         {{"a", "x"}},
         {}},
        {"text count 0xFFFFFFFF",
         Bytes().u32(0xFFFFFFFF).text("a", "x"),
         info(0xFFFFFFFFu) + kShortStr,
         false,
         {{"a", "x"}},
         {}},
        {"cut in a key length",
         Bytes().u32(1).s(z("\x01\x00", 2)),
         info(1) + kShortStr,
         false,
         {},
         {}},
        {"cut in a key", Bytes().u32(1).u32(3).s("ab"), info(1) + kShortStr, false, {}, {}},
        {"cut in a text length",
         Bytes().u32(1).u32(1).s("a").s("\x02"),
         info(1) + kShortStr,
         false,
         {},
         {}},
        {"cut in a text",
         Bytes().u32(2).text("a", "x").u32(1).s("b").u32(5).s("xy"),
         info(2) + kShortStr,
         false,
         {{"a", "x"}},
         {}},
        {"key length beyond the file",
         Bytes().u32(1).u32(0xFFFFFFFF).s("abc"),
         info(1) + kShortStr,
         false,
         {},
         {}},
        {"text length beyond the file",
         Bytes().u32(1).u32(1).s("a").u32(0xFFFFFFF0).s("x"),
         info(1) + kShortStr,
         false,
         {},
         {}},
        {"text length one beyond the file",
         Bytes().u32(1).u32(1).s("a").u32(4).s("xyz"),
         info(1) + kShortStr,
         false,
         {},
         {}},
        {"numeric count larger than the entries",
         Bytes().u32(0).u32(2).val("n", 5),
         info(0) + infoVal(2) + kShortVal,
         false,
         {},
         {{"n", 5}}},
        {"cut in a numeric key length",
         Bytes().u32(0).u32(1).s("\x01"),
         info(0) + infoVal(1) + kShortVal,
         false,
         {},
         {}},
        {"cut in a numeric key",
         Bytes().u32(1).text("a", "x").u32(1).u32(2).s("n"),
         info(1) + infoVal(1) + kShortVal,
         false,
         {{"a", "x"}},
         {}},
        {"cut in a value",
         Bytes().u32(0).u32(2).val("m", 1).u32(1).s("n").s(z("\x05\x00", 2)),
         info(0) + infoVal(2) + kShortVal,
         false,
         {},
         {{"m", 1}}},
        {"numeric key length beyond the file",
         Bytes().u32(0).u32(1).u32(0xFFFFFFFF).s("n"),
         info(0) + infoVal(1) + kShortVal,
         false,
         {},
         {}},
        // String fields cut at their first zero byte.
        {"key with a zero byte",
         Bytes().u32(1).text(z("a\0b", 3), "xy").u32(0),
         info(1) + infoVal(0),
         true,
         {{"a", "xy"}},
         {}},
        {"key beginning with a zero byte is lost silently",
         Bytes().u32(2).text(z("\0x", 2), "lost").text("k", "kept").u32(1).val(z("\0n", 2), 1),
         info(2) + infoVal(1),
         true,
         {{"k", "kept"}},
         {}},
        {"text beginning with a zero byte is the empty text",
         Bytes().u32(1).text("k", z("\0zz", 3)).u32(0),
         info(1) + infoVal(0),
         true,
         {{"k", ""}},
         {}},
        {"text with a zero byte",
         Bytes().u32(1).text("k", z("x\0y", 3)).u32(0),
         info(1) + infoVal(0),
         true,
         {{"k", "x"}},
         {}},
        {"keys differing after a zero byte: the later wins",
         Bytes()
             .u32(2)
             .text(z("k\0a", 3), "1")
             .text(z("k\0b", 3), "2")
             .u32(2)
             .val(z("n\0a", 3), 1)
             .val(z("n\0b", 3), 2),
         info(2) + infoVal(2),
         true,
         {{"k", "2"}},
         {{"n", 2}}},
        {"key ending in a zero byte",
         Bytes().u32(0).u32(1).val(z("n\0", 2), 3),
         info(0) + infoVal(1),
         true,
         {},
         {{"n", 3}}},
        // Order, duplicates, trailing bytes, all 32 bits, long fields.
        {"descending order",
         Bytes().u32(3).text("c", "3").text("b", "2").text("a", "1").u32(2).val("z", 1).val("y", 2),
         info(3) + infoVal(2),
         true,
         {{"a", "1"}, {"b", "2"}, {"c", "3"}},
         {{"y", 2}, {"z", 1}}},
        {"duplicate keys: the later wins",
         Bytes().u32(2).text("a", "1").text("a", "2").u32(2).val("n", 1).val("n", 2),
         info(2) + infoVal(2),
         true,
         {{"a", "2"}},
         {{"n", 2}}},
        {"bytes after the last entry ignored",
         worked() + "trailing garbage \xff",
         info(1) + infoVal(1),
         true,
         {{"a", "xy"}},
         {{"n", 5}}},
        {"top-bit values",
         Bytes().u32(0).u32(3).val("a", 0x80000000u).val("b", 0xFFFFFFFFu).val("c", 0xDEADBEEFu),
         info(0) + infoVal(3),
         true,
         {},
         {{"a", INT32_MIN}, {"b", -1}, {"c", static_cast<std::int32_t>(0xDEADBEEFu)}}},
        {"long fields across read buffers",
         Bytes()
             .u32(3)
             .text(std::string(40, 'K'), big)
             .text("cut", bigCut)
             .text("z", "w")
             .u32(1)
             .val(std::string(70000, 'n'), 7),
         info(3) + infoVal(1),
         true,
         {{std::string(40, 'K'), big}, {"cut", big.substr(0, 70000)}, {"z", "w"}},
         {{std::string(70000, 'n'), 7}}},
    };
}

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadTable : public ::testing::TestWithParam<LoadCase> {};

// Each row is loaded into a store that already holds "before" entries. The expected maps leave
// them out, so this also checks that load empties the store first, and that the path becomes the
// file even on failure.
TEST_P(LoadTable, OutputResultAndStore) {
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, c.file);
    Database db;
    db.setStr("before", "gone");
    db.setVal("before", 1);
    bool result;
    std::string output;
    {
        CaptureStdout out;
        result = db.load(file);
        output = out.text();
    }
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(db.strVars, c.strVars) << c.name;
    EXPECT_EQ(db.valVars, c.valVars) << c.name;
    EXPECT_EQ(db.path, file);
}

// The same messages, through a sink instead of standard output, from a descriptor open on the
// file; standard output gets nothing.
TEST_P(LoadTable, SinkGetsWhatStandardOutputWould) {
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, c.file);
    // DatabaseIo::load takes a descriptor, not a path. The test opens the file itself and closes
    // it after the load.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Database db;
    dbtest::RecordingSink sink;
    bool result;
    std::string output;
    {
        CaptureStdout out;
        result = DatabaseIo::load(db, fd, sink);
        output = out.text();
    }
    ::close(fd);
    // Given a sink, load writes nothing to standard output. Every message goes to the sink
    // instead, with the same text.
    EXPECT_EQ(output, "");
    EXPECT_EQ(sink.text, c.output) << c.name;
    // Each message comes with its kind: the kind's label is the line with its number left out.
    std::vector<std::string> lines;
    std::istringstream text(sink.text);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // One kind is recorded per printed line, so the counts must match before lines and kinds are
    // paired by index.
    ASSERT_EQ(lines.size(), sink.kinds.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string shown;
        // Each run of digits becomes a single '#'. For example, "... (val) - 16" becomes "...
        // (val) - #", and a count of 256 becomes one '#' rather than three, which must equal the
        // kind's label.
        for (char ch : lines[i]) {
            const bool digit = ch >= '0' && ch <= '9';
            if (!digit)
                shown += ch;
            else if (shown.empty() || shown.back() != '#')
                shown += '#';
        }
        EXPECT_EQ(shown, DatabaseIo::labelOf(sink.kinds[i])) << c.name << ": line " << i;
        // A kind counts as Fail exactly when its line starts with "FAIL: ". Informational lines
        // must map to another level.
        EXPECT_EQ(DatabaseIo::levelOf(sink.kinds[i]) == DatabaseIo::Level::Fail,
                  lines[i].rfind("FAIL: ", 0) == 0)
            << c.name << ": line " << i;
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(db.strVars, c.strVars) << c.name;
    EXPECT_EQ(db.valVars, c.valVars) << c.name;
}

// Test names allow only letters, digits and underscores, so every other character becomes '_'. The
// index prefix keeps two rows distinct even if their sanitised names would collide.
std::string caseName(const ::testing::TestParamInfo<LoadCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return std::to_string(info.index) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTable, ::testing::ValuesIn(loadCases()), caseName);

TEST(DatabaseLoad, WorkedExampleIsThe28BytesOfThePart) {
    const unsigned char expected[28] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61, 0x02,
                                        0x00, 0x00, 0x00, 0x78, 0x79, 0x01, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x00, 0x00, 0x6E, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(worked(), std::string(reinterpret_cast<const char*>(expected), 28));
}

// A path that cannot be opened still clears both maps and takes the new path, and load returns
// false with a single failure line.
TEST(DatabaseLoad, MissingFileEmptiesTheStoreAndSetsThePath) {
    TempDir dir;
    const std::string file = dir.file("missing.db");
    Database db;
    db.path = "old";
    db.setStr("a", "b");
    db.setVal("a", 1);
    const Loaded l = loadCaptured(db, file);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.output, "FAIL: Database.load: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
    EXPECT_TRUE(db.strVars.empty());
    EXPECT_TRUE(db.valVars.empty());
    EXPECT_EQ(db.path, file);
}

// Paths shorter than two bytes, including a lone zero byte, are refused before anything else
// happens. Nothing is printed, and the path and both maps stay as they were.
TEST(DatabaseLoad, ShortPathsAreRefusedSilently) {
    Database db;
    db.path = "kept";
    db.setStr("a", "b");
    db.setVal("a", 1);
    for (const std::string& p : {std::string(), std::string("x"), std::string("\0", 1)}) {
        const Loaded l = loadCaptured(db, p);
        EXPECT_FALSE(l.result);
        EXPECT_EQ(l.output, "");
        EXPECT_EQ(db.path, "kept");
        EXPECT_EQ(db.getStr("a"), "b");
        EXPECT_EQ(db.getVal("a"), 1);
    }
}

// Two bytes is the shortest accepted path. The test changes into the folder to use it as a
// relative name, then restores the working directory before any expectation, so later tests run
// where they started.
TEST(DatabaseLoad, TwoBytePathIsAccepted) {
    TempDir dir;
    dbtest::writeFile(dir.file("ab"), worked());
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Database db;
    const Loaded l = loadCaptured(db, "ab");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(l.result);
    EXPECT_EQ(l.output, info(1) + infoVal(1));
    EXPECT_EQ(db.path, "ab");
    EXPECT_EQ(db.getStr("a"), "xy");
}

// A path with a zero byte: the part before the zero byte names an existing store, which must not
// be opened.
TEST(DatabaseLoad, PathWithAZeroByteCannotBeOpened) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, worked());
    const std::string withZero = file + std::string("\0.other", 7);
    Database db;
    db.setStr("x", "y");
    const Loaded l = loadCaptured(db, withZero);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.output, "FAIL: Database.load: Nie udalo sie otworzyc pliku \"" + file + "\"\n");
    EXPECT_TRUE(db.strVars.empty());
    EXPECT_EQ(db.path, withZero);
}

// Opening a folder fails with the same message as a missing file.
TEST(DatabaseLoad, DirectoryCannotBeOpened) {
    TempDir dir;
    Database db;
    const Loaded l = loadCaptured(db, dir.path());
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.output,
              "FAIL: Database.load: Nie udalo sie otworzyc pliku \"" + dir.path() + "\"\n");
}

// A stream of unknown length (a pipe, as dbtool reads its standard input through): the lengths
// cannot be checked in advance, the fields grow with the bytes that arrive.
Loaded loadFromPipe(const std::string& bytes, Database& db) {
    int ends[2];
    if (::pipe(ends) != 0)
        return {false, "pipe failed"};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // Loops because write may take only part of the bytes. Any error or zero return stops
        // writing, and the reader then sees the stream end early.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    // The store is cleared here because callers reuse one Database across several pipe loads.
    db.clear();
    Loaded l;
    {
        CaptureStdout out;
        l.result = DatabaseIo::load(db, ends[0], DatabaseIo::standardOutput());
        std::fflush(stdout);
        l.output = out.text();
    }
    ::close(ends[0]);
    // Reaps the writer so that no zombie process is left. Its exit status is not checked.
    int status = 0;
    ::waitpid(child, &status, 0);
    return l;
}

TEST(DatabaseLoad, FromAPipe) {
    Database db;
    Loaded l = loadFromPipe(worked(), db);
    EXPECT_TRUE(l.result);
    EXPECT_EQ(l.output, info(1) + infoVal(1));
    EXPECT_EQ(db.getStr("a"), "xy");
    EXPECT_EQ(db.getVal("n"), 5);

    std::string longText(300000, 'x');
    l = loadFromPipe(Bytes().u32(1).text("k", longText).u32(0), db);
    EXPECT_TRUE(l.result);
    EXPECT_EQ(db.getStr("k"), longText);

    // A text length of 0xFFFFFFF0 with only a few bytes behind it fails as an early end. The maps
    // are empty afterwards.
    l = loadFromPipe(Bytes().u32(1).u32(1).s("a").u32(0xFFFFFFF0).s("only a few bytes"), db);
    EXPECT_FALSE(l.result);
    EXPECT_EQ(l.output, info(1) + kShortStr);
    EXPECT_TRUE(db.strVars.empty());
}

// A key that claims 4 GiB from a stream that ends after 3 bytes is a file that ends early, not
// a lack of memory: nothing is obtained for bytes that have not arrived. The sanitizers reserve
// far more address space than the cap, so it is left to the plain builds.
TEST(DatabaseLoad, PipeKeyClaimingFourGibibytesUnderAOneGibibyteCapIsAnEarlyEnd) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space cap not applied under the sanitizers";
#endif
    // Runs in a child so the 1 GiB address-space cap never binds the test process itself. The key
    // claims 0xFFFFFFFF bytes, about 4 GiB, but the stream ends after 3. A load that reserved the
    // claimed length up front would hit the cap, whereas this one must report the early end with
    // false.
    const dbtest::ChildResult child = dbtest::runInChild([] {
        const rlim_t gib = rlim_t{1} << 30;
        const rlimit cap{gib, gib};
        if (::setrlimit(RLIMIT_AS, &cap) != 0)
            return std::string("setrlimit failed");
        Database db;
        const Loaded l = loadFromPipe(Bytes().u32(1).u32(0xFFFFFFFFu).s("abc"), db);
        return std::string(l.result ? "true\n" : "false\n") + l.output;
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "false\n" + info(1) + kShortStr);
}

}  // namespace

namespace {

// What loadFile's outcome says of a load that failed: where it stopped, and why.
struct OutcomeCase {
    const char* name;
    std::string bytes;  // the file's, or "" for none at all; "/" for a folder
    DatabaseIo::Step step;
    int error;
};

// A whole store reports Step::None with error 0. An open failure carries the system's errno, and
// malformed bytes report Step::Format with EBADMSG.
TEST(DatabaseLoadOutcome, SaysWhereAndWhyALoadFailed) {
    const OutcomeCase cases[] = {
        {"a whole store", z("\0\0\0\0\0\0\0\0", 8), DatabaseIo::Step::None, 0},
        {"no file", "", DatabaseIo::Step::Open, ENOENT},
        {"a folder", "/", DatabaseIo::Step::Open, EISDIR},
        {"a zero key length", z("\1\0\0\0\0\0\0\0", 8), DatabaseIo::Step::Format, EBADMSG},
        {"an entry cut short", z("\1\0\0\0\3\0\0\0ab", 10), DatabaseIo::Step::Format, EBADMSG},
    };
    for (const OutcomeCase& c : cases) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        if (c.bytes == "/")
            ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        else if (!c.bytes.empty())
            dbtest::writeFile(file, c.bytes);
        Database db;
        dbtest::RecordingSink sink;
        const DatabaseIo::Outcome outcome = DatabaseIo::loadFile(db, file, sink);
        EXPECT_EQ(outcome.step, c.step) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
    }
    Database db;
    dbtest::RecordingSink sink;
    // A one-byte path is refused at the Open step with EINVAL, matching the silent refusal of
    // short paths by load.
    const DatabaseIo::Outcome refused = DatabaseIo::loadFile(db, "x", sink);
    EXPECT_EQ(refused.step, DatabaseIo::Step::Open);
    EXPECT_EQ(refused.error, EINVAL);
}

}  // namespace
