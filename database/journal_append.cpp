// The journal's writing side: a save's store compared with the front as it is made, what differs
// written after the old file as pieces, and the commit (journal.h).
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "database/coding.h"
#include "database/journal.h"
#include "database/store_calls.h"
#include "database/writer.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

// A store too large to build in memory is written while it is walked, before its length is
// known: its pieces start where the new store may grow past the old by half and 64 KiB.
constexpr std::uint64_t kGrowth = 64 * 1024;
// The front and the new store are compared this many bytes at a time inside a piece: a piece
// ends at a block that differs, so finding where one ends costs one memcmp a block.
constexpr std::size_t kBlock = 64;

bool lackOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The first and the last bytes of what a save writes in one stream, kLookBack of each.
class Ends {
  public:
    void add(const unsigned char* bytes, std::size_t size) {
        if (written_ < kLookBack)
            std::memcpy(first_ + written_, bytes,
                        std::min<std::uint64_t>(size, kLookBack - written_));
        const std::size_t kept = std::min(size, kLookBack);
        std::memmove(last_, last_ + kept, kLookBack - kept);
        std::memcpy(last_ + kLookBack - kept, bytes + size - kept, kept);
        written_ += size;
    }
    // Whether the `written` bytes from `at` on read back as they were written.
    bool readBack(int fd, std::uint64_t at) const {
        const std::size_t look =
            static_cast<std::size_t>(std::min<std::uint64_t>(written_, kLookBack));
        unsigned char back[kLookBack];
        return readAllAt(fd, back, look, at) && std::memcmp(back, first_, look) == 0 &&
               (look == written_ || (readAllAt(fd, back, look, at + written_ - look) &&
                                     std::memcmp(back, last_ + kLookBack - look, look) == 0));
    }

  private:
    std::uint64_t written_ = 0;
    unsigned char first_[kLookBack] = {};
    unsigned char last_[kLookBack] = {};
};

// The head at H, the file's old length (I1).
class Head {
  public:
    explicit Head(std::uint64_t length) : at_(length) {
        std::memcpy(bytes_, kHeadMark, sizeof kHeadMark);
    }
    void setRoom(std::uint64_t room) { DatabaseCoding::encode64(room, bytes_ + 8); }
    std::uint64_t at() const { return at_; }
    std::uint64_t end() const { return at_ + kJournalHead; }
    struct iovec piece() {
        return {bytes_, sizeof bytes_};
    }
    bool write(int fd) {
        written = writeAllAt(fd, bytes_, sizeof bytes_, at_);
        return written;
    }
    bool written = false;

  private:
    std::uint64_t at_;
    unsigned char bytes_[kJournalHead] = {};
};

// The first byte from `from` on where the new bytes differ from the front's; the front has
// `have` of them, and every byte past those differs.
std::size_t firstDifference(const unsigned char* bytes, const unsigned char* front,
                            std::size_t from, std::size_t size, std::size_t have) {
    std::size_t at = from;
    constexpr std::size_t kStride = 1024;
    while (at + kStride <= have && std::memcmp(bytes + at, front + at, kStride) == 0)
        at += kStride;
    while (at < have && bytes[at] == front[at])
        ++at;
    return std::min(at, size);
}

// The new store's bytes, compared with the front's as they come. What differs goes into the
// journal's pieces, held in a buffer and written when it fills (the head before the first of
// them); same bytes inside a piece stay in it while less than kPieceGap of them follow its last
// difference. Where the pieces go is settled when the first of them is written, with the room
// the store was given, or at the end with its length, where they all stayed in the buffer. A
// store that passes its room, or whose pieces find no room on the disk, is counted on and no
// more written, so that its length is known for another walk.
class PieceJournal : public Output {
  public:
    PieceJournal(int fd, std::uint64_t front, std::uint64_t room, Head& head, JournalBytes& bytes,
                 DatabaseCoding::Checksum& checksum, Ends& ends)
        : fd_(fd),
          front_(front),
          room_(room),
          limit_(fileSizeLimit()),
          head_(head),
          window_(bytes.front()),
          windowSize_(bytes.frontSize()),
          pieces_(bytes.pieces()),
          piecesSize_(bytes.piecesSize()),
          checksum_(checksum),
          ends_(ends) {}

    bool put(const unsigned char* bytes, std::size_t size) override {
        if (!counting() && size > room_ - length_)
            outgrown_ = true;
        std::size_t done = 0;
        while (done < size && !counting()) {
            const std::size_t piece = std::min(size - done, windowSize_);
            const std::size_t have =
                length_ < front_
                    ? static_cast<std::size_t>(std::min<std::uint64_t>(piece, front_ - length_))
                    : 0;
            if (have != 0 && !readAllAt(fd_, window_, have, length_))
                return false;
            if (!compare(bytes + done, piece, have))
                return false;
            length_ += piece;
            done += piece;
        }
        length_ += size - done;  // counted only
        return true;
    }

