// Helpers of the journal tests: journals built by hand, and saves killed in a child at the
// journal's commit or just before it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "child.h"
#include "database/checksum.h"
#include "database/coding.h"
#include "db_test_util.h"
#include "kestrovania/database.h"

namespace dbtest {

inline std::string le64(std::uint64_t v) {
    unsigned char bytes[8];
    DatabaseCoding::encode64(v, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::uint64_t field64(const std::string& bytes, std::size_t at) {
    return DatabaseCoding::decode64(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// A trailer for `copy` at offset c, sealed as the format seals it.
inline std::string trailerFor(const std::string& copy, std::uint64_t c) {
    const std::string numbers = le64(c) + le64(copy.size());
    const std::string sealed = copy + numbers;
    DatabaseCoding::Checksum checksum;
    checksum.add(reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size());
    return numbers + le64(checksum.value()) + "KESTJNL2";
}

// The first sync of a write in place is the one that commits its journal.
inline int killedAfterSync(int fd) {
    ::fdatasync(fd);
    ::raise(SIGKILL);
    return -1;
}

// The trailer is the last thing an append writes.
inline ssize_t killedAtTheTrailer(int fd, const struct iovec* pieces, int count, off_t offset) {
    const struct iovec& last = pieces[count - 1];
    if (last.iov_len == 32 &&
        std::memcmp(static_cast<const char*>(last.iov_base) + 24, "KESTJNL3", 8) == 0) {
        ::raise(SIGKILL);
    }
    return ::pwritev(fd, pieces, count, offset);
}

// A save of next over file, in a child that `kill` puts a kill in the way of.
inline void killedSave(const std::string& file, const Database& next,
                       const std::function<void()>& kill) {
    const ChildResult child = runInChild([&] {
        kill();
        Database db = next;
        CaptureStdout out;
        db.save(file);
        return std::string("not killed");
    });
    EXPECT_TRUE(WIFSIGNALED(child.status)) << child.text;
}

}  // namespace dbtest
