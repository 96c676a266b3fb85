/*
 * Writes and reads back the side file that holds a store's old bytes while the store is rewritten
 * in place. makeBackup creates the file exclusively and writeBackup streams through BackupWriter:
 * a 32-byte header, one record per extent that dataExtents reports, then a trailer with the data
 * count and a checksum. BackupFile::inspect and check read that stream back through the same
 * Checksum and fill records_ and length_. Only after inspect has returned Complete do restore and
 * oldStore have records to copy back. findBackup decides from the state whether the file is kept,
 * removed or left alone.
 */
#include "database/backup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "database/coding.h"
#include "database/extents.h"
#include "database/file_stream.h"
#include "database/save_calls.h"
#include "database/store_names.h"
#include "database/store_place.h"

namespace DatabaseFile {

namespace {

using DatabaseCoding::decode64;
using DatabaseCoding::encode64;

// The eight-byte mark plus three eight-byte numbers (device, inode, length) make the 32 header
// bytes that check reads first.
constexpr char kMark[8] = {'K', 'E', 'S', 'T', 'B', 'A', 'K', '1'};
constexpr std::size_t kHeaderBytes = 32;
// Written as the offset of the end record, so check tells the trailer from a data record, which is
// always bounded by the store length.
constexpr std::uint64_t kEnd = UINT64_MAX;

// A checksum of a byte stream, however it is cut into pieces: a word at a time, to keep up with
// the disk. Not cryptographic; it tells a finished backup from a torn one.
class Checksum {
  public:
    // Bytes gather in word_ until eight are held; when none are held, whole words are mixed
    // straight from the input. Any split of the same stream mixes the same words: adding 3 bytes
    // and then 13 holds 3, fills the word with 5 more, then mixes the last 8 directly, exactly as
    // one 16-byte add would.
    void add(const unsigned char* bytes, std::size_t size) {
        total_ += size;
        while (size != 0) {
            if (held_ == 0 && size >= 8) {
                for (; size >= 8; bytes += 8, size -= 8)
                    mix(decode64(bytes));
                continue;
            }
            word_[held_++] = *bytes++;
            --size;
            if (held_ == 8) {
                mix(decode64(word_));
                held_ = 0;
            }
        }
    }
    // Folds the bytes left over, fewer than eight, in one at a time without disturbing state_,
    // then the total length, so a stream and its own prefix plus a trailing part do not sum alike.
    std::uint64_t value() const {
        std::uint64_t h = state_;
        for (std::size_t i = 0; i < held_; ++i)
            h = (h ^ word_[i]) * 0x100000001B3ull;
        h ^= total_;
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

  private:
    void mix(std::uint64_t word) {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
        state_ ^= state_ >> 32;
    }
    std::uint64_t state_ = 0x6b6573747261ull;
    std::uint64_t total_ = 0;
    unsigned char word_[8] = {};
    std::size_t held_ = 0;
};

// Writes the backup through a buffer, summing everything it writes.
class BackupWriter {
  public:
    // Every byte passes through the kChunk buffer, so nothing reaches the file until a full chunk
    // or finish.
    explicit BackupWriter(int fd) : fd_(fd) {}
    bool put(const void* bytes, std::size_t size) {
        sum_.add(static_cast<const unsigned char*>(bytes), size);
        return putUnsummed(bytes, size);
    }
    bool put64(std::uint64_t value) {
        unsigned char field[8];
        encode64(value, field);
        return put(field, sizeof field);
    }
    // The checksum is appended outside the sum, so it covers every byte before it, the same bytes
    // check sums with its read lambda.
    bool finish() {
        unsigned char field[8];
        encode64(sum_.value(), field);
        return putUnsummed(field, sizeof field) && flush();
    }

  private:
    bool putUnsummed(const void* bytes, std::size_t size) {
        const unsigned char* from = static_cast<const unsigned char*>(bytes);
        while (size != 0) {
            const std::size_t piece = std::min(size, kChunk - used_);
            std::memcpy(buffer_.data() + used_, from, piece);
            used_ += piece;
            from += piece;
            size -= piece;
            if (used_ == kChunk && !flush())
                return false;
        }
        return true;
    }
    bool flush() {
        // Writes at the running file offset rather than the descriptor's position; written_ and
        // used_ advance even on failure, but the false result makes every caller stop.
        const bool written = writeAllAt(fd_, buffer_.data(), used_, written_);
        written_ += used_;
        used_ = 0;
        return written;
    }

