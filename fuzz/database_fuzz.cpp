// libFuzzer target for Database::load: loads arbitrary bytes, then checks that a
// save of whatever was loaded and a load of that file reproduce the store exactly.
//
// What the format cannot carry is the one known difference: a text variable holding the empty
// text is saved with text length 0, which load skips by the text ("Zerowa dlugosc klucza (str) -
// %u"). A load can produce such a variable (a text whose first byte is zero), so the second load
// must give the first store less its empty texts, and from there on save and load are a fixed
// point, byte for byte.
//
// The CMake target database_fuzz of a clang tree configured with KESTROVANIA_FUZZ; `make fuzz`
// builds and runs it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "database/coding.h"
#include "kestrovania/database.h"

namespace {

std::string dir;

void removeDir() {
    for (const char* name : {"/in.db", "/out1.db", "/out2.db"})
        ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "database_fuzz: %s\n", what);
    std::abort();
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail("cannot write the input file");
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        fail("cannot write the input file");
    if (std::fclose(f) != 0)
        fail("cannot write the input file");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file save must write, built here independently of the store's writer.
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
        u32(static_cast<std::uint32_t>(e.second));
    }
    return out;
}

// What a load can ever store: no empty key, and no zero byte in a key or a text.
void checkLoadedShape(const Database& db) {
    for (const auto& e : db.strVars) {
        if (e.first.empty())
            fail("empty text key stored");
        if (e.first.find('\0') != std::string::npos)
            fail("zero byte in a text key");
        if (e.second.find('\0') != std::string::npos)
            fail("zero byte in a text");
    }
    for (const auto& e : db.valVars) {
        if (e.first.empty())
            fail("empty numeric key stored");
        if (e.first.find('\0') != std::string::npos)
            fail("zero byte in a numeric key");
    }
}

void saveOrFail(Database& db, const std::string& path) {
    if (!db.save(path))
        fail("save of a loaded store failed");
    if (readFile(path) != encode(db))
        fail("saved bytes differ from the format");
    if (db.path != path)
        fail("save did not set path");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store's messages go to standard output; they would only slow the fuzzer down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot silence stdout");
    char name[] = "/dev/shm/kestrovania-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        std::strcpy(name, "/tmp/kestrovania-fuzz-XXXXXX");
        if (::mkdtemp(name) == nullptr)
            fail("cannot make a directory");
    }
    dir = name;
    std::atexit(removeDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = dir + "/in.db";
    const std::string out1 = dir + "/out1.db";
    const std::string out2 = dir + "/out2.db";
    writeFile(in, data, size);

    Database first;
    first.setStr("stale", "must go");
    first.setVal("stale", 1);
    first.load(in);  // true or false: any outcome leaves a consistent store
    if (first.path != in)
        fail("load did not set path");
    checkLoadedShape(first);

    saveOrFail(first, out1);
    Database second;
    if (!second.load(out1))
        fail("load of a saved store failed");
    Database expected = first;
    for (auto it = expected.strVars.begin(); it != expected.strVars.end();) {
        it = it->second.empty() ? expected.strVars.erase(it) : std::next(it);
    }
    if (second.strVars != expected.strVars)
        fail("text variables not reproduced");
    if (second.valVars != first.valVars)
        fail("numeric variables not reproduced");

    saveOrFail(second, out2);
    Database third;
    if (!third.load(out2))
        fail("second load of a saved store failed");
    if (third.strVars != second.strVars || third.valVars != second.valVars) {
        fail("save and load are not a fixed point");
    }
    return 0;
}
