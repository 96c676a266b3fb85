// Helpers of the journal tests: journals built by hand or taken apart, and saves killed in a
// child at the journal's commit or just before it.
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
#include <vector>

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

// One piece of a journal: `bytes` of the new store from its offset `at` on.
struct JournalPiece {
    std::uint64_t at = 0;
    std::string bytes;
};

// The pieces of the "KESTJNL3" journal that ends a file's `bytes`: from P, as its trailer says,
// to the trailer, each head taken apart. A failure of the test where the bytes end in no such
// journal or its pieces do not fill [P, trailer) exactly.
inline std::vector<JournalPiece> journalPieces(const std::string& bytes) {
    if (bytes.size() < 32 || bytes.compare(bytes.size() - 8, 8, "KESTJNL3") != 0) {
        ADD_FAILURE() << "no journal of pieces at the end of " << bytes.size() << " bytes";
        return {};
    }
    const std::uint64_t end = bytes.size() - 32;
    std::uint64_t at = field64(bytes, end);
    std::vector<JournalPiece> pieces;
    while (at < end) {
        if (end - at < 16 || field64(bytes, at + 8) > end - at - 16) {
            ADD_FAILURE() << "a piece at " << at << " passes the trailer at " << end;
            return {};
        }
        const std::uint64_t length = field64(bytes, at + 8);
        pieces.push_back({field64(bytes, at), bytes.substr(at + 16, length)});
        at += 16 + length;
    }
    if (at != end)
        ADD_FAILURE() << "the pieces start at " << at << ", past the trailer at " << end;
    return pieces;
}

// A file's `bytes` with those of its journal's pieces that start below the store's offset
// `below` copied over the front: what a finish killed after them leaves.
inline std::string withPiecesApplied(const std::string& bytes, std::uint64_t below) {
    std::string applied = bytes;
    for (const JournalPiece& piece : journalPieces(bytes)) {
        if (piece.at >= below)
            continue;
        const std::uint64_t p = field64(bytes, bytes.size() - 32);
        if (piece.at > p || piece.bytes.size() > p - piece.at) {
            ADD_FAILURE() << "a piece for " << piece.at << " reaches its own journal at " << p;
            return bytes;
        }
        applied.replace(piece.at, piece.bytes.size(), piece.bytes);
    }
    return applied;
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

// The trailer's write goes out without the trailer, then the save is killed: the unfinished
// journal a commit's write cut short leaves.
inline ssize_t killedWithoutTheTrailer(int fd, const struct iovec* pieces, int count,
                                       off_t offset) {
    const struct iovec& last = pieces[count - 1];
    if (last.iov_len == 32 &&
        std::memcmp(static_cast<const char*>(last.iov_base) + 24, "KESTJNL3", 8) == 0) {
        ::pwritev(fd, pieces, count - 1, offset);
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