    int fd_;
    MappedBuffer buffer_{kChunk};
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    Checksum sum_;
};

// Sets unreadable only when reading the store fails, so makeBackup can tell a store it cannot read
// from a backup it cannot write.
bool writeBackup(int fd, int in, const struct stat& store, bool& unreadable) {
    unreadable = false;
    BackupWriter out(fd);
    const std::uint64_t length = static_cast<std::uint64_t>(store.st_size);
    std::vector<Extent> extents;
    // Each extent becomes a record of offset, length and its bytes; ranges outside every extent
    // are written as nothing and come back as holes.
    dataExtents(in, length, extents);
    if (!out.put(kMark, sizeof kMark) || !out.put64(static_cast<std::uint64_t>(store.st_dev)) ||
        !out.put64(static_cast<std::uint64_t>(store.st_ino)) || !out.put64(length)) {
        return false;
    }
    const MappedBuffer piece(kChunk);
    std::uint64_t data = 0;
    for (const Extent& extent : extents) {
        if (!out.put64(extent.offset) || !out.put64(extent.length))
            return false;
        for (std::uint64_t done = 0; done < extent.length;) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, extent.length - done));
            // The store is read in kChunk pieces into one buffer, so memory use stays fixed
            // whatever the extent size.
            if (!readAllAt(in, piece.data(), size, extent.offset + done)) {
                unreadable = true;
                return false;
            }
            if (!out.put(piece.data(), size))
                return false;
            done += size;
        }
        data += extent.length;
    }
    // Trailer: kEnd, the number of data bytes written in all records, then the checksum.
    return out.put64(kEnd) && out.put64(data) && out.finish();
}

}  // namespace

BackupMade makeBackup(int folder, const std::string& name, int in, const struct stat& store,
                      Fd& made) {
    // O_EXCL means an existing file under the name, an earlier backup included, is never
    // overwritten but reported as NameTaken.
    Fd fd(saveCalls().openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        return errno == EEXIST ? BackupMade::NameTaken : BackupMade::NotWritten;
    // Readable by whom the store lets read it, so that any of them can put it back. Either call
    // may be refused; the backup then stays its maker's alone.
    if (::fchown(fd.get(), static_cast<uid_t>(-1), store.st_gid) != 0) {
        // the saver's own group
    }
    ::fchmod(fd.get(), 0600 | (store.st_mode & 0044));
    // The mode keeps only the store's group and other read bits on top of owner read and write.
    bool written = false;
    bool unreadable = false;
    try {
        // A bad_alloc from buffers or the extent list is treated like any write failure.
        written = writeBackup(fd.get(), in, store, unreadable) && saveCalls().fsync(fd.get()) == 0;
    } catch (const std::bad_alloc&) {
        written = false;
    }
    if (!written) {
        // Removes the partial file, so a failed backup leaves nothing under the name.
        removeNamed(folder, name, fd.get());
        return unreadable ? BackupMade::Unreadable : BackupMade::NotWritten;
    }
    // The name must be on disk before the store is touched; a folder that may only be searched
    // cannot be synced, and is left to the file system.
    saveCalls().fsync(folder);
    // Ownership of the open backup passes to the caller only on success.
    made.reset(fd.release());
    return BackupMade::Made;
}

bool findBackup(const Place& place, const struct stat& status, BackupFile& found) {
    // Only a regular store in a known folder can have a backup worth looking for.
    if (!place.folder || !S_ISREG(status.st_mode))
        return false;
    const std::string name = backupName(place.base);
    switch (found.inspect(place.folder.get(), name, status)) {
        case BackupState::Complete:
            return true;
        case BackupState::Incomplete:
        case BackupState::OtherFile:
            // An unfinished backup means the store was not yet written; one of another file is
            // stale. Both are taken away.
            found.remove(place.folder.get(), name);
            return false;
        case BackupState::None:
        case BackupState::Foreign:
        case BackupState::Unreadable:
            return false;
    }
    // Reached only for a value outside the listed states.
    return false;
}

BackupState BackupFile::inspect(int folder, const std::string& name, const struct stat& store) {
    // Cleared first so a failed inspect leaves no records from an earlier one.
    records_.clear();
    fd_.reset(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_)
        return errno == ENOENT ? BackupState::None : BackupState::Unreadable;
    struct stat status {};
    if (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // Closing here makes remove refuse, so a Foreign file is never taken away.
        fd_.reset(-1);
        return BackupState::Foreign;
    }
    // A backup is written a large piece at a time: one killed before its first piece is empty.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), sizeof kMark));
    unsigned char mark[sizeof kMark];
    // Only as many bytes as the file holds are compared, so an empty file or a prefix of the mark
    // counts as a save's unfinished backup, not a foreign file.
    if (!readAllAt(fd_.get(), mark, size, 0) || std::memcmp(mark, kMark, size) != 0) {
        fd_.reset(-1);
        return BackupState::Foreign;
    }
    if (size < sizeof kMark)
        return BackupState::Incomplete;
    try {
        return check(store);
    } catch (const std::bad_alloc&) {
        return BackupState::Unreadable;  // cannot be told now: left as it is
    }
}

// Every length is checked against the file size before it is read, and every byte read goes into
// sum in file order, so a cut, a record out of order or a bad checksum all give Incomplete.
BackupState BackupFile::check(const struct stat& store) {
    struct stat status {};
    ::fstat(fd_.get(), &status);
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    const int fd = fd_.get();
    Checksum sum;
    const MappedBuffer piece(kChunk);
    unsigned char* bytes = piece.data();
    // Fails without reading when n bytes from at would pass the end of the file; the same buffer
    // is reused, so decoded fields must be taken before the next read.
    auto read = [&](std::uint64_t at, std::size_t n) {
        if (at > size || size - at < n || !readAllAt(fd, bytes, n, at))
            return false;
        sum.add(bytes, n);
        return true;
    };
    if (!read(0, kHeaderBytes))
        return BackupState::Incomplete;
    const std::uint64_t device = decode64(bytes + 8);
    const std::uint64_t inode = decode64(bytes + 16);
    length_ = decode64(bytes + 24);
    std::uint64_t at = kHeaderBytes;
    std::uint64_t end = 0;  // of the last record, in the store
    std::uint64_t data = 0;
    for (;;) {
        if (!read(at, 16))
            return BackupState::Incomplete;
        const std::uint64_t offset = decode64(bytes);
        const std::uint64_t length = decode64(bytes + 8);
        at += 16;
        if (offset == kEnd) {
            const std::uint64_t counted = length;
            // The checksum is read outside the sum, and the file must end right after it: trailing
            // bytes make the backup Incomplete.
            if (counted != data || !readAllAt(fd, bytes, 8, at) || decode64(bytes) != sum.value() ||
                at + 8 != size) {
                return BackupState::Incomplete;
            }
            break;
        }
        // Records must be non-empty, start no earlier than the previous one ended, and fit within
        // the recorded length and the file; the subtractions avoid overflow. With length_ 100,
        // offset 90 and length 20, 20 exceeds 10 and the backup is Incomplete.
        if (length == 0 || offset < end || offset > length_ || length > length_ - offset ||
            length > size - at) {
            return BackupState::Incomplete;
        }
        records_.push_back({offset, length, at});
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
            if (!read(at + done, n))
                return BackupState::Incomplete;
            done += n;
        }
        at += length;
        end = offset + length;
        data += length;
    }
    // Device and inode are compared only after the whole file checks out, so a complete backup of
    // another file is OtherFile rather than Incomplete.
    const bool same = device == static_cast<std::uint64_t>(store.st_dev) &&
                      inode == static_cast<std::uint64_t>(store.st_ino);
    return same ? BackupState::Complete : BackupState::OtherFile;
}

