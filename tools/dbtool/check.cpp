/*
 * Checks a store file laid out as a little-endian count of text entries (each a key length, the
 * key, a text length, the text), then a count of numeric entries (each a key length, the key, a
 * 4-byte value). Walker reads the file once, front to back, through Source, which pulls windows of
 * up to 64 KiB with pread at the walk's position, so the descriptor's own offset is left alone.
 * Each entry's problems wait in pending_ and reach the caller's report, sorted by offset, when the
 * entry ends. Key order and repeats are judged per section, reset between the two. A failed read
 * throws ReadError out of checkStore.
 */
#include "tools/dbtool/check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "tools/dbtool/escape.h"

namespace dbtool {

namespace {

// Long keys are cut in messages; the offset says where to look.
std::string quoteKey(const std::string& key) {
    // Keys of up to 64 bytes are shown whole; a 100-byte key shows its first 64 bytes escaped,
    // with "..." after the closing quote.
    const std::size_t kShown = 64;
    if (key.size() <= kShown) {
        return "\"" + escapeBytes(key) + "\"";
    }
    return "\"" + escapeBytes(key.substr(0, kShown)) + "\"...";
}

std::string bytesCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A load keeps only the bytes before the first zero: "ab\0c" becomes "ab", and "\0x" becomes
// empty, which checkKey treats as a dropped entry.
std::string keyAsLoaded(const std::string& key) {
    return key.substr(0, key.find('\0'));
}

// The file's bytes through one buffer, read where the walk is; nothing is read twice and
// nothing beyond what the walk asks for (bytes after the store are counted, not read).
class Source {
  public:
    // start_ and filled_ begin at 0, so the empty window holds no position and the first visit
    // fills.
    Source(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kChunk) {}

    std::uint64_t pos() const { return pos_; }
    // After both sections, whatever is left here is reported as trailing bytes.
    std::uint64_t left() const { return size_ - pos_; }

    // The next n bytes (n <= left()) into out.
    void take(std::uint64_t n, std::string& out) {
        out.clear();
        out.reserve(static_cast<std::size_t>(n));
        visit(n, [&out](const char* bytes, std::size_t length) { out.append(bytes, length); });
    }

    // The next 4 bytes (4 <= left()) as a little-endian number.
    std::uint32_t take32() {
        // visit may hand the 4 bytes over in two pieces when they straddle a window edge; got says
        // where the next piece lands. Bytes 01 02 00 00 give 513.
        unsigned char bytes[4];
        std::size_t got = 0;
        visit(4, [&](const char* piece, std::size_t length) {
            std::memcpy(bytes + got, piece, length);
            got += length;
        });
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 |
               static_cast<std::uint32_t>(bytes[3]) << 24;
    }

    // Passes over the next n bytes (n <= left()); returns the index of the first zero byte
    // among them, or n when there is none.
    std::uint64_t skipToZero(std::uint64_t n) {
        // The text is scanned, not kept, so a long text costs no memory; once a zero is found,
        // later pieces are only counted.
        std::uint64_t seen = 0;
        std::uint64_t zero = n;
        visit(n, [&](const char* bytes, std::size_t length) {
            if (zero == n) {
                const void* found = std::memchr(bytes, 0, length);
                if (found) {
                    zero =
                        seen + static_cast<std::uint64_t>(static_cast<const char*>(found) - bytes);
                }
            }
            seen += length;
        });
        return zero;
    }

  private:
    static constexpr std::size_t kChunk = 64 * 1024;

    template <typename Piece>
    void visit(std::uint64_t n, Piece piece) {
        // Each round serves what the current window still holds and refills once pos_ has left it.
        // With a window over offsets 0 to 65535, pos_ at 65534 and n = 4: two bytes come from this
        // window, then a fill at 65536 gives the other two.
        while (n > 0) {
            if (pos_ < start_ || pos_ >= start_ + filled_) {
                fill();
            }
            const std::size_t at = static_cast<std::size_t>(pos_ - start_);
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, filled_ - at));
            piece(buffer_.data() + at, length);
            pos_ += length;
            n -= length;
        }
    }