    // After the walk: the open piece ends at its last difference.
    void close() {
        if (!open_)
            return;
        open_ = false;
        used_ = committed_;
        const std::uint64_t length = committed_ - headAt_ - kPieceHead;
        if (length == 0) {
            used_ = headAt_;
            return;
        }
        DatabaseCoding::encode64(pieceAt_, pieces_ + headAt_);
        DatabaseCoding::encode64(length, pieces_ + headAt_ + 8);
        ++count_;
    }

    // The pieces go from P after a head of this room on; false where even the trailer would pass
    // the file size limit (I6).
    bool place(std::uint64_t room) {
        std::uint64_t end = 0;
        if (!journalPlace(front_, room, limit_, at_, end))
            return false;
        most_ = std::min(piecesRoom(room), limit_ - at_ - kJournalTrailer);
        room_ = room;
        head_.setRoom(room);
        placed_ = true;
        return true;
    }
    void countOnly() { outgrown_ = true; }
    bool placed() const { return placed_; }
    std::uint64_t at() const { return at_; }  // P

    std::uint64_t length() const { return length_; }  // N, or what was counted
    bool outgrown() const { return outgrown_; }
    int stopped() const { return stopped_; }   // the lack of room that stopped the writes
    bool limited() const { return limited_; }  // the stop was the file size limit's (I6)
    bool unchanged() const { return count_ == 0 && length_ == front_; }
    bool flushed() const { return flushed_ != 0; }
    // Whether the pieces stay within their most bytes (I6).
    bool fits() const { return used_ <= most_ - flushed_; }
    const unsigned char* held() const { return pieces_; }
    std::size_t heldSize() const { return used_; }
    std::uint64_t heldAt() const { return at_ + flushed_; }

  private:
    bool counting() const { return outgrown_ || stopped_ != 0; }

    bool compare(const unsigned char* bytes, std::size_t size, std::size_t have) {
        for (std::size_t i = 0; i < size && !counting();) {
            if (!open_) {
                i = firstDifference(bytes, window_, i, size, have);
                if (i == size)
                    break;
                if (!openPiece(length_ + i))
                    return false;
                continue;
            }
            const std::size_t block = std::min(kBlock, size - i);
            const bool same = i + block <= have && std::memcmp(bytes + i, window_ + i, block) == 0;
            if (!take(bytes + i, block, same, length_ + i))
                return false;
            i += block;
        }
        return true;
    }

    bool openPiece(std::uint64_t at) {
        if (kPieceHead + kBlock > piecesSize_ - used_ && !writeOut())
            return false;
        if (counting())
            return true;
        headAt_ = used_;
        used_ += kPieceHead;
        committed_ = used_;
        pieceAt_ = at;
        same_ = 0;
        open_ = true;
        return true;
    }

    bool take(const unsigned char* bytes, std::size_t block, bool same, std::uint64_t at) {
        if (block > piecesSize_ - used_) {
            close();
            if (!writeOut())
                return false;
            if (counting() || same)
                return true;
            if (!openPiece(at))
                return false;
        }
        std::memcpy(pieces_ + used_, bytes, block);
        used_ += block;
        if (!same) {
            committed_ = used_;
            same_ = 0;
        } else if ((same_ += block) >= kPieceGap) {
            close();
        }
        return true;
    }

    // The buffer's pieces to the file, the head first.
    bool writeOut() {
        if (used_ == 0)
            return true;
        if (!placed_ && !place(room_)) {
            outgrown_ = true;  // I6: counted for a room that fits the limit
            return true;
        }
        limited_ = !fits();  // I6
        if (limited_)
            errno = EFBIG;
        const bool written = !limited_ && (head_.written || head_.write(fd_)) &&
                             writeAllAt(fd_, pieces_, used_, at_ + flushed_);
        if (!written) {
            if (!lackOfRoom(errno))
                return false;
            stopped_ = errno;
            return true;
        }
        checksum_.add(pieces_, used_);
        ends_.add(pieces_, used_);
        flushed_ += used_;
        used_ = 0;
        return true;
    }

    int fd_;
    std::uint64_t front_;
    std::uint64_t room_;
    std::uint64_t limit_;
    std::uint64_t at_ = 0;
    std::uint64_t most_ = 0;
    bool placed_ = false;
    Head& head_;
    unsigned char* window_;
    std::size_t windowSize_;
    unsigned char* pieces_;
    std::size_t piecesSize_;
    DatabaseCoding::Checksum& checksum_;
    Ends& ends_;

