// load, the inverse of dump: a dump loaded again gives byte for byte what the store's own load
// and save make of the original file, for random stores of every byte value and for the
// damaged files of the check table; bad lines are reported where they are, and change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "check_cases.h"
#include "kestrovania/database.h"
#include "run_tool.h"

namespace {

// True when part occurs anywhere in s; used to find one message among all the lines a run writes
// to standard error.
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// What the store itself makes of a file: its load, then its save. Their messages are not
// wanted here.
struct Reference {
    // The bytes of reference.db, which the store's save wrote after its load of the file under
    // test.
    std::string saved;
    bool emptyText = false;  // a text variable with an empty text, which load refuses unforced
};

// Standard output is pointed at /dev/null around the store's load and save, so their messages stay
// out of the test log. It is flushed before each switch so that text buffered earlier goes to the
// descriptor it was meant for.
Reference loadAndSave(const ScratchDir& dir, const std::string& file) {
    std::fflush(stdout);
    // A duplicate of the real standard output, kept so it can be put back once the store is done.
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    Database db;
    db.load(dir.file(file));
    db.save(dir.file("reference.db"));
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    Reference reference;
    reference.saved = dir.read("reference.db");
    // Set if any text variable's text is empty. For example, texts "ab" and "" give true, which
    // tells expectRoundTrip to expect a refusal first.
    for (const auto& entry : db.strVars) {
        reference.emptyText = reference.emptyText || entry.second.empty();
    }
    return reference;
}

// A macro rather than a string object, so it joins the neighbouring literals at compile time in
// the expected messages below.
#define NO_END_LINE \
    "the dump has no end line: it was cut short, or made by a dbtool whose dumps had none"

// The dump without its end line, as a dump cut between two lines arrives: refused and nothing
// written; forced, the same store as the whole dump, with a line that says what was taken.
void expectCutDumpRefused(const ScratchDir& dir, const std::string& dump, const std::string& what) {
    // The dump ends with its end line, so the last "end " found is that line, even if a quoted key
    // holds the same bytes. Cutting there leaves every variable line whole.
    const std::size_t end = dump.rfind("end ");
    ASSERT_NE(end, std::string::npos) << what;
    dir.write("cut.txt", dump.substr(0, end));
    // Unforced, the cut dump must be refused with status 2 and leave no cut.db behind.
    const ToolRun cut = dir.run({"load", "cut.db", "cut.txt"});
    EXPECT_EQ(cut.status, 2) << what;
    EXPECT_FALSE(dir.exists("cut.db")) << what;
    const ToolRun forced = dir.run({"--force", "load", "cut.db", "cut.txt"});
    // Status 0 or 1 passes here; only 2, the refusal seen above, fails.
    EXPECT_LT(forced.status, 2) << what << forced.err;
    EXPECT_TRUE(
        contains(forced.err, "dbtool: cut.txt: " NO_END_LINE "; loaded as it is (--force)\n"))
        << what << forced.err;
    // new.db is what expectRoundTrip loaded from the whole dump, so this must run before that file
    // is removed.
    EXPECT_TRUE(dir.read("cut.db") == dir.read("new.db")) << what;
    // Removed so the next call's check that an unforced load writes no cut.db starts from no file.
    std::remove(dir.file("cut.db").c_str());
}

// dump FILE > dump.txt; load new.db dump.txt (forced when the store holds an empty text, after
// checking that the unforced load refuses it and writes nothing).
void expectRoundTrip(const ScratchDir& dir, const std::string& file, const std::string& what) {
    // Taken first, so reference.db exists before the tool runs on the same file.
    const Reference reference = loadAndSave(dir, file);
    const ToolRun dump = dir.run({"dump", file});
    // Status 1 is allowed, since the damaged files of the check table still dump.
    ASSERT_LT(dump.status, 2) << what << dump.err;
    dir.write("dump.txt", dump.out);
    const ToolRun load = dir.run({"load", "new.db", "dump.txt"});
    // With an empty text, the unforced load gives status 1 and writes no new.db. The forced load
    // writes it and still gives status 1.
    if (reference.emptyText) {
        EXPECT_EQ(load.status, 1) << what;
        EXPECT_TRUE(contains(load.err,
                             " an empty text; saved so, a text gets length 0, and a "
                             "load of the file skips it; not changed"))
            << what << load.err;
        EXPECT_FALSE(dir.exists("new.db")) << what;
        const ToolRun forced = dir.run({"--force", "load", "new.db", "dump.txt"});
        EXPECT_EQ(forced.status, 1) << what << forced.err;
    } else {
        EXPECT_EQ(load.status, 0) << what << load.err;
        EXPECT_EQ(load.err, "") << what;
    }
    // In both branches the tool's new.db must match the store's own save byte for byte. The dump
    // is printed to help read a failure.
    EXPECT_TRUE(dir.read("new.db") == reference.saved) << what << "\n" << dump.out;
    // Run only when the plain load succeeded; with an empty text the whole dump is already refused
    // unforced.
    if (!reference.emptyText) {
        expectCutDumpRefused(dir, dump.out, what);
    }
    // Removed so the next round trip's check that a refused load writes no new.db starts from no
    // file.
    std::remove(dir.file("new.db").c_str());
}

// A random store file: keys and texts of any bytes (zero bytes, control bytes, the top half),
// now and then out of order or repeated, values over all 32 bits, sometimes cut short or
// followed by junk.
std::string randomStore(std::mt19937& random) {
    // random() % n gives a value from 0 to n-1; n must not be zero.
    auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    auto bytes = [&](unsigned length) {
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            // Out of ten picks, one gives a zero byte, two give a byte from the top half (0x80 to
            // 0xFF), and seven give any byte from 0 to 255.
            const unsigned pick = below(10);
            out += static_cast<char>(pick == 0 ? 0 : pick < 3 ? 0x80 + below(128) : below(256));
        }
        return out;
    };
    // Four keys are kept so that a third of key()'s calls reuse one. This gives repeated keys, and
    // keys shared between text and numeric variables.
    std::string keys[4];
    for (std::string& key : keys) {
        key = bytes(1 + below(4));
    }
    auto key = [&] { return below(3) == 0 ? keys[below(4)] : bytes(1 + below(6)); };
    const unsigned texts = below(6);
    // Layout: a 32-bit little-endian count of texts, then each text as key length, key, text
    // length and text. After that comes a count of values, then each value as key length, key and
    // a 32-bit value.
    std::string file = le32(texts);
    for (unsigned i = 0; i < texts; ++i) {
        const std::string k = key();
        const std::string t = bytes(below(8));
        file += le32(k.size()) + k + le32(t.size()) + t;
    }
    const unsigned values = below(6);
    file += le32(values);
    for (unsigned i = 0; i < values; ++i) {
        // One value in twelve gets an empty key. Only its zero length is written, with no value
        // word after it.
        const std::string k = below(12) == 0 ? std::string() : key();
        file += le32(k.size()) + k;
        if (!k.empty()) {
            // Half the values have the top bit forced on. mt19937 yields 32 bits, so the other
            // half still spans the whole range.
            file += le32(below(2) ? 0x80000000u | static_cast<unsigned>(random()) : random());
        }
    }
    // One file in eight is cut to a random length from 0 to its full size, one in eight gets 1 to
    // 5 junk bytes appended, and the rest are left as made.
    switch (below(8)) {
        case 0:
            file.resize(below(static_cast<unsigned>(file.size()) + 1));
            break;
        case 1:
            file += bytes(1 + below(5));
            break;
    }
    return file;
}

