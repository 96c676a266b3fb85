// Failure to obtain memory, injected: this executable replaces the global operator new with one
// that can be told to fail its Nth allocation, and counts what is still allocated. Every N over
// a small load and a small save is tried. It also records the largest single allocation, to show
// that hostile lengths obtain nothing large.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "database/store_calls.h"
#include "db_test_util.h"

namespace {

long gCountdown = 0;       // 0: never fail; otherwise the allocation that brings it to 0 fails
long gLive = 0;            // allocations not yet released
std::size_t gLargest = 0;  // the largest allocation asked for since the last reset

void* allocate(std::size_t size) {
    if (gCountdown > 0 && --gCountdown == 0)
        throw std::bad_alloc();
    if (size > gLargest)
        gLargest = size;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    ++gLive;
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr)
        return;
    --gLive;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

using dbtest::Bytes;
using dbtest::CaptureStdout;
using dbtest::StrMap;
using dbtest::TempDir;
using dbtest::ValMap;

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

enum class Kind { True, False, Threw };

struct Outcome {
    Kind kind = Kind::True;
    char output[1024] = {};
    std::size_t strCount = 0;
    std::size_t valCount = 0;
    bool consistent = false;  // both maps walk in strictly ascending order, as many as size()
    bool prefix = false;      // what was stored is the beginning of the file's entries
};

template <typename Map>
bool walksInOrder(const Map& map) {
    std::size_t n = 0;
    const std::string* last = nullptr;
    for (const auto& e : map) {
        if (last != nullptr && !(*last < e.first))
            return false;
        last = &e.first;
        ++n;
    }
    return n == map.size();
}

template <typename Map>
bool isPrefixOf(const Map& got, const Map& all) {
    auto a = all.begin();
    for (const auto& e : got) {
        if (a == all.end() || *a != e)
            return false;
        ++a;
    }
    return true;
}

const std::string kKeyPad(20, 'k');
const std::string kTextPad(20, 't');

// Three text and three numeric entries whose keys and texts are too long for the string's own
// small buffer, so that each of them is one allocation.
StrMap fileTexts() {
    return {{kKeyPad + "1", kTextPad + "1"},
            {kKeyPad + "2", kTextPad + "2"},
            {kKeyPad + "3", kTextPad + "3"}};
}
ValMap fileValues() {
    return {{kKeyPad + "a", 1}, {kKeyPad + "b", -2}, {kKeyPad + "c", 3}};
}

Outcome loadFailingAt(const std::string& file, long failAt, const StrMap& texts,
                      const ValMap& values) {
    Outcome o;
    Database db;
    {
        CaptureStdout out;
        gCountdown = failAt;
        try {
            o.kind = db.load(file) ? Kind::True : Kind::False;
        } catch (const std::bad_alloc&) {
            o.kind = Kind::Threw;
        }
        gCountdown = 0;
        const std::string text = out.text();
        std::snprintf(o.output, sizeof o.output, "%s", text.c_str());
    }
    o.strCount = db.strVars.size();
    o.valCount = db.valVars.size();
    o.consistent = walksInOrder(db.strVars) && walksInOrder(db.valVars);
    o.prefix = isPrefixOf(db.strVars, texts) && isPrefixOf(db.valVars, values) &&
               (db.valVars.empty() || db.strVars.size() == texts.size());
    return o;
}

const char kInfoText[] = "INFO: Database.load: Ilosc zmiennych tekstowych: 3\n";
const char kInfoVal[] = "INFO: Database.load: Ilosc zmiennych liczbowych: 3\n";
const char kNoMemStr[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)\n";
const char kNoMemVal[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)\n";

TEST(DatabaseAlloc, LoadFailingEveryAllocationInTurn) {
    TempDir dir;
    const std::string file = dir.file("a-path-longer-than-fifteen-bytes.db");
    const StrMap texts = fileTexts();
    const ValMap values = fileValues();
    dbtest::writeFile(file, dbtest::encodeStore(texts, values));

    // The allocations of this load, in order: the path and the names under which the file's
    // folder is found (setting up the input: the read buffer is mapped pages of its own and the
    // stream is unbuffered); for each text entry its key, its text and its map entry; for each
    // numeric entry its key and its map entry.
    const std::string infos = std::string(kInfoText) + kInfoVal;
    long setUp = 0;  // allocations before the text count is printed, known once one succeeds
    for (long n = 1;; ++n) {
        const long liveBefore = gLive;
        const int fdsBefore = openDescriptors();
        const Outcome o = loadFailingAt(file, n, texts, values);
        EXPECT_EQ(gLive, liveBefore) << "leak at N=" << n;
        EXPECT_EQ(openDescriptors(), fdsBefore) << "file left open at N=" << n;
        EXPECT_TRUE(o.consistent) << "N=" << n;
        EXPECT_TRUE(o.prefix) << "N=" << n;
        if (setUp == 0 && (o.kind != Kind::Threw || o.output[0] != '\0'))
            setUp = n - 1;
        // Counted as though the path were all there is to set up.
        const long m = setUp == 0 ? 1 : n - setUp + 1;
        if (m == 1) {
            // Setting up: the failure reaches the caller, nothing is printed.
            EXPECT_EQ(o.kind, Kind::Threw) << "N=" << n;
            EXPECT_STREQ(o.output, "") << "N=" << n;
            EXPECT_EQ(o.strCount + o.valCount, 0u);
        } else if (m <= 10) {
            // Text section: the key, the text, the entry: the section's memory message.
            EXPECT_EQ(o.kind, Kind::False) << "N=" << n;
            EXPECT_EQ(o.output, std::string(kInfoText) + kNoMemStr) << "N=" << n;
            EXPECT_EQ(o.strCount, static_cast<std::size_t>((m - 2) / 3)) << "N=" << n;
            EXPECT_EQ(o.valCount, 0u);
        } else if (m <= 16) {
            EXPECT_EQ(o.strCount, 3u);
            EXPECT_EQ(o.valCount, static_cast<std::size_t>((m - 11) / 2)) << "N=" << n;
            if ((m - 11) % 2 == 0) {
                // A numeric key: the numeric memory message.
                EXPECT_EQ(o.kind, Kind::False) << "N=" << n;
                EXPECT_EQ(o.output, infos + kNoMemVal) << "N=" << n;
            } else {
                // A numeric entry being stored: the failure reaches the caller.
                EXPECT_EQ(o.kind, Kind::Threw) << "N=" << n;
                EXPECT_EQ(o.output, infos) << "N=" << n;
            }
        } else {
            EXPECT_EQ(o.kind, Kind::True) << "N=" << n;
            EXPECT_EQ(o.output, infos);
            EXPECT_EQ(o.strCount, 3u);
            EXPECT_EQ(o.valCount, 3u);
            break;
        }
        ASSERT_LT(n, 60) << "the load never completed";
    }
    EXPECT_GE(setUp, 1) << "the path is stored first";
}

struct SaveOutcome {
    Kind kind = Kind::True;
    char output[512] = {};
};

SaveOutcome saveFailingAt(const Database& source, const std::string& file, long failAt) {
    SaveOutcome o;
    Database db = source;
    CaptureStdout out;
    gCountdown = failAt;
    try {
        o.kind = db.save(file) ? Kind::True : Kind::False;
    } catch (const std::bad_alloc&) {
        o.kind = Kind::Threw;
    }
    gCountdown = 0;
    const std::string text = out.text();
    std::snprintf(o.output, sizeof o.output, "%s", text.c_str());
    return o;
}

// Save catches no failure to obtain memory: each one reaches the caller, the file is closed,
// nothing is left beside it and the old file is untouched.
TEST(DatabaseAlloc, SaveFailingEveryAllocationInTurn) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    const std::string real = dir.file("sub/real-store-file.db");
    const std::string link = dir.file("link-to-the-store.db");
    ASSERT_EQ(::symlink("sub/real-store-file.db", link.c_str()), 0);
    Database source;
    for (const auto& e : fileTexts())
        source.setStr(e.first, e.second);
    for (const auto& e : fileValues())
        source.setVal(e.first, e.second);
    const std::string newBytes = dbtest::encodeStore(source.strVars, source.valVars);
    for (const std::string& target : {real, link}) {
        long n = 1;
        for (;; ++n) {
            dbtest::writeFile(real, "old store");
            const long liveBefore = gLive;
            const int fdsBefore = openDescriptors();
            const SaveOutcome o = saveFailingAt(source, target, n);
            EXPECT_EQ(gLive, liveBefore) << "leak at N=" << n;
            EXPECT_EQ(openDescriptors(), fdsBefore) << "file left open at N=" << n;
            EXPECT_STREQ(o.output, "") << "N=" << n;
            EXPECT_EQ(dbtest::listDir(dir.file("sub")),
                      std::vector<std::string>{"real-store-file.db"})
                << "N=" << n;
            if (o.kind == Kind::True) {
                EXPECT_EQ(dbtest::readFile(real), newBytes);
                break;
            }
            EXPECT_EQ(o.kind, Kind::Threw) << "N=" << n;
            EXPECT_EQ(dbtest::readFile(real), "old store") << "N=" << n;
            ASSERT_LT(n, 60) << "the save never completed";
        }
        EXPECT_GE(n, 2) << "storing the path allocates";
    }
}

