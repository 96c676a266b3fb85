// A committed journal's store: the front with the journal's pieces laid over it (journal.h). One
// cursor reads the pieces, for the check of a journal, its finishing and a load that reads it in
// place.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "database/checksum.h"
#include "database/file_stream.h"

namespace DatabaseFile {

// A piece's head: the store's offset of its bytes, and how many follow.
constexpr std::uint64_t kPieceHead = 16;

// A committed journal, as its trailer tells it.
struct Journal {
    std::uint64_t at = 0;      // where its pieces start, P (or a whole copy, C)
    std::uint64_t end = 0;     // where they end: the trailer's offset
    std::uint64_t length = 0;  // N; 0 where the file holds no committed journal
    bool wholeCopy = false;    // "KESTJNL2": the whole store at C, one piece without a head
    bool unchanged = false;    // the file held the store already: no journal was written
    bool found() const { return length != 0; }
};

// Bytes of one piece as they lie in the cursor's buffer: `size` bytes of the store from `at`.
struct Segment {
    std::uint64_t at = 0;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

// Walks a journal's pieces in order, from the file through a buffer of its own or from its bytes
// already in memory. Pieces lie in ascending order, apart, each of at least one byte within the
// store's N; anything else ends the walk as ill-formed.
class PieceCursor {
  public:
    // `checksum`, when given, takes every byte of the pieces as it is read, heads too.
    PieceCursor(int fd, const Journal& journal, DatabaseCoding::Checksum* checksum = nullptr);
    PieceCursor(const unsigned char* bytes, const Journal& journal);
    PieceCursor(const PieceCursor&) = delete;
    PieceCursor& operator=(const PieceCursor&) = delete;

    // The next segment; false at the end of the pieces, after a failed read or at an ill-formed
    // piece. A segment's bytes last until the next call.
    bool next(Segment& segment);
    // After next() said false: whether every piece was read, and well formed.
    bool done() const { return done_; }
    // errno of the read that failed; EBADMSG for an ill-formed piece.
    int error() const { return error_; }

  private:
    bool have(std::size_t bytes);
    bool ill();
    bool openPiece();

    int fd_ = -1;
    Journal journal_;
    DatabaseCoding::Checksum* checksum_ = nullptr;
    MappedBuffer chunk_;
    const unsigned char* buffer_ = nullptr;
    std::uint64_t bufferAt_ = 0;  // the file's offset of buffer_[0]
    std::uint64_t bufferEnd_ = 0;
    std::uint64_t next_ = 0;  // the file's offset of the next byte of the pieces
    std::uint64_t pieceAt_ = 0;
    std::uint64_t left_ = 0;    // bytes of the open piece not yet handed on
    std::uint64_t passed_ = 0;  // where the last piece ended in the store
    bool done_ = false;
    int error_ = 0;
};

// Lays a committed journal's pieces over the front as a reader reads it, forward from offset 0.
class PieceOverlay {
  public:
    PieceOverlay(int fd, const Journal& journal) : cursor_(fd, journal) {}
    // Puts the pieces' bytes into the `size` bytes of the front read into `into` from the store's
    // offset `at`; false (error() telling why) where the pieces could not be read.
    bool patch(unsigned char* into, std::size_t size, std::uint64_t at);
    int error() const { return cursor_.error() != 0 ? cursor_.error() : EIO; }

  private:
    PieceCursor cursor_;
    Segment segment_;
    bool held_ = false;
};

// The store a committed journal holds, handed to visit piece by piece of at most kChunk bytes in
// order; false (errno set) when a read fails or visit says so.
bool readJournalStore(int fd, const Journal& journal,
                      const std::function<bool(const unsigned char*, std::size_t)>& visit);

}  // namespace DatabaseFile