TEST(DbtoolLoad, DumpLoadedAgainIsWhatTheStoreSavesForRandomStores) {
    // The fixed seed makes the same 150 stores on every run, so a failing store's index can be
    // reproduced.
    std::mt19937 random(12);
    ScratchDir dir;
    for (int i = 0; i < 150; ++i) {
        const std::string file = randomStore(random);
        dir.write("f.db", file);
        expectRoundTrip(dir, "f.db", "store " + std::to_string(i));
        // Stops at the first failing store, so one fault does not repeat in up to 150 reports.
        if (HasFailure()) {
            return;
        }
    }
}

TEST(DbtoolLoad, DumpLoadedAgainIsWhatTheStoreSavesForTheFilesOfTheCheckTable) {
    ScratchDir dir;
    for (const CheckCase& c : checkCases()) {
        dir.write("f.db", c.file);
        expectRoundTrip(dir, "f.db", c.name);
    }
}

TEST(DbtoolLoad, EveryByteValueAndTheTopBitComeBack) {
    std::string all;
    // Zero is left out: load refuses a key or text that holds a zero byte, as the bad-line table
    // shows.
    for (int b = 1; b <= 255; ++b) {
        all += static_cast<char>(b);
    }
    // Two texts (all 255 bytes as both key and text; key 0x80 with text 0xFF), then two values:
    // key 0x01 holding 0x80000000, and key 0xFF holding 0xFFFFFFFF.
    const std::string file = le32(2) + le32(255) + all + le32(255) + all + le32(1) + "\x80" +
                             le32(1) + "\xff" + le32(2) + le32(1) + "\x01" + le32(0x80000000u) +
                             le32(1) + "\xff" + le32(0xffffffffu);
    ScratchDir dir;
    dir.write("f.db", file);
    // check must report the file whole, so the round trip starts from a well-formed store.
    ASSERT_EQ(dir.run({"check", "f.db"}).status, 0);
    expectRoundTrip(dir, "f.db", "every byte");
}

