// The reader behind load: it treats every byte as hostile and knows how many are left.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/coding.h"
#include "database/file_stream.h"

namespace DatabaseFile {

using DatabaseCoding::decode32;
using DatabaseCoding::encode32;
using DatabaseCoding::kFieldBytes;

// Reads the file through a buffer of its own and knows, for a regular file, how many bytes are
// left: a length beyond them is found before anything is obtained for it.
class Reader {
  public:
    Reader(std::FILE* in, bool sized, std::uint64_t size) : in_(in), sized_(sized), size_(size) {
        std::setvbuf(in, nullptr, _IONBF, 0);
    }

    // The number of bytes of the file consumed so far.
    std::uint64_t position() const { return consumed_; }
    // Once a read has come up short, every later read delivers nothing.
    bool failed() const { return failed_; }

    // A count: the bytes that can be read replace the low-order bytes of count, in order; the
    // rest of count stays as it was.
    void readCount(std::uint32_t& count) {
        unsigned char bytes[kFieldBytes];
        encode32(count, bytes);
        take(bytes, kFieldBytes);
        count = decode32(bytes);
    }

    bool read32(std::uint32_t& value) {
        if (end_ - next_ >= kFieldBytes) {
            value = decode32(buffer_ + next_);
            next_ += kFieldBytes;
            consumed_ += kFieldBytes;
            return true;
        }
        unsigned char bytes[kFieldBytes];
        if (take(bytes, kFieldBytes) != kFieldBytes)
            return false;
        value = decode32(bytes);
        return true;
    }

    // A string field of length bytes: out becomes the bytes before the first zero byte among
    // them. False when the file cannot supply all length bytes; then out is not to be used.
    // Failures to obtain memory for out reach the caller.
    bool readField(std::uint32_t length, std::string& out) {
        if (sized_ && length > bytesLeft()) {
            failed_ = true;
            return false;
        }
        const unsigned char* here = buffer_ + next_;
        if (end_ - next_ >= length) {
            const void* zero = std::memchr(here, 0, length);
            const std::size_t kept =
                zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - here)
                     : length;
            out.assign(reinterpret_cast<const char*>(here), kept);
            next_ += length;
            consumed_ += length;
            return true;
        }
        out.clear();
        // Only a file whose size is known gets its room at once; from a stream of unknown length
        // the field grows with the bytes that actually arrive.
        if (sized_)
            out.reserve(length);
        std::size_t left = length;
        bool cut = false;
        while (left != 0) {
            if (next_ == end_ && !fill())
                return false;
            const std::size_t piece = end_ - next_ < left ? end_ - next_ : left;
            here = buffer_ + next_;
            if (!cut) {
                const void* zero = std::memchr(here, 0, piece);
                const std::size_t kept =
                    zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - here)
                         : piece;
                out.append(reinterpret_cast<const char*>(here), kept);
                cut = zero != nullptr;
            }
            next_ += piece;
            consumed_ += piece;
            left -= piece;
        }
        if (cut)
            out.shrink_to_fit();
        return true;
    }

  private:
    std::uint64_t bytesLeft() const { return size_ > consumed_ ? size_ - consumed_ : 0; }

    bool fill() {
        if (failed_)
            return false;
        const std::size_t got = std::fread(buffer_, 1, kChunk, in_);
        if (got == 0) {
            failed_ = true;
            return false;
        }
        next_ = 0;
        end_ = got;
        return true;
    }

    std::size_t take(unsigned char* out, std::size_t wanted) {
        std::size_t got = 0;
        while (got < wanted) {
            if (next_ == end_ && !fill())
                break;
            const std::size_t piece = end_ - next_ < wanted - got ? end_ - next_ : wanted - got;
            std::memcpy(out + got, buffer_ + next_, piece);
            next_ += piece;
            consumed_ += piece;
            got += piece;
        }
        return got;
    }

    std::FILE* in_;
    MappedBuffer chunk_{kChunk};
    unsigned char* const buffer_ = chunk_.data();
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool failed_ = false;
    bool sized_;
    std::uint64_t size_;
};

}  // namespace DatabaseFile
