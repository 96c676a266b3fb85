#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "database/database.h"
#include "database/file_stream.h"
#include "database/save_target.h"
#include "database/store_io.h"
#include "database/writer.h"

using DatabaseFile::Stream;

namespace {

const char kSaveOpenFail[] = "FAIL: Database.save: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kSaveWriteFail[] = "FAIL: Database.save: Zapis nie powiodl sie (str)";

bool failWrite() {
    std::puts(kSaveWriteFail);
    return false;
}

// Writes both sections, then flushes, syncs (a regular file only) and closes the stream; every
// failure on that way is reported with the save's write-failure line.
bool writeAndClose(const Database& db, Stream& out, bool sync) {
    if (!DatabaseIo::writeSections(db, out.get()))
        return false;
    if (std::fflush(out.get()) != 0)
        return failWrite();
    if (sync && ::fsync(::fileno(out.get())) != 0)
        return failWrite();
    if (!out.close())
        return failWrite();
    return true;
}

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

}  // namespace

bool DatabaseIo::writeSections(const Database& db, std::FILE* out) {
    DatabaseFile::Writer writer(out);
    writer.putSize(db.strVars.size());
    walkInOrder(db.strVars, [&writer](const std::pair<const std::string, std::string>& e) {
        writer.putEntry(e.first, e.second);
    });
    if (!writer.sectionWritten())
        return failWrite();
    writer.putSize(db.valVars.size());
    walkInOrder(db.valVars, [&writer](const std::pair<const std::string, std::int32_t>& e) {
        writer.putEntry(e.first, e.second);
    });
    if (!writer.sectionWritten())
        return failWrite();
    return true;
}

bool Database::save(const std::string& givenPath) {
    if (givenPath.size() < 2)
        return false;
    path = givenPath;
    if (DatabaseFile::namesNoFile(path)) {
        std::printf(kSaveOpenFail, path.c_str());
        return false;
    }

    const DatabaseFile::SaveTarget target = DatabaseFile::resolveSaveTarget(path);
    if (target.replace) {
        DatabaseFile::TempFile temp;
        const int fd = temp.create(target);
        if (fd >= 0) {
            Stream out(::fdopen(fd, "wb"));
            if (!out) {
                ::close(fd);
                std::printf(kSaveOpenFail, path.c_str());
                return false;
            }
            if (target.exists) {
                // Owner first (changing it may clear set-id bits), then the permission bits.
                // An owner that cannot be given leaves the saving user's, as a new file would.
                if (::fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
                }
                if (::fchmod(fd, target.status.st_mode & 07777) != 0)
                    return failWrite();
            }
            if (!writeAndClose(*this, out, true))
                return false;
            if (std::rename(temp.name().c_str(), target.file.c_str()) != 0)
                return failWrite();
            temp.keep();
            DatabaseFile::syncDirectory(target.dir);
            return true;
        }
        // Only a directory where no new file may be made sends the save to the in-place write;
        // any other failure to create (no space, no descriptors, ...) leaves the old file alone.
        if (errno != EACCES && errno != EPERM && errno != EROFS) {
            std::printf(kSaveOpenFail, path.c_str());
            return false;
        }
    }

    Stream out(std::fopen(path.c_str(), "wb"));
    if (!out) {
        std::printf(kSaveOpenFail, path.c_str());
        return false;
    }
    struct stat status {};
    const bool regular = ::fstat(::fileno(out.get()), &status) == 0 && S_ISREG(status.st_mode);
    return writeAndClose(*this, out, regular);
}