TEST(DbtoolLoad, MergeAddsToTheStoreAndReplacesTheSameKeys) {
    ScratchDir dir;
    // The store starts with texts a="old" and b="kept", and value a=1.
    ASSERT_EQ(dir.run({"set", "f.db", "a", "old"}).status, 0);
    ASSERT_EQ(dir.run({"set", "f.db", "b", "kept"}).status, 0);
    ASSERT_EQ(dir.run({"setval", "f.db", "a", "1"}).status, 0);
    dir.write("more.txt", "str \"a\" \"new\"\nval \"c\" 3\nend 2\n");
    const ToolRun merge = dir.run({"--merge", "load", "f.db", "more.txt"});
    EXPECT_EQ(merge.status, 0) << merge.err;
    // Merging replaces text a, keeps b and value a (a text and a value are separate even with the
    // same key), and adds c, which makes four variables.
    EXPECT_EQ(dir.run({"dump", "f.db"}).out,
              "str \"a\" \"new\"\nstr \"b\" \"kept\"\nval \"a\" 1 0x00000001\n"
              "val \"c\" 3 0x00000003\nend 4\n");

    // Without --merge, load replaces the whole store, and only the dump's two variables remain.
    const ToolRun replace = dir.run({"load", "f.db", "more.txt"});
    EXPECT_EQ(replace.status, 0);
    EXPECT_EQ(dir.run({"dump", "f.db"}).out, "str \"a\" \"new\"\nval \"c\" 3 0x00000003\nend 2\n");
}

TEST(DbtoolLoad, MergeIntoAMissingFileMakesIt) {
    ScratchDir dir;
    dir.write("more.txt", "str \"a\" \"x\"\nval \"n\" 3\nend 2\n");
    ASSERT_EQ(dir.run({"load", "plain.db", "more.txt"}).status, 0);
    const ToolRun merge = dir.run({"--merge", "load", "new.db", "more.txt"});
    EXPECT_EQ(merge.status, 0);
    EXPECT_EQ(merge.err, "");
    EXPECT_TRUE(dir.exists("new.db"));
    // Merging into a missing file gives the same bytes as a plain load.
    EXPECT_EQ(dir.read("new.db"), dir.read("plain.db"));
}

TEST(DbtoolLoad, MergeMeetsADamagedFileAsEveryChangeDoes) {
    ScratchDir dir;
    // One text a="x", then a value count of 1 and key "n", but no value word: a file cut short.
    const std::string cut = le32(1) + le32(1) + "a" + le32(1) + "x" + le32(1) + le32(1) + "n";
    dir.write("f.db", cut);
    dir.write("more.txt", "val \"c\" 3\nend 1\n");
    // Merging into the damaged file is refused with status 1, and its bytes are left as they were.
    EXPECT_EQ(dir.run({"--merge", "load", "f.db", "more.txt"}).status, 1);
    EXPECT_EQ(dir.read("f.db"), cut);
    // Options are accepted after the command too. Forced, the merge keeps text a, drops the cut
    // value n and adds c.
    EXPECT_EQ(dir.run({"load", "--merge", "--force", "f.db", "more.txt"}).status, 1);
    EXPECT_EQ(dir.run({"dump", "f.db"}).out, "str \"a\" \"x\"\nval \"c\" 3 0x00000003\nend 2\n");
}

