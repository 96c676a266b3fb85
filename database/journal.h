// The journal of a save, kept inside the store file itself.
//
// The format ignores whatever follows a store, so a save writes the new store there first and
// only then over the old one. Every name and mount of the file sees the same journal, only
// someone who may write the file can put one there, and nothing beside the file is trusted.
//
//   [ old store | what followed it | head | new store, whole | trailer ]
//   0                              H      C                  C + N      C + N + 32 = the length
//
//   head     16 bytes at H, the file's old length: "KESTJNL1", N. It marks what follows the old
//            store as a save's journal, finished or not, and never a user's trailing bytes.
//   copy     the new store, N bytes at C = max(H + 16, N): it never overlaps the front [0, N)
//            it will be copied to.
//   trailer  32 bytes, the file's last: C, N, checksum, "KESTJNL2". The checksum is XXH64 of the
//            copy followed by the 16 bytes of C and N. All numbers are 8 bytes, little-endian.
//
// The states of a store file, and the function that moves it from each:
//
//   CLEAN      No complete trailer at the end: the front is the store. Loads read it.
//                appendJournal(): room for the front's new length (fallocate, or zeros past
//                H), then head, copy and trailer; fdatasync. Any failure cuts the file back to
//                H: CLEAN, the old store, and the save returns false.
//   COMMITTED  A complete trailer: the copy is the store. Whoever opens the file next and may
//              write it finishes the journal first; a loader that may not reads the copy.
//                finishJournal(): the copy to the front; fdatasync; cut to N.
//   CLEAN      holding the new store. The cut needs no sync of its own: lost in a crash, it
//              leaves the journal COMMITTED, finished again to the same bytes, and the next
//              journal's sync takes it to the disk with it.
//
// Killed in appendJournal: CLEAN with the old store (and an unfinished journal after it, cut
// away by the next save). Killed in finishJournal: COMMITTED, finished again by the next one;
// the copy is the same bytes however often it runs. A failure in finishJournal leaves it
// COMMITTED too, so a save that got that far has saved, and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "database/checksum.h"
#include "database/database.h"
#include "database/database_io.h"
#include "database/writer.h"

namespace DatabaseFile {

constexpr std::uint64_t kJournalHead = 16;
constexpr std::uint64_t kJournalTrailer = 32;

struct Journal {
    std::uint64_t copy = 0;    // C
    std::uint64_t length = 0;  // N
};

// A store this small is built whole in memory: it goes out in one or two writes, and its copy to
// the front needs no read.
constexpr std::size_t kSmallStore = 4096;
struct SmallCopy {
    unsigned char bytes[kSmallStore];
    bool held = false;
};

// The writer's pieces written into a file from offset `at` on, and added to `checksum` when given.
class FileOutput : public Output {
  public:
    FileOutput(int fd, std::uint64_t at, DatabaseCoding::Checksum* checksum = nullptr)
        : fd_(fd), at_(at), checksum_(checksum) {}
    bool put(const unsigned char* bytes, std::size_t size) override;
    std::uint64_t written() const { return written_; }

  private:
    int fd_;
    std::uint64_t at_;
    DatabaseCoding::Checksum* checksum_;
    std::uint64_t written_ = 0;
};

// Reads the journal's copy in pieces and hands each to visit with its offset in the store; false
// (errno set) when a read fails or visit says so.
bool readCopy(int fd, const Journal& journal,
              const std::function<bool(const unsigned char*, std::size_t, std::uint64_t)>& visit);

// A complete trailer at the end of the file open as fd (for reading), `length` bytes long, whose
// checksum matches its copy.
bool findJournal(int fd, std::uint64_t length, Journal& journal);

// The bytes db takes in the store file.
std::uint64_t storeLength(const Database& db);

// Writes db's journal after the `length` bytes of the file open as fd and syncs it: COMMITTED,
// or on failure the file cut back to `length`. Failures to obtain memory reach the caller, the
// file cut back first.
// A small store's bytes are left in `small`.
DatabaseIo::Outcome appendJournal(const Database& db, int fd, std::uint64_t length,
                                  Journal& journal, SmallCopy& small);

// Copies the journal's store (from `small` when it holds it) to the front of fd, syncs, and cuts
// the file after it.
DatabaseIo::Outcome finishJournal(int fd, const Journal& journal, const SmallCopy* small = nullptr);

}  // namespace DatabaseFile
