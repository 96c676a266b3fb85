#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "database/coding.h"
#include "database/store_io.h"

namespace {

using DatabaseCoding::decode32;
using DatabaseCoding::encode32;
using DatabaseCoding::kFieldBytes;

const char kSaveOpenFail[] = "FAIL: Database.save: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kSaveWriteFail[] = "FAIL: Database.save: Zapis nie powiodl sie (str)";
const char kLoadOpenFail[] = "FAIL: Database.load: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kLoadTextCount[] = "INFO: Database.load: Ilosc zmiennych tekstowych: %u\n";
const char kLoadValCount[] = "INFO: Database.load: Ilosc zmiennych liczbowych: %u\n";
const char kLoadZeroKeyStr[] = "FAIL: Database.load: Zerowa dlugosc klucza (str)";
const char kLoadZeroTextStr[] = "FAIL: Database.load: Zerowa dlugosc klucza (str) - %u\n";
const char kLoadZeroKeyVal[] = "FAIL: Database.load: Zerowa dlugosc klucza (val) - %u\n";
const char kLoadNoMemStr[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)";
const char kLoadNoMemVal[] = "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)";
const char kLoadShortStr[] = "FAIL: Database.load: Nieoczekiwany koniec pliku (str)";
const char kLoadShortVal[] = "FAIL: Database.load: Nieoczekiwany koniec pliku (val)";

// The writer's and the reader's buffer. It lives in their frames, and the streams under them are
// unbuffered, so that neither save nor load obtains memory for buffering: a large request from
// the heap would make the allocator first merge every small block freed before it (after a
// reload or a clear of a large store, millions of them).
constexpr std::size_t kChunk = 64 * 1024;

// A path that holds a zero byte names no file: the platform would see only its prefix.
bool namesNoFile(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Owns an open stream and closes it on every way out of save and load, exceptions included.
class Stream {
public:
    explicit Stream(std::FILE* file) : file_(file) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes now and tells whether closing (writing out what was still buffered) succeeded.
    bool close() {
        std::FILE* file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0;
    }

private:
    std::FILE* file_;
};

// ---------------------------------------------------------------------------------------------
// Writing.

// Collects the store's bytes in a buffer of its own and hands it to the stream in large pieces.
// A failed hand-over leaves it failed; what is written after that has no effect.
class Writer {
public:
    explicit Writer(std::FILE* out) : out_(out) { std::setvbuf(out, nullptr, _IONBF, 0); }

    void put32(std::uint32_t value) {
        if (kChunk - used_ < kFieldBytes)
            drain();
        encode32(value, buffer_ + used_);
        used_ += kFieldBytes;
    }

    // A count or length that does not fit the file's 4-byte field cannot be written truthfully.
    void putSize(std::size_t size) {
        if (size > UINT32_MAX) {
            failed_ = true;
            return;
        }
        put32(static_cast<std::uint32_t>(size));
    }

    void putBytes(const std::string& bytes) {
        const std::size_t size = bytes.size();
        if (size <= kChunk - used_) {
            std::memcpy(buffer_ + used_, bytes.data(), size);
            used_ += size;
            return;
        }
        drain();
        if (size < kChunk) {
            std::memcpy(buffer_, bytes.data(), size);
            used_ = size;
        } else if (!failed_ && std::fwrite(bytes.data(), 1, size, out_) != size) {
            failed_ = true;
        }
    }

    // A whole entry: its length fields, its key and its value (text bytes, or a numeric value's
    // 4 bytes), in one piece when it fits the buffer; field by field otherwise.
    void putEntry(const std::string& key, const std::string& text) {
        const std::size_t k = key.size();
        const std::size_t v = text.size();
        if (k <= kChunk && v <= kChunk && 2 * kFieldBytes + k + v <= kChunk - used_) {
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
        if (k <= kChunk && 2 * kFieldBytes + k <= kChunk - used_) {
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

    // The end of a section: everything collected goes to the stream, then its state is examined.
    bool sectionWritten() {
        drain();
        return !failed_ && std::ferror(out_) == 0;
    }

private:
    void drain() {
        if (used_ != 0 && !failed_ && std::fwrite(buffer_, 1, used_, out_) != used_) {
            failed_ = true;
        }
        used_ = 0;
    }

    std::FILE* out_;
    unsigned char buffer_[kChunk];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Where save puts the bytes. A regular file, or a missing one, is replaced whole by renaming a
// fully written and synced temporary file over it; anything else is written in place.
struct SaveTarget {
    bool replace = false;   // true: temporary file and rename; false: open the given path in place
    bool exists = false;    // the file to be replaced exists (its owner and mode are kept)
    struct stat status {};  // of the existing file
    std::string file;       // the file to be replaced, after following symbolic links
    std::string dir;        // its directory, as a prefix ending in '/', or empty for "."
    std::string base;       // its name within dir
};

void splitPath(const std::string& file, std::string& dir, std::string& base) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        dir.clear();
        base = file;
    } else {
        dir = file.substr(0, slash + 1);
        base = file.substr(slash + 1);
    }
}

bool readLink(const std::string& link, std::size_t sizeHint, std::string& target) {
    std::size_t size = sizeHint + 1 < 256 ? 256 : sizeHint + 1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string buffer(size, '\0');
        const ssize_t got = ::readlink(link.c_str(), &buffer[0], size);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < size) {
            buffer.resize(static_cast<std::size_t>(got));
            target = std::move(buffer);
            return true;
        }
        size *= 2;
    }
    return false;
}

// Follows symbolic links to the file that opening the path for writing would reach. Whatever
// cannot be settled here (a loop, an unreadable link, a refused look-up, a path ending in '/')
// is left to the in-place open, which then fails or succeeds as the text says.
SaveTarget resolveSaveTarget(const std::string& path) {
    SaveTarget target;
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return target;
            target.replace = true;  // a missing file (or the missing target of a dangling link)
            break;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string link;
            if (!readLink(current, static_cast<std::size_t>(status.st_size), link) ||
                link.empty()) {
                return target;
            }
            if (link[0] == '/') {
                current = std::move(link);
            } else {
                std::string dir, base;
                splitPath(current, dir, base);
                current = dir + link;
            }
            continue;
        }
        // A file that may not be written is not replaced behind its back: the in-place open
        // refuses it as the text says.
        if (!S_ISREG(status.st_mode) || ::faccessat(AT_FDCWD, current.c_str(), W_OK, AT_EACCESS)) {
            return target;
        }
        target.replace = true;
        target.exists = true;
        target.status = status;
        break;
    }
    if (!target.replace)
        return target;  // too many links
    target.file = current;
    splitPath(current, target.dir, target.base);
    if (target.base.empty() || target.base == "." || target.base == "..")
        target.replace = false;
    return target;
}

