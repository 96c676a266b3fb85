// The walks through a map in key order with which save writes a store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DatabaseFile {

// A large map whose nodes lie scattered in memory (a store filled in any order other than its key
// order) makes a plain walk wait for one node after another. So such a map is walked as kRanges
// consecutive key ranges at once, each step of each walk independent of the others, gathering
// the entries in order; then they are visited range after range, the bytes of the next entries
// fetched ahead. The ranges start where keys interpolated between the first and the last key
// would go; however the keys lie, the ranges are consecutive and together hold every entry once,
// so only the speed depends on them.
constexpr std::size_t kPlainWalk = 16 * 1024;
constexpr int kRanges = 16;

inline void prefetchValue(const std::string& text) {
    __builtin_prefetch(text.data());
}
inline void prefetchValue(std::int32_t) {}

template <typename Map>
std::vector<typename Map::const_iterator> rangeStarts(const Map& map) {
    const std::string& first = map.begin()->first;
    const std::string& last = map.rbegin()->first;
    std::size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common])
        ++common;
    // The 8 bytes after the common prefix (zeros past the end) as a number: the order of these
    // numbers never contradicts the order of the keys.
    auto number = [common](const std::string& key) {
        std::uint64_t v = 0;
        for (std::size_t i = common; i < common + 8; ++i)
            v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
        return v;
    };
    const std::uint64_t low = number(first);
    const std::uint64_t step = (number(last) - low) / kRanges;
    std::vector<typename Map::const_iterator> starts;
    starts.reserve(kRanges + 1);
    starts.push_back(map.begin());
    std::string bound = first.substr(0, common);
    for (int j = 1; j < kRanges; ++j) {
        const std::uint64_t v = low + step * static_cast<std::uint64_t>(j);
        bound.resize(common);
        for (int shift = 56; shift >= 0; shift -= 8)
            bound.push_back(static_cast<char>((v >> shift) & 0xFFu));
        starts.push_back(map.lower_bound(bound));
    }
    starts.push_back(map.end());
    return starts;
}

// ++it, with the first node of the step after it asked for ahead. In libstdc++ a map's iterator
// is its node, and a step starts at the node's right child where it has one; elsewhere this is
// the plain increment. (Walked one step of each range at a time, the request has arrived by the
// time its range comes round again.)
template <typename Iterator>
void stepAhead(Iterator& it) {
#if defined(__GLIBCXX__)
    auto x = it._M_node;
    if (x->_M_right != nullptr) {
        x = x->_M_right;
        while (x->_M_left != nullptr)
            x = x->_M_left;
    } else {
        auto y = x->_M_parent;
        while (x == y->_M_right) {
            x = y;
            y = y->_M_parent;
        }
        if (x->_M_right != y)
            x = y;
    }
    it._M_node = x;
    if (x->_M_right != nullptr)
        __builtin_prefetch(x->_M_right);
#else
    ++it;
#endif
}

// The range walk itself, for a map of at least one entry.
template <typename Map, typename Visit>
void walkInRanges(const Map& map, Visit visit) {
    using Entry = typename Map::value_type;
    const auto starts = rangeStarts(map);
    auto walks = std::vector<typename Map::const_iterator>(starts.begin(), starts.end() - 1);
    std::vector<std::vector<const Entry*>> gathered(kRanges);
    for (auto& range : gathered)
        range.reserve(map.size() / kRanges);
    for (bool going = true; going;) {
        going = false;
        for (int j = 0; j < kRanges; ++j) {
            if (walks[j] == starts[j + 1])
                continue;
            gathered[j].push_back(&*walks[j]);
            stepAhead(walks[j]);
            going = true;
        }
    }
    constexpr std::size_t kNodeAhead = 16;
    constexpr std::size_t kBytesAhead = 8;
    for (const auto& range : gathered) {
        const std::size_t n = range.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kNodeAhead < n)
                __builtin_prefetch(range[i + kNodeAhead]);
            if (i + kBytesAhead < n) {
                __builtin_prefetch(range[i + kBytesAhead]->first.data());
                prefetchValue(range[i + kBytesAhead]->second);
            }
            visit(*range[i]);
        }
    }
}

// The plain walk, from the first entry to the last.
template <typename Map, typename Visit>
void walkPlain(const Map& map, Visit visit) {
    for (const auto& entry : map)
        visit(entry);
}

// Whether the first nodes of the map lie in memory one after another in key order, a little
// apart, as the nodes of a map filled in key order do (a loaded store). Then the plain walk
// finds each next node already on its way and is the faster one by far.
template <typename Map>
bool nodesInKeyOrder(const Map& map) {
    constexpr int kSample = 256;
    constexpr std::uintptr_t kNear = 4096;
    int seen = 0;
    int forward = 0;
    auto it = map.begin();
    std::uintptr_t previous = reinterpret_cast<std::uintptr_t>(&*it);
    for (++it; it != map.end() && seen < kSample; ++it, ++seen) {
        const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(&*it);
        if (here > previous && here - previous < kNear)
            ++forward;
        previous = here;
    }
    return 4 * forward >= 3 * seen;
}

// Visits the entries of a map in ascending key order, the faster way for how its nodes lie.
template <typename Map, typename Visit>
void walkInOrder(const Map& map, Visit visit) {
    if (map.size() < kPlainWalk || nodesInKeyOrder(map))
        walkPlain(map, visit);
    else
        walkInRanges(map, visit);
}

}  // namespace DatabaseFile