    void fill() {
        // Never asks past size_, so bytes beyond the given size are never read; callers keep n <=
        // left(), so wanted is above zero here.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left()));
        ssize_t got;
        // Retried when a signal interrupts the read; a zero-byte read means the file shrank after
        // the walk began.
        do {
            got = pread(fd_, buffer_.data(), wanted, static_cast<off_t>(pos_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            throw ReadError{got < 0 ? errno : EIO};  // EIO: the file got shorter meanwhile
        }
        start_ = pos_;
        filled_ = static_cast<std::size_t>(got);
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::vector<char> buffer_;
    std::uint64_t start_ = 0;  // the file offset of buffer_[0]
    std::size_t filled_ = 0;
};

// Where a loaded key first appeared, for the repeated-key message.
struct SeenKey {
    std::uint32_t index;  // the entry's number in its section
    std::uint64_t offset;
};

class Walker {
  public:
    Walker(int fd, std::uint64_t size, const std::function<void(const Problem&)>& report)
        : in_(fd, size), report_(report) {}

    // The final flush sends out problems of an entry that stopped the walk, a truncated count, or
    // the trailing bytes, none of which a loop's flush reaches.
    CheckSummary run() {
        walk();
        flush();
        return summary_;
    }

  private:
    void walk() {
        std::uint32_t count = 0;
        if (!readField(0, "the text count", count)) {
            return;
        }
        section_ = "text entry ";
        // flush sits in the increment, so it runs only after an entry that returned true; a
        // failing entry's problems go out through run's final flush.
        for (std::uint32_t i = 1; i <= count; ++i, flush()) {
            if (!textEntry(i)) {
                return;
            }
        }
        if (!readField(0, "the numeric count", count)) {
            return;
        }
        // Numeric keys are judged apart from text keys, so a key in both sections is no repeat.
        resetSection("numeric entry ");
        for (std::uint32_t i = 1; i <= count; ++i, flush()) {
            if (!numericEntry(i)) {
                return;
            }
        }
        // Reached only when both sections were read through.
        if (in_.left() > 0) {
            report(ProblemKind::kTrailingBytes, in_.pos(),
                   bytesCount(in_.left()) + " after the end of the store (a load ignores them)");
        }
    }

    // The problems of one entry are kept until it ends: they lie at or after its start, so
    // sorting them alone keeps the whole report in the order of offsets.
    void report(ProblemKind kind, std::uint64_t offset, const std::string& what) {
        pending_.push_back({kind, offset, what});
    }

    void flush() {
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
        for (const Problem& problem : pending_) {
            ++summary_.problems;
            report_(problem);
        }
        pending_.clear();
    }

    std::string name(std::uint32_t index) const { return section_ + std::to_string(index); }

    // A field is named by its entry's number and its part ("'s key"), or, for a count
    // (index 0), by the part alone; the name is built only for a report.
    std::string field(std::uint32_t index, const char* part) const {
        return index == 0 ? std::string(part) : name(index) + part;
    }

    // Always false, so callers return its result to stop the walk; the offset is where the missing
    // field starts.
    bool truncated(std::uint32_t index, const char* part, std::uint64_t needed) {
        report(ProblemKind::kTruncated, in_.pos(),
               "truncated in " + field(index, part) + ": needs " + bytesCount(needed) +
                   ", the file has " + std::to_string(in_.left()) + " more");
        return false;
    }

    bool readField(std::uint32_t index, const char* part, std::uint32_t& value) {
        if (in_.left() < 4) {
            return truncated(index, part, 4);
        }
        value = in_.take32();
        return true;
    }

    bool readBytes(std::uint32_t index, const char* part, std::uint32_t length, std::string& out) {
        // Checked before take to keep its n <= left() rule; a huge length in a broken file is
        // reported, not allocated.
        if (in_.left() < length) {
            return truncated(index, part, length);
        }
        in_.take(length, out);
        return true;
    }

    void resetSection(const char* section) {
        section_ = section;
        seen_.clear();
        previous_.clear();
        havePrevious_ = false;
    }

    // Zero bytes, key order and repeats, judged on the key's own bytes and on what a load
    // makes of them.
    void checkKey(std::uint32_t index, std::uint64_t entryOffset, std::uint64_t keyOffset,
                  const std::string& key) {
        // Order compares the whole raw key, zero bytes included; repeats compare the loaded form.
        const std::string loaded = keyAsLoaded(key);
        if (loaded.size() < key.size()) {
            report(ProblemKind::kZeroByteInKey, keyOffset + loaded.size(),
                   name(index) + ": key " + quoteKey(key) + " holds a zero byte (" +
                       (loaded.empty() ? std::string("a load drops the entry")
                                       : "a load cuts the key to " + quoteKey(loaded)) +
                       ")");
        }
        // Equal raw keys are not out of order; they show as repeats below.
        if (havePrevious_ && key < previous_) {
            report(ProblemKind::kOutOfOrder, entryOffset,
                   name(index) + ": key " + quoteKey(key) + " is out of order (after " +
                       quoteKey(previous_) + ")");
        }
        previous_ = key;
        havePrevious_ = true;
        // A key that loads as empty is not recorded, so several such keys never count as repeats
        // of each other.
        if (loaded.empty()) {
            return;
        }
        const auto found = seen_.find(loaded);
        if (found == seen_.end()) {
            seen_.emplace(loaded, SeenKey{index, entryOffset});
            return;
        }
        // Entry 2 with key "ab" at offset 40 and entry 5 with "ab\0z" give "loads as the same key
        // as text entry 2 (offset 40)".
        const std::string earlier =
            name(found->second.index) + " (offset " + std::to_string(found->second.offset) + ")";
        report(ProblemKind::kRepeatedKey, entryOffset,
               name(index) + ": key " + quoteKey(key) +
                   (loaded == key ? " repeats the key of " + earlier
                                  : " loads as the same key as " + earlier));
    }

    bool textEntry(std::uint32_t index) {
        const std::uint64_t entryOffset = in_.pos();
        std::uint32_t keyLength = 0;
        if (!readField(index, "'s key length", keyLength)) {
            return false;
        }
        // Reported, but the walk reads on through the rest of the entry.
        if (keyLength == 0) {
            report(ProblemKind::kZeroTextKeyLength, entryOffset,
                   name(index) + ": key length is 0 (a load stops here and fails)");
        }
        const std::uint64_t keyOffset = in_.pos();
        std::string key;
        if (!readBytes(index, "'s key", keyLength, key)) {
            return false;
        }
        // An empty key takes no part in order or repeats.
        if (keyLength != 0) {
            checkKey(index, entryOffset, keyOffset, key);
        }
        const std::uint64_t textLengthOffset = in_.pos();
        std::uint32_t textLength = 0;
        if (!readField(index, "'s text length", textLength)) {
            return false;
        }
        if (textLength == 0) {
            report(ProblemKind::kZeroTextLength, textLengthOffset,
                   name(index) + ": key " + quoteKey(key) +
                       ": text length is 0 (a load skips the entry)");
        }
        // Checked here rather than by readBytes, since skipToZero does not keep the text.
        if (in_.left() < textLength) {
            return truncated(index, "'s text", textLength);
        }
        const std::uint64_t textOffset = in_.pos();
        // A text "hi\0there" gives 2: reported at textOffset + 2, and a load keeps 2 bytes.
        const std::uint64_t zero = in_.skipToZero(textLength);
        if (zero < textLength) {
            report(ProblemKind::kZeroByteInText, textOffset + zero,
                   name(index) + ": key " + quoteKey(key) +
                       ": text holds a zero byte (a load cuts the text to " + bytesCount(zero) +
                       ")");
        }
        ++summary_.textEntries;
        return true;
    }

    // A zero key length takes only its own 4 bytes, as a load reads it.
    bool numericEntry(std::uint32_t index) {
        const std::uint64_t entryOffset = in_.pos();
        std::uint32_t keyLength = 0;
        if (!readField(index, "'s key length", keyLength)) {
            return false;
        }
        // Counted as an entry; neither a key nor a value is read for it.
        if (keyLength == 0) {
            report(ProblemKind::kZeroNumericKeyLength, entryOffset,
                   name(index) + ": key length is 0 (a load skips these 4 bytes and reads on)");
            ++summary_.numericEntries;
            return true;
        }
        const std::uint64_t keyOffset = in_.pos();
        std::string key;
        if (!readBytes(index, "'s key", keyLength, key)) {
            return false;
        }
        checkKey(index, entryOffset, keyOffset, key);
        // Read only to move past it and to report a truncated value.
        std::uint32_t value = 0;
        if (!readField(index, "'s value", value)) {
            return false;
        }
        ++summary_.numericEntries;
        return true;
    }

    Source in_;
    // A reference to the caller's function: checkStore builds and runs the Walker in one
    // expression, within which the caller's report stays alive.
    const std::function<void(const Problem&)>& report_;
    std::vector<Problem> pending_;
    CheckSummary summary_;
    const char* section_ = "text entry ";
    std::map<std::string, SeenKey> seen_;
    std::string previous_;
    bool havePrevious_ = false;
};

}  // namespace

// The return after the switch covers values outside the listed kinds.
const char* kindName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::kTruncated:
            return "truncated";
        case ProblemKind::kZeroTextKeyLength:
            return "text key length is 0";
        case ProblemKind::kZeroTextLength:
            return "text length is 0";
        case ProblemKind::kZeroNumericKeyLength:
            return "numeric key length is 0";
        case ProblemKind::kZeroByteInKey:
            return "key holds a zero byte";
        case ProblemKind::kZeroByteInText:
            return "text holds a zero byte";
        case ProblemKind::kOutOfOrder:
            return "key out of order";
        case ProblemKind::kRepeatedKey:
            return "repeated key";
        case ProblemKind::kTrailingBytes:
            return "bytes after the end";
    }
    return "problem";
}

// A ReadError from Source passes out to the caller; problems flushed before it have already been
// reported.
CheckSummary checkStore(int fd, std::uint64_t size,
                        const std::function<void(const Problem&)>& report) {
    return Walker(fd, size, report).run();
}

}  // namespace dbtool
