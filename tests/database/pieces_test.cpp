// A save in place writes only what differs from the file, as pieces of its journal: what it writes
// for a few changes, that it writes nothing for none, where its pieces go when the store grows
// past their room, and a committed journal of pieces read in place by one who may not write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/journal.h"
#include "database/store_calls.h"
#include "db_test_util.h"
#include "journal_util.h"
#include "recorded_calls.h"

namespace {

using dbtest::bytesOf;
using dbtest::Call;
using dbtest::field64;
using dbtest::holds;
using dbtest::RecordedCalls;
using dbtest::storeOf;
using dbtest::TempDir;

// Several of the pieces' 64 KiB buffers.
const Database kBig = storeOf(3000, 3000, 'p');

// Where a and b, of one length, differ: each run of differing bytes as [from, to).
std::vector<std::pair<std::size_t, std::size_t>> differences(const std::string& a,
                                                             const std::string& b) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        if (!runs.empty() && runs.back().second == i)
            ++runs.back().second;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}

// file holding `before`, then a save of next killed right after its journal's commit.
std::string committedSave(const TempDir& dir, const std::string& before, const Database& next) {
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, before);
    dbtest::killedSave(file, next,
                       [] { DatabaseFile::storeCalls().fdatasync = dbtest::killedAfterSync; });
    return file;
}

TEST(DatabasePieces, OneChangedNumberWritesAFewBytes) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, bytesOf(kBig));
    Database next = kBig;
    next.setVal("value/1500", kBig.valVars.at("value/1500") + 1);  // its lowest bit
    std::uint64_t written = 0;
    {
        const RecordedCalls recorded(file);
        ASSERT_TRUE(dbtest::quietSave(next, file));
        written = recorded.written();
    }
    EXPECT_EQ(dbtest::readFile(file), bytesOf(next));
    // Head, one piece, trailer; then the piece over the front.
    EXPECT_LE(written, 512u) << "of a store of " << bytesOf(kBig).size() << " bytes";
    std::printf("one number in %zu bytes: %llu bytes written\n", bytesOf(kBig).size(),
                static_cast<unsigned long long>(written));
}

TEST(DatabasePieces, AnUnchangedStoreWritesAndSyncsNothing) {
    for (const Database& db : {kBig, storeOf(3, 3, 's')}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, bytesOf(db));
        Database same = db;
        {
            const RecordedCalls recorded(file);
            ASSERT_TRUE(dbtest::quietSave(same, file));
            EXPECT_TRUE(recorded.calls().empty())
                << recorded.calls().size() << " calls, a store of " << db.strVars.size();
        }
        EXPECT_EQ(dbtest::readFile(file), bytesOf(db));
    }
}

// Two numbers changed, at the store's start and at its end: two pieces, each copied to its own
// offset and nothing else of the front written.
TEST(DatabasePieces, PiecesFarApartEachLandAtTheirOffsets) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string before = bytesOf(kBig);
    dbtest::writeFile(file, before);
    Database next = kBig;
    next.setStr("text/0", std::string(40, 'q'));  // the first entry, as long as it was
    next.setVal("value/999", -7);                 // the last
    const std::string after = bytesOf(next);
    ASSERT_EQ(after.size(), before.size());
    const auto runs = differences(before, after);
    ASSERT_EQ(runs.size(), 2u);
    std::vector<Call> front;
    {
        const RecordedCalls recorded(file);
        ASSERT_TRUE(dbtest::quietSave(next, file));
        for (const Call& call : recorded.calls()) {
            if (call.kind == Call::Write && call.at < before.size())
                front.push_back(call);
        }
    }
    EXPECT_EQ(dbtest::readFile(file), after);
    ASSERT_EQ(front.size(), 2u);
    for (std::size_t i = 0; i < front.size(); ++i) {
        const Call& piece = front[i];
        EXPECT_LE(piece.at, runs[i].first) << "piece " << i;
        EXPECT_GE(piece.at + piece.bytes.size(), runs[i].second) << "piece " << i;
        EXPECT_LE(piece.bytes.size(), DatabaseFile::kPieceGap) << "piece " << i;
        EXPECT_EQ(piece.bytes, after.substr(piece.at, piece.bytes.size())) << "piece " << i;
    }
}

