#include "database/extents.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "database/file_stream.h"

namespace DatabaseFile {

namespace {

// Zeros to write where a hole cannot be punched; in zero-filled static storage, so nothing can
// fail to be obtained.
const unsigned char kZeros[kChunk] = {};

bool writeZeros(int fd, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t at = from; at < to;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at));
        if (!writeAllAt(fd, kZeros, piece, at))
            return false;
        at += piece;
    }
    return true;
}

// The range from at which fd holds data, up to before end: false when there is none. A file
// system that cannot tell its holes holds data everywhere.
bool nextData(int fd, std::uint64_t at, std::uint64_t end, Extent& data) {
    const off_t start = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (start < 0) {
        if (errno == ENXIO)
            return false;
        data = {at, end - at};
        return true;
    }
    if (static_cast<std::uint64_t>(start) >= end)
        return false;
    const off_t hole = ::lseek(fd, start, SEEK_HOLE);
    const std::uint64_t stop = hole < 0 ? end : std::min(static_cast<std::uint64_t>(hole), end);
    data = {static_cast<std::uint64_t>(start), stop - static_cast<std::uint64_t>(start)};
    return true;
}

}  // namespace

void dataExtents(int fd, std::uint64_t size, std::vector<Extent>& out) {
    out.clear();
    Extent data{};
    for (std::uint64_t at = 0; at < size && nextData(fd, at, size, data);) {
        out.push_back(data);
        at = data.offset + data.length;
    }
}

bool clearRange(int fd, std::uint64_t from, std::uint64_t to) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    bool cleared = true;
    Extent data{};
    for (std::uint64_t at = from; cleared && at < to && nextData(fd, at, to, data);) {
        cleared =
            ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(data.offset), static_cast<off_t>(data.length)) == 0 ||
            writeZeros(fd, data.offset, data.offset + data.length);
        at = data.offset + data.length;
    }
    if (offset >= 0)
        ::lseek(fd, offset, SEEK_SET);
    return cleared;
}

namespace {

// pread or pwrite, again until all size bytes are through.
template <typename Bytes, typename Call>
bool allAt(int fd, Bytes* bytes, std::size_t size, std::uint64_t offset, Call call) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = call(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
    return allAt(fd, bytes, size, offset, ::pwrite);
}

bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset) {
    return allAt(fd, bytes, size, offset, ::pread);
}

}  // namespace DatabaseFile
