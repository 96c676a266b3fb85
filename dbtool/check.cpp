#include "dbtool/check.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "database/journal.h"
#include "database/store_reader.h"
#include "dbtool/escape.h"

namespace dbtool {

namespace {

// Long keys are cut in messages; the offset says where to look.
std::string quoteKey(const std::string& key) {
    return quoted(key, kShownKeyBytes);
}

std::string bytesCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string keyAsLoaded(const std::string& key) {
    return key.substr(0, key.find('\0'));
}

using DatabaseFile::Field;
using DatabaseFile::Keep;
using DatabaseFile::Section;

struct SeenKey {
    std::uint32_t index;  // the entry's number in its section
    std::uint64_t offset;
};
using SeenKeys = std::map<std::string, SeenKey>;

// Gathers the keys, as a load makes them, of the entries before `stop` in one section: a walk
// again over the part of the file that was in key order, when a key out of order first makes
// repeats possible. Those keys are all different: each is greater than the one before.
class PrefixKeys {
  public:
    static constexpr Keep kKeys = Keep::Cut;
    static constexpr Keep kTexts = Keep::None;

    PrefixKeys(Section section, std::uint32_t stop, SeenKeys& seen)
        : section_(section), stop_(stop), seen_(seen) {}

    bool count(Section section, std::uint32_t, std::uint64_t, unsigned have) {
        return have == 4 && (section == section_ || section_ == Section::Numeric);
    }
    bool zeroKeyLength(Section section, std::uint32_t index, std::uint64_t) {
        return !(section == section_ && index >= stop_);
    }
    bool key(Section section, std::uint32_t index, std::uint64_t entryOffset, std::uint64_t,
             const std::string& key) {
        if (section != section_)
            return true;
        if (index >= stop_)
            return false;
        if (!key.empty())
            seen_.emplace_hint(seen_.end(), key, SeenKey{index, entryOffset});
        return true;
    }
    bool zeroTextLength(std::uint32_t, std::uint64_t, const std::string&) { return true; }
    bool text(std::uint32_t, std::string&, DatabaseFile::Text&) { return true; }
    bool value(std::uint32_t, std::string&, std::uint32_t) { return true; }
    void truncated(const DatabaseFile::Short&) {}
    void noMemory(Section) { throw std::bad_alloc(); }
    void end(std::uint64_t) {}

  private:
    Section section_;
    std::uint32_t stop_;
    SeenKeys& seen_;
};

// check's visitor of the store's reader: it turns what the reader finds into reports and adds
// the key order and the repeats. Keys are seen with all their bytes; texts are not kept.
class Checker {
  public:
    static constexpr Keep kKeys = Keep::Full;
    static constexpr Keep kTexts = Keep::None;

    Checker(int fd, std::uint64_t size, const DatabaseFile::Reader& in,
            const std::function<void(const Problem&)>& report)
        : fd_(fd), size_(size), in_(in), report_(report) {}

    CheckSummary summary() {
        flush();
        return summary_;
    }

    bool count(Section section, std::uint32_t, std::uint64_t offset, unsigned have) {
        if (section == Section::Numeric)
            resetSection("numeric entry ");
        if (have != 4) {
            // A count carries no error of its own: a read that failed is the reader's to tell.
            if (in_.error() != 0)
                throw ReadError{in_.error()};
            truncated(offset,
                      field(0, section == Section::Text ? "the text count" : "the numeric count"),
                      4, have);
            return false;
        }
        return true;
    }

    bool zeroKeyLength(Section section, std::uint32_t index, std::uint64_t offset) {
        if (section == Section::Text) {
            report(ProblemKind::kZeroTextKeyLength, offset,
                   name(index) + ": key length is 0 (a load stops here and fails)");
            return true;
        }
        report(ProblemKind::kZeroNumericKeyLength, offset,
               name(index) + ": key length is 0 (a load skips these 4 bytes and reads on)");
        ++summary_.numericEntries;
        flush();
        return true;
    }

    bool key(Section section, std::uint32_t index, std::uint64_t entryOffset,
             std::uint64_t keyOffset, const std::string& key) {
        checkKey(section, index, entryOffset, keyOffset, key);
        return true;
    }

    bool zeroTextLength(std::uint32_t index, std::uint64_t offset, const std::string& key) {
        report(
            ProblemKind::kZeroTextLength, offset,
            name(index) + ": key " + quoteKey(key) + ": text length is 0 (a load skips the entry)");
        ++summary_.textEntries;
        flush();
        return true;
    }

    bool text(std::uint32_t index, std::string& key, DatabaseFile::Text& text) {
        if (text.zeroAt < text.length) {
            report(ProblemKind::kZeroByteInText, text.offset + text.zeroAt,
                   name(index) + ": key " + quoteKey(key) +
                       ": text holds a zero byte (a load cuts the text to " +
                       bytesCount(text.zeroAt) + ")");
        }
        ++summary_.textEntries;
        flush();
        return true;
    }

