// Save and load again, over random stores (fixed seeds).
#include <gtest/gtest.h>

#include <random>

#include "db_test_util.h"

using dbtest::CaptureStdout;
using dbtest::StrMap;
using dbtest::TempDir;
using dbtest::ValMap;

namespace {

std::string randomBytes(std::mt19937& rng, std::size_t minLen, std::size_t maxLen, bool zeros) {
    std::uniform_int_distribution<std::size_t> len(minLen, maxLen);
    std::uniform_int_distribution<int> byte(zeros ? 0 : 1, 255);
    std::string s(len(rng), '\0');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

std::int32_t randomValue(std::mt19937& rng) {
    // Every fourth value has its top bit set on purpose; the rest are uniform over 32 bits.
    std::uint32_t bits = static_cast<std::uint32_t>(rng());
    if (rng() % 4 == 0)
        bits |= 0x80000000u;
    return static_cast<std::int32_t>(bits);
}

Database randomStore(std::mt19937& rng, int texts, int values, bool zeros, std::size_t maxKey,
                     std::size_t maxText) {
    Database db;
    for (int i = 0; i < texts; ++i) {
        db.setStr(randomBytes(rng, 1, maxKey, zeros),
                  randomBytes(rng, zeros ? 0 : 1, maxText, zeros));
    }
    for (int i = 0; i < values; ++i)
        db.setVal(randomBytes(rng, 1, maxKey, zeros), randomValue(rng));
    return db;
}

std::string cut(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

// What a load of the saved file must give, and prints.
void expectedAfterLoad(const Database& saved, StrMap& strVars, ValMap& valVars,
                       std::string& output) {
    output =
        "INFO: Database.load: Ilosc zmiennych tekstowych: " + std::to_string(saved.strVars.size()) +
        "\n";
    std::uint64_t offset = 4;
    for (const auto& e : saved.strVars) {
        offset += 8 + e.first.size();
        if (e.second.empty()) {
            output += "FAIL: Database.load: Zerowa dlugosc klucza (str) - " +
                      std::to_string(static_cast<std::uint32_t>(offset)) + "\n";
            continue;
        }
        offset += e.second.size();
        if (!cut(e.first).empty())
            strVars[cut(e.first)] = cut(e.second);
    }
    output +=
        "INFO: Database.load: Ilosc zmiennych liczbowych: " + std::to_string(saved.valVars.size()) +
        "\n";
    for (const auto& e : saved.valVars) {
        if (!cut(e.first).empty())
            valVars[cut(e.first)] = e.second;
    }
}

void checkRoundTrip(const Database& db, const TempDir& dir) {
    const std::string file = dir.file("store.db");
    Database saver = db;
    {
        CaptureStdout out;
        const bool saved = saver.save(file);
        const std::string output = out.text();
        ASSERT_TRUE(saved);
        ASSERT_EQ(output, "");
    }
    ASSERT_EQ(dbtest::readFile(file), dbtest::encodeStore(db.strVars, db.valVars));
    StrMap strVars;
    ValMap valVars;
    std::string expectedOutput;
    expectedAfterLoad(db, strVars, valVars, expectedOutput);
    Database loaded;
    bool result;
    std::string output;
    {
        CaptureStdout out;
        result = loaded.load(file);
        output = out.text();
    }
    EXPECT_TRUE(result);
    EXPECT_EQ(output, expectedOutput);
    EXPECT_EQ(loaded.strVars, strVars);
    EXPECT_EQ(loaded.valVars, valVars);
}

TEST(DatabaseRoundTrip, StoresWithoutZeroBytesComeBackExactly) {
    TempDir dir;
    std::mt19937 rng(20240501);
    for (int round = 0; round < 20; ++round) {
        const Database db =
            randomStore(rng, round * 37, round * 53, false, 1 + round * 3, 1 + round * 20);
        checkRoundTrip(db, dir);
        // Without zero bytes and empty texts the loaded store is the saved one.
        Database loaded;
        ASSERT_TRUE(dbtest::quietLoad(loaded, dir.file("store.db")));
        EXPECT_EQ(loaded.strVars, db.strVars);
        EXPECT_EQ(loaded.valVars, db.valVars);
    }
}

TEST(DatabaseRoundTrip, ThousandsOfEntries) {
    TempDir dir;
    std::mt19937 rng(7);
    const Database db = randomStore(rng, 6000, 6000, false, 40, 300);
    ASSERT_GT(db.strVars.size(), 5900u);
    checkRoundTrip(db, dir);
}

// Stores large enough for save to walk its maps in several key ranges at once: whatever the keys,
// the file holds every entry once, in key order.
TEST(DatabaseRoundTrip, LargeStoresAreWrittenInKeyOrder) {
    TempDir dir;
    std::mt19937 rng(41);
    auto withPrefix = [&rng](const std::string& prefix, int n, std::size_t maxTail, bool zeros) {
        Database db;
        for (int i = 0; i < n; ++i) {
            const std::string key = prefix + randomBytes(rng, 0, maxTail, zeros);
            if (!key.empty())
                db.setStr(key, randomBytes(rng, 0, 20, true));
            db.setVal(prefix + randomBytes(rng, 1, maxTail, zeros), randomValue(rng));
        }
        return db;
    };
    std::vector<Database> stores;
    stores.push_back(randomStore(rng, 40000, 40000, true, 24, 30));      // any bytes
    stores.push_back(withPrefix(std::string(20, 'p'), 30000, 6, true));  // long common prefix
    stores.push_back(withPrefix("k", 45000, 4, false));  // short keys, the first a prefix
    // Skewed: nearly every key low, a few at the top of the byte range.
    Database skewed = withPrefix(std::string(1, '\x01'), 30000, 10, true);
    skewed.setStr(std::string(12, '\xff'), "top");
    skewed.setVal(std::string(3, '\xfe'), 1);
    stores.push_back(skewed);
    for (Database& db : stores) {
        ASSERT_GE(db.strVars.size(), 20000u) << &db - &stores[0];
        ASSERT_GE(db.valVars.size(), 20000u);
        ASSERT_TRUE(dbtest::quietSave(db, dir.file("large.db")));
        EXPECT_EQ(dbtest::readFile(dir.file("large.db")),
                  dbtest::encodeStore(db.strVars, db.valVars));
    }
}

TEST(DatabaseRoundTrip, AnyBytesLoadAsTheFormatSays) {
    TempDir dir;
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        // Short keys over a small alphabet with zeros make prefix collisions and cut keys common.
        const Database db = randomStore(rng, 200, 200, true, 1 + round % 6, 1 + round * 5);
        checkRoundTrip(db, dir);
    }
    checkRoundTrip(randomStore(rng, 4000, 4000, true, 30, 100), dir);
}

TEST(DatabaseRoundTrip, SecondSaveOfALoadedStoreIsAFixedPoint) {
    TempDir dir;
    std::mt19937 rng(3);
    const Database db = randomStore(rng, 2000, 2000, true, 12, 40);
    Database first = db;
    ASSERT_TRUE(dbtest::quietSave(first, dir.file("1.db")));
    Database loaded;
    ASSERT_TRUE(dbtest::quietLoad(loaded, dir.file("1.db")));
    // Drop what the format cannot carry (the empty texts), then save and load twice more.
    for (auto it = loaded.strVars.begin(); it != loaded.strVars.end();) {
        it = it->second.empty() ? loaded.strVars.erase(it) : std::next(it);
    }
    ASSERT_TRUE(dbtest::quietSave(loaded, dir.file("2.db")));
    Database again;
    ASSERT_TRUE(dbtest::quietLoad(again, dir.file("2.db")));
    EXPECT_EQ(again.strVars, loaded.strVars);
    EXPECT_EQ(again.valVars, loaded.valVars);
    ASSERT_TRUE(dbtest::quietSave(again, dir.file("3.db")));
    EXPECT_EQ(dbtest::readFile(dir.file("3.db")), dbtest::readFile(dir.file("2.db")));
}

}  // namespace
