#include "tools/dbtool/check.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tools/dbtool/escape.h"

namespace dbtool {

namespace {

// Long keys are cut in messages; the offset says where to look.
std::string quoteKey(const std::string& key) {
    const std::size_t kShown = 64;
    if (key.size() <= kShown) {
        return "\"" + escapeBytes(key) + "\"";
    }
    return "\"" + escapeBytes(key.substr(0, kShown)) + "\"...";
}

std::string bytesCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string keyAsLoaded(const std::string& key) {
    return key.substr(0, key.find('\0'));
}

struct SeenKey {
    std::string name;  // "text entry 2"
    std::uint64_t offset;
};

class Walker {
  public:
    explicit Walker(const std::string& bytes) : bytes_(bytes) {}

    CheckResult run() {
        std::uint32_t count = 0;
        if (!readField("the text count", 4, count)) {
            return std::move(result_);
        }
        for (std::uint32_t i = 1; i <= count; ++i) {
            if (!textEntry(i)) {
                return std::move(result_);
            }
        }
        if (!readField("the numeric count", 4, count)) {
            return std::move(result_);
        }
        resetSection();
        for (std::uint32_t i = 1; i <= count; ++i) {
            if (!numericEntry(i)) {
                return std::move(result_);
            }
        }
        if (pos_ < bytes_.size()) {
            report(pos_, bytesCount(bytes_.size() - pos_) +
                             " after the end of the store (a load ignores them)");
        }
        return std::move(result_);
    }

  private:
    void report(std::uint64_t offset, const std::string& what) {
        result_.problems.push_back({offset, what});
    }

    std::uint64_t left() const { return bytes_.size() - pos_; }

    bool truncated(const std::string& field, std::uint64_t needed) {
        report(pos_, "truncated in " + field + ": needs " + bytesCount(needed) + ", the file has " +
                         std::to_string(left()) + " more");
        return false;
    }

    bool readField(const std::string& field, std::uint64_t width, std::uint32_t& value) {
        if (left() < width) {
            return truncated(field, width);
        }
        value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(bytes_[pos_ + i]);
        }
        pos_ += width;
        return true;
    }

    bool readBytes(const std::string& field, std::uint32_t length, std::string& out) {
        if (left() < length) {
            return truncated(field, length);
        }
        out = bytes_.substr(pos_, length);
        pos_ += length;
        return true;
    }

    void resetSection() {
        seen_.clear();
        previous_.clear();
        havePrevious_ = false;
    }

    // Zero bytes, key order and repeats, judged on the key's own bytes and on what a load
    // makes of them.
    void checkKey(const std::string& name, std::uint64_t entryOffset, std::uint64_t keyOffset,
                  const std::string& key) {
        const std::string loaded = keyAsLoaded(key);
        if (loaded.size() < key.size()) {
            report(keyOffset + loaded.size(),
                   name + ": key " + quoteKey(key) + " holds a zero byte (" +
                       (loaded.empty() ? std::string("a load drops the entry")
                                       : "a load cuts the key to " + quoteKey(loaded)) +
                       ")");
        }
        if (havePrevious_ && key < previous_) {
            report(entryOffset, name + ": key " + quoteKey(key) + " is out of order (after " +
                                    quoteKey(previous_) + ")");
        }
        previous_ = key;
        havePrevious_ = true;
        if (loaded.empty()) {
            return;
        }
        const auto found = seen_.find(loaded);
        if (found == seen_.end()) {
            seen_.emplace(loaded, SeenKey{name, entryOffset});
            return;
        }
        const std::string earlier =
            found->second.name + " (offset " + std::to_string(found->second.offset) + ")";
        report(entryOffset, name + ": key " + quoteKey(key) +
                                (loaded == key ? " repeats the key of " + earlier
                                               : " loads as the same key as " + earlier));
    }

    bool textEntry(std::uint32_t index) {
        const std::string name = "text entry " + std::to_string(index);
        const std::uint64_t entryOffset = pos_;
        std::uint32_t keyLength = 0;
        if (!readField(name + "'s key length", 4, keyLength)) {
            return false;
        }
        if (keyLength == 0) {
            report(entryOffset, name + ": key length is 0 (a load stops here and fails)");
        }
        const std::uint64_t keyOffset = pos_;
        std::string key;
        if (!readBytes(name + "'s key", keyLength, key)) {
            return false;
        }
        if (keyLength != 0) {
            checkKey(name, entryOffset, keyOffset, key);
        }
        const std::uint64_t textLengthOffset = pos_;
        std::uint32_t textLength = 0;
        if (!readField(name + "'s text length", 4, textLength)) {
            return false;
        }
        if (textLength == 0) {
            report(textLengthOffset,
                   name + ": key " + quoteKey(key) + ": text length is 0 (a load skips the entry)");
        }
        const std::uint64_t textOffset = pos_;
        std::string text;
        if (!readBytes(name + "'s text", textLength, text)) {
            return false;
        }
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) {
            report(textOffset + zero, name + ": key " + quoteKey(key) +
                                          ": text holds a zero byte (a load cuts the text to " +
                                          bytesCount(zero) + ")");
        }
        ++result_.textEntries;
        return true;
    }

    // A zero key length takes only its own 4 bytes, as a load reads it.
    bool numericEntry(std::uint32_t index) {
        const std::string name = "numeric entry " + std::to_string(index);
        const std::uint64_t entryOffset = pos_;
        std::uint32_t keyLength = 0;
        if (!readField(name + "'s key length", 4, keyLength)) {
            return false;
        }
        if (keyLength == 0) {
            report(entryOffset,
                   name + ": key length is 0 (a load skips these 4 bytes and reads on)");
            ++result_.numericEntries;
            return true;
        }
        const std::uint64_t keyOffset = pos_;
        std::string key;
        if (!readBytes(name + "'s key", keyLength, key)) {
            return false;
        }
        checkKey(name, entryOffset, keyOffset, key);
        std::uint32_t value = 0;
        if (!readField(name + "'s value", 4, value)) {
            return false;
        }
        ++result_.numericEntries;
        return true;
    }

    const std::string& bytes_;
    std::uint64_t pos_ = 0;
    CheckResult result_;
    std::map<std::string, SeenKey> seen_;
    std::string previous_;
    bool havePrevious_ = false;
};

}  // namespace

CheckResult checkStore(const std::string& bytes) {
    CheckResult result = Walker(bytes).run();
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
    return result;
}

}  // namespace dbtool
