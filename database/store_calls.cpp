#include "database/store_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace DatabaseFile {

int platform::openat(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

int platform::open(int dir, const char* name, int flags) {
    return ::openat(dir, name, flags);
}

int platform::fcntlLock(int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
}

int platform::flock(int fd, int operation) {
    return ::flock(fd, operation);
}

std::chrono::steady_clock::time_point platform::now() {
    return std::chrono::steady_clock::now();
}

void platform::sleep(std::chrono::microseconds pause) {
    std::this_thread::sleep_for(pause);
}

StoreCalls& storeCalls() {
    static StoreCalls calls;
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

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    auto write = [](int to, const unsigned char* from, std::size_t n, off_t) {
        return storeCalls().write(to, from, n);
    };
    return allAt(fd, bytes, size, 0, write);
}

}  // namespace DatabaseFile
