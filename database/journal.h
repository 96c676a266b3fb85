// The journal of a save, kept inside the store file itself: the one text of its protocol.
//
// The format ignores whatever follows a store, so a save writes the new store there first and
// only then over the old one. Every name and mount of the file sees the same journal, only
// someone who may write the file can put one there, and nothing beside the file is trusted.
//
//   [ old store | what followed it | head | new store, whole | trailer ]
//   0                              H      C                  C + N      C + N + 32 = the length
//
//   head     16 bytes at H: "KESTJNL1", R. H is the file's old length. It marks what follows the
//            old store as a save's journal, finished or not. R is the copy's room, no less than
//            N: N where the length was known before the first byte (a store built in memory, or
//            one walked for its length; every file written before rooms were kept), else room
//            for the store to grow by half of H and 64 KiB past H + 16.
//   copy     the new store, N bytes at C = max(H + 16, R): C >= N, so it never overlaps the front
//            [0, N) it will be copied to. Between head and copy lie zeros or a hole (after a copy
//            that outgrew its room, that copy's bytes follow the first H / 2 + 64 KiB of them).
//   trailer  32 bytes, the file's last: C, N, checksum, "KESTJNL2". The checksum is XXH64 of the
//            copy followed by the 16 bytes of C and N. All numbers are 8 bytes, little-endian.
//
// Invariants, named by the code and the tests:
//   I1  The head never lies where a load reads: at the old file's end. A file shorter than an
//       empty store is read by a load only up to an unfinished journal's head right after its
//       bytes (shortFrontEnd), so it loads as it did before the save began.
//   I2  Nothing past the commit is needed to load the old store, and nothing before it is
//       needed to load the new one: until the trailer is on disk the front is the old store.
//   I3  An unfinished journal is cut before a new one asks for room again: a save that fails
//       before its commit cuts the file back to the store's own end (where the front store ends
//       as the reader walks it) when what follows is a journal of this store (I5), and asks once
//       more where the failure was a lack of room. Anything else that follows is a user's and
//       is left as it was; a save that succeeds leaves exactly the new store. Every such cut is
//       synced before the save goes on or ends.
//   I4  A journal is judged by its trailer and checksum alone, on every file system. A copy with
//       a hole in it, where the file system reports holes (SEEK_HOLE), is no journal and is never
//       read; elsewhere a forged trailer costs a check one read of the file's bytes.
//   I5  Trailing bytes are an unfinished journal of this store only where they can be one: the
//       head right at the store's end, 8 <= R, the length within C + R + 32, and the first
//       4 KiB between head and copy (or all, where fewer) zeros.
//   I6  Every offset fits: C + R + 32 is no more than off_t and RLIMIT_FSIZE allow, checked
//       before the first byte is written (Step::Room, EFBIG), and the copy stops at R bytes, so
//       a limit never raises SIGXFSZ. A first save stops at the limit unwritten.
//
// The states of a store file, and the function that moves it from each:
//
//   CLEAN      No complete trailer at the end: the front is the store. Loads read it.
//                appendJournal(): I6; a short file's head first, synced (I1); head and copy,
//                the store walked once as it is written and held back while it matches the
//                front byte for byte (a store the file holds already, with nothing after it,
//                writes and syncs nothing; a committed journal is finished before, and an
//                unfinished one is bytes after it); room for the front's new length
//                (fallocate, or zeros past the head where the file system cannot allocate
//                ahead); trailer; fdatasync; the trailer and the copy's ends read back at C + N
//                and C. A copy that outgrows R, or finds no room where R puts it, is written
//                once more with R = N (walked for N first), its head first (synced on a short
//                file), past all the first one wrote (C0 + R0 < 2N) or after a synced cut back
//                to H. Any failure cuts the file back to H: CLEAN, the old store, and the save
//                returns false (and cuts to the store's end, I3). A call a signal interrupts is
//                made again.
//   COMMITTED  A complete trailer (I4): the copy is the store. Whoever opens the file next and
//              may write it finishes the journal first; a loader that may not, or that cannot
//              have the file to itself at once, reads the copy where it lies (load_open.h).
//                finishJournal(): the copy to the front; fdatasync; the front's first and last
//                512 bytes read back against the copy (a file system that drops a write it
//                took leaves the journal COMMITTED, read in place); cut to N.
//   CLEAN      holding the new store. The cut needs no sync of its own: lost in a crash, it
//              leaves the journal COMMITTED, finished again to the same bytes, and the next
//              journal's sync takes it to the disk with it.
//
// Killed in appendJournal: CLEAN with the old store (and an unfinished journal after it, gone
// with the next save, I3). Killed in finishJournal: COMMITTED, finished again by the next one;
// the copy is the same bytes however often it runs. A failure in finishJournal leaves it
// COMMITTED too, so a save that got that far has saved, and says so.
//
// A power cut keeps any part of the writes since the last sync, in pieces of 512 bytes, and a
// size change with or without its data; every such state is CLEAN with the old store or holds
// the new one. One cut during a copy written once more may keep the head's first room with the
// longer file: CLEAN with the old store, the tail then a user's bytes (I5), never read, left to
// the user as any other (on a short file the head is synced first, so a load still stops at it).
// Two are not covered (docs/store-format.md), both on file systems that order no
// data before sizes (ext4 data=writeback): a file of 1 to 7 bytes given its head's size without
// its bytes loads as those bytes followed by zeros; and freed bytes shown after a crash can bring
// back an earlier journal's trailer, where a later journal ends exactly where it did and was cut
// before its own trailer reached the disk, the load then giving that earlier save's store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "database/checksum.h"
#include "database/writer.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

