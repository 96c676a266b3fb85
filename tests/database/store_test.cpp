// The in-memory store.
#include <gtest/gtest.h>

#include <type_traits>

#include "db_test_util.h"

using dbtest::CaptureStdout;

namespace {

// Copies the text map's keys in the order the map walks them, so a test can compare that order
// against an expected list.
std::vector<std::string> strKeys(const Database& db) {
    std::vector<std::string> keys;
    for (const auto& e : db.strVars)
        keys.push_back(e.first);
    return keys;
}

// Does the same walk over the numeric map, so one expected list checks both orders.
std::vector<std::string> valKeys(const Database& db) {
    std::vector<std::string> keys;
    for (const auto& e : db.valVars)
        keys.push_back(e.first);
    return keys;
}

TEST(DatabaseStore, NewStoreIsEmpty) {
    Database db;
    EXPECT_TRUE(db.path.empty());
    EXPECT_TRUE(db.strVars.empty());
    EXPECT_TRUE(db.valVars.empty());
    // Checked at compile time: numeric values are exactly 32-bit signed, which the bit-pattern
    // round trip below depends on.
    static_assert(std::is_same<decltype(db.valVars)::mapped_type, std::int32_t>::value, "");
    static_assert(!std::is_polymorphic<Database>::value, "plain class");
}

// The earlier "k" entries show both maps accept writes, so sizes staying at 1 mean every empty-key
// set was dropped, and without printing anything.
TEST(DatabaseStore, EmptyKeyIsIgnoredSilently) {
    Database db;
    db.setStr("k", "v");
    db.setVal("k", 1);
    CaptureStdout out;
    db.setStr("", "text");
    db.setVal("", 7);
    db.setStr(std::string(), std::string());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(db.strVars.size(), 1u);
    EXPECT_EQ(db.valVars.size(), 1u);
    EXPECT_EQ(db.strVars.count(""), 0u);
    EXPECT_EQ(db.valVars.count(""), 0u);
}

// An empty key reads as "" and 0, the same as a missing key, whether or not the store holds
// entries.
TEST(DatabaseStore, EmptyKeyReadsAsAbsent) {
    Database db;
    EXPECT_EQ(db.getStr(""), "");
    EXPECT_EQ(db.getVal(""), 0);
    db.setStr("a", "x");
    db.setVal("a", 3);
    EXPECT_EQ(db.getStr(""), "");
    EXPECT_EQ(db.getVal(""), 0);
}

TEST(DatabaseStore, MissingKeyReadsEmptyAndAddsNothing) {
    Database db;
    db.setStr("a", "x");
    db.setVal("a", 3);
    EXPECT_EQ(db.getStr("b"), "");
    EXPECT_EQ(db.getVal("b"), 0);
    EXPECT_EQ(db.getStr("a\0"), "x") << "a C-string literal stops at its zero";
    // Built with an explicit length of 2, this key keeps its zero byte, so it differs from "a" and
    // misses.
    EXPECT_EQ(db.getStr(std::string("a\0", 2)), "");
    // Sizes are still 1: reading a missing key inserts no default entry.
    EXPECT_EQ(db.strVars.size(), 1u);
    EXPECT_EQ(db.valVars.size(), 1u);
}

TEST(DatabaseStore, SettingTwiceKeepsOneEntryWithTheSecondValue) {
    Database db;
    db.setStr("k", "first");
    db.setStr("k", "second");
    db.setVal("k", 1);
    db.setVal("k", 2);
    EXPECT_EQ(db.strVars.size(), 1u);
    EXPECT_EQ(db.valVars.size(), 1u);
    EXPECT_EQ(db.getStr("k"), "second");
    EXPECT_EQ(db.getVal("k"), 2);
}

// Because getters also return "" and 0 for missing keys, only the map sizes and at() tell these
// entries from absent ones. Setting "t" back to "" keeps the entry instead of erasing it.
TEST(DatabaseStore, EmptyTextAndZeroValueAreEntries) {
    Database db;
    db.setStr("t", "");
    db.setVal("v", 0);
    EXPECT_EQ(db.strVars.size(), 1u);
    EXPECT_EQ(db.valVars.size(), 1u);
    EXPECT_EQ(db.getStr("t"), "");
    EXPECT_EQ(db.getVal("v"), 0);
    db.setStr("t", "x");
    db.setStr("t", "");
    EXPECT_EQ(db.strVars.size(), 1u);
    EXPECT_EQ(db.strVars.at("t"), "");
}

TEST(DatabaseStore, MapsAreIndependentAndClearKeepsPath) {
    Database db;
    db.path = "/some/where";
    db.setStr("both", "text");
    db.setVal("both", 42);
    EXPECT_EQ(db.getStr("both"), "text");
    EXPECT_EQ(db.getVal("both"), 42);
    db.setStr("both", "other");
    EXPECT_EQ(db.getVal("both"), 42);
    // Clearing empties both maps but leaves path as it was, and the store stays usable.
    db.clear();
    EXPECT_TRUE(db.strVars.empty());
    EXPECT_TRUE(db.valVars.empty());
    EXPECT_EQ(db.path, "/some/where");
    db.setStr("again", "usable");
    EXPECT_EQ(db.getStr("again"), "usable");
}

TEST(DatabaseStore, KeyOrderIsUnsignedBytewiseWithPrefixFirst) {
    // Each key sorts above the one before it. 0xE9 comes after 0x62 only because bytes compare as
    // unsigned, and "a" before "ab" and "b" before "b\0" show that a prefix sorts first.
    const std::vector<std::string> expected = {std::string("\x42"),           std::string("\x61"),
                                               std::string("\x61\x62"),       std::string("\x62"),
                                               std::string("\x62\x00", 2),    std::string("\xE9"),
                                               std::string("\xE9\x00\x01", 3)};
    Database db;
    // Set in a scrambled order; both maps walk in key order.
    const int order[] = {5, 3, 0, 6, 2, 4, 1};
    for (int i : order) {
        db.setStr(expected[i], "t");
        db.setVal(expected[i], i);
    }
    EXPECT_EQ(strKeys(db), expected);
    EXPECT_EQ(valKeys(db), expected);
}

// The trailing zero byte makes a separate, longer key, so "ab\0" sorts just after "ab" and before
// "ac".
TEST(DatabaseStore, KeyEndingInZeroIsADifferentKeyRightAfter) {
    Database db;
    const std::string plain = "ab";
    const std::string zeroed("ab\0", 3);
    db.setStr(zeroed, "second");
    db.setStr(plain, "first");
    db.setStr("ac", "third");
    ASSERT_EQ(db.strVars.size(), 3u);
    EXPECT_EQ(strKeys(db), (std::vector<std::string>{plain, zeroed, "ac"}));
    EXPECT_EQ(db.getStr(plain), "first");
    EXPECT_EQ(db.getStr(zeroed), "second");
}

TEST(DatabaseStore, AnyBytesAreKeptInKeysAndTexts) {
    Database db;
    std::string all;
    // The key and text run over bytes 0 to 255 and start with a zero byte, so a size of 256 shows
    // that nothing stopped at it.
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    db.setStr(all, all);
    EXPECT_EQ(db.getStr(all), all);
    EXPECT_EQ(db.getStr(all).size(), 256u);
}

TEST(DatabaseStore, ValuesKeepAll32Bits) {
    Database db;
    const std::int32_t values[] = {INT32_MIN,
                                   -1,
                                   static_cast<std::int32_t>(0x80000001u),
                                   static_cast<std::int32_t>(0xDEADBEEFu),
                                   INT32_MAX,
                                   0};
    int i = 0;
    for (std::int32_t v : values)
        db.setVal("k" + std::to_string(i++), v);
    i = 0;
    for (std::int32_t v : values) {
        // Keys k0 to k5 are rebuilt in the order they were set, and comparing as uint32 checks the
        // exact 32 bits of each value.
        EXPECT_EQ(static_cast<std::uint32_t>(db.getVal("k" + std::to_string(i++))),
                  static_cast<std::uint32_t>(v));
    }
}

TEST(DatabaseStore, CopiesInAndOut) {
    Database db;
    std::string key = "key";
    std::string text = "text";
    db.setStr(key, text);
    // Changing the caller's strings after setStr leaves both the stored key and its text
    // unchanged.
    key[0] = 'X';
    text[0] = 'X';
    EXPECT_EQ(db.getStr("key"), "text");
    EXPECT_EQ(db.strVars.count("Xey"), 0u);
    std::string got = db.getStr("key");
    got[0] = 'Y';
    EXPECT_EQ(db.getStr("key"), "text");
    // A copied Database has maps of its own, so later changes to db do not show in copy.
    const Database copy = db;
    db.setStr("key", "changed");
    EXPECT_EQ(copy.getStr("key"), "text");
}

TEST(DatabaseStore, GettersDoNotChangeTheStore) {
    Database db;
    db.setStr("a", "1");
    db.setVal("a", 1);
    const Database before = db;
    // Reads ten distinct missing keys from each map; the whole-store comparison afterwards shows
    // that none was inserted.
    for (int i = 0; i < 10; ++i) {
        (void)db.getStr("missing" + std::to_string(i));
        (void)db.getVal("missing" + std::to_string(i));
    }
    EXPECT_EQ(db.strVars, before.strVars);
    EXPECT_EQ(db.valVars, before.valVars);
    EXPECT_EQ(db.path, before.path);
}

}  // namespace
