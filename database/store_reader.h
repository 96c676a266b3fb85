// The one reader of the store file (docs/store-format.md). It walks the file field by field and
// hands each count, each entry and each anomaly, with its offset, to a visitor, which decides
// whether the walk goes on. Load and dbtool's check are two visitors of it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "database/coding.h"
#include "database/file_stream.h"
#include "database/pieces.h"
#include "database/store_calls.h"
#include "database/store_lock.h"

namespace DatabaseFile {

using DatabaseCoding::decode32;
using DatabaseCoding::encode32;
using DatabaseCoding::kFieldBytes;

enum class Section { Text, Numeric };
enum class Field { Count, KeyLength, Key, TextLength, Text, Value };

// A field that the file could not supply in full.
struct Short {
    Section section;
    std::uint32_t index;  // the entry's number in its section, from 1; 0 for a count
    Field field;
    std::uint64_t offset;  // where the field starts
    std::uint64_t needed;  // its length
    std::uint64_t have;    // the bytes of it the file holds
    int error;             // errno of a read that failed; 0 when the file just ends
};

// A text as the reader hands it on: where it starts, its length, and where its first zero byte
// is (its length when it holds none). `bytes` holds the bytes before that zero byte when the
// visitor keeps texts.
struct Text {
    std::string bytes;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t zeroAt = 0;
};

// How a string field is taken: the bytes before its first zero byte (as load stores keys and
// texts), all of its bytes, or none (only the place of its first zero byte).
enum class Keep { Cut, Full, None };

// Reads the file through a buffer of its own from the descriptor's current offset. For a regular
// file it knows how many bytes are left, so that a length beyond them is found before anything is
// obtained for it, and reads with pread, leaving the descriptor's offset alone; from a stream of
// unknown length a field grows only with the bytes that actually arrive.
class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {
        struct stat status {};
        const bool regular =
            storeCalls().fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
        const off_t start = regular ? storeCalls().lseek(fd, 0, SEEK_CUR) : -1;
        if (start >= 0) {
            sized_ = true;
            base_ = static_cast<std::uint64_t>(start);
            size_ = status.st_size > start ? static_cast<std::uint64_t>(status.st_size - start) : 0;
        }
        takeBuffer();
    }
    // The `length` bytes of a regular file from offset `start`, and nothing after them.
    // With `overlay`, a committed journal's pieces laid over what is read (from offset 0).
    Reader(int fd, std::uint64_t start, std::uint64_t length, PieceOverlay* overlay = nullptr)
        : fd_(fd), sized_(true), base_(start), size_(length), overlay_(overlay) {
        takeBuffer();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::uint64_t position() const { return consumed_; }

    // A count: the bytes that can be read replace the low-order bytes of count, in order; the
    // rest of count stays as it was. Returns how many bytes were read.
    unsigned readCount(std::uint32_t& count) {
        unsigned char bytes[kFieldBytes];
        encode32(count, bytes);
        const unsigned got = static_cast<unsigned>(take(bytes, kFieldBytes));
        count = decode32(bytes);
        return got;
    }

    // Returns how many of the 4 bytes were there; value is set only when all 4 were.
    unsigned read32(std::uint32_t& value) {
        if (end_ - next_ >= kFieldBytes) {
            value = decode32(buffer_ + next_);
            advance(kFieldBytes);
            return kFieldBytes;
        }
        unsigned char bytes[kFieldBytes];
        const unsigned got = static_cast<unsigned>(take(bytes, kFieldBytes));
        if (got == kFieldBytes)
            value = decode32(bytes);
        return got;
    }

    // A string field of length bytes, taken as keep says, zeroAt set as in Text: how many of its
    // bytes were there (a file of known size is not read at all for a field beyond its end).
    // Failures to obtain memory for out reach the caller.
    template <Keep keep>
    std::uint64_t readField(std::uint32_t length, std::string& out, std::uint32_t& zeroAt) {
        if (sized_ && length > bytesLeft()) {
            failed_ = true;
            return bytesLeft();
        }
        const unsigned char* here = buffer_ + next_;
        if (end_ - next_ >= length) {
            const void* zero = std::memchr(here, 0, length);
            zeroAt =
                zero ? static_cast<std::uint32_t>(static_cast<const unsigned char*>(zero) - here)
                     : length;
            // A string of its own size: assigning into one that has only its inner room would
            // give it twice that room.
            if (keep != Keep::None)
                out = std::string(reinterpret_cast<const char*>(here),
                                  keep == Keep::Cut ? zeroAt : length);
            advance(length);
            return length;
        }
        out.clear();
        if (sized_ && keep != Keep::None)
            out.reserve(length);
        std::uint32_t left = length;
        zeroAt = length;
        while (left != 0) {
            if (next_ == end_ && !fill())
                return length - left;
            const std::size_t piece = end_ - next_ < left ? end_ - next_ : left;
            here = buffer_ + next_;
            const std::size_t done = length - left;
            std::size_t kept = piece;
            if (zeroAt == length) {
                if (const void* zero = std::memchr(here, 0, piece)) {
                    kept = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - here);
                    zeroAt = static_cast<std::uint32_t>(done + kept);
                }
                if (keep != Keep::None)
                    out.append(reinterpret_cast<const char*>(here),
                               keep == Keep::Cut ? kept : piece);
            } else if (keep == Keep::Full) {
                out.append(reinterpret_cast<const char*>(here), piece);
            }
            advance(piece);
            left -= static_cast<std::uint32_t>(piece);
        }
        if (keep == Keep::Cut && zeroAt < length)
            out.shrink_to_fit();
        return length;
    }