#define CARRIAGE_RETURN \
    "a carriage return at the end of the line (lines must end in a newline alone)"

// One dump that load must refuse.
struct BadLine {
    std::string input;
    std::string error;  // the first line on standard error
};

TEST(DbtoolLoad, BadLineIsReportedWhereItIsAndChangesNothing) {
    const BadLine cases[] = {
        {"frob \"a\" \"b\"\n", "dump.txt:1:1: expected str, val or end at the start of the line"},
        {"\nstr \"a\" \"b\"\n  str a \"b\"\n", "dump.txt:3:7: expected the KEY in double quotes"},
        {"str \"a\" \"b\nval \"n\" 1\n",
         "dump.txt:1:9: the TEXT's closing double quote is missing"},
        {"str \"a\"\"b\"\n", "dump.txt:1:8: expected a blank after the KEY"},
        {"str \"a\\q\" \"b\"\n", "dump.txt:1:7: unknown escape \\q"},
        {"str \"a\" \"\\x4g\"\n", "dump.txt:1:10: \\x needs two hex digits"},
        {"str \"\" \"b\"\n",
         "dump.txt:1:5: the key is empty; the store holds no variable with an empty key"},
        {"val \"a\\x00b\" 1\n",
         "dump.txt:1:5: the key holds a zero byte; a load of the file would cut the key there"},
        {"str \"a\" \"b\\x00\"\n",
         "dump.txt:1:9: the TEXT holds a zero byte; a load of the file would cut the text there"},
        {"val \"n\" 12x\n",
         "dump.txt:1:9: bad NUMBER '12x': give a 32-bit decimal or 0x hex number"},
        {"val \"n\" 4 0x00000005\n",
         "dump.txt:1:11: the two NUMBERs differ (4 0x00000004 and 5 0x00000005); change both, "
         "or give one"},
        {"val \"n\" 4 0x00000004 5\n", "dump.txt:1:22: unexpected text after the variable"},
        {"val \"n\" 1\\x\n",
         "dump.txt:1:9: bad NUMBER '1\\x': give a 32-bit decimal or 0x hex number"},
        // Whatever the line, a carriage return at its end is named as one.
        {"str \"a\" \"b\"\r\n", "dump.txt:1:12: " CARRIAGE_RETURN},
        {"val \"n\" 5\r\n", "dump.txt:1:10: " CARRIAGE_RETURN},
        {"val \"n\" 5 0x00000005\r\n", "dump.txt:1:21: " CARRIAGE_RETURN},
        {"val \"n\" 5\n\r\n", "dump.txt:2:1: " CARRIAGE_RETURN},
        {"str \"a\"\r\n", "dump.txt:1:8: " CARRIAGE_RETURN},
        {"\xef\xbb\xbfval \"n\" 5\n",
         "dump.txt:1:1: a byte order mark at the start of the line (dump writes none; save the "
         "dump without it)"},
        {"str \"a\" \"b\"\nval \"a\" 1\nstr \"a\" \"c\"\n",
         "dump.txt:3:5: text variable \"a\" is given on an earlier line too"},
        {"val \"n\" 1\nstr \"n\" \"x\"\nval \"\\x6e\" 1\n",
         "dump.txt:3:5: numeric variable \"n\" is given on an earlier line too"},
    };
    ScratchDir dir;
    // The existing store holds no texts and one value k=7; each bad dump must leave these bytes in
    // place.
    const std::string before = le32(0) + le32(1) + le32(1) + "k" + le32(7);
    for (const BadLine& c : cases) {
        dir.write("f.db", before);
        dir.write("dump.txt", c.input);
        const ToolRun run = dir.run({"load", "f.db", "dump.txt"});
        EXPECT_EQ(run.status, 2) << c.input;
        EXPECT_EQ(run.out, "") << c.input;
        // The message naming the bad line is followed by the line that says the store was not
        // changed.
        EXPECT_EQ(run.err, c.error + "\ndbtool: f.db: not changed\n") << c.input;
        EXPECT_EQ(dir.read("f.db"), before) << c.input;
        // Loading the same dump into a file that does not exist must not create it.
        EXPECT_EQ(dir.run({"load", "new.db", "dump.txt"}).status, 2);
        EXPECT_FALSE(dir.exists("new.db")) << c.input;
    }
}

