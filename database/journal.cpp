#include "database/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "database/checksum.h"
#include "database/coding.h"
#include "database/file_stream.h"
#include "database/ordered_walk.h"
#include "database/store_calls.h"
#include "database/store_lock.h"
#include "database/store_reader.h"
#include "database/writer.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

const unsigned char kHeadMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '1'};
const unsigned char kTrailerMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '2'};

Outcome sync(int fd) {
    return uninterrupted(storeCalls().fdatasync, fd) == 0 ? Outcome{}
                                                          : Outcome::failedAt(Step::Sync);
}

// A cut that a later step relies on reaches the disk before it.
Outcome cutTo(int fd, std::uint64_t length) {
    if (uninterrupted(storeCalls().ftruncate, fd, static_cast<off_t>(length)) != 0)
        return Outcome::failedAt(Step::Cut);
    return sync(fd);
}

// a + b, or false where the sum passes limit.
bool sumWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit, std::uint64_t& sum) {
    if (a > limit || b > limit - a)
        return false;
    sum = a + b;
    return true;
}

// Where C + R + 32 lies for a copy of at most R bytes after a head at H; false where it cannot
// fit.
bool journalEnd(std::uint64_t head, std::uint64_t room, std::uint64_t limit, std::uint64_t& copy,
                std::uint64_t& end) {
    std::uint64_t afterHead = 0;
    std::uint64_t copyEnd = 0;
    if (!sumWithin(head, kJournalHead, limit, afterHead))
        return false;
    copy = std::max(afterHead, room);
    return sumWithin(copy, room, limit, copyEnd) && sumWithin(copyEnd, kJournalTrailer, limit, end);
}

// Where a journal goes: the head's room R (the most bytes its copy takes) and the copy's start C.
struct Layout {
    std::uint64_t room = 0;
    std::uint64_t copy = 0;
};

// A store too large to build in memory is written while it is walked, before its length is
// known: its copy starts where the new store may grow past the old by half and 64 KiB. A store
// that outgrows that is walked for its length and written again where that length puts it.
constexpr std::uint64_t kGrowth = 64 * 1024;

bool reservedLayout(std::uint64_t head, std::uint64_t limit, Layout& layout) {
    std::uint64_t end = 0;
    layout.room = head + kJournalHead + head / 2 + kGrowth;
    return journalEnd(head, layout.room, limit, layout.copy, end);
}

bool exactLayout(std::uint64_t head, std::uint64_t length, std::uint64_t limit, Layout& layout) {
    std::uint64_t end = 0;
    layout.room = length;
    return journalEnd(head, length, limit, layout.copy, end);
}

// I4: the copy [C, C + N) has no hole in it where the file system reports holes.
bool copyIsReal(int fd, const Journal& journal) {
    const off_t hole = storeCalls().lseek(fd, static_cast<off_t>(journal.copy), SEEK_HOLE);
    return hole < 0 || static_cast<std::uint64_t>(hole) >= journal.copy + journal.length;
}

// A walk of the front store that keeps nothing and notes where it ends.
class EndFinder {
  public:
    static constexpr Keep kKeys = Keep::None;
    static constexpr Keep kTexts = Keep::None;
    bool found = false;
    std::uint64_t at = 0;
    int error = 0;

    bool count(Section, std::uint32_t, std::uint64_t, unsigned have) { return have == kFieldBytes; }
    // A load stops at a text key of length 0: such a store has no end it reads to.
    bool zeroKeyLength(Section section, std::uint32_t, std::uint64_t) {
        return section == Section::Numeric;
    }
    bool key(Section, std::uint32_t, std::uint64_t, std::uint64_t, const std::string&) {
        return true;
    }
    bool zeroTextLength(std::uint32_t, std::uint64_t, const std::string&) { return true; }
    bool text(std::uint32_t, std::string&, Text&) { return true; }
    bool value(std::uint32_t, std::string&, std::uint32_t) { return true; }
    void truncated(const Short& cut) { error = cut.error; }
    void noMemory(Section) {}
    void end(std::uint64_t offset) {
        found = true;
        at = offset;
    }
};

