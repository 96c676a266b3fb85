/*
 * Reads a committed journal's pieces and lays them over the store's front. PieceCursor steps
 * through the pieces, each a head followed by its body. It reads them from the file in kChunk
 * reads or from bytes already in memory, checks each head, and feeds an optional checksum.
 * PieceOverlay keeps the cursor's current segment across calls, so chunks read in ascending,
 * contiguous order each receive the bytes that overlap them. readJournalStore reads the front from
 * offset 0 and patches each chunk before handing it on.
 */
#include "database/pieces.h"

#include <algorithm>
#include <cstring>

#include "database/coding.h"
#include "database/store_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

PieceCursor::PieceCursor(int fd, const Journal& journal, DatabaseCoding::Checksum* checksum)
    : fd_(fd),
      journal_(journal),
      checksum_(checksum),
      chunk_(kChunk),
      buffer_(chunk_.data()),
      next_(journal.at) {
    // A whole copy is one headless piece at store offset 0 that covers all N bytes, so openPiece
    // is never needed for it.
    if (journal.wholeCopy)
        left_ = journal.length;
}

// bytes must hold the file's whole range from journal.at to journal.end: fd_ stays -1, so have()
// can read nothing further.
PieceCursor::PieceCursor(const unsigned char* bytes, const Journal& journal)
    : journal_(journal),
      chunk_(0),
      buffer_(bytes),
      bufferAt_(journal.at),
      bufferEnd_(journal.end),
      next_(journal.at) {
    if (journal.wholeCopy)
        left_ = journal.length;
}

bool PieceCursor::ill() {
    error_ = EBADMSG;
    return false;
}

// At least `bytes` of the pieces from next_ on in the buffer, read in where they are not.
bool PieceCursor::have(std::size_t bytes) {
    // The buffer serves the request when it covers [next_, next_ + bytes). Before the first read,
    // bufferAt_ and bufferEnd_ are both 0, so this test fails.
    if (next_ >= bufferAt_ && next_ < bufferEnd_ && bufferEnd_ - next_ >= bytes)
        return true;
    if (fd_ < 0 || journal_.end - next_ < bytes)
        return ill();
    // Reads as much as fits, up to the journal's end, so one read can bring in several pieces at
    // once.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(journal_.end - next_, kChunk));
    showProgress(fd_);
    if (!readAllAt(fd_, chunk_.data(), wanted, next_)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    bufferAt_ = next_;
    bufferEnd_ = next_ + wanted;
    return true;
}

// The next piece's head, read and judged.
bool PieceCursor::openPiece() {
    // A whole copy that gets here has used up its one piece while bytes remain before end, so it
    // is ill-formed. When have() fails, it has already set error_.
    if (journal_.wholeCopy || !have(kPieceHead))
        return journal_.wholeCopy ? ill() : false;
    const unsigned char* head = buffer_ + (next_ - bufferAt_);
    const std::uint64_t at = DatabaseCoding::decode64(head);
    const std::uint64_t length = DatabaseCoding::decode64(head + 8);
    if (checksum_ != nullptr)
        checksum_->add(head, kPieceHead);
    next_ += kPieceHead;
    // The bounds are tested by subtraction so nothing overflows. With N = 100, a piece at 90 of 20
    // bytes fails, since 20 > 100 - 90. The at < passed_ test rejects a piece that comes out of
    // order or overlaps the last one.
    if (length == 0 || at < passed_ || at > journal_.length || length > journal_.length - at ||
        length > journal_.end - next_) {
        return ill();
    }
    pieceAt_ = at;
    left_ = length;
    passed_ = at + length;
    return true;
}

bool PieceCursor::next(Segment& segment) {
    if (left_ == 0 && next_ == journal_.end) {
        done_ = true;
        return false;
    }
    if (left_ == 0 && !openPiece())
        return false;
    if (!have(1))
        return false;
    // A segment stops at the buffer's end: with 5000 bytes left and 4096 buffered, this call gives
    // 4096 and the next read supplies the other 904.
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, bufferEnd_ - next_));
    segment = {pieceAt_, buffer_ + (next_ - bufferAt_), size};
    if (checksum_ != nullptr)
        checksum_->add(segment.bytes, size);
    next_ += size;
    pieceAt_ += size;
    left_ -= size;
    return true;
}

bool PieceOverlay::patch(unsigned char* into, std::size_t size, std::uint64_t at) {
    const std::uint64_t end = at + size;
    for (;;) {
        // A segment held from the last call is used again before the cursor moves on. Its bytes
        // are still valid because next() has not been called since.
        if (!held_ && !cursor_.next(segment_))
            return cursor_.done();
        held_ = true;
        const std::uint64_t segmentEnd = segment_.at + segment_.size;
        if (segment_.at >= end)
            return true;
        if (segmentEnd > at) {
            const std::uint64_t from = std::max(segment_.at, at);
            const std::uint64_t to = std::min(segmentEnd, end);
            std::memcpy(into + (from - at), segment_.bytes + (from - segment_.at),
                        static_cast<std::size_t>(to - from));
        }
        // The segment runs past this range, so it is kept for the next call. With at 0, size 4096
        // and a segment at 4000 of 200 bytes, 96 bytes are copied now and the other 104 go to the
        // next call at offset 4096.
        if (segmentEnd > end)
            return true;
        held_ = false;
    }
}

bool readJournalStore(int fd, const Journal& journal,
                      const std::function<bool(const unsigned char*, std::size_t)>& visit) {
    MappedBuffer chunk(kChunk);
    PieceOverlay overlay(fd, journal);
    for (std::uint64_t done = 0; done < journal.length;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(journal.length - done, kChunk));
        showProgress(fd);
        if (!readAllAt(fd, chunk.data(), piece, done))
            return false;
        // The overlay's cursor reads into its own buffer, so chunk is left intact. error() falls
        // back to EIO when the cursor recorded no error.
        if (!overlay.patch(chunk.data(), piece, done)) {
            errno = overlay.error();
            return false;
        }
        if (!visit(chunk.data(), piece))
            return false;
        done += piece;
    }
    return true;
}

}  // namespace DatabaseFile