// An empty text, given to set or on a line of a dump, meets the one rule of the save: refused with
// the file untouched, or with --force saved so, and either way said and status 1.
TEST(DbtoolLoad, EmptyTextIsTheSameForSetAndLoad) {
    using Args = std::vector<std::string>;
    ScratchDir dir;
    dir.write("dump.txt", "str \"k\" \"\"\nend 1\n");
    // A store with no texts and one value n=7, written again before each run.
    const std::string before = le32(0) + le32(1) + le32(1) + "n" + le32(7);
    for (const bool force : {false, true}) {
        std::vector<std::string> saved;
        // args is a copy for each run, so inserting --force does not change the listed arguments.
        for (Args args :
             {Args{"set", "f.db", "k", ""}, Args{"--merge", "load", "f.db", "dump.txt"}}) {
            if (force) {
                args.insert(args.begin(), "--force");
            }
            dir.write("f.db", before);
            const ToolRun run = dir.run(args);
            EXPECT_EQ(run.status, 1) << args[0];
            EXPECT_EQ(
                run.err,
                std::string("dbtool: f.db: text variable \"k\" has an empty text; saved so, a "
                            "text gets length 0, and a load of the file skips it; ") +
                    (force ? "saved all the same (--force)\n"
                           : "not changed (--force saves it all the same)\n"))
                << testing::PrintToString(args);
            saved.push_back(dir.read("f.db"));
        }
        // set and a merging load of the same empty text leave identical bytes.
        EXPECT_EQ(saved[0], saved[1]);
        // Unforced, the file keeps its old bytes; forced, it changes.
        EXPECT_EQ(saved[0] == before, !force);
    }
}