std::uint64_t sealed(DatabaseCoding::Checksum checksum, const Journal& journal) {
    unsigned char numbers[16];
    DatabaseCoding::encode64(journal.copy, numbers);
    DatabaseCoding::encode64(journal.length, numbers + 8);
    checksum.add(numbers, sizeof numbers);
    return checksum.value();
}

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

// The front [0, N) must take the copy once the journal is committed, so its blocks are had now;
// a front no longer than the old file's has them already. (A file system that copies on write,
// or a hole a user made in the old store, may still run out later; the journal then stays
// committed and is finished by the next one who opens the file.) False with errno EOPNOTSUPP
// where the file system cannot allocate ahead.
bool allocateFront(int fd, const Journal& journal, std::uint64_t length) {
    if (journal.length <= length)
        return true;
    if (uninterrupted(storeCalls().fallocate, fd, FALLOC_FL_KEEP_SIZE, off_t{0},
                      static_cast<off_t>(journal.length)) == 0) {
        return true;
    }
    if (errno == ENOSYS)
        errno = EOPNOTSUPP;
    return false;
}

// A small store's bytes, in memory; false once they pass kSmallStore.
class MemoryOutput : public Output {
  public:
    explicit MemoryOutput(unsigned char* into) : into_(into) {}
    bool put(const unsigned char* bytes, std::size_t size) override {
        if (size > kSmallStore - used_)
            return false;
        std::memcpy(into_ + used_, bytes, size);
        used_ += size;
        return true;
    }
    std::uint64_t written() const { return used_; }

  private:
    unsigned char* into_;
    std::size_t used_ = 0;
};

// db's bytes into small, where no count rules it out and they fit: its length without a walk
// of its own.
bool writeSmall(const Database& db, SmallCopy& small, std::uint64_t& length) {
    const std::uint64_t entries = db.strVars.size() + db.valVars.size();
    if (entries > (kSmallStore - kEmptyStore) / (2 * kFieldBytes))
        return false;
    MemoryOutput memory(small.bytes);
    unsigned char pieces[kSmallStore];
    Writer writer(memory, pieces, sizeof pieces);
    if (!writeStore(db, writer))
        return false;
    length = memory.written();
    return true;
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

// The head at H, the file's old length (I1).
class Head {
  public:
    Head(std::uint64_t length, std::uint64_t room) : at_(length) {
        std::memcpy(bytes_, kHeadMark, sizeof kHeadMark);
        DatabaseCoding::encode64(room, bytes_ + 8);
    }
    std::uint64_t at() const { return at_; }
    std::uint64_t end() const { return at_ + kJournalHead; }
    struct iovec piece() {
        return {bytes_, sizeof bytes_};
    }
    bool write(int fd) const { return writeAllAt(fd, bytes_, sizeof bytes_, at_); }

  private:
    std::uint64_t at_;
    unsigned char bytes_[kJournalHead] = {};
};

// Holds back the store's bytes while they are the front's own, byte for byte: the journal (head
// first) starts at the first piece that differs, and the front's bytes before it go into the copy
// first. A store the file already holds exactly, and nothing after it, needs no journal.
class FrontCompare : public Output {
  public:
    FrontCompare(int fd, std::uint64_t length, const Head& head, Output& copy)
        : fd_(fd), length_(length), head_(head), copy_(copy), buffer_(kChunk) {}
    bool put(const unsigned char* bytes, std::size_t size) override {
        if (!same_)
            return copy_.put(bytes, size);
        if (!frontHolds(bytes, size))
            return diverge() && copy_.put(bytes, size);
        at_ += size;
        return true;
    }
    // After the last piece: whether the file is the store already; where it is not, the journal
    // is written up to here.
    bool unchanged() {
        if (same_ && at_ == length_)
            return true;
        if (same_ && !diverge())
            failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }
    bool headWritten() const { return !same_; }

  private:
    bool frontHolds(const unsigned char* bytes, std::size_t size) {
        if (size > length_ - at_)
            return false;
        for (std::size_t done = 0; done < size;) {
            const std::size_t piece = std::min(size - done, kChunk);
            if (!readAllAt(fd_, buffer_.data(), piece, at_ + done) ||
                std::memcmp(buffer_.data(), bytes + done, piece) != 0) {
                return false;
            }
            done += piece;
        }
        return true;
    }
    bool diverge() {
        same_ = false;
        if (!head_.write(fd_))
            return false;
        for (std::uint64_t done = 0; done < at_;) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(at_ - done, kChunk));
            if (!readAllAt(fd_, buffer_.data(), piece, done) || !copy_.put(buffer_.data(), piece))
                return false;
            done += piece;
        }
        return true;
    }

    int fd_;
    std::uint64_t length_;
    const Head& head_;
    Output& copy_;
    MappedBuffer buffer_;
    std::uint64_t at_ = 0;
    bool same_ = true;
    bool failed_ = false;
};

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

