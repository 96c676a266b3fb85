// The buffered writer behind save: whole entries in large pieces, failures kept until the end
// of a section. Where the pieces go is an Output: a journal, a pipe, a stream.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/coding.h"
#include "database/file_stream.h"
#include "database/ordered_walk.h"
#include "kestrovania/database.h"

namespace DatabaseFile {

using DatabaseCoding::encode32;
using DatabaseCoding::kFieldBytes;

// Takes the store's bytes piece by piece; false (errno set) when a piece could not be taken.
class Output {
  public:
    virtual ~Output() = default;
    virtual bool put(const unsigned char* bytes, std::size_t size) = 0;
};

// A stream, unbuffered under the writer's own buffer.
class StreamOutput : public Output {
  public:
    explicit StreamOutput(std::FILE* out) : out_(out) { std::setvbuf(out, nullptr, _IONBF, 0); }
    bool put(const unsigned char* bytes, std::size_t size) override {
        return std::fwrite(bytes, 1, size, out_) == size && std::ferror(out_) == 0;
    }

  private:
    std::FILE* out_;
};

// Collects the store's bytes in a buffer of its own and hands it to the output in large pieces.
// A failed hand-over leaves it failed; what is written after that has no effect.
class Writer {
  public:
    explicit Writer(Output& out) : out_(out), chunk_(kChunk), buffer_(chunk_.data()) {}
    // With a buffer of the caller's: a small store needs no pages of its own.
    Writer(Output& out, unsigned char* buffer, std::size_t capacity)
        : out_(out), chunk_(0), buffer_(buffer), capacity_(capacity) {}

    void put32(std::uint32_t value) {
        if (capacity_ - used_ < kFieldBytes)
            drain();
        encode32(value, buffer_ + used_);
        used_ += kFieldBytes;
    }

    // A count or length that does not fit the file's 4-byte field cannot be written truthfully.
    void putSize(std::size_t size) {
        if (size > UINT32_MAX) {
            errno = EFBIG;
            fail();
            return;
        }
        put32(static_cast<std::uint32_t>(size));
    }

    void putBytes(const std::string& bytes) {
        const std::size_t size = bytes.size();
        if (size <= capacity_ - used_) {
            std::memcpy(buffer_ + used_, bytes.data(), size);
            used_ += size;
            return;
        }
        drain();
        if (size < capacity_) {
            std::memcpy(buffer_, bytes.data(), size);
            used_ = size;
        } else if (!failed_ &&
                   !out_.put(reinterpret_cast<const unsigned char*>(bytes.data()), size)) {
            fail();
        }
    }

    // A whole entry: its length fields, its key and its value (text bytes, or a numeric value's
    // 4 bytes), in one piece when it fits the buffer; field by field otherwise.
    void putEntry(const std::string& key, const std::string& text) {
        const std::size_t k = key.size();
        const std::size_t v = text.size();
        if (k <= capacity_ && v <= capacity_ && 2 * kFieldBytes + k + v <= capacity_ - used_) {
            unsigned char* p = buffer_ + used_;
            encode32(static_cast<std::uint32_t>(k), p);
            std::memcpy(p + kFieldBytes, key.data(), k);
            p += kFieldBytes + k;
            encode32(static_cast<std::uint32_t>(v), p);
            std::memcpy(p + kFieldBytes, text.data(), v);
            used_ += 2 * kFieldBytes + k + v;
            return;
        }
        putSize(k);
        putBytes(key);
        putSize(v);
        putBytes(text);
    }
    void putEntry(const std::string& key, std::int32_t value) {
        const std::size_t k = key.size();
        if (k <= capacity_ && 2 * kFieldBytes + k <= capacity_ - used_) {
            unsigned char* p = buffer_ + used_;
            encode32(static_cast<std::uint32_t>(k), p);
            std::memcpy(p + kFieldBytes, key.data(), k);
            encode32(DatabaseCoding::valueBits(value), p + kFieldBytes + k);
            used_ += 2 * kFieldBytes + k;
            return;
        }
        putSize(k);
        putBytes(key);
        put32(DatabaseCoding::valueBits(value));
    }

    // The end of a section: everything collected goes to the output, then its state is examined.
    bool sectionWritten() {
        drain();
        return !failed_;
    }
    // The errno of the first failure; EFBIG for a field too large for the file.
    int error() const { return error_; }

  private:
    void drain() {
        if (used_ != 0 && !failed_ && !out_.put(buffer_, used_))
            fail();
        used_ = 0;
    }
    void fail() {
        if (!failed_)
            error_ = errno != 0 ? errno : EIO;
        failed_ = true;
    }

    Output& out_;
    MappedBuffer chunk_;
    unsigned char* const buffer_;
    const std::size_t capacity_ = kChunk;
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// Both sections of db through writer, each examined at its end: false once one failed (the
// numeric section is not written after a failed text section), writer.error() telling why.
inline bool writeStore(const Database& db, Writer& writer) {
    writer.putSize(db.strVars.size());
    walkInOrder(db.strVars, [&writer](const std::pair<const std::string, std::string>& e) {
        writer.putEntry(e.first, e.second);
    });
    if (!writer.sectionWritten())
        return false;
    writer.putSize(db.valVars.size());
    walkInOrder(db.valVars, [&writer](const std::pair<const std::string, std::int32_t>& e) {
        writer.putEntry(e.first, e.second);
    });
    return writer.sectionWritten();
}

}  // namespace DatabaseFile
