// Power cuts: a save's writes, cuts and syncs are recorded through the store's call seam; then
// every state a cut could leave is built (any subset of the writes since the last sync, each
// whole, torn at 512 or 4096 bytes, or only the size it gave the file) and loaded. Each must give
// the old store or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "database/checksum.h"
#include "database/coding.h"
#include "database/store_calls.h"
#include "db_test_util.h"
#include "journal_util.h"
#include "recorded_calls.h"

using dbtest::TempDir;

namespace {

using dbtest::bytesOf;
using dbtest::le64;
using dbtest::storeOf;
using dbtest::trailerFor;

// A committed journal of `copy` after the file `front`, as a save killed after its sync leaves it.
std::string committedAfter(const std::string& front, const std::string& copy) {
    const std::uint64_t c = std::max<std::uint64_t>(front.size() + 16, copy.size());
    return front + "KESTJNL1" + le64(copy.size()) + std::string(c - front.size() - 16, '\0') +
           copy + trailerFor(copy, c);
}

using Op = dbtest::Call;

// How much of one write or cut a power cut kept.
enum class Kept { None, Whole, First512, Last512, First4096, Last4096, SizeOnly };

void place(std::string& file, std::uint64_t at, const std::string& bytes) {
    if (file.size() < at + bytes.size())
        file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

void grow(std::string& file, std::uint64_t length) {
    if (file.size() < length)
        file.resize(length, '\0');
}

void apply(std::string& file, const Op& op, Kept kept) {
    if (kept == Kept::None)
        return;
    if (op.kind == Op::Cut) {
        file.resize(op.at, '\0');
        return;
    }
    const std::uint64_t end = op.at + op.bytes.size();
    if (kept == Kept::Whole) {
        place(file, op.at, op.bytes);
    } else if (kept == Kept::SizeOnly) {
        grow(file, end);
    } else {
        const std::uint64_t block = kept == Kept::First512 || kept == Kept::Last512 ? 512 : 4096;
        if (kept == Kept::First512 || kept == Kept::First4096) {
            const std::uint64_t upTo = std::min(end, (op.at / block + 1) * block);
            place(file, op.at, op.bytes.substr(0, upTo - op.at));
        } else {
            const std::uint64_t from = std::max(op.at, (end - 1) / block * block);
            grow(file, end);
            place(file, from, op.bytes.substr(from - op.at));
        }
    }
}

std::vector<Kept> waysOf(const Op& op) {
    if (op.kind == Op::Cut)
        return {Kept::None, Kept::Whole};
    std::vector<Kept> ways = {Kept::None, Kept::Whole, Kept::SizeOnly};
    const std::uint64_t end = op.at + op.bytes.size();
    for (std::uint64_t block : {512u, 4096u}) {
        // Torn only where the write crosses a block's end.
        if (op.at / block != (end - 1) / block) {
            ways.push_back(block == 512 ? Kept::First512 : Kept::First4096);
            ways.push_back(block == 512 ? Kept::Last512 : Kept::Last4096);
        }
    }
    return ways;
}

// The choices, one per pending op, to build states from: all of them where they are few; else
// every way of each op beside all others kept or none, every prefix in order, and a sample.
std::vector<std::vector<Kept>> choicesFor(const std::vector<Op>& pending) {
    std::vector<std::vector<Kept>> ways;
    std::uint64_t all = 1;
    for (const Op& op : pending) {
        ways.push_back(waysOf(op));
        all = std::min<std::uint64_t>(all * ways.back().size(), 1u << 20);
    }
    std::vector<std::vector<Kept>> choices;
    const std::size_t n = pending.size();
    if (all <= 512) {
        std::vector<std::size_t> index(n, 0);
        for (std::uint64_t k = 0; k < all; ++k) {
            std::vector<Kept> choice(n);
            for (std::size_t i = 0; i < n; ++i)
                choice[i] = ways[i][index[i]];
            choices.push_back(choice);
            for (std::size_t i = 0; i < n && ++index[i] == ways[i].size(); ++i)
                index[i] = 0;
        }
        return choices;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (Kept way : ways[i]) {
            for (Kept others : {Kept::Whole, Kept::None}) {
                std::vector<Kept> choice(n, others);
                choice[i] = way;
                choices.push_back(choice);
            }
            std::vector<Kept> prefix(n, Kept::None);
            for (std::size_t j = 0; j < i; ++j)
                prefix[j] = Kept::Whole;
            prefix[i] = way;
            choices.push_back(prefix);
        }
    }
    std::mt19937 rng(2026);
    for (int k = 0; k < 200; ++k) {
        std::vector<Kept> choice(n);
        for (std::size_t i = 0; i < n; ++i)
            choice[i] = ways[i][rng() % ways[i].size()];
        choices.push_back(choice);
    }
    return choices;
}

struct CutCase {
    const char* name;
    std::string before;  // the file's bytes before the save
    Database old;        // what a load of them gives
    Database next;       // what the save saves
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<CutCase> cutCases() {
    const Database empty;
    const Database tiny = storeOf(1, 1, 't');
    const Database small = storeOf(30, 30, 's');      // under 4096 bytes
    const Database large = storeOf(1000, 1000, 'l');  // two pieces of the writer
    // Large stores whose copy goes where the room for growth puts it, past a hole.
    const Database replaced = storeOf(1000, 1000, 'r');
    const Database larger = storeOf(1100, 1100, 'g');
    const std::string seven = std::string(4, '\0') + "\7\7\7";
    // Saves in place of a store of several of the pieces' 64 KiB buffers.
    const Database big = storeOf(2500, 2500, 'b');
    Database oneNumber = big;
    oneNumber.setVal("value/2000", big.valVars.at("value/2000") + 1);
    Database longerText = big;  // everything after it moves
    longerText.setStr("text/1", std::string(300, 'x'));
    Database shorter = big;
    shorter.strVars.erase("text/1999");
    return {
        {"big_one_number", bytesOf(big), big, oneNumber},
        {"big_text_of_another_length", bytesOf(big), big, longerText},
        {"big_nothing", bytesOf(big), big, big},
        {"big_everything", bytesOf(big), big, storeOf(2500, 2500, 'e')},
        {"big_outgrowing_its_room", bytesOf(large), large, big},
        {"big_shrinking", bytesOf(big), big, shorter},
        {"empty_over_small", bytesOf(small), small, empty},
        {"tiny_over_empty", bytesOf(empty), empty, tiny},
        {"small_growing", bytesOf(tiny), tiny, small},
        {"small_shrinking", bytesOf(small), small, tiny},
        {"large_growing", bytesOf(small), small, large},
        {"large_shrinking", bytesOf(large), large, small},
        {"large_replaced", bytesOf(large), large, replaced},
        {"large_growing_within_its_room", bytesOf(large), large, larger},
        {"large_shrinking_to_large", bytesOf(larger), larger, large},
        {"into_a_0_byte_file", "", empty, small},
        {"into_a_3_byte_file", "\7\7\7", empty, small},
        {"into_a_7_byte_file", seven, empty, small},
        {"into_a_0_byte_file_large", "", empty, large},
        {"after_an_unfinished_journal",
         bytesOf(small) + "KESTJNL1" + le64(bytesOf(large).size()) + std::string(5000, '\0'), small,
         tiny},
        {"after_a_committed_journal", committedAfter(bytesOf(tiny), bytesOf(small)), small, large},
    };
}

class PowerCut : public testing::TestWithParam<CutCase> {};

// 'o' for the old store, 'n' for the new one, 'p' for a short file followed by the zeros its
// head's write gave it without its bytes (the one state a file system that orders no data before
// sizes may leave), '?' for anything else.
char loaded(const std::string& file, const CutCase& c) {
    Database db;
    const std::string bytes = dbtest::readFile(file);
    if (c.before.size() < 8 && bytes == c.before + std::string(16, '\0'))
        return 'p';
    if (!dbtest::quietLoad(db, file))
        return '?';
    if (db.strVars == c.old.strVars && db.valVars == c.old.valVars)
        return 'o';
    if (db.strVars == c.next.strVars && db.valVars == c.next.valVars)
        return 'n';
    return '?';
}

std::string describe(const std::vector<Op>& pending, const std::vector<Kept>& choice) {
    static const char* const kNames[] = {"none",      "whole",    "first512", "last512",
                                         "first4096", "last4096", "size"};
    std::string text;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        text += (pending[i].kind == Op::Cut ? " cut@" : " write@") + std::to_string(pending[i].at) +
                "+" + std::to_string(pending[i].bytes.size()) + ":" +
                kNames[static_cast<int>(choice[i])];
    }
    return text;
}

TEST_P(PowerCut, EveryStateLoadsTheOldOrTheNewStore) {
    const CutCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, c.before);
    std::vector<Op> ops;
    {
        const dbtest::RecordedCalls recorded(file);
        Database next = c.next;
        ASSERT_TRUE(dbtest::quietSave(next, file));
        ops = recorded.calls();
    }
    ASSERT_EQ(dbtest::readFile(file), bytesOf(c.next));
    if (dbtest::holds(c.old, c.next)) {
        // The file holds the store already: not a byte written, nothing for a cut to keep.
        EXPECT_TRUE(ops.empty()) << ops.size() << " calls";
        EXPECT_EQ(dbtest::readFile(file), c.before);
        return;
    }

    const std::string state = dir.file("state.db");
    std::string durable = c.before;
    std::vector<Op> pending;
    int states = 0, old = 0, fresh = 0, padded = 0, failures = 0;
    auto cutHere = [&]() {
        for (const std::vector<Kept>& choice : choicesFor(pending)) {
            std::string bytes = durable;
            for (std::size_t i = 0; i < pending.size(); ++i)
                apply(bytes, pending[i], choice[i]);
            dbtest::writeFile(state, bytes);
            const char got = loaded(state, c);
            ++states;
            old += got == 'o';
            fresh += got == 'n';
            padded += got == 'p';
            if (got == '?' && ++failures <= 5)
                ADD_FAILURE() << "neither store after sync " << states << ":"
                              << describe(pending, choice);
        }
    };
    for (const Op& op : ops) {
        if (op.kind != Op::Sync) {
            pending.push_back(op);
            continue;
        }
        cutHere();
        for (const Op& done : pending)
            apply(durable, done, Kept::Whole);
        pending.clear();
    }
    cutHere();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(padded, 1) << "only the head's own write, synced alone";
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);
    std::printf("%s: %zu calls, %d states: %d old, %d new\n", c.name, ops.size(), states, old,
                fresh);
}

INSTANTIATE_TEST_SUITE_P(Saves, PowerCut, testing::ValuesIn(cutCases()),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