// The first and last bytes of [at, at + length), kLookBack of each, read back as `first` and
// `last`: a file system that drops a write it took (fusefat drops one at 0 after a read) is
// caught before anything relies on it.
bool readsBack(int fd, std::uint64_t at, std::uint64_t length, const unsigned char* first,
               const unsigned char* last) {
    const std::size_t look = static_cast<std::size_t>(std::min<std::uint64_t>(length, kLookBack));
    unsigned char back[kLookBack];
    return readAllAt(fd, back, look, at) && std::memcmp(back, first, look) == 0 &&
           (look == length ||
            (readAllAt(fd, back, look, at + length - look) && std::memcmp(back, last, look) == 0));
}

// The front is the new store once it is on disk and reads back as the copy; then what follows it
// goes. The cut needs no sync of its own (journal.h).
Outcome cutAfter(int fd, const Journal& journal, const SmallCopy* small) {
    const std::size_t look =
        static_cast<std::size_t>(std::min<std::uint64_t>(journal.length, kLookBack));
    unsigned char first[kLookBack];
    unsigned char last[kLookBack];
    const bool held = small != nullptr && small->held;
    Outcome outcome = sync(fd);
    if (outcome.ok() &&
        !(held
              ? readsBack(fd, 0, journal.length, small->bytes, small->bytes + journal.length - look)
              : readAllAt(fd, first, look, journal.copy) &&
                    readAllAt(fd, last, look, journal.copy + journal.length - look) &&
                    readsBack(fd, 0, journal.length, first, last))) {
        outcome = Outcome::failed(Step::Write, EIO);
    }
    if (outcome.ok() &&
        uninterrupted(storeCalls().ftruncate, fd, static_cast<off_t>(journal.length)) != 0) {
        outcome = Outcome::failedAt(Step::Cut);
    }
    return outcome;
}

}  // namespace

bool FileOutput::put(const unsigned char* bytes, std::size_t size) {
    if (size > most_ - written_) {
        outgrown_ = true;
        errno = EFBIG;
        return false;
    }
    if (!writeAllAt(fd_, bytes, size, at_))
        return false;
    if (checksum_ != nullptr)
        checksum_->add(bytes, size);
    if (written_ < kLookBack)
        std::memcpy(first_ + written_, bytes, std::min<std::uint64_t>(size, kLookBack - written_));
    const std::size_t kept = std::min(size, kLookBack);
    std::memmove(last_, last_ + kept, kLookBack - kept);
    std::memcpy(last_ + kLookBack - kept, bytes + size - kept, kept);
    at_ += size;
    written_ += size;
    return true;
}

const unsigned char* FileOutput::last() const {
    return last_ + kLookBack - std::min<std::uint64_t>(written_, kLookBack);
}

bool readCopy(int fd, const Journal& journal,
              const std::function<bool(const unsigned char*, std::size_t, std::uint64_t)>& visit) {
    MappedBuffer chunk(kChunk);
    for (std::uint64_t done = 0; done < journal.length;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(journal.length - done, kChunk));
        showProgress(fd);
        if (!readAllAt(fd, chunk.data(), piece, journal.copy + done) ||
            !visit(chunk.data(), piece, done)) {
            return false;
        }
        done += piece;
    }
    return true;
}