// The temporary file beside the target; removed again unless it has been renamed into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (created_)
            ::unlink(name_.c_str());
    }

    // Creates a new file of mode 0666 less the umask (the mode a new file opened by fopen gets)
    // under a name nobody else uses. Returns its descriptor, or -1 with errno set.
    int create(const SaveTarget& target) {
        static unsigned counter = 0;
        const std::string stem = target.dir + "." + target.base.substr(0, 200);
        for (int attempt = 0; attempt < 100; ++attempt) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            const unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                                      (static_cast<unsigned long>(::getpid()) << 12) ^
                                      (static_cast<unsigned long>(counter++) * 2654435761u);
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", mix & 0xFFFFFFFFul);
            name_ = stem + suffix;
            const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                created_ = true;
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        errno = EEXIST;
        return -1;
    }

    const std::string& name() const { return name_; }
    void keep() { created_ = false; }

private:
    std::string name_;
    bool created_ = false;
};

// After a rename the directory entry itself must reach the disk; a directory that cannot be
// synced changes nothing about the result (the new store is already in place).
void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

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

// ---------------------------------------------------------------------------------------------
// Reading.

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
    unsigned char buffer_[kChunk];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumed_ = 0;
    bool failed_ = false;
    bool sized_;
    std::uint64_t size_;
};

// Database::setStr and Database::setVal for keys and values load has built and no longer needs:
// the same rule (the empty key ignored, a present key's value replaced), with the strings moved
// in rather than copied, and the end of the map as the hint, so that a key beyond the last one
// (a file in ascending order, as save writes it) is appended without a search. A key that is
// already there keeps its node, and only the value moves in.
template <typename Map, typename Value>
void storeLoaded(Map& map, std::string&& key, Value&& value) {
    if (key.empty())
        return;
    const std::size_t before = map.size();
    const auto entry = map.try_emplace(map.end(), std::move(key), std::forward<Value>(value));
    if (map.size() == before)
        entry->second = std::forward<Value>(value);
}