    bool value(std::uint32_t, std::string&, std::uint32_t) {
        ++summary_.numericEntries;
        flush();
        return true;
    }

    void truncated(const DatabaseFile::Short& cut) {
        if (cut.error != 0)
            throw ReadError{cut.error};
        static const char* const kParts[] = {"",        "'s key length", "'s key", "'s text length",
                                             "'s text", "'s value"};
        truncated(cut.offset, field(cut.index, kParts[static_cast<int>(cut.field)]), cut.needed,
                  cut.have);
    }

    void noMemory(Section) { throw std::bad_alloc(); }

    void end(std::uint64_t offset) {
        if (size_ > offset && !journalAt(offset)) {
            report(
                ProblemKind::kTrailingBytes, offset,
                bytesCount(size_ - offset) + " after the end of the store (a load ignores them)");
        }
    }

  private:
    // What follows a store may be the journal of a save that was killed before it was complete:
    // the store's own, cut away by its next save; anything else is reported.
    bool journalAt(std::uint64_t offset) const {
        return DatabaseFile::unfinishedJournalAt(fd_, offset, size_);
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

    void truncated(std::uint64_t offset, const std::string& field, std::uint64_t needed,
                   std::uint64_t have) {
        report(ProblemKind::kTruncated, offset,
               "truncated in " + field + ": needs " + bytesCount(needed) + ", the file has " +
                   std::to_string(have) + " more");
        flush();
    }

    void resetSection(const char* section) {
        section_ = section;
        seen_.clear();
        repeatsPossible_ = false;
        previous_.clear();
        havePrevious_ = false;
        previousLoaded_.clear();
        haveLoaded_ = false;
    }

    // Zero bytes, key order and repeats, judged on the key's own bytes and on what a load
    // makes of them. While the keys as loaded rise, none can repeat an earlier one and none is
    // kept; the first that does not rise makes the walk gather the keys before it once, and
    // from then on every key is kept.
    void checkKey(Section section, std::uint32_t index, std::uint64_t entryOffset,
                  std::uint64_t keyOffset, const std::string& key) {
        const std::string loaded = keyAsLoaded(key);
        if (loaded.size() < key.size()) {
            report(ProblemKind::kZeroByteInKey, keyOffset + loaded.size(),
                   name(index) + ": key " + quoteKey(key) + " holds a zero byte (" +
                       (loaded.empty() ? std::string("a load drops the entry")
                                       : "a load cuts the key to " + quoteKey(loaded)) +
                       ")");
        }
        if (havePrevious_ && key < previous_) {
            report(ProblemKind::kOutOfOrder, entryOffset,
                   name(index) + ": key " + quoteKey(key) + " is out of order (after " +
                       quoteKey(previous_) + ")");
        }
        previous_ = key;
        havePrevious_ = true;
        if (loaded.empty()) {
            return;
        }
        if (!repeatsPossible_) {
            if (!haveLoaded_ || previousLoaded_ < loaded) {
                previousLoaded_ = loaded;
                haveLoaded_ = true;
                return;
            }
            gatherPrefix(section, index);
        }
        const auto found = seen_.find(loaded);
        if (found == seen_.end()) {
            seen_.emplace(loaded, SeenKey{index, entryOffset});
            return;
        }
        const std::string earlier =
            name(found->second.index) + " (offset " + std::to_string(found->second.offset) + ")";
        report(ProblemKind::kRepeatedKey, entryOffset,
               name(index) + ": key " + quoteKey(key) +
                   (loaded == key ? " repeats the key of " + earlier
                                  : " loads as the same key as " + earlier));
    }

    void gatherPrefix(Section section, std::uint32_t stop) {
        repeatsPossible_ = true;
        previousLoaded_.clear();
        DatabaseFile::Reader again(fd_);
        PrefixKeys prefix(section, stop, seen_);
        DatabaseFile::walkStore(again, prefix);
        if (again.error() != 0)
            throw ReadError{again.error()};
    }

    int fd_;
    std::uint64_t size_;
    const DatabaseFile::Reader& in_;
    const std::function<void(const Problem&)>& report_;
    std::vector<Problem> pending_;
    CheckSummary summary_;
    const char* section_ = "text entry ";
    SeenKeys seen_;
    bool repeatsPossible_ = false;
    std::string previous_;
    bool havePrevious_ = false;
    std::string previousLoaded_;
    bool haveLoaded_ = false;
};

}  // namespace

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

CheckSummary checkStore(int fd, std::uint64_t size,
                        const std::function<void(const Problem&)>& report) {
    DatabaseFile::Reader in(fd);
    Checker checker(fd, size, in, report);
    DatabaseFile::walkStore(in, checker);
    return checker.summary();
}

}  // namespace dbtool