// The same walk as the writer's: a large map's scattered nodes are fetched ahead.
std::uint64_t storeLength(const Database& db) {
    std::uint64_t length = 2 * kFieldBytes;
    walkInOrder(db.strVars, [&length](const std::pair<const std::string, std::string>& entry) {
        length += 2 * kFieldBytes + entry.first.size() + entry.second.size();
    });
    walkInOrder(db.valVars, [&length](const std::pair<const std::string, std::int32_t>& entry) {
        length += 2 * kFieldBytes + entry.first.size();
    });
    return length;
}

Outcome findJournal(int fd, std::uint64_t length, Journal& journal) {
    journal = {};
    unsigned char trailer[kJournalTrailer];
    // The smallest: an empty store's, after a head at 0.
    if (length < kJournalHead + kEmptyStore + kJournalTrailer)
        return {};
    if (!readAllAt(fd, trailer, sizeof trailer, length - kJournalTrailer))
        return Outcome::failedAt(Step::Read);
    const Journal found{DatabaseCoding::decode64(trailer), DatabaseCoding::decode64(trailer + 8)};
    const std::uint64_t room = length - kJournalTrailer;
    if (std::memcmp(trailer + 24, kTrailerMark, sizeof kTrailerMark) != 0 ||
        found.length < kEmptyStore || found.copy < kJournalHead || found.copy < found.length ||
        found.copy > room || room - found.copy != found.length || !copyIsReal(fd, found)) {
        return {};
    }
    DatabaseCoding::Checksum checksum;
    const bool read = readCopy(
        fd, found, [&checksum](const unsigned char* bytes, std::size_t size, std::uint64_t) {
            checksum.add(bytes, size);
            return true;
        });
    if (!read)
        return Outcome::failedAt(Step::Read);
    if (sealed(checksum, found) == DatabaseCoding::decode64(trailer + 16))
        journal = found;
    return {};
}

bool unfinishedJournalAt(int fd, std::uint64_t end, std::uint64_t length) {
    unsigned char head[kJournalHead];
    if (length < end || length - end < kJournalHead || !readAllAt(fd, head, sizeof head, end) ||
        std::memcmp(head, kHeadMark, sizeof kHeadMark) != 0) {
        return false;
    }
    const std::uint64_t room = DatabaseCoding::decode64(head + 8);
    std::uint64_t copy = 0;
    std::uint64_t journalLength = 0;
    if (room < kEmptyStore ||
        !journalEnd(end, room, std::numeric_limits<std::int64_t>::max(), copy, journalLength) ||
        length > journalLength) {
        return false;
    }
    // Between head and copy a save writes nothing but zeros (or leaves a hole): a look at the
    // first of them tells a journal from a user's bytes.
    unsigned char gap[4096];
    const std::uint64_t gapEnd = std::min(copy, length);
    const std::size_t look = static_cast<std::size_t>(
        std::min<std::uint64_t>(gapEnd - (end + kJournalHead), sizeof gap));
    if (look == 0)
        return true;
    if (!readAllAt(fd, gap, look, end + kJournalHead))
        return false;
    return std::all_of(gap, gap + look, [](unsigned char byte) { return byte == 0; });
}

std::uint64_t shortFrontEnd(int fd, std::uint64_t length) {
    unsigned char first[kEmptyStore + sizeof kHeadMark - 1];
    const std::size_t have =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof first));
    if (have < sizeof kHeadMark || !readAllAt(fd, first, have, 0))
        return length;
    for (std::size_t at = 0; at < kEmptyStore && at + sizeof kHeadMark <= have; ++at) {
        if (std::memcmp(first + at, kHeadMark, sizeof kHeadMark) == 0 &&
            unfinishedJournalAt(fd, at, length)) {
            return at;
        }
    }
    return length;
}