bool BackupFile::restore(int fd, mode_t mode) const {
    try {
        // First cut what a longer new store added, then each record back, and zeros (holes) in
        // between: run again after a kill, it gives the same file.
        if (::ftruncate(fd, static_cast<off_t>(length_)) != 0)
            return false;
        const MappedBuffer piece(kChunk);
        std::uint64_t end = 0;
        for (const Record& record : records_) {
            // clearRange is given the gap from the previous record's end to this record's start,
            // and at the last step the gap up to the old length.
            if (!clearRange(fd, end, record.offset))
                return false;
            for (std::uint64_t done = 0; done < record.length;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, record.length - done));
                // Each piece is read at the record's place in the backup and written at its offset
                // in the store.
                if (!readAllAt(fd_.get(), piece.data(), n, record.at + done) ||
                    !writeAllAt(fd, piece.data(), n, record.offset + done)) {
                    return false;
                }
                done += n;
            }
            end = record.offset + record.length;
        }
        if (!clearRange(fd, end, length_))
            return false;
        keepMode(fd, mode);
        return saveCalls().fsync(fd) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool BackupFile::remove(int folder, const std::string& name) const {
    // Does nothing unless inspect left the backup open.
    return fd_ && removeNamed(folder, name, fd_.get());
}

int BackupFile::oldStore() const {
    // Restores into an anonymous in-memory file, rewound so a reader starts at byte 0; on any
    // failure the Fd closes it and -1 is returned.
    Fd copy(::memfd_create("kestrovania-old-store", MFD_CLOEXEC));
    if (!copy || !restore(copy.get(), 0600) || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return -1;
    return copy.release();
}

}  // namespace DatabaseFile