    // errno of the read that failed, or 0.
    int error() const { return error_; }

  private:
    // A small file is read whole into the reader itself: no pages are mapped for it.
    void takeBuffer() {
        if (!sized_ || size_ > sizeof small_) {
            chunk_.emplace(kChunk);
            buffer_ = chunk_->data();
            capacity_ = kChunk;
        }
    }

    void advance(std::size_t bytes) {
        next_ += bytes;
        consumed_ += bytes;
    }

    std::uint64_t bytesLeft() const { return size_ > consumed_ ? size_ - consumed_ : 0; }

    bool fill() {
        if (failed_)
            return false;
        // Past the window's end there is nothing to read; a wait behind this reader goes on.
        const std::size_t wanted =
            sized_ && bytesLeft() < capacity_ ? static_cast<std::size_t>(bytesLeft()) : capacity_;
        showProgress(fd_);
        void* const into = buffer_;
        const ssize_t got = wanted == 0 ? 0
                            : sized_    ? uninterrupted(storeCalls().pread, fd_, into, wanted,
                                                        static_cast<off_t>(base_ + consumed_))
                                        : uninterrupted(storeCalls().read, fd_, into, wanted);
        if (got <= 0) {
            // A file that ends before the size it had is one that got shorter meanwhile.
            error_ = got < 0 ? errno : (sized_ && consumed_ < size_ ? EIO : 0);
            failed_ = true;
            return false;
        }
        if (overlay_ != nullptr &&
            !overlay_->patch(buffer_, static_cast<std::size_t>(got), base_ + consumed_)) {
            error_ = overlay_->error();
            failed_ = true;
            return false;
        }
        next_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }

    std::size_t take(unsigned char* out, std::size_t wanted) {
        std::size_t got = 0;
        while (got < wanted) {
            if (next_ == end_ && !fill())
                break;
            const std::size_t piece = end_ - next_ < wanted - got ? end_ - next_ : wanted - got;
            std::memcpy(out + got, buffer_ + next_, piece);
            advance(piece);
            got += piece;
        }
        return got;
    }

    int fd_;
    unsigned char small_[4096];
    std::optional<MappedBuffer> chunk_;
    unsigned char* buffer_ = small_;
    std::size_t capacity_ = sizeof small_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool sized_ = false;
    std::uint64_t base_ = 0;
    std::uint64_t size_ = 0;
    PieceOverlay* overlay_ = nullptr;
};

// Walks the store in `in` and calls, on `visitor`, each returning true to go on:
//   count(Section, count, offset, have)   a count; have < 4 when the file ended in it, and then
//                                         count holds what the file had (docs/store-format.md)
//   zeroKeyLength(Section, index, offset) a key length of 0 at offset; a numeric entry ends
//                                         there, a text entry goes on with an empty key
//   key(Section, index, entryOffset, keyOffset, key)
//   zeroTextLength(index, offset, key)    a text length of 0 at offset: the entry ends there
//   text(index, key, Text&)               a whole text entry
//   value(index, key, bits)               a whole numeric entry
//   truncated(const Short&)               the walk ends there
//   noMemory(Section)                     no memory for a key or a text; the walk ends there
// and, when both sections were walked to their ends, end(offset). Keys are taken as
// Visitor::kKeys says and texts as Visitor::kTexts says (Keep::Cut or Keep::None). A text entry is
// walked on after a key length of 0 so that check can see the rest of it; load stops there.
template <typename Visitor>
class Walk {
  public:
    Walk(Reader& in, Visitor& visitor) : in_(in), v_(visitor) {}

