// libFuzzer target for Database::load: loads arbitrary bytes, then checks that a save of whatever
// was loaded and a load of that file reproduce the store exactly, and that a save in place over
// the input's bytes leaves exactly the saved store.
//
// What the format cannot carry is the one known difference: a text variable holding the empty
// text is saved with text length 0, which load skips by the text ("Zerowa dlugosc klucza (str) -
// %u"). A load can produce such a variable (a text whose first byte is zero), so the second load
// must give the first store less its empty texts, and from there on save and load are a fixed
// point, byte for byte.
//
// Random bytes never carry a journal's checksum, so an input that ends in a journal's trailer is
// sealed first and its journal checked on its own (journal_fuzz.h); the seeds in fuzz/corpus
// include journals that killed saves committed.
//
// The CMake target database_fuzz of a clang tree configured with KESTROVANIA_FUZZ; `make fuzz`
// builds and runs it.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz/fuzz_files.h"
#include "fuzz/journal_fuzz.h"
#include "kestrovania/database.h"

namespace {

using fuzz::fail;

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

// The file at `in` loaded, saved and loaded again; what the first load gave.
Database roundTrip(const std::string& in) {
    const std::string out1 = fuzz::inFolder("out1.db");
    const std::string out2 = fuzz::inFolder("out2.db");
    Database first;
    first.setStr("stale", "must go");
    first.setVal("stale", 1);
    first.load(in);  // true or false: any outcome leaves a consistent store
    if (first.path != in)
        fail("load did not set path");
    checkLoadedShape(first);

    fuzz::saveOrFail(first, out1);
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

    fuzz::saveOrFail(second, out2);
    Database third;
    if (!third.load(out2))
        fail("second load of a saved store failed");
    if (!fuzz::sameStore(third, second))
        fail("save and load are not a fixed point");
    return first;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store's messages go to standard output; they would only slow the fuzzer down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot silence stdout");
    fuzz::folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = fuzz::inFolder("in.db");
    std::string file(reinterpret_cast<const char*>(data), size);
    const bool journal = fuzz::resealTrailer(file);
    fuzz::writeFile(in, file);
    if (journal)
        fuzz::checkJournal(in, file);
    Database loaded = roundTrip(in);
    // A save in place over whatever the file held (a finished journal's store, a user's bytes).
    fuzz::saveOrFail(loaded, in);
    return 0;
}