    std::uint64_t length_ = 0;   // the store's bytes taken so far
    std::uint64_t flushed_ = 0;  // the pieces' bytes written so far
    std::size_t used_ = 0;       // the pieces' bytes in the buffer
    std::size_t headAt_ = 0;     // the open piece's head in the buffer
    std::size_t committed_ = 0;  // where the open piece ends: after its last difference
    std::uint64_t pieceAt_ = 0;  // the open piece's offset in the store
    std::uint64_t same_ = 0;     // same bytes since the open piece's last difference
    std::uint64_t count_ = 0;
    bool open_ = false;
    bool outgrown_ = false;
    bool limited_ = false;
    int stopped_ = 0;
};

// Zeros over [from, to) of fd.
bool zeroFill(int fd, std::uint64_t from, std::uint64_t to) {
    static const unsigned char kZeros[64 * 1024] = {};
    for (std::uint64_t at = from; at < to;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(to - at, sizeof kZeros));
        if (!writeAllAt(fd, kZeros, piece, at))
            return false;
        at += piece;
    }
    return true;
}

// The front [0, N) must take the pieces once the journal is committed, so its blocks are had
// now; a front no longer than the old file's has them already. (A file system that copies on
// write, or a hole a user made in the old store, may still run out later; the journal then stays
// committed and is finished by the next one who opens the file.) Where the file system cannot
// allocate ahead, zeros past the head that marks them as the journal's.
Outcome roomForFront(int fd, std::uint64_t length, std::uint64_t front, Head& head) {
    if (length <= front || uninterrupted(storeCalls().fallocate, fd, FALLOC_FL_KEEP_SIZE, off_t{0},
                                         static_cast<off_t>(length)) == 0) {
        return {};
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return Outcome::failedAt(Step::Room);
    if (!head.written && !head.write(fd))
        return Outcome::failedAt(Step::Write);
    if (!zeroFill(fd, head.end(), std::max(head.end(), length)))
        return Outcome::failedAt(Step::Room);
    return {};
}

// The pieces, whole, from offset at on; what a write cut short left goes out piece by piece.
bool writePieces(int fd, const struct iovec* pieces, int count, std::uint64_t at) {
    const ssize_t n =
        uninterrupted(storeCalls().pwritev, fd, pieces, count, static_cast<off_t>(at));
    std::size_t written = static_cast<std::size_t>(n);
    for (int i = 0; n >= 0 && i < count; at += pieces[i++].iov_len) {
        const std::size_t skip = std::min(written, pieces[i].iov_len);
        written -= skip;
        if (!writeAllAt(fd, static_cast<const unsigned char*>(pieces[i].iov_base) + skip,
                        pieces[i].iov_len - skip, at + skip)) {
            return false;
        }
    }
    return n >= 0;
}

// How an attempt at a journal of one room ended.
struct Attempt {
    Outcome outcome;
    bool outgrown = false;  // the store passed the room: journal.length is what was counted
    bool wrote = false;     // something is on the file past the old store
    std::uint64_t end = 0;  // where what was written ends
};

// The last pieces held, the trailer and the commit's sync; then the journal read back.
Outcome commit(int fd, PieceJournal& pieces, Head& head, Journal& journal,
               DatabaseCoding::Checksum& checksum, Ends& ends) {
    if (!pieces.fits())
        return Outcome::failed(Step::Room, EFBIG);  // I6
    journal.end = pieces.heldAt() + pieces.heldSize();
    checksum.add(pieces.held(), pieces.heldSize());
    unsigned char trailer[kJournalTrailer];
    DatabaseCoding::encode64(journal.at, trailer);
    DatabaseCoding::encode64(journal.length, trailer + 8);
    DatabaseCoding::encode64(sealed(checksum, journal), trailer + 16);
    std::memcpy(trailer + 24, kPiecesMark, sizeof kPiecesMark);
    struct iovec parts[3];
    int count = 0;
    std::uint64_t at = pieces.heldAt();
    // Head, pieces and trailer in one write where they lie side by side.
    if (!head.written && head.end() == at) {
        parts[count++] = head.piece();
        at = head.at();
    } else if (!head.written && !head.write(fd)) {
        return Outcome::failedAt(Step::Write);
    }
    if (pieces.heldSize() != 0)
        parts[count++] = {const_cast<unsigned char*>(pieces.held()), pieces.heldSize()};
    parts[count++] = {trailer, sizeof trailer};
    if (!writePieces(fd, parts, count, at))
        return Outcome::failedAt(Step::Write);
    head.written = true;
    ends.add(pieces.held(), pieces.heldSize());
    ends.add(trailer, sizeof trailer);
    // A file system that drops a write it took leaves a journal that is not the one written.
    const Outcome synced = syncFile(fd);
    if (synced.ok() && !ends.readBack(fd, journal.at))
        return Outcome::failed(Step::Write, EIO);
    return synced;
}

// The journal of a store of at most `room` bytes after the `length` bytes of fd, synced and read
// back; none where the file holds the store already (journal.unchanged). `fixed`: the pieces go
// where that room puts them, whatever the store's length.
Attempt appendAt(const Database& db, int fd, std::uint64_t length, std::uint64_t room, bool fixed,
                 Journal& journal, JournalBytes& bytes) {
    Attempt attempt;
    Head head(length);
    DatabaseCoding::Checksum checksum;
    Ends ends;
    PieceJournal pieces(fd, length, room, head, bytes, checksum, ends);
    // I1: a short file's head is on disk before anything after it, so that a load passes over
    // whatever else reaches the disk.
    const bool headFirst = length < kEmptyStore;
    if ((fixed || headFirst) && !pieces.place(room)) {
        if (fixed) {
            attempt.outcome = Outcome::failed(Step::Room, EFBIG);  // I6
            return attempt;
        }
        pieces.countOnly();  // I6: counted for a room that fits the limit
    }
    if (headFirst && pieces.placed()) {
        attempt.wrote = true;
        if (!head.write(fd)) {
            attempt.outcome = Outcome::failedAt(Step::Write);
            return attempt;
        }
        attempt.outcome = syncFile(fd);
        if (!attempt.outcome.ok())
            return attempt;
    }
    std::optional<Writer> writer;
    if (bytes.large())
        writer.emplace(pieces);
    else
        writer.emplace(pieces, bytes.writer(), kSmallStore);
    const bool walked = writeStore(db, *writer);
    const int error = writer->error();
    pieces.close();
    attempt.wrote = attempt.wrote || head.written || pieces.stopped() != 0;
    attempt.end = head.written ? std::max(head.end(), pieces.heldAt()) : length;
    journal.length = pieces.length();
    attempt.outgrown = pieces.outgrown();
    if (!walked || pieces.stopped() != 0) {
        attempt.outcome = Outcome::failed(pieces.limited() ? Step::Room : Step::Write,
                                          walked ? pieces.stopped() : error);
        return attempt;
    }
    if (attempt.outgrown)
        return attempt;
    journal.unchanged = pieces.unchanged();
    if (journal.unchanged)
        return attempt;
    // Pieces that all stayed in memory go right after the head, the store's length its room.
    if (!pieces.placed() && !pieces.place(journal.length)) {
        attempt.outcome = Outcome::failed(Step::Room, EFBIG);  // I6
        return attempt;
    }
    journal.at = pieces.at();
    attempt.wrote = true;
    attempt.outcome = roomForFront(fd, journal.length, length, head);
    if (attempt.outcome.ok())
        attempt.outcome = commit(fd, pieces, head, journal, checksum, ends);
    bytes.held = attempt.outcome.ok() && !pieces.flushed();
    return attempt;
}

// Cuts the file back to its old length unless the journal got committed, whichever way the
// append ends.
class Unfinished {
  public:
    Unfinished(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;
    ~Unfinished() {
        if (!committed_) {
            const int error = errno;
            cutTo(fd_, length_);
            errno = error;
        }
    }
    void committed() { committed_ = true; }

  private:
    int fd_;
    std::uint64_t length_;
    bool committed_ = false;
};

}  // namespace

// The store is walked once, compared as it is made, with room to grow. Only one that outgrows
// its room, or finds no room for its pieces, is walked again, with the length the first walk
// counted: past all the first one wrote, which needs no cut (the head's room then reaches there,
// and the first 4 KiB after the head are still a hole), or, where room ran out, after the file
// is cut back to its old length.
Outcome appendJournal(const Database& db, int fd, std::uint64_t length, Journal& journal,
                      JournalBytes& bytes) {
    journal = {};
    bytes.held = false;
    // A store of few entries makes its journal with the buffers on the stack.
    if (db.strVars.size() + db.valVars.size() > (kSmallStore - kEmptyStore) / (2 * kFieldBytes))
        bytes.useLarge();
    const std::uint64_t room = length + kJournalHead + length / 2 + kGrowth;
    Unfinished unfinished(fd, length);
    Attempt attempt = appendAt(db, fd, length, room, false, journal, bytes);
    const bool noRoom = !attempt.outcome.ok() && lackOfRoom(attempt.outcome.error);
    if (attempt.outgrown || noRoom) {
        if (noRoom && attempt.wrote) {
            const Outcome cut = cutTo(fd, length);
            if (!cut.ok())
                return cut;
        }
        const std::uint64_t again = noRoom ? journal.length : std::max(journal.length, attempt.end);
        attempt = appendAt(db, fd, length, again, true, journal, bytes);
        // Longer than its own walk made it: the maps changed under the save.
        if (attempt.outgrown)
            return Outcome::failed(Step::Write, EIO);
    }
    if (attempt.outcome.ok())
        unfinished.committed();
    return attempt.outcome;
}

}  // namespace DatabaseFile
