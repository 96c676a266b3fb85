/*
 * Shared helpers for the fuzz targets: a per-run folder made lazily and removed at exit,
 * whole-file writes and reads, and an encoder of the store format written apart from the store's
 * own writer. saveOrFail ties them together by saving a store and then comparing the file's bytes
 * with encode's.
 */
#include "fuzz/fuzz_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "database/coding.h"

namespace fuzz {

namespace {

// Empty until folder() first succeeds; that emptiness is what makes the folder be made only once.
std::string made;

void removeFolder() {
    // rmdir removes only an empty folder, so every file a target writes in it must be named here.
    for (const char* name : {"in.db", "out1.db", "out2.db", "save.db", "view.db"})
        ::unlink(inFolder(name).c_str());
    ::rmdir(made.c_str());
}

}  // namespace

const std::string& folder() {
    if (made.empty()) {
        char name[] = "/dev/shm/kestrovania-fuzz-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            // mkdtemp overwrote the Xs of the first template, so the fallback template is copied
            // in whole.
            std::strcpy(name, "/tmp/kestrovania-fuzz-XXXXXX");
            if (::mkdtemp(name) == nullptr)
                fail("cannot make a directory");
        }
        made = name;
        std::atexit(removeFolder);
    }
    return made;
}

std::string inFolder(const char* name) {
    return folder() + "/" + name;
}

void fail(const char* what) {
    std::fprintf(stderr, "database_fuzz: %s\n", what);
    std::abort();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail("cannot write the input file");
    // With no bytes, fwrite is skipped and the file is just created or truncated.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        fail("cannot write the input file");
    if (std::fclose(f) != 0)
        fail("cannot write the input file");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Layout: text count, then key length, key, text length, text for each; then numeric count, then
// key length, key, value for each. For example {"a":"b"} with no numbers is 4+4+1+4+1+4 = 18
// bytes.
std::string encode(const Database& db) {
    std::string out;
    auto u32 = [&out](std::size_t v) {
        unsigned char b[4];
        DatabaseCoding::encode32(static_cast<std::uint32_t>(v), b);
        out.append(reinterpret_cast<const char*>(b), 4);
    };
    u32(db.strVars.size());
    for (const auto& e : db.strVars) {
        u32(e.first.size());
        out += e.first;
        u32(e.second.size());
        out += e.second;
    }
    u32(db.valVars.size());
    for (const auto& e : db.valVars) {
        u32(e.first.size());
        out += e.first;
        // A negative value is written as its 32-bit wrap, so -1 is written as 0xFFFFFFFF.
        u32(static_cast<std::uint32_t>(e.second));
    }
    return out;
}

bool sameStore(const Database& a, const Database& b) {
    return a.strVars == b.strVars && a.valVars == b.valVars;
}

void saveOrFail(Database& db, const std::string& path) {
    if (!db.save(path))
        fail("save of a loaded store failed");
    if (readFile(path) != encode(db))
        fail("saved bytes differ from the format");
    if (db.path != path)
        fail("save did not set path");
}

}  // namespace fuzz