std::uint64_t fileSizeLimit() {
    constexpr std::uint64_t kOffsets = std::numeric_limits<std::int64_t>::max();
    struct rlimit limit {};
    if (storeCalls().getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kOffsets;
    return std::min<std::uint64_t>(limit.rlim_cur, kOffsets);
}

Outcome cutUnfinished(int fd, std::uint64_t& length) {
    // Where the front store ends as a load reads it.
    std::uint64_t end = shortFrontEnd(fd, length);
    if (end == length) {
        Reader reader(fd, 0, length);
        EndFinder finder;
        walkStore(reader, finder);
        if (finder.error != 0)
            return Outcome::failed(Step::Read, finder.error);
        end = finder.found ? finder.at : length;
    }
    if (end >= length || !unfinishedJournalAt(fd, end, length))
        return {};
    const Outcome cut = cutTo(fd, end);
    if (cut.ok())
        length = end;
    return cut;
}

namespace {

bool lackOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Whether the `length` bytes of fd are `bytes`, and nothing follows them.
bool fileIs(int fd, std::uint64_t length, const unsigned char* bytes, std::size_t size) {
    unsigned char front[kSmallStore];
    return length == size && size <= sizeof front && readAllAt(fd, front, size, 0) &&
           std::memcmp(front, bytes, size) == 0;
}

// The journal laid out as `layout` after the `length` bytes of fd, synced and read back; with
// `compare`, none where the file holds the store already (journal.unchanged). `outgrown`
// tells a copy that stopped at its room.
Outcome appendAt(const Database& db, int fd, std::uint64_t length, const Layout& layout,
                 bool compare, Journal& journal, SmallCopy& small, bool& outgrown) {
    Head head(length, layout.room);
    journal.copy = layout.copy;

    // I1: a short file's head, its room's too, is on disk before anything after it, so that a
    // load passes over whatever else reaches the disk. A short file never holds a store.
    bool headWritten = length < kEmptyStore;
    compare = compare && !headWritten;
    if (headWritten && !head.write(fd))
        return Outcome::failedAt(Step::Write);
    if (headWritten) {
        const Outcome synced = sync(fd);
        if (!synced.ok())
            return synced;
    }

    DatabaseCoding::Checksum checksum;
    FileOutput copy(fd, journal.copy, &checksum, layout.room);
    if (small.held) {
        journal.unchanged =
            compare && fileIs(fd, length, small.bytes, static_cast<std::size_t>(journal.length));
        if (journal.unchanged)
            return {};
        checksum.add(small.bytes, static_cast<std::size_t>(journal.length));
    } else {
        if (!compare && !headWritten && !head.write(fd))
            return Outcome::failedAt(Step::Write);
        FrontCompare front(fd, length, head, copy);
        Writer writer(compare ? static_cast<Output&>(front) : copy);
        const bool written = writeStore(db, writer);
        outgrown = copy.outgrown();
        if (!written)
            return Outcome::failed(Step::Write, writer.error());
        journal.unchanged = compare && front.unchanged();
        if (journal.unchanged)
            return {};
        if (front.failed())
            return Outcome::failedAt(Step::Write);
        headWritten = true;
        journal.length = copy.written();
    }

    if (!allocateFront(fd, journal, length)) {
        // Zeros where the front will grow, after the head that marks them as the journal's.
        if (errno != EOPNOTSUPP)
            return Outcome::failedAt(Step::Room);
        if (!headWritten && !head.write(fd))
            return Outcome::failedAt(Step::Write);
        headWritten = true;
        if (!zeroFill(fd, head.end(), std::max(head.end(), journal.length)))
            return Outcome::failedAt(Step::Room);
    }

    unsigned char trailer[kJournalTrailer];
    DatabaseCoding::encode64(journal.copy, trailer);
    DatabaseCoding::encode64(journal.length, trailer + 8);
    DatabaseCoding::encode64(sealed(checksum, journal), trailer + 16);
    std::memcpy(trailer + 24, kTrailerMark, sizeof kTrailerMark);
    struct iovec pieces[3];
    int count = 0;
    std::uint64_t at = journal.copy;
    // Head, copy and trailer in one write where they lie side by side.
    if (!headWritten && journal.copy == head.end()) {
        pieces[count++] = head.piece();
        at = head.at();
    } else if (!headWritten && !head.write(fd)) {
        return Outcome::failedAt(Step::Write);
    }
    const std::size_t n = static_cast<std::size_t>(journal.length);
    // A small store's trailer follows it in memory too, to be read back with it at once.
    if (small.held) {
        pieces[count++] = {small.bytes, n};
        std::memcpy(small.bytes + n, trailer, sizeof trailer);
    }
    pieces[count++] = {small.held ? small.bytes + n : trailer, sizeof trailer};
    if (!writePieces(fd, pieces, count, small.held ? at : journal.copy + journal.length))
        return Outcome::failedAt(Step::Write);
    // A file system that drops a write it took leaves a journal that is not the one written.
    const std::size_t tail = std::min(n + sizeof trailer, kLookBack);
    const Outcome synced = sync(fd);
    if (synced.ok() &&
        !(small.held ? readsBack(fd, journal.copy, n + sizeof trailer, small.bytes,
                                 small.bytes + n + sizeof trailer - tail)
                     : readsBack(fd, journal.copy + n, kJournalTrailer, trailer, trailer) &&
                           readsBack(fd, journal.copy, n, copy.first(), copy.last()))) {
        return Outcome::failed(Step::Write, EIO);
    }
    return synced;
}

}  // namespace

// The store is walked once: a small one into memory, a larger one straight into a copy with room
// to grow. Only one that outgrows its room is walked again, for its length first (I6), and
// written where that length puts its copy: past all the first copy wrote (C0 = R0 < N, and so
// C0 + R0 < N + N), which needs no cut, under a head that marks a gap that starts with 64 KiB
// of hole as before.
Outcome appendJournal(const Database& db, int fd, std::uint64_t length, Journal& journal,
                      SmallCopy& small) {
    journal.unchanged = false;
    const std::uint64_t limit = fileSizeLimit();
    Layout layout;
    small.held = writeSmall(db, small, journal.length);
    const bool reserved = !small.held && reservedLayout(length, limit, layout);
    if (!small.held && !reserved)
        journal.length = storeLength(db);
    if (!reserved && !exactLayout(length, journal.length, limit, layout))
        return Outcome::failed(Step::Room, EFBIG);  // I6
    Unfinished unfinished(fd, length);
    bool outgrown = false;
    Outcome outcome = appendAt(db, fd, length, layout, true, journal, small, outgrown);
    // A file system that keeps no holes fills the room with zeros: the copy may still fit where
    // its length puts it. What the first one wrote goes first.
    const bool noRoom = reserved && !outcome.ok() && lackOfRoom(outcome.error) && !outgrown;
    if (noRoom) {
        const Outcome cut = cutTo(fd, length);
        if (!cut.ok())
            return cut;
    }
    if (reserved && (outgrown || noRoom)) {
        journal.length = storeLength(db);
        if (!exactLayout(length, journal.length, limit, layout))
            return Outcome::failed(Step::Room, EFBIG);
        outgrown = false;
        outcome = appendAt(db, fd, length, layout, false, journal, small, outgrown);
    }
    // Longer than its own walk made it: the maps changed under the save.
    if (outgrown)
        return Outcome::failed(Step::Write, EIO);
    if (outcome.ok())
        unfinished.committed();
    return outcome;
}

Outcome finishJournal(int fd, const Journal& journal, const SmallCopy* small) {
    if (small != nullptr && small->held) {
        if (!writeAllAt(fd, small->bytes, static_cast<std::size_t>(journal.length), 0))
            return Outcome::failedAt(Step::Write);
        return cutAfter(fd, journal, small);
    }
    bool written = true;
    if (!readCopy(fd, journal,
                  [fd, &written](const unsigned char* bytes, std::size_t size, std::uint64_t at) {
                      written = writeAllAt(fd, bytes, size, at);
                      return written;
                  })) {
        return Outcome::failedAt(written ? Step::Read : Step::Write);
    }
    return cutAfter(fd, journal, nullptr);
}

}  // namespace DatabaseFile
