// The journal of a save, kept inside the store file itself: the one text of its protocol.
//
// The format ignores whatever follows a store, so a save writes there first what the new store
// changes, and only then over the old one. Every name and mount of the file sees the same
// journal, only someone who may write the file can put one there, and nothing beside the file
// is trusted.
//
//   [ old store | what followed it | head | zeros or a hole | pieces | trailer ]
//   0                              H      H + 16           P        E        E + 32 = the length
//
//   head     16 bytes at H: "KESTJNL1", R. H is the file's old length. It marks what follows the
//            old store as a save's journal, finished or not. R is the room: the most bytes the
//            new store may take, N <= R. Pieces that all stay in the save's buffer until the walk
//            ends get R = N; pieces written out before, and a short file's journal (its head goes
//            first, I1), are placed while N is not known, with R = H + 16 + H / 2 + 64 KiB.
//   pieces   from P = max(H + 16, R) >= N on, so that none overlaps the front [0, N) they will be
//            copied to: each 8 bytes of the store's offset, 8 of a length L >= 1, and L bytes of
//            the new store from that offset on, in ascending order, apart. Together they hold
//            every byte of the new store that differs from the old file's (or lies at or past H),
//            runs less than 4 KiB apart as one; the rest of [0, N) is the front's already.
//   trailer  32 bytes, the file's last: P, N, checksum, "KESTJNL3". The checksum is XXH64 of the
//            pieces [P, E) followed by the 16 bytes of P and N. All numbers are 8 bytes,
//            little-endian.
//   An older save's journal ends "KESTJNL2" instead: its trailer's first number is C, and
//   [C, C + N) holds the whole new store as one piece without a head. It is still read and
//   finished as one.
//
// Invariants, named by the code and the tests:
//   I1  The head never lies where a load reads: at the old file's end. A file shorter than an
//       empty store is read by a load only up to an unfinished journal's head right after its
//       bytes (shortFrontEnd), so it loads as it did before the save began.
//   I2  Nothing past the commit is needed to load the old store, and nothing before it is
//       needed to load the new one: until the trailer is on disk the front is the old store, and
//       from then on the front with the pieces laid over it is the new one, however many of them
//       are on the front already.
//   I3  An unfinished journal is cut before a new one asks for room again: a save that fails
//       before its commit cuts the file back to the store's own end (where the front store ends
//       as the reader walks it) when what follows is a journal of this store (I5), and asks once
//       more where the failure was a lack of room. Anything else that follows is a user's and
//       is left as it was; a save that succeeds leaves exactly the new store. Every such cut is
//       synced before the save goes on or ends.
//   I4  A journal is judged by its trailer and checksum alone, on every file system, and its
//       pieces by their order and bounds. Pieces with a hole in them, where the file system
//       reports holes (SEEK_HOLE), are no journal and are never read; elsewhere a forged
//       trailer costs a check one read of the file's bytes.
//   I5  Trailing bytes are an unfinished journal of this store only where they can be one: the
//       head right at the store's end, 8 <= R, the length within the most a journal of room R
//       may reach there, and the first 4 KiB between head and pieces (or all, where fewer) zeros.
//   I6  Every offset fits: P + 32 is no more than off_t and RLIMIT_FSIZE allow, checked before
//       the first byte is written, and no piece is written that would take the journal past the
//       limit or past the most a journal of room R takes (R + R / 128 + 64 bytes of pieces): the
//       save fails (Step::Room, EFBIG) and a limit never raises SIGXFSZ. A first save stops at
//       the limit unwritten.
//
// The states of a store file, and the function that moves it from each:
//
//   CLEAN      No complete trailer at the end: the front is the store. Loads read it.
//                appendJournal(): I6; a short file's head first, synced (I1); the store walked
//                once and compared with the front as it is made, 64 KiB at a time; what differs
//                goes into pieces, held in memory and written out (the head before the first of
//                them) as their buffer fills. A store the file holds already, with nothing after
//                it, writes and syncs nothing. Then room for the front's new length (fallocate, or
//                zeros past the head where the file system cannot allocate ahead); the last
//                pieces and the trailer; fdatasync; the first and last 512 bytes of pieces and
//                trailer read back. A store that outgrows R, or finds no room where R puts its
//                pieces, is walked on for its length only; the file is cut back to H, synced,
//                and the store walked once more with R = N. Any failure cuts the file back to H:
//                CLEAN, the old store, and the save returns false (and cuts to the store's end,
//                I3). A call a signal interrupts is made again.
//   COMMITTED  A complete trailer (I4): the front with the pieces over it is the store. Whoever
//              opens the file next and may write it finishes the journal first; a loader that
//              may not, or that cannot have the file to itself at once, lays the pieces over the
//              front as it reads (load_open.h).
//                finishJournal(): each piece to its place in the front (from memory where the
//                save still holds them all); fdatasync; the first 512 bytes of the first piece
//                and the last of the last read back from the front (a file system that drops a
//                write it took leaves the journal COMMITTED, read in place); cut to N.
//   CLEAN      holding the new store. The cut needs no sync of its own: lost in a crash, it
//              leaves the journal COMMITTED, finished again to the same bytes, and the next
//              journal's sync takes it to the disk with it.
//
// Killed in appendJournal: CLEAN with the old store (and an unfinished journal after it, gone
// with the next save, I3). Killed in finishJournal: COMMITTED, finished again by the next one;
// the pieces are the same bytes however often it runs, and the front outside them is the new
// store's already. A failure in finishJournal leaves it COMMITTED too, so a save that got that
// far has saved, and says so.
//
// A power cut keeps any part of the writes since the last sync, in pieces of 512 bytes, and a
// size change with or without its data; every such state is CLEAN with the old store or holds
// the new one (on a short file the head is synced first, so a load still stops at it).
// Two are not covered (docs/store-format.md), both on file systems that order no
// data before sizes (ext4 data=writeback): a file of 1 to 7 bytes given its head's size without
// its bytes loads as those bytes followed by zeros; and freed bytes shown after a crash can bring
// back an earlier journal's trailer, where a later journal ends exactly where it did and was cut
// before its own trailer reached the disk, the load then laying that earlier save's pieces over
// the later front: a store no save wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "database/file_stream.h"
#include "database/pieces.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

