// The calls through which save and load change a store file or make one, and read its journal.
// They are the platform's own; tests put recorders, faults or a kill in their stead.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace DatabaseFile {

struct StoreCalls {
    int (*openat)(int dir, const char* name, int flags, mode_t mode);  // new files, folders
    ssize_t (*pwrite)(int fd, const void* bytes, std::size_t size, off_t offset);
    ssize_t (*pwritev)(int fd, const struct iovec* pieces, int count, off_t offset);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*fdatasync)(int fd);  // the store's bytes
    int (*fsync)(int fd);      // a folder, after a name was made in it
    int (*ftruncate)(int fd, off_t length);
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    int (*unlinkat)(int dir, const char* name, int flags);
    ssize_t (*pread)(int fd, void* bytes, std::size_t size, off_t offset);  // the store's reads
};

StoreCalls& storeCalls();

// The whole of size bytes at offset, through storeCalls().pwrite; false with errno set.
bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset);
// The whole of size bytes at offset, through storeCalls().pread; a file that ends before them is
// EIO.
bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset);

}  // namespace DatabaseFile