unsigned low32(std::uint64_t position) {
    return static_cast<unsigned>(position & 0xFFFFFFFFu);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Part 5.1: the store.

void Database::clear() {
    strVars.clear();
    valVars.clear();
}

void Database::setStr(const std::string& key, const std::string& text) {
    if (key.empty())
        return;
    const auto found = strVars.lower_bound(key);
    if (found != strVars.end() && found->first == key) {
        found->second = text;
    } else {
        strVars.emplace_hint(found, key, text);
    }
}

void Database::setVal(const std::string& key, std::int32_t value) {
    if (key.empty())
        return;
    const auto found = valVars.lower_bound(key);
    if (found != valVars.end() && found->first == key) {
        found->second = value;
    } else {
        valVars.emplace_hint(found, key, value);
    }
}

std::string Database::getStr(const std::string& key) const {
    const auto found = strVars.find(key);
    return found == strVars.end() ? std::string() : found->second;
}

std::int32_t Database::getVal(const std::string& key) const {
    const auto found = valVars.find(key);
    return found == valVars.end() ? 0 : found->second;
}

// -------------------------------------------------------------------------------------------------
// Part 5.2: the file.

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

bool DatabaseIo::writeSections(const Database& db, std::FILE* out) {
    Writer writer(out);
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
    if (namesNoFile(path)) {
        std::printf(kSaveOpenFail, path.c_str());
        return false;
    }

    const SaveTarget target = resolveSaveTarget(path);
    if (target.replace) {
        TempFile temp;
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
            syncDirectory(target.dir);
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

bool Database::load(const std::string& givenPath) {
    if (givenPath.size() < 2)
        return false;
    path = givenPath;
    clear();
    if (namesNoFile(givenPath)) {
        std::printf(kLoadOpenFail, givenPath.c_str());
        return false;
    }

    Stream in(std::fopen(givenPath.c_str(), "rb"));
    struct stat status {};
    const bool statusKnown = in && ::fstat(::fileno(in.get()), &status) == 0;
    // A directory opens on this platform but holds no bytes to read: it is no store file.
    if (!in || (statusKnown && S_ISDIR(status.st_mode))) {
        std::printf(kLoadOpenFail, givenPath.c_str());
        return false;
    }
    const bool sized = statusKnown && S_ISREG(status.st_mode) && status.st_size > 0;
    Reader reader(in.get(), sized, sized ? static_cast<std::uint64_t>(status.st_size) : 0);

    std::uint32_t count = 0;
    reader.readCount(count);
    std::printf(kLoadTextCount, count);

    if (count != 0 && !reader.failed()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t keyLength = 0;
            if (!reader.read32(keyLength)) {
                std::puts(kLoadShortStr);
                return false;
            }
            if (keyLength == 0) {
                std::puts(kLoadZeroKeyStr);
                return false;
            }
            try {
                std::string key;
                std::uint32_t textLength = 0;
                if (!reader.readField(keyLength, key) || !reader.read32(textLength)) {
                    std::puts(kLoadShortStr);
                    return false;
                }
                if (textLength == 0) {
                    std::printf(kLoadZeroTextStr, low32(reader.position()));
                    continue;
                }
                std::string text;
                if (!reader.readField(textLength, text)) {
                    std::puts(kLoadShortStr);
                    return false;
                }
                storeLoaded(strVars, std::move(key), std::move(text));
            } catch (const std::bad_alloc&) {
                std::puts(kLoadNoMemStr);
                return false;
            } catch (const std::length_error&) {
                std::puts(kLoadNoMemStr);
                return false;
            }
        }
    }

    reader.readCount(count);
    std::printf(kLoadValCount, count);
    if (count == 0 || reader.failed())
        return true;

    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t keyLength = 0;
        if (!reader.read32(keyLength)) {
            std::puts(kLoadShortVal);
            return false;
        }
        if (keyLength == 0) {
            std::printf(kLoadZeroKeyVal, low32(reader.position()));
            continue;
        }
        std::string key;
        bool complete = false;
        try {
            complete = reader.readField(keyLength, key);
        } catch (const std::bad_alloc&) {
            std::puts(kLoadNoMemVal);
            return false;
        } catch (const std::length_error&) {
            std::puts(kLoadNoMemVal);
            return false;
        }
        std::uint32_t bits = 0;
        if (!complete || !reader.read32(bits)) {
            std::puts(kLoadShortVal);
            return false;
        }
        storeLoaded(valVars, std::move(key), DatabaseCoding::valueFromBits(bits));
    }
    return true;
}
