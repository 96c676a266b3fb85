// The calls a save makes to the store file, recorded through the store's call seam: what the
// journal tests and the power cuts replay.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/store_calls.h"

namespace dbtest {

// A write, a cut or a sync a save made to the store file.
struct Call {
    enum Kind { Write, Sync, Cut } kind;
    std::uint64_t at;  // a write's offset, a cut's length
    std::string bytes;
};

// The calls of saves made while it lives, through the store's call seam.
class RecordedCalls {
  public:
    explicit RecordedCalls(const std::string& file) {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        inode_ = status.st_ino;
        calls_.clear();
        DatabaseFile::StoreCalls& calls = DatabaseFile::storeCalls();
        calls.pwrite = write;
        calls.pwritev = writev;
        calls.ftruncate = cut;
        calls.fdatasync = sync;
        calls.fsync = sync;
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    const std::vector<Call>& calls() const { return calls_; }
    std::uint64_t written() const {
        std::uint64_t total = 0;
        for (const Call& call : calls_)
            total += call.bytes.size();
        return total;
    }

  private:
    static bool isStore(int fd) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 && status.st_ino == inode_;
    }
    static ssize_t write(int fd, const void* bytes, std::size_t size, off_t offset) {
        const ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n > 0 && isStore(fd))
            calls_.push_back({Call::Write, static_cast<std::uint64_t>(offset),
                              std::string(static_cast<const char*>(bytes), n)});
        return n;
    }
    static ssize_t writev(int fd, const struct iovec* pieces, int count, off_t offset) {
        const ssize_t n = ::pwritev(fd, pieces, count, offset);
        if (n > 0 && isStore(fd)) {
            std::string all;
            for (int i = 0; i < count; ++i)
                all.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
            all.resize(static_cast<std::size_t>(n));
            calls_.push_back({Call::Write, static_cast<std::uint64_t>(offset), all});
        }
        return n;
    }
    static int cut(int fd, off_t length) {
        const int result = ::ftruncate(fd, length);
        if (result == 0 && isStore(fd))
            calls_.push_back({Call::Cut, static_cast<std::uint64_t>(length), {}});
        return result;
    }
    static int sync(int fd) {
        const int result = ::fdatasync(fd);
        if (result == 0 && isStore(fd))
            calls_.push_back({Call::Sync, 0, {}});
        return result;
    }

    static inline ino_t inode_ = 0;
    static inline std::vector<Call> calls_;
    const DatabaseFile::StoreCallsGuard guard_;
};

}  // namespace dbtest
