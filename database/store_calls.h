// Every call through which the store meets its files, folders and locks. They are the platform's
// own; tests put recorders, faults or a kill in their stead, member by member, under one
// StoreCallsGuard that puts them all back.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace DatabaseFile {

namespace platform {
int openat(int dir, const char* name, int flags, mode_t mode);
int open(int dir, const char* name, int flags);
int fcntlLock(int fd, int command, struct flock* lock);
int flock(int fd, int operation);
std::chrono::steady_clock::time_point now();
void sleep(std::chrono::microseconds pause);
}  // namespace platform

struct StoreCalls {
    // Opening and looking.
    int (*openat)(int dir, const char* name, int flags, mode_t mode) = platform::openat;  // new
    int (*open)(int dir, const char* name, int flags) = platform::open;  // files, folders, links
    int (*fstat)(int fd, struct stat* status) = ::fstat;
    int (*fstatat)(int dir, const char* name, struct stat* status, int flags) = ::fstatat;
    ssize_t (*readlinkat)(int dir, const char* name, char* text, std::size_t size) = ::readlinkat;
    off_t (*lseek)(int fd, off_t offset, int whence) = ::lseek;  // holes, and a load's start
    // The store's bytes.
    ssize_t (*pread)(int fd, void* bytes, std::size_t size, off_t offset) = ::pread;
    ssize_t (*read)(int fd, void* bytes, std::size_t size) = ::read;  // a pipe or a device
    ssize_t (*write)(int fd, const void* bytes, std::size_t size) = ::write;
    ssize_t (*pwrite)(int fd, const void* bytes, std::size_t size, off_t offset) = ::pwrite;
    ssize_t (*pwritev)(int fd, const struct iovec* pieces, int count, off_t offset) = ::pwritev;
    int (*fallocate)(int fd, int mode, off_t offset, off_t length) = ::fallocate;
    int (*ftruncate)(int fd, off_t length) = ::ftruncate;
    int (*fdatasync)(int fd) = ::fdatasync;  // the store's bytes
    int (*fsync)(int fd) = ::fsync;          // a folder, after a name was made in it
    int (*fchmod)(int fd, mode_t mode) = ::fchmod;
    // Names.
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags) = ::linkat;
    int (*renameat2)(int fromDir, const char* from, int toDir, const char* to,
                     unsigned flags) = ::renameat2;
    int (*unlinkat)(int dir, const char* name, int flags) = ::unlinkat;
    // Locks: a store's (F_OFD_SETLK, F_OFD_GETLK) and its folder's.
    int (*fcntlLock)(int fd, int command, struct flock* lock) = platform::fcntlLock;
    int (*flock)(int fd, int operation) = platform::flock;
    // Time, for the waits for those locks: tests run them on a clock of their own.
    std::chrono::steady_clock::time_point (*now)() = platform::now;
    void (*sleep)(std::chrono::microseconds pause) = platform::sleep;
};

StoreCalls& storeCalls();

// Puts back, once it goes, every call as it was when it was made.
class StoreCallsGuard {
  public:
    StoreCallsGuard() : saved_(storeCalls()) {}
    StoreCallsGuard(const StoreCallsGuard&) = delete;
    StoreCallsGuard& operator=(const StoreCallsGuard&) = delete;
    ~StoreCallsGuard() { storeCalls() = saved_; }

  private:
    StoreCalls saved_;
};

// The whole of size bytes at offset, through storeCalls().pwrite; false with errno set.
bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset);
// The whole of size bytes at offset, through storeCalls().pread; a file that ends before them is
// EIO.
bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset);
// The whole of size bytes from where the descriptor stands, through storeCalls().write.
bool writeAll(int fd, const unsigned char* bytes, std::size_t size);

}  // namespace DatabaseFile
