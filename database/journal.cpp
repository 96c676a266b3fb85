// The journal's reading side: judging what follows a store, finishing a committed journal, and
// cutting an unfinished one (journal.h).
#include "database/journal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "database/coding.h"
#include "database/store_calls.h"
#include "database/store_reader.h"

namespace DatabaseFile {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

const unsigned char kHeadMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '1'};
const unsigned char kCopyMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '2'};
const unsigned char kPiecesMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '3'};

namespace {

// a + b, or false where the sum passes limit.
bool sumWithin(std::uint64_t a, std::uint64_t b, std::uint64_t limit, std::uint64_t& sum) {
    if (a > limit || b > limit - a)
        return false;
    sum = a + b;
    return true;
}

// I4: the pieces [P, E) have no hole in them where the file system reports holes.
bool piecesAreReal(int fd, const Journal& journal) {
    const off_t hole = storeCalls().lseek(fd, static_cast<off_t>(journal.at), SEEK_HOLE);
    return hole < 0 || static_cast<std::uint64_t>(hole) >= journal.end;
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

// What a trailer says, where its numbers can describe a journal at all.
bool trailerJournal(const unsigned char* trailer, std::uint64_t length, Journal& found) {
    found.at = DatabaseCoding::decode64(trailer);
    found.length = DatabaseCoding::decode64(trailer + 8);
    found.end = length - kJournalTrailer;
    found.wholeCopy = std::memcmp(trailer + 24, kCopyMark, sizeof kCopyMark) == 0;
    if (!found.wholeCopy && std::memcmp(trailer + 24, kPiecesMark, sizeof kPiecesMark) != 0)
        return false;
    if (found.length < kEmptyStore || found.at < kJournalHead || found.at < found.length ||
        found.at > found.end) {
        return false;
    }
    return !found.wholeCopy || found.end - found.at == found.length;
}

// The first and the last bytes the pieces put in the front, kLookBack of each.
class FrontEnds {
  public:
    void add(const Segment& segment) {
        if (!any_) {
            any_ = true;
            firstAt_ = segment.at;
            firstSize_ = std::min(segment.size, kLookBack);
            std::memcpy(first_, segment.bytes, firstSize_);
        }
        lastSize_ = std::min(segment.size, kLookBack);
        lastAt_ = segment.at + segment.size - lastSize_;
        std::memcpy(last_, segment.bytes + segment.size - lastSize_, lastSize_);
    }
    bool any() const { return any_; }
    // Whether the front reads back as the pieces put it.
    bool readBack(int fd) const {
        unsigned char back[kLookBack];
        const bool one = firstAt_ == lastAt_ && firstSize_ == lastSize_;
        return readAllAt(fd, back, firstSize_, firstAt_) &&
               std::memcmp(back, first_, firstSize_) == 0 &&
               (one || (readAllAt(fd, back, lastSize_, lastAt_) &&
                        std::memcmp(back, last_, lastSize_) == 0));
    }

  private:
    bool any_ = false;
    std::uint64_t firstAt_ = 0;
    std::uint64_t lastAt_ = 0;
    std::size_t firstSize_ = 0;
    std::size_t lastSize_ = 0;
    unsigned char first_[kLookBack];
    unsigned char last_[kLookBack];
};

}  // namespace

std::uint64_t piecesRoom(std::uint64_t room) {
    return room + room / 128 + 4 * kPieceHead;
}

bool journalPlace(std::uint64_t head, std::uint64_t room, std::uint64_t limit, std::uint64_t& at,
                  std::uint64_t& end) {
    constexpr std::uint64_t kOffsets = std::numeric_limits<std::int64_t>::max();
    std::uint64_t afterHead = 0;
    std::uint64_t piecesEnd = 0;
    std::uint64_t least = 0;
    if (!sumWithin(head, kJournalHead, kOffsets, afterHead) || room > kOffsets)
        return false;
    at = std::max(afterHead, room);
    return sumWithin(at, piecesRoom(room), kOffsets, piecesEnd) &&
           sumWithin(piecesEnd, kJournalTrailer, kOffsets, end) &&
           sumWithin(at, kJournalTrailer, limit, least);
}

std::uint64_t sealed(DatabaseCoding::Checksum checksum, const Journal& journal) {
    unsigned char numbers[16];
    DatabaseCoding::encode64(journal.at, numbers);
    DatabaseCoding::encode64(journal.length, numbers + 8);
    checksum.add(numbers, sizeof numbers);
    return checksum.value();
}

Outcome syncFile(int fd) {
    return uninterrupted(storeCalls().fdatasync, fd) == 0 ? Outcome{}
                                                          : Outcome::failedAt(Step::Sync);
}

Outcome cutTo(int fd, std::uint64_t length) {
    if (uninterrupted(storeCalls().ftruncate, fd, static_cast<off_t>(length)) != 0)
        return Outcome::failedAt(Step::Cut);
    return syncFile(fd);
}

Outcome findJournal(int fd, std::uint64_t length, Journal& journal) {
    journal = {};
    unsigned char trailer[kJournalTrailer];
    // The smallest: an empty store's, after a head at 0.
    if (length < kJournalHead + kEmptyStore + kJournalTrailer)
        return {};
    if (!readAllAt(fd, trailer, sizeof trailer, length - kJournalTrailer))
        return Outcome::failedAt(Step::Read);
    Journal found;
    if (!trailerJournal(trailer, length, found) || !piecesAreReal(fd, found))
        return {};
    DatabaseCoding::Checksum checksum;
    PieceCursor cursor(fd, found, &checksum);
    Segment segment;
    while (cursor.next(segment)) {
    }
    if (!cursor.done())
        return cursor.error() == EBADMSG ? Outcome{} : Outcome::failed(Step::Read, cursor.error());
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
    std::uint64_t at = 0;
    std::uint64_t most = 0;
    if (room < kEmptyStore ||
        !journalPlace(end, room, std::numeric_limits<std::int64_t>::max(), at, most) ||
        length > most) {
        return false;
    }
    // Between head and pieces a save writes nothing but zeros (or leaves a hole): a look at the
    // first of them tells a journal from a user's bytes.
    unsigned char gap[4096];
    const std::uint64_t gapEnd = std::min(at, length);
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

// Each piece to its place, then the front is the new store once it is on disk and reads back as
// the pieces put it; then what follows it goes. The cut needs no sync of its own (journal.h).
Outcome finishJournal(int fd, const Journal& journal, JournalBytes* bytes) {
    std::optional<PieceCursor> cursor;
    if (bytes != nullptr && bytes->held)
        cursor.emplace(bytes->pieces(), journal);
    else
        cursor.emplace(fd, journal);
    FrontEnds ends;
    Segment segment;
    while (cursor->next(segment)) {
        if (!writeAllAt(fd, segment.bytes, segment.size, segment.at))
            return Outcome::failedAt(Step::Write);
        ends.add(segment);
    }
    if (!cursor->done())
        return Outcome::failed(Step::Read, cursor->error());
    if (ends.any()) {
        const Outcome synced = syncFile(fd);
        if (!synced.ok())
            return synced;
        if (!ends.readBack(fd))
            return Outcome::failed(Step::Write, EIO);
    }
    if (uninterrupted(storeCalls().ftruncate, fd, static_cast<off_t>(journal.length)) != 0)
        return Outcome::failedAt(Step::Cut);
    return {};
}

}  // namespace DatabaseFile
