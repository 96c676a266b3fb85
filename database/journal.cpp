#include "database/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database/checksum.h"
#include "database/coding.h"
#include "database/file_stream.h"
#include "database/store_calls.h"
#include "database/writer.h"

namespace DatabaseFile {

namespace {

using DatabaseIo::Outcome;
using DatabaseIo::Step;

const unsigned char kHeadMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '1'};
const unsigned char kTrailerMark[8] = {'K', 'E', 'S', 'T', 'J', 'N', 'L', '2'};

Outcome failedAt(Step step) {
    return Outcome::failed(step, errno);
}

Outcome sync(int fd) {
    return storeCalls().fdatasync(fd) == 0 ? Outcome{} : failedAt(Step::Sync);
}

// The copy's bytes, written where it goes and added to its checksum on the way.
class CopyOutput : public Output {
  public:
    CopyOutput(int fd, std::uint64_t at) : fd_(fd), at_(at) {}
    bool put(const unsigned char* bytes, std::size_t size) override {
        if (!writeAllAt(fd_, bytes, size, at_))
            return false;
        checksum_.add(bytes, size);
        at_ += size;
        written_ += size;
        return true;
    }
    std::uint64_t written() const { return written_; }
    DatabaseCoding::Checksum& checksum() { return checksum_; }

  private:
    int fd_;
    std::uint64_t at_;
    std::uint64_t written_ = 0;
    DatabaseCoding::Checksum checksum_;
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
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, sizeof kZeros));
        if (!writeAllAt(fd, kZeros, piece, at))
            return false;
        at += piece;
    }
    return true;
}

// The front [0, N) must take the copy once the journal is committed, so its blocks are had now.
// Where the file system cannot allocate ahead, what lies past the old end is written as zeros.
// (A file system that copies on write may still run out later; the journal then stays committed
// and is finished by the next one who opens the file.)
bool takeRoom(int fd, std::uint64_t oldLength, const Journal& journal) {
    if (storeCalls().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(journal.length)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return zeroFill(fd, oldLength + kJournalHead, journal.copy);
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
            if (storeCalls().ftruncate(fd_, static_cast<off_t>(length_)) == 0)
                storeCalls().fdatasync(fd_);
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

std::uint64_t storeLength(const Database& db) {
    std::uint64_t length = 2 * kFieldBytes;
    for (const auto& entry : db.strVars)
        length += 2 * kFieldBytes + entry.first.size() + entry.second.size();
    for (const auto& entry : db.valVars)
        length += 2 * kFieldBytes + entry.first.size();
    return length;
}

bool findJournal(int fd, std::uint64_t length, Journal& journal) {
    unsigned char trailer[kJournalTrailer];
    if (length < kJournalHead + 2 * kFieldBytes + kJournalTrailer ||
        !readAllAt(fd, trailer, sizeof trailer, length - kJournalTrailer) ||
        std::memcmp(trailer + 24, kTrailerMark, sizeof kTrailerMark) != 0) {
        return false;
    }
    journal.copy = DatabaseCoding::decode64(trailer);
    journal.length = DatabaseCoding::decode64(trailer + 8);
    const std::uint64_t room = length - kJournalTrailer;
    if (journal.length < 2 * kFieldBytes || journal.copy < kJournalHead ||
        journal.copy < journal.length || journal.copy > room ||
        room - journal.copy != journal.length) {
        return false;
    }
    DatabaseCoding::Checksum checksum;
    MappedBuffer chunk(kChunk);
    for (std::uint64_t done = 0; done < journal.length;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(journal.length - done, kChunk));
        if (!readAllAt(fd, chunk.data(), piece, journal.copy + done))
            return false;
        checksum.add(chunk.data(), piece);
        done += piece;
    }
    return sealed(checksum, journal) == DatabaseCoding::decode64(trailer + 16);
}

Outcome appendJournal(const Database& db, int fd, std::uint64_t length, Journal& journal) {
    journal.length = storeLength(db);
    journal.copy = std::max(length + kJournalHead, journal.length);
    Unfinished unfinished(fd, length);

    unsigned char head[kJournalHead];
    std::memcpy(head, kHeadMark, sizeof kHeadMark);
    DatabaseCoding::encode64(journal.length, head + 8);
    if (!writeAllAt(fd, head, sizeof head, length))
        return failedAt(Step::Write);
    if (!takeRoom(fd, length, journal))
        return failedAt(Step::Room);

    CopyOutput copy(fd, journal.copy);
    Writer writer(copy);
    if (!writeStore(db, writer))
        return Outcome::failed(Step::Write, writer.error());
    if (copy.written() != journal.length)
        return Outcome::failed(Step::Write, EIO);

    unsigned char trailer[kJournalTrailer];
    DatabaseCoding::encode64(journal.copy, trailer);
    DatabaseCoding::encode64(journal.length, trailer + 8);
    DatabaseCoding::encode64(sealed(copy.checksum(), journal), trailer + 16);
    std::memcpy(trailer + 24, kTrailerMark, sizeof kTrailerMark);
    if (!writeAllAt(fd, trailer, sizeof trailer, journal.copy + journal.length))
        return failedAt(Step::Write);
    const Outcome synced = sync(fd);
    if (synced.ok())
        unfinished.committed();
    return synced;
}

Outcome finishJournal(int fd, const Journal& journal) {
    MappedBuffer chunk(kChunk);
    for (std::uint64_t done = 0; done < journal.length;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(journal.length - done, kChunk));
        if (!readAllAt(fd, chunk.data(), piece, journal.copy + done))
            return failedAt(Step::Read);
        if (!writeAllAt(fd, chunk.data(), piece, done))
            return failedAt(Step::Write);
        done += piece;
    }
    Outcome outcome = sync(fd);
    if (!outcome.ok())
        return outcome;
    if (storeCalls().ftruncate(fd, static_cast<off_t>(journal.length)) != 0)
        return failedAt(Step::Write);
    return sync(fd);
}

}  // namespace DatabaseFile