constexpr std::uint64_t kJournalHead = 16;
constexpr std::uint64_t kJournalTrailer = 32;
// An empty store: its two counts. No head lies below it (I1).
constexpr std::uint64_t kEmptyStore = 8;
// Runs of differing bytes closer than this are one piece: the bytes between cost less than the
// writes a piece of their own would, and the pieces of any store stay few.
constexpr std::uint64_t kPieceGap = 4096;
// A store of at most kSmallStore bytes' worth of entries makes its journal with buffers of this
// size on the caller's stack.
constexpr std::size_t kSmallStore = 4096;
// What a save reads back of its own writes at each end: one sector.
constexpr std::size_t kLookBack = 512;

// The most bytes the pieces of a store of at most `room` bytes take, heads too (I6).
std::uint64_t piecesRoom(std::uint64_t room);

// The buffers of a save in place: for a store of few entries in the object itself (on the
// caller's stack), for a larger one pages mapped for the save. After appendJournal, `held` tells
// that the journal's pieces are all in pieces(), for finishing without a read.
class JournalBytes {
  public:
    JournalBytes() = default;
    JournalBytes(const JournalBytes&) = delete;
    JournalBytes& operator=(const JournalBytes&) = delete;

    bool held = false;

    void useLarge() {
        if (!front_)
            front_.emplace(kChunk);
        if (!pieces_)
            pieces_.emplace(kChunk);
        large_ = true;
    }
    bool large() const { return large_; }
    unsigned char* writer() { return smallWriter_; }  // a small store's writer's buffer
    unsigned char* front() { return large_ ? front_->data() : smallFront_; }
    std::size_t frontSize() const { return large_ ? kChunk : sizeof smallFront_; }
    unsigned char* pieces() { return large_ ? pieces_->data() : smallPieces_; }
    std::size_t piecesSize() const { return large_ ? kChunk : sizeof smallPieces_; }

  private:
    unsigned char smallWriter_[kSmallStore];
    unsigned char smallFront_[kSmallStore];
    unsigned char smallPieces_[kSmallStore + 4 * kPieceHead];
    std::optional<MappedBuffer> front_;
    std::optional<MappedBuffer> pieces_;
    bool large_ = false;
};

// A complete trailer at the end of the file open as fd (for reading), `length` bytes long, whose
// pieces have no hole (I4), are well formed and match their checksum, in `journal` (not found
// where none is).
DatabaseIo::Outcome findJournal(int fd, std::uint64_t length, Journal& journal);

// Whether the bytes from `end` to `length` of fd are an unfinished journal of the store that
// ends at `end` (I5).
bool unfinishedJournalAt(int fd, std::uint64_t end, std::uint64_t length);

// Where fd's front, `length` bytes long, ends for a load: below 8 where an unfinished journal's
// head follows a shorter file (I1); `length` otherwise.
std::uint64_t shortFrontEnd(int fd, std::uint64_t length);

// The most bytes a file may reach here: off_t's range and RLIMIT_FSIZE (I6).
std::uint64_t fileSizeLimit();

// Where the pieces of a store of at most `room` bytes go after a head at `head` (P), and where
// the journal ends at most; false where even its trailer would pass `limit` (I6).
bool journalPlace(std::uint64_t head, std::uint64_t room, std::uint64_t limit, std::uint64_t& at,
                  std::uint64_t& end);

// The marks of a head and of the trailers.
extern const unsigned char kHeadMark[8];
extern const unsigned char kCopyMark[8];    // "KESTJNL2": a whole copy, read and finished still
extern const unsigned char kPiecesMark[8];  // "KESTJNL3"

// XXH64 of what `checksum` took, followed by the journal's P (or C) and N.
std::uint64_t sealed(DatabaseCoding::Checksum checksum, const Journal& journal);

DatabaseIo::Outcome syncFile(int fd);
// A cut that a later step relies on reaches the disk before it.
DatabaseIo::Outcome cutTo(int fd, std::uint64_t length);

// Writes db's journal after the `length` bytes of the file open as fd, walking each map once where
// the store fits the room its journal is given, and syncs it: COMMITTED, nothing written where
// the file holds db already (journal.unchanged), or on failure the file cut back to `length`.
// Failures to obtain memory reach the caller, the file cut back first.
DatabaseIo::Outcome appendJournal(const Database& db, int fd, std::uint64_t length,
                                  Journal& journal, JournalBytes& bytes);

// Copies the journal's pieces (from `bytes` where it holds them) over the front of fd, syncs,
// looks that the front holds them, and cuts the file after the store.
DatabaseIo::Outcome finishJournal(int fd, const Journal& journal, JournalBytes* bytes = nullptr);

// Cuts fd, `length` bytes long with no committed journal, back to its store's end where an
// unfinished journal follows it (I3), `length` then set to that end.
DatabaseIo::Outcome cutUnfinished(int fd, std::uint64_t& length);

}  // namespace DatabaseFile