    void run() {
        std::uint32_t count = 0;
        std::uint64_t at = in_.position();
        unsigned have = in_.readCount(count);
        if (!v_.count(Section::Text, count, at, have))
            return;
        if (have == kFieldBytes) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (!textEntry(i + 1))
                    return;
            }
        }
        at = in_.position();
        have = in_.readCount(count);
        if (!v_.count(Section::Numeric, count, at, have) || have != kFieldBytes)
            return;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!numericEntry(i + 1))
                return;
        }
        v_.end(in_.position());
    }

  private:
    bool shortField(Section section, std::uint32_t index, Field field, std::uint64_t offset,
                    std::uint64_t needed, std::uint64_t have) {
        v_.truncated(Short{section, index, field, offset, needed, have, in_.error()});
        return false;
    }

    // A 4-byte field at the reader's position; false, the walk ending, when the file ends in it.
    bool field32(Section section, std::uint32_t index, Field field, std::uint32_t& value) {
        const std::uint64_t at = in_.position();
        const unsigned got = in_.read32(value);
        return got == kFieldBytes || shortField(section, index, field, at, kFieldBytes, got);
    }

    // step(), during which a failure to obtain memory for a key or a text ends the walk.
    template <typename Step>
    bool withMemory(Section section, Step step) {
        try {
            return step();
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        v_.noMemory(section);
        return false;
    }

    bool key(Section section, std::uint32_t index, std::uint64_t entryAt, std::uint32_t length) {
        const std::uint64_t keyAt = in_.position();
        std::uint32_t zeroAt = 0;
        const std::uint64_t have = in_.template readField<Visitor::kKeys>(length, key_, zeroAt);
        if (have != length)
            return shortField(section, index, Field::Key, keyAt, length, have);
        return v_.key(section, index, entryAt, keyAt, key_);
    }

    bool textEntry(std::uint32_t index) {
        const std::uint64_t entryAt = in_.position();
        std::uint32_t keyLength = 0;
        if (!field32(Section::Text, index, Field::KeyLength, keyLength) ||
            (keyLength == 0 && !v_.zeroKeyLength(Section::Text, index, entryAt)))
            return false;
        key_.clear();
        return withMemory(Section::Text, [&] {
            return (keyLength == 0 || key(Section::Text, index, entryAt, keyLength)) && text(index);
        });
    }

    bool text(std::uint32_t index) {
        Text text;
        if (!field32(Section::Text, index, Field::TextLength, text.length))
            return false;
        if (text.length == 0)
            return v_.zeroTextLength(index, in_.position() - kFieldBytes, key_);
        text.offset = in_.position();
        const std::uint64_t have =
            in_.template readField<Visitor::kTexts>(text.length, text.bytes, text.zeroAt);
        if (have != text.length)
            return shortField(Section::Text, index, Field::Text, text.offset, text.length, have);
        return v_.text(index, key_, text);
    }

    // A key length of 0 takes only its own 4 bytes.
    bool numericEntry(std::uint32_t index) {
        const std::uint64_t entryAt = in_.position();
        std::uint32_t keyLength = 0;
        std::uint32_t bits = 0;
        if (!field32(Section::Numeric, index, Field::KeyLength, keyLength))
            return false;
        if (keyLength == 0)
            return v_.zeroKeyLength(Section::Numeric, index, entryAt);
        return withMemory(Section::Numeric,
                          [&] { return key(Section::Numeric, index, entryAt, keyLength); }) &&
               field32(Section::Numeric, index, Field::Value, bits) && v_.value(index, key_, bits);
    }

    Reader& in_;
    Visitor& v_;
    std::string key_;
};

template <typename Visitor>
void walkStore(Reader& in, Visitor& visitor) {
    Walk<Visitor>(in, visitor).run();
}

}  // namespace DatabaseFile
