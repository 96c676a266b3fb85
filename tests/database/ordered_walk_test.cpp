// The walks save writes a large store with: each visits every entry once, in key order, whatever
// the keys and however the nodes lie in memory.
#include "database/ordered_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kEntries = DatabaseFile::kPlainWalk + 4000;

struct KeySet {
    const char* name;
    std::function<std::string(std::mt19937&, std::size_t)> key;
};

std::string randomBytes(std::mt19937& random, std::size_t length, const std::string& alphabet) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += alphabet[random() % alphabet.size()];
    return bytes;
}

const KeySet kKeySets[] = {
    {"Uniform",
     [](std::mt19937& r, std::size_t) {
         return randomBytes(r, 8 + r() % 17, "abcdefghijklmnopqrstuvwxyz0123456789");
     }},
    {"LongCommonPrefix",
     [](std::mt19937&, std::size_t i) { return "player/inventory/slot/" + std::to_string(i); }},
    // Nearly all keys fall in the first of the interpolated ranges.
    {"Skewed",
     [](std::mt19937& r, std::size_t i) {
         return (i % 2000 == 0 ? "z" : "a") + randomBytes(r, 12, "abcdefgh");
     }},
    // Zero bytes, top bytes and keys that are prefixes of others, around the padding of the
    // interpolation.
    {"EdgeBytes",
     [](std::mt19937& r, std::size_t) {
         return randomBytes(r, 1 + r() % 12, std::string("\x00\x01\x7f\x80\xfe\xff", 6));
     }},
};

template <typename Map>
std::vector<const typename Map::value_type*> plainOrder(const Map& map) {
    std::vector<const typename Map::value_type*> order;
    for (const auto& entry : map)
        order.push_back(&entry);
    return order;
}

template <typename Map, typename Walk>
std::vector<const typename Map::value_type*> walked(const Map& map, Walk walk) {
    std::vector<const typename Map::value_type*> order;
    walk(map, [&order](const typename Map::value_type& entry) { order.push_back(&entry); });
    return order;
}

// The map filled in key order (nodes side by side, as a load leaves them) and in random order
// (nodes scattered, as a program's setters leave them).
template <typename Value>
void checkBothLayouts(const KeySet& set, Value value) {
    std::mt19937 random(2718);
    std::set<std::string> unique;
    for (std::size_t i = 0; unique.size() < kEntries; ++i)
        unique.insert(set.key(random, i));
    const std::vector<std::string> keys(unique.begin(), unique.end());
    for (const bool scattered : {false, true}) {
        std::vector<std::string> fill = keys;
        if (scattered)
            std::shuffle(fill.begin(), fill.end(), random);
        std::map<std::string, Value> map;
        for (const std::string& key : fill)
            map.emplace(key, value);
        const auto expected = plainOrder(map);
        auto ranges = [](const auto& m, auto visit) { DatabaseFile::walkInRanges(m, visit); };
        auto chosen = [](const auto& m, auto visit) { DatabaseFile::walkInOrder(m, visit); };
        EXPECT_EQ(walked(map, ranges), expected) << (scattered ? "scattered" : "in order");
        EXPECT_EQ(walked(map, chosen), expected) << (scattered ? "scattered" : "in order");
    }
}

void PrintTo(const KeySet& set, std::ostream* os) {
    *os << set.name;
}

class OrderedWalk : public testing::TestWithParam<KeySet> {};

TEST_P(OrderedWalk, VisitsEveryEntryOnceInKeyOrder) {
    checkBothLayouts(GetParam(), std::string("text"));
    checkBothLayouts(GetParam(), std::int32_t{-1});
}

INSTANTIATE_TEST_SUITE_P(Keys, OrderedWalk, testing::ValuesIn(kKeySets),
                         [](const testing::TestParamInfo<KeySet>& info) {
                             return info.param.name;
                         });

}  // namespace
