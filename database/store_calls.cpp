/*
 * Gives the one shared StoreCalls table and loops that push a whole buffer through pwrite, pread
 * or write, retrying calls a signal interrupts and carrying on after short transfers.
 */
#include "database/store_calls.h"

#include <cerrno>

namespace DatabaseFile {

// Built on first use; every caller gets this same table, which StoreCallsGuard overwrites and
// restores.
StoreCalls& storeCalls() {
    static StoreCalls calls;
    return calls;
}

namespace {

template <typename Bytes, typename Call>
bool allAt(int fd, Bytes* bytes, std::size_t size, std::uint64_t offset, Call call) {
    while (size > 0) {
        const ssize_t n = uninterrupted(call, fd, bytes, size, static_cast<off_t>(offset));
        if (n <= 0) {
            // A zero count would repeat forever, so it becomes EIO.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // With size 10 and n 4, the next call starts 4 bytes later with 6 left.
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
    // The offset is ignored: write goes from where the descriptor stands.
    auto write = [](int to, const unsigned char* from, std::size_t n, off_t) {
        return storeCalls().write(to, from, n);
    };
    return allAt(fd, bytes, size, 0, write);
}

}  // namespace DatabaseFile
