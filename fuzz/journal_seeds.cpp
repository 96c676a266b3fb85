// Makes the fuzzer's journal seeds: store files whose journal a save committed before it was
// killed (its first sync, the commit's, is its last call), and two built by hand: an older
// whole-copy journal, and one of many small pieces, as the format allows and no save writes.
// Run from the source tree:
//   cmake --build build-fuzz --target database_fuzz_seeds
//   build-fuzz/fuzz/database_fuzz_seeds fuzz/corpus
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "database/checksum.h"
#include "database/coding.h"
#include "database/store_calls.h"
#include "fuzz/fuzz_files.h"
#include "kestrovania/database.h"

namespace {

int syncedThenKilled(int fd) {
    ::fdatasync(fd);
    ::raise(SIGKILL);
    return -1;
}

// `next` saved over the file at path by a child killed at the commit's sync.
std::string committedOver(const std::string& path, const Database& next) {
    const pid_t child = ::fork();
    if (child == 0) {
        DatabaseFile::storeCalls().fdatasync = syncedThenKilled;
        Database db = next;
        db.save(path);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        fuzz::fail("a seed's save was not killed");
    const std::string file = fuzz::readFile(path);
    if (file.size() < 8 || file.compare(file.size() - 8, 8, "KESTJNL3") != 0)
        fuzz::fail("a seed's save left no committed journal");
    return file;
}

// `old` saved to a file, then `next` saved over it and killed there.
std::string committed(const Database& old, const Database& next) {
    const std::string path = fuzz::inFolder("in.db");
    ::unlink(path.c_str());
    Database first = old;
    if (!first.save(path))
        fuzz::fail("cannot save a seed's old store");
    return committedOver(path, next);
}

std::string le64(std::uint64_t value) {
    unsigned char bytes[8];
    DatabaseCoding::encode64(value, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// An older save's journal: the whole new store at C, after the head.
std::string wholeCopy(const Database& old, const Database& next) {
    const std::string front = fuzz::encode(old);
    const std::string copy = fuzz::encode(next);
    const std::uint64_t at = std::max<std::uint64_t>(front.size() + 16, copy.size());
    std::string file = front + "KESTJNL1" + le64(copy.size());
    file.resize(at, '\0');
    const std::string numbers = le64(at) + le64(copy.size());
    DatabaseCoding::Checksum checksum;
    checksum.add(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
    checksum.add(reinterpret_cast<const unsigned char*>(numbers.data()), numbers.size());
    return file + copy + numbers + le64(checksum.value()) + "KESTJNL2";
}

// A journal as the format allows it, though a save would join them: each run of differing bytes
// (and of bytes past the old store) a piece of its own, the longer ones cut in two side by side.
std::string runsApart(const Database& old, const Database& next) {
    const std::string front = fuzz::encode(old);
    const std::string store = fuzz::encode(next);
    const std::uint64_t at = std::max<std::uint64_t>(front.size() + 16, store.size());
    std::string pieces;
    auto piece = [&pieces, &store](std::size_t from, std::size_t to) {
        pieces += le64(from) + le64(to - from) + store.substr(from, to - from);
    };
    for (std::size_t i = 0; i < store.size();) {
        if (i < front.size() && store[i] == front[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < store.size() && (end >= front.size() || store[end] != front[end]))
            ++end;
        if (end - i > 1)
            piece(i, i + (end - i) / 2);
        piece(end - i > 1 ? i + (end - i) / 2 : i, end);
        i = end;
    }
    std::string file = front + "KESTJNL1" + le64(store.size());
    file.resize(at, '\0');
    const std::string numbers = le64(at) + le64(store.size());
    DatabaseCoding::Checksum checksum;
    checksum.add(reinterpret_cast<const unsigned char*>(pieces.data()), pieces.size());
    checksum.add(reinterpret_cast<const unsigned char*>(numbers.data()), numbers.size());
    return file + pieces + numbers + le64(checksum.value()) + "KESTJNL3";
}

Database small() {
    Database db;
    db.setStr("greeting", "hello");
    db.setStr("name", "Kestrel");
    db.setVal("level", 3);
    db.setVal("lives", 5);
    db.setVal("score", 12500);
    return db;
}

// More than a store built in memory: its journal has room to grow, and pieces far apart.
Database large() {
    Database db;
    for (int i = 0; i < 400; ++i)
        db.setVal("enemy" + std::to_string(1000 + i), i);
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    auto seed = [&folder](const char* name, const std::string& bytes) {
        fuzz::writeFile(folder + "/" + name, bytes);
    };
    const Database old = small();

    Database number = old;
    number.setVal("lives", 4);
    seed("journal-one-number", committed(old, number));

    Database longer = old;
    longer.setStr("greeting", "hello, world");
    seed("journal-longer-text", committed(old, longer));

    Database grown = old;
    grown.setStr("map", "forest");
    grown.setVal("bombs", 2);
    seed("journal-grows", committed(old, grown));

    Database shrunk = old;
    shrunk.strVars.erase("greeting");
    seed("journal-shrinks", committed(old, shrunk));

    Database other;
    other.setStr("x", "y");
    seed("journal-everything", committed(old, other));

    const Database many = large();
    Database ends = many;
    ends.setVal("enemy1000", -1);
    ends.setVal("enemy1399", -1);
    seed("journal-two-pieces", committed(many, ends));

    seed("journal-whole-copy", wholeCopy(old, longer));

    Database several = grown;
    several.setVal("level", 4);
    several.setVal("score", 99999);
    several.setStr("name", "Kestrel II");
    seed("journal-runs-apart", runsApart(old, several));

    // The same store over a file that has bytes after it: a journal of no piece.
    Database same = old;
    const std::string path = fuzz::inFolder("in.db");
    fuzz::writeFile(path, fuzz::encode(old) + "notes");
    seed("journal-no-piece", committedOver(path, same));
    return 0;
}