TEST(DbtoolLoad, TakesWhatAnEditorLeaves) {
    ScratchDir dir;
    // Tabs, extra blanks, a blank line and a missing final newline are accepted, and é's UTF-8
    // bytes come back from dump as \xc3\xa9 escapes.
    dir.write("dump.txt",
              "\tval  \"n\"\t-1   \n\nstr \"k\" \"caf\xc3\xa9 \\\"x\\\"\"\n \tend  2 \t");
    const ToolRun run = dir.run({"load", "f.db", "dump.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    // dump lists the text before the value, whatever the order in the input.
    EXPECT_EQ(dir.run({"dump", "f.db"}).out,
              "str \"k\" \"caf\\xc3\\xa9 \\\"x\\\"\"\nval \"n\" -1 0xffffffff\nend 2\n");
}

TEST(DbtoolLoad, ManyBadLinesAreCountedAfterTheFirstThousand) {
    ScratchDir dir;
    std::string input;
    // 1500 bad lines: the first 1000 are shown and the other 500 only counted.
    for (int i = 0; i < 1500; ++i) {
        input += "junk\n";
    }
    dir.write("dump.txt", input);
    const ToolRun run = dir.run({"load", "f.db", "dump.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "dump.txt:1000:1: expected str, val or end"));
    EXPECT_FALSE(contains(run.err, "dump.txt:1001:1:"));
    EXPECT_TRUE(contains(run.err, "dump.txt: 500 more bad lines not shown\n"));
    // No file is created when the dump is refused.
    EXPECT_FALSE(dir.exists("f.db"));
}

TEST(DbtoolLoad, LineLongerThanTheSizeLimitIsABadLine) {
    ScratchDir dir;
    // The first line is over 5000 bytes, more than the 4096 that --max-size=4K allows.
    dir.write("dump.txt", "str \"a\" \"" + std::string(5000, 'x') + "\"\nstr \"b\" \"c\"\n");
    const ToolRun run = dir.run({"--max-size=4K", "load", "f.db", "dump.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "dump.txt:1:1: the line is longer than 4096 bytes (--max-size raises the limit)\n"
              "dbtool: dump.txt: more than 4096 bytes; not read further (--max-size raises the "
              "limit)\n"
              "dbtool: f.db: not changed\n");
}

// The limit holds for the whole dump: exactly --max-size bytes are taken, in one line or many;
// one byte more is refused and changes nothing.
TEST(DbtoolLoad, DumpOfExactlyTheSizeLimitIsTakenAndOneByteMoreRefused) {
    // 9 bytes of 'str "a" "', 4080 x's, a quote and newline (2 bytes), then "end 1" (5 bytes, no
    // newline): 4096 in all.
    const std::string oneLine = "str \"a\" \"" + std::string(4096 - 16, 'x') + "\"\nend 1";
    std::string manyLines;
    int variables = 0;
    // Each line is 14 bytes while keys run from k1000 to k9999. The loop stops at 291 lines (4074
    // bytes), the first count at or past 4066.
    for (int i = 1000; manyLines.size() < 4096 - 30; ++i, ++variables) {
        manyLines += "val \"k" + std::to_string(i) + "\" 1\n";  // 14 bytes each
    }
    const std::string end = "end " + std::to_string(variables) + "\n";
    // With "end 291\n" taking 8 bytes, 13 blanks and a newline pad the dump to exactly 4096. This
    // also shows that a line of blanks alone is taken.
    manyLines += std::string(4096 - manyLines.size() - end.size() - 1, ' ') + "\n" + end;
    ASSERT_EQ(oneLine.size(), 4096u);
    ASSERT_EQ(manyLines.size(), 4096u);
    for (const std::string& dump : {oneLine, manyLines}) {
        ScratchDir dir;
        dir.write("dump.txt", dump);
        const ToolRun taken = dir.run({"--max-size=4K", "load", "f.db", "dump.txt"});
        EXPECT_EQ(taken.status, 0) << taken.err;
        const std::string before = dir.read("f.db");
        // One byte more than the limit.
        dir.write("dump.txt", dump + "\n");
        // Refused as a merge, so the file taken above must keep its bytes.
        const ToolRun refused = dir.run({"--max-size=4K", "--merge", "load", "f.db", "dump.txt"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(contains(refused.err,
                             "dbtool: dump.txt: more than 4096 bytes; not read further "
                             "(--max-size raises the limit)\ndbtool: f.db: not changed\n"))
            << refused.err;
        EXPECT_EQ(dir.read("f.db"), before);
    }
}

struct CutDump {
    const char* name;
    std::string input;
    std::string why;  // what load says of it, before "; not loaded" or "; loaded as it is"
};

// A dump that is not whole (cut inside a number, between lines, or made before dumps had an end
// line; or with lines lost or added) is refused with the store untouched, replacing or merging;
// --force loads what it holds and says why.
TEST(DbtoolLoad, DumpThatIsNotWholeIsRefusedUnlessForced) {
    const std::string whole = "str \"player\" \"Ala\"\nval \"lives\" 99 0x00000063\nend 2\n";
    // Each case is run unforced and forced, both replacing and merging.
    const CutDump cases[] = {
        {"cut inside a number", "str \"player\" \"Ala\"\nval \"lives\" 9", NO_END_LINE},
        {"cut between lines", "str \"player\" \"Ala\"\n", NO_END_LINE},
        {"cut inside the end line's count",
         "str \"player\" \"Ala\"\nval \"lives\" 99 0x00000063\nend 1",
         "the end line says 1 variable, the lines name 2: lines were lost or added"},
        {"made before dumps had an end line", "str \"player\" \"Ala\"\nval \"lives\" 99\n",
         NO_END_LINE},
        {"a line lost", "val \"lives\" 99 0x00000063\nend 2\n",
         "the end line says 2 variables, the lines name 1: lines were lost or added"},
    };
    ScratchDir dir;
    const std::string before = le32(0) + le32(1) + le32(1) + "k" + le32(7);
    for (const CutDump& c : cases) {
        for (const char* mode : {"replace", "--merge"}) {
            std::vector<std::string> args{"load", "f.db", "dump.txt"};
            if (std::string(mode) == "--merge") {
                args.insert(args.begin(), mode);
            }
            dir.write("f.db", before);
            dir.write("dump.txt", c.input);
            const ToolRun run = dir.run(args);
            EXPECT_EQ(run.status, 2) << c.name << " " << mode;
            EXPECT_EQ(run.err, "dbtool: dump.txt: " + c.why +
                                   "; not loaded (--force loads what it holds)\n"
                                   "dbtool: f.db: not changed\n")
                << c.name << " " << mode;
            EXPECT_EQ(dir.read("f.db"), before) << c.name << " " << mode;
            // Forced, the same dump loads with status 0 and names the same reason.
            args.insert(args.begin(), "--force");
            const ToolRun forced = dir.run(args);
            EXPECT_EQ(forced.status, 0) << c.name << " " << mode << forced.err;
            EXPECT_EQ(forced.err, "dbtool: dump.txt: " + c.why + "; loaded as it is (--force)\n")
                << c.name << " " << mode;
        }
    }
    // The whole dump loads without --force and dumps back unchanged, hex values included.
    dir.write("dump.txt", whole);
    const ToolRun run = dir.run({"load", "f.db", "dump.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.run({"dump", "f.db"}).out, whole);
}

TEST(DbtoolLoad, BadEndLineIsABadLine) {
    // Faults of the end line are bad lines, so --force does not let them through.
    const BadLine cases[] = {
        {"val \"n\" 1\nend 1\nval \"m\" 2\n",
         "dump.txt:3:1: a variable after the end line (line 2)"},
        {"val \"n\" 1\nend 1\nend 1\n",
         "dump.txt:3:1: a second end line (the dump ended on line 2)"},
        {"end\n",
         "dump.txt:1:4: bad COUNT '': the end line gives the number of variables in decimal"},
        {"end -1\n",
         "dump.txt:1:5: bad COUNT '-1': the end line gives the number of variables in decimal"},
        {"end 0x1\n",
         "dump.txt:1:5: bad COUNT '0x1': the end line gives the number of variables in decimal"},
        {"end 99999999999999999999\n",
         "dump.txt:1:5: bad COUNT '99999999999999999999': the end line gives the number of "
         "variables in decimal"},
        {"end 1 2\n", "dump.txt:1:7: unexpected text after the COUNT"},
        {"end1\n", "dump.txt:1:1: expected str, val or end at the start of the line"},
    };
    ScratchDir dir;
    for (const BadLine& c : cases) {
        dir.write("dump.txt", c.input);
        // The list holds --merge and --force. With either, the run is refused with status 2.
        for (const char* force : {"--merge", "--force"}) {
            const ToolRun run = dir.run({force, "load", "f.db", "dump.txt"});
            EXPECT_EQ(run.status, 2) << c.input;
            EXPECT_EQ(run.err, c.error + "\ndbtool: f.db: not changed\n") << c.input;
            // f.db is never written in this directory, so no run may leave it behind.
            EXPECT_FALSE(dir.exists("f.db")) << c.input;
        }
    }
}

// A store with no variable dumps as its end line alone, which loads without --force.
TEST(DbtoolLoad, DumpOfAnEmptyStoreIsWhole) {
    ScratchDir dir;
    // Zero texts and zero values: an 8-byte store.
    dir.write("empty.db", le32(0) + le32(0));
    const ToolRun dump = dir.run({"dump", "empty.db"});
    EXPECT_EQ(dump.out, "end 0\n");
    dir.write("dump.txt", dump.out);
    const ToolRun load = dir.run({"load", "f.db", "dump.txt"});
    EXPECT_EQ(load.status, 0) << load.err;
    // Loading the dump "end 0" makes the same 8 bytes again.
    EXPECT_EQ(dir.read("f.db"), le32(0) + le32(0));
}

}  // namespace
