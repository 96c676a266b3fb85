#include "database/store_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace DatabaseFile {

namespace {

int openAt(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

}  // namespace

StoreCalls& storeCalls() {
    static StoreCalls calls = {openAt,      ::pwrite,   ::pwritev,   ::fallocate,
                               ::fdatasync, ::fsync,    ::ftruncate, ::linkat,
                               ::renameat2, ::unlinkat, ::pread};
    return calls;
}

namespace {

// The whole of size bytes at offset, piece by piece as the call takes or gives them; a file that
// ends before them is EIO.
template <typename Bytes, typename Call>
bool allAt(int fd, Bytes* bytes, std::size_t size, std::uint64_t offset, Call call) {
    while (size > 0) {
        const ssize_t n = call(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
    return allAt(fd, bytes, size, offset, storeCalls().pwrite);
}

bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset) {
    return allAt(fd, bytes, size, offset, storeCalls().pread);
}

}  // namespace DatabaseFile
