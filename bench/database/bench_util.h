// What the database benchmarks share besides the stores they measure: a quiet standard output
// while load prints its lines, and a store's bytes as its file holds them, for the floors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/coding.h"
#include "kestrovania/database.h"

namespace bench {

// Standard output on /dev/null for the lifetime of the object.
class Quiet {
  public:
    Quiet() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

  private:
    int saved_;
};

// The bytes of the store, serialised into buf (of exactly the file's size) from the start.
inline std::size_t serialise(const Database& db, unsigned char* buf) {
    using DatabaseCoding::encode32;
    unsigned char* p = buf;
    auto put32 = [&p](std::size_t v) {
        encode32(static_cast<std::uint32_t>(v), p);
        p += 4;
    };
    auto put = [&p](const std::string& bytes) {
        std::memcpy(p, bytes.data(), bytes.size());
        p += bytes.size();
    };
    put32(db.strVars.size());
    for (const auto& e : db.strVars) {
        put32(e.first.size());
        put(e.first);
        put32(e.second.size());
        put(e.second);
    }
    put32(db.valVars.size());
    for (const auto& e : db.valVars) {
        put32(e.first.size());
        put(e.first);
        put32(static_cast<std::uint32_t>(e.second));
    }
    return static_cast<std::size_t>(p - buf);
}

// The size of the store's file: the two counts, and each entry's lengths and bytes.
inline std::size_t fileSize(const Database& db) {
    std::size_t size = 8;
    for (const auto& e : db.strVars)
        size += 8 + e.first.size() + e.second.size();
    for (const auto& e : db.valVars)
        size += 8 + e.first.size();
    return size;
}

}  // namespace bench
