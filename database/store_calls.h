// Every call through which the store meets its files, folders and locks. They are the platform's
// own; tests put recorders, faults or a kill in their stead, member by member, under one
// StoreCallsGuard that puts them all back.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace DatabaseFile {

struct StoreCalls {
    // Opening and looking.
    int (*openat)(int dir, const char* name, int flags, mode_t mode) =  // new
        [](int dir, const char* name, int flags, mode_t mode) {
            return ::openat(dir, name, flags, mode);
        };
    int (*open)(int dir, const char* name, int flags) =  // files, folders, links
        [](int dir, const char* name, int flags) { return ::openat(dir, name, flags); };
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
    int (*fcntlLock)(int fd, int command, struct flock* lock) =
        [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); };
    int (*flock)(int fd, int operation) = ::flock;
    // Time, for the waits for those locks: tests run them on a clock of their own.
    std::chrono::steady_clock::time_point (*now)() = [] {
        return std::chrono::steady_clock::now();
    };
    void (*sleep)(std::chrono::microseconds pause) = [](std::chrono::microseconds pause) {
        std::this_thread::sleep_for(pause);
    };
    // Who saves, on what, and the end of a descriptor: whose links are followed, whose leftovers
    // removed, and whether /proc is there to name an unnamed file.
    uid_t (*geteuid)() = ::geteuid;
    pid_t (*getpid)() = ::getpid;
    int (*fstatfs)(int fd, struct statfs* status) = ::fstatfs;
    int (*access)(const char* path, int mode) = ::access;
    int (*close)(int fd) = ::close;
    // The file size limit, and the pages of the writer's and the reader's buffers.
    int (*getrlimit)(int resource, struct rlimit* limit) = ::getrlimit;
    void* (*mmap)(void* at, std::size_t size, int protection, int flags, int fd,
                  off_t offset) = ::mmap;
    int (*munmap)(void* at, std::size_t size) = ::munmap;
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

// call(args...) made again for as long as a signal interrupts it: a signal alone fails nothing.
template <typename Call, typename... Args>
auto uninterrupted(Call call, Args... args) -> decltype(call(args...)) {
    for (;;) {
        const auto result = call(args...);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// The whole of size bytes through storeCalls().pwrite, pread, or write (from where the descriptor
// stands), piece by piece; false with errno set, EIO for a file that ends before them.
bool writeAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset);
bool readAllAt(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset);
bool writeAll(int fd, const unsigned char* bytes, std::size_t size);

}  // namespace DatabaseFile
