#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "database/database.h"
#include "database/file_stream.h"
#include "database/save_steps.h"
#include "database/save_target.h"
#include "database/store_io.h"
#include "database/writer.h"

using DatabaseFile::Stream;

namespace {

const char kSaveOpenFail[] = "FAIL: Database.save: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kSaveWriteFail[] = "FAIL: Database.save: Zapis nie powiodl sie (str)";

using DatabaseFile::failWrite;
using DatabaseIo::MessageSink;

// The sink of the save running on this thread; the steps of a save report through it.
thread_local MessageSink* activeSink = nullptr;

MessageSink& currentSink() {
    return activeSink != nullptr ? *activeSink : DatabaseIo::standardOutput();
}

class SinkInUse {
  public:
    explicit SinkInUse(MessageSink& sink) : saved_(activeSink) { activeSink = &sink; }
    SinkInUse(const SinkInUse&) = delete;
    SinkInUse& operator=(const SinkInUse&) = delete;
    ~SinkInUse() { activeSink = saved_; }

  private:
    MessageSink* saved_;
};

// Visits the entries of a map in ascending key order. A large map whose nodes lie scattered in
// memory (a store filled in any order other than its key order) makes a plain walk wait for one
// node after another. So a large map is walked as kRanges consecutive key ranges at once, each
// step of each walk independent of the others, gathering the entries in order; then they are
// visited range after range, the bytes of the next entries fetched ahead. The ranges start where
// keys interpolated between the first and the last key would go; however the keys lie, the
// ranges are consecutive and together hold every entry once, so only the speed depends on them.
constexpr std::size_t kPlainWalk = 16 * 1024;
constexpr int kRanges = 16;

inline void prefetchValue(const std::string& text) {
    __builtin_prefetch(text.data());
}
inline void prefetchValue(std::int32_t) {}

template <typename Map>
std::vector<typename Map::const_iterator> rangeStarts(const Map& map) {
    const std::string& first = map.begin()->first;
    const std::string& last = map.rbegin()->first;
    std::size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common]) {
        ++common;
    }
    // The 8 bytes after the common prefix (zeros past the end) as a number: the order of these
    // numbers never contradicts the order of the keys.
    auto number = [common](const std::string& key) {
        std::uint64_t v = 0;
        for (std::size_t i = common; i < common + 8; ++i) {
            v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
        }
        return v;
    };
    const std::uint64_t low = number(first);
    const std::uint64_t step = (number(last) - low) / kRanges;
    std::vector<typename Map::const_iterator> starts;
    starts.reserve(kRanges + 1);
    starts.push_back(map.begin());
    std::string bound = first.substr(0, common);
    for (int j = 1; j < kRanges; ++j) {
        const std::uint64_t v = low + step * static_cast<std::uint64_t>(j);
        bound.resize(common);
        for (int shift = 56; shift >= 0; shift -= 8) {
            bound.push_back(static_cast<char>((v >> shift) & 0xFFu));
        }
        starts.push_back(map.lower_bound(bound));
    }
    starts.push_back(map.end());
    return starts;
}

template <typename Map, typename Visit>
void walkInOrder(const Map& map, Visit visit) {
    if (map.size() < kPlainWalk) {
        for (const auto& entry : map)
            visit(entry);
        return;
    }
    using Entry = typename Map::value_type;
    const auto starts = rangeStarts(map);
    auto walks = std::vector<typename Map::const_iterator>(starts.begin(), starts.end() - 1);
    std::vector<std::vector<const Entry*>> gathered(kRanges);
    for (auto& range : gathered)
        range.reserve(map.size() / kRanges);
    for (bool going = true; going;) {
        going = false;
        for (int j = 0; j < kRanges; ++j) {
            if (walks[j] == starts[j + 1])
                continue;
            gathered[j].push_back(&*walks[j]);
            ++walks[j];
            going = true;
        }
    }
    constexpr std::size_t kNodeAhead = 16;
    constexpr std::size_t kBytesAhead = 8;
    for (const auto& range : gathered) {
        const std::size_t n = range.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kNodeAhead < n)
                __builtin_prefetch(range[i + kNodeAhead]);
            if (i + kBytesAhead < n) {
                __builtin_prefetch(range[i + kBytesAhead]->first.data());
                prefetchValue(range[i + kBytesAhead]->second);
            }
            visit(*range[i]);
        }
    }
}

