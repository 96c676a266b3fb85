// The stores the database benchmarks measure: deterministic keys of 8 to 24 bytes and texts of 0
// to 64 bytes (a splitmix64 stream), set with the store's own setters, as a program that makes
// its variables would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrovania/database.h"

namespace bench {

struct Generator {
    std::uint64_t state = 0x6b657374726f7661ull;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::string bytes(std::size_t length) {
        static const char alphabet[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:";
        std::string s(length, '\0');
        for (char& c : s)
            c = alphabet[next() % 66];
        return s;
    }
    std::string key() { return bytes(8 + next() % 17); }
    std::string text() { return bytes(next() % 65); }
    std::int32_t value() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(next())); }
};

inline void buildStore(Database& db, std::size_t texts, std::size_t values) {
    Generator g;
    while (db.strVars.size() < texts) {
        std::string key = g.key();
        db.setStr(key, g.text());
    }
    while (db.valVars.size() < values) {
        std::string key = g.key();
        db.setVal(key, g.value());
    }
}

}  // namespace bench