// Two bytes changed inside one text, `apart` bytes from each other (one byte where 0): both reach
// the front, in one piece where they are close and in two where they are far apart.
TEST(DatabasePieces, EveryChangedByteOfAPieceReachesTheFront) {
    Database old = kBig;
    old.setStr("text/!", std::string(10000, 'z'));  // the first entry: its text from offset 18 on
    const std::string before = bytesOf(old);
    struct Change {
        std::size_t first;  // in the text
        std::size_t apart;
    };
    // 1005: the last byte of the first 1024 the comparison passes over at once.
    for (const Change c : std::vector<Change>{{100, 1},
                                              {100, 63},
                                              {100, 64},
                                              {100, 127},
                                              {100, 128},
                                              {100, 1000},
                                              {100, 9000},
                                              {1005, 0}}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        dbtest::writeFile(file, before);
        std::string text(10000, 'z');
        text[c.first] = 'y';
        text[c.first + c.apart] = 'y';
        Database next = old;
        next.setStr("text/!", text);
        std::size_t frontWrites = 0;
        {
            const RecordedCalls recorded(file);
            ASSERT_TRUE(dbtest::quietSave(next, file)) << c.first << "+" << c.apart;
            for (const Call& call : recorded.calls())
                frontWrites += call.kind == Call::Write && call.at < before.size();
        }
        EXPECT_EQ(dbtest::readFile(file), bytesOf(next)) << c.first << "+" << c.apart;
        EXPECT_EQ(frontWrites, c.apart < DatabaseFile::kPieceGap ? 1u : 2u)
            << c.first << "+" << c.apart;
    }
}

// One who may only read the file reads the committed journal in place: the front with its pieces
// over it, every byte of the file left as it was.
TEST(DatabasePieces, AReaderLoadsACommittedJournalInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    Database next = kBig;
    next.setStr("text/0", std::string(40, 'q'));
    next.setVal("value/1500", 1);
    next.setVal("value/999", -7);
    const std::string file = committedSave(dir, bytesOf(kBig), next);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string committed = dbtest::readFile(file);
    ASSERT_EQ(committed.substr(committed.size() - 8), "KESTJNL3");
    ASSERT_LT(committed.size() - 32 - field64(committed, committed.size() - 32), 1024u)
        << "a few pieces, not a copy";
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser({1002, 1002, {}}))
            return std::string("cannot become the reader");
        Database db;
        const dbtest::Loaded r = dbtest::loadCaptured(db, file);
        return std::string(r.result ? "true|" : "false|") + (holds(db, next) ? "new|" : "other|") +
               r.output.substr(0, r.output.find('\n'));
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text,
              "true|new|INFO: Database.load: Wczytano plik z dziennika zapisu \"" + file + "\"");
    EXPECT_EQ(dbtest::readFile(file), committed);
    Database db;
    ASSERT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(next)) << "finished by one who may write";
}

struct OverlapCase {
    const char* name;
    std::string before;  // the file: a store, and maybe a user's bytes after it
    bool outgrows;       // the new store passes the room a save gives it at first
};

void PrintTo(const OverlapCase& c, std::ostream* out) {
    *out << c.name;
}

const Database kSmaller = storeOf(300, 300, 'o');

std::vector<OverlapCase> overlapCases() {
    const std::string old = bytesOf(kSmaller);
    return {
        {"outgrowing_its_room", old, true},
        {"within_its_room_after_a_users_bytes", old + std::string(100000, 'u'), false},
        {"outgrowing_its_room_after_a_users_bytes", old + std::string(3000, 'u'), true},
    };
}

class PiecesPlace : public testing::TestWithParam<OverlapCase> {};

// The pieces lie past the new store's length, where no copy of them to the front can overwrite
// them, and past the file's old bytes: the old store and what follows it stay as they were.
TEST_P(PiecesPlace, NeverOverlapTheFrontTheyAreCopiedTo) {
    const OverlapCase& c = GetParam();
    TempDir dir;
    const std::string file = committedSave(dir, c.before, kBig);
    const std::string committed = dbtest::readFile(file);
    ASSERT_EQ(committed.substr(committed.size() - 8), "KESTJNL3");
    const std::uint64_t at = field64(committed, committed.size() - 32);
    const std::uint64_t length = field64(committed, committed.size() - 24);
    EXPECT_EQ(length, bytesOf(kBig).size());
    EXPECT_GE(at, length) << "pieces over the front";
    EXPECT_GE(at, c.before.size() + DatabaseFile::kJournalHead);
    EXPECT_EQ(committed.substr(0, c.before.size()), c.before);
    EXPECT_EQ(committed.substr(c.before.size(), 8), "KESTJNL1");
    // A store that outgrew its first room is written once more, past all the first try wrote.
    const std::uint64_t h = c.before.size();
    const std::uint64_t firstRoom = h + DatabaseFile::kJournalHead + h / 2 + 64 * 1024;
    EXPECT_EQ(length > firstRoom, c.outgrows);
    const std::uint64_t room = field64(committed, c.before.size() + 8);
    EXPECT_GE(room, length);
    if (c.outgrows)
        EXPECT_GT(room, firstRoom);
    else
        EXPECT_EQ(room, firstRoom);
    Database db;
    ASSERT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_TRUE(holds(db, kBig));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kBig));
}

INSTANTIATE_TEST_SUITE_P(Saves, PiecesPlace, testing::ValuesIn(overlapCases()),
                         [](const testing::TestParamInfo<OverlapCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