// Removes the file a save created when the save does not succeed, whichever way it ends.
class CreatedFile {
  public:
    CreatedFile(const DatabaseFile::SaveTarget& target, const std::string& path)
        : target_(target), path_(path) {}
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    ~CreatedFile() {
        if (target_.created && !kept_)
            DatabaseFile::removeCreated(target_, path_);
    }
    void keep() { kept_ = true; }

  private:
    const DatabaseFile::SaveTarget& target_;
    const std::string& path_;
    bool kept_ = false;
};

// Rename only a regular file with one link, in a folder that is known, whose owner, group,
// mode and attributes the new file takes; write in place otherwise.
bool saveOpened(const Database& db, DatabaseFile::SaveTarget& target, const std::string& path) {
    if (target.regular() && target.status.st_nlink == 1) {
        DatabaseFile::findFolder(target);
        if (target.folder) {
            switch (DatabaseFile::replaceByRename(db, target, path)) {
                case DatabaseFile::Replaced::Saved:
                    return true;
                case DatabaseFile::Replaced::Failed:
                    return false;
                case DatabaseFile::Replaced::InPlace:
                    break;
            }
        }
    }
    return DatabaseFile::writeInPlace(db, target, path);
}

}  // namespace

bool DatabaseIo::writeSections(const Database& db, std::FILE* out, MessageSink& sink) {
    DatabaseFile::Writer writer(out);
    writer.putSize(db.strVars.size());
    walkInOrder(db.strVars, [&writer](const std::pair<const std::string, std::string>& e) {
        writer.putEntry(e.first, e.second);
    });
    if (!writer.sectionWritten())
        return failWrite(sink);
    writer.putSize(db.valVars.size());
    walkInOrder(db.valVars, [&writer](const std::pair<const std::string, std::int32_t>& e) {
        writer.putEntry(e.first, e.second);
    });
    if (!writer.sectionWritten())
        return failWrite(sink);
    return true;
}

bool DatabaseIo::writeSections(const Database& db, std::FILE* out) {
    return writeSections(db, out, currentSink());
}

bool DatabaseFile::failWrite(MessageSink& sink) {
    sink.line(kSaveWriteFail);
    return false;
}

void DatabaseFile::failOpen(const std::string& path, MessageSink& sink) {
    sink.printf(kSaveOpenFail, path.c_str());
}

bool DatabaseFile::failWrite() {
    return failWrite(currentSink());
}

void DatabaseFile::failOpen(const std::string& path) {
    failOpen(path, currentSink());
}

bool DatabaseIo::write(const Database& db, int fd, MessageSink& sink) {
    // A stream of its own over a copy of the descriptor: closing it leaves fd open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    Stream out(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!out) {
        if (copy >= 0)
            ::close(copy);
        return failWrite(sink);
    }
    if (!writeSections(db, out.get(), sink))
        return false;
    if (std::fflush(out.get()) != 0)
        return failWrite(sink);
    if (!out.close())
        return failWrite(sink);
    return true;
}

bool DatabaseFile::writeStore(const Database& db, int fd, const std::string& path) {
    // A stream of its own over a copy of the descriptor: closing it leaves fd open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    Stream out(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!out) {
        if (copy >= 0)
            ::close(copy);
        failOpen(path);
        return false;
    }
    if (!DatabaseIo::writeSections(db, out.get()))
        return false;
    if (std::fflush(out.get()) != 0)
        return failWrite();
    if (!out.close())
        return failWrite();
    return true;
}

bool DatabaseIo::save(const Database& db, const std::string& path, MessageSink& sink) {
    const SinkInUse inUse(sink);
    DatabaseFile::SaveTarget target;
    if (DatabaseFile::namesNoFile(path) || !DatabaseFile::openTarget(path, target)) {
        DatabaseFile::failOpen(path, sink);
        return false;
    }
    CreatedFile created(target, path);
    const bool saved = saveOpened(db, target, path);
    if (saved)
        created.keep();
    return saved;
}

bool Database::save(const std::string& givenPath) {
    if (givenPath.size() < 2)
        return false;
    path = givenPath;
    return DatabaseIo::save(*this, path, DatabaseIo::standardOutput());
}