constexpr std::uint64_t kJournalHead = 16;
constexpr std::uint64_t kJournalTrailer = 32;
// An empty store: its two counts. No head lies below it (I1).
constexpr std::uint64_t kEmptyStore = 8;

struct Journal {
    std::uint64_t copy = 0;    // C
    std::uint64_t length = 0;  // N; 0 where the file holds no committed journal
    bool unchanged = false;    // the file held the store already: no journal was written
    bool found() const { return length != 0; }
};

// A store this small is built whole in memory: it goes out in one or two writes, and its copy to
// the front needs no read.
constexpr std::size_t kSmallStore = 4096;
struct SmallCopy {
    unsigned char bytes[kSmallStore + kJournalTrailer];  // the store, then its trailer
    bool held = false;
};

// What a save reads back of its own writes at each end of the copy: one sector.
constexpr std::size_t kLookBack = 512;

// The writer's pieces written into a file from offset `at` on, and added to `checksum` when given.
// A piece that would take it past `most` bytes is refused unwritten (EFBIG): the store outgrew it.
class FileOutput : public Output {
  public:
    FileOutput(int fd, std::uint64_t at, DatabaseCoding::Checksum* checksum = nullptr,
               std::uint64_t most = UINT64_MAX)
        : fd_(fd), at_(at), checksum_(checksum), most_(most) {}
    bool put(const unsigned char* bytes, std::size_t size) override;
    std::uint64_t written() const { return written_; }
    bool outgrown() const { return outgrown_; }
    // The first and the last bytes written, kLookBack of each (or all, where fewer).
    const unsigned char* first() const { return first_; }
    const unsigned char* last() const;

  private:
    int fd_;
    std::uint64_t at_;
    DatabaseCoding::Checksum* checksum_;
    std::uint64_t most_;
    std::uint64_t written_ = 0;
    bool outgrown_ = false;
    unsigned char first_[kLookBack] = {};
    unsigned char last_[kLookBack] = {};
};

// Reads the journal's copy in pieces and hands each to visit with its offset in the store; false
// (errno set) when a read fails or visit says so.
bool readCopy(int fd, const Journal& journal,
              const std::function<bool(const unsigned char*, std::size_t, std::uint64_t)>& visit);

// A complete trailer at the end of the file open as fd (for reading), `length` bytes long, whose
// copy has no hole (I4) and matches its checksum, in `journal` (not found where none is).
DatabaseIo::Outcome findJournal(int fd, std::uint64_t length, Journal& journal);

// Whether the bytes from `end` to `length` of fd are an unfinished journal of the store that
// ends at `end` (I5).
bool unfinishedJournalAt(int fd, std::uint64_t end, std::uint64_t length);

// Where fd's front, `length` bytes long, ends for a load: below 8 where an unfinished journal's
// head follows a shorter file (I1); `length` otherwise.
std::uint64_t shortFrontEnd(int fd, std::uint64_t length);

// The most bytes a file may reach here: off_t's range and RLIMIT_FSIZE (I6).
std::uint64_t fileSizeLimit();

// The bytes db takes in the store file: a walk of both maps.
std::uint64_t storeLength(const Database& db);

// Writes db's journal after the `length` bytes of the file open as fd, walking each map once where
// the store fits the room its copy is given, and syncs it: COMMITTED, nothing written where the
// file holds db already (journal.unchanged), or on failure the file cut back to `length`.
// Failures to obtain memory reach the caller, the file cut back first. A small store's bytes are
// left in `small`.
DatabaseIo::Outcome appendJournal(const Database& db, int fd, std::uint64_t length,
                                  Journal& journal, SmallCopy& small);

// Copies the journal's store (from `small` when it holds it) to the front of fd, syncs, looks
// that the front holds it, and cuts the file after it.
DatabaseIo::Outcome finishJournal(int fd, const Journal& journal, const SmallCopy* small = nullptr);

// Cuts fd, `length` bytes long with no committed journal, back to its store's end where an
// unfinished journal follows it (I3), `length` then set to that end.
DatabaseIo::Outcome cutUnfinished(int fd, std::uint64_t& length);

}  // namespace DatabaseFile