void* noPages(void*, std::size_t, int, int, int, off_t) {
    errno = ENOMEM;
    return MAP_FAILED;
}

// The writer's buffer pages cannot be had: the save lets std::bad_alloc through, says nothing,
// and leaves the old file as it was.
TEST(DatabaseAlloc, SaveWithoutPagesForItsBufferThrowsAndKeepsTheOldFile) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    dbtest::writeFile(file, "old store");
    Database db = dbtest::storeOf(3000, 3000, 'n');
    CaptureStdout out;
    bool threw = false;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().mmap = noPages;
        try {
            db.save(file);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(dbtest::readFile(file), "old store");
}

TEST(DatabaseAlloc, SettersLetTheFailureThroughAndKeepTheMapsConsistent) {
    const std::string key(30, 'k');
    const std::string text(30, 't');
    for (long n = 1; n <= 3; ++n) {
        Database db;
        db.setStr("a", "1");
        db.setStr(key, "old");
        db.setVal("a", 1);
        const std::string newKey = key + "x";
        const long liveBefore = gLive;
        bool threw = false;
        gCountdown = n;
        try {
            db.setStr(newKey, text);  // new entry: the node, the key's copy, the text's copy
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gCountdown = 0;
        if (threw) {
            EXPECT_EQ(db.strVars.size(), 2u);
            EXPECT_EQ(gLive, liveBefore);
        } else {
            EXPECT_EQ(db.getStr(newKey), text);
        }
        gCountdown = 1;
        threw = false;
        try {
            db.setStr(key, text);  // replacing: the copy of the text
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gCountdown = 0;
        EXPECT_TRUE(threw);
        EXPECT_EQ(db.getStr(key), "old") << "the old text stays when its copy fails";
        gCountdown = 1;
        threw = false;
        try {
            db.setVal(key, 5);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        gCountdown = 0;
        EXPECT_TRUE(threw);
        EXPECT_EQ(db.valVars.size(), 1u);
        EXPECT_TRUE(walksInOrder(db.strVars) && walksInOrder(db.valVars));
    }
}

// Lengths beyond the file obtain nothing; loading uses memory in proportion
// to the file.
TEST(DatabaseAlloc, HostileLengthsObtainNothingLarge) {
    TempDir dir;
    const std::string file = dir.file("hostile.db");
    const std::vector<std::string> files = {
        Bytes().u32(1).u32(0xFFFFFFFF).s("abc"),
        Bytes().u32(1).u32(1).s("a").u32(0xFFFFFFF0).s("x"),
        Bytes().u32(1).u32(0x7FFFFFFF).s(std::string(100000, 'x')),
        Bytes().u32(0).u32(1).u32(0xFFFFFFFF).s("n"),
        Bytes().u32(0xFFFFFFFF).text("a", "b").text("c", "d"),
        Bytes().u32(0).u32(0xFFFFFFFF).val("a", 1),
    };
    for (const std::string& bytes : files) {
        dbtest::writeFile(file, bytes);
        Database db;
        bool result;
        {
            CaptureStdout quiet;
            gLargest = 0;
            result = db.load(file);
        }
        EXPECT_FALSE(result);
        EXPECT_LE(gLargest, 256u) << dbtest::hex(bytes.substr(0, 16));
    }
}

}  // namespace
