// The calls a save makes to change files (database/store_calls.h), counted one by one; at a chosen
// one the process is killed or the call fails, as a kill or a full disk would have it there.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "database/store_calls.h"

namespace dbtest {

struct CallFaults {
    enum class Action { Count, Kill, Fail };
    static inline Action action = Action::Count;
    static inline int target = 0;  // the call, counted from 1, that is killed or fails
    static inline int error = ENOSPC;
    static inline int calls = 0;
    static inline bool unnamedFiles = true;  // false: the file system refuses O_TMPFILE

    // True when this call is to fail; does not return when it is to be killed.
    static bool hit() {
        if (++calls != target)
            return false;
        if (action == Action::Kill)
            ::raise(SIGKILL);
        errno = error;
        return action == Action::Fail;
    }

    static int openat(int dir, const char* name, int flags, mode_t mode) {
        if (!unnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return hit() ? -1 : ::openat(dir, name, flags, mode);
    }
    static ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
        return hit() ? -1 : ::pwrite(fd, bytes, size, offset);
    }
    static ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
        return hit() ? -1 : ::pwritev(fd, pieces, count, offset);
    }
    static int fallocate(int fd, int mode, off_t offset, off_t length) {
        return hit() ? -1 : ::fallocate(fd, mode, offset, length);
    }
    static int fdatasync(int fd) { return hit() ? -1 : ::fdatasync(fd); }
    static int fsync(int fd) { return hit() ? -1 : ::fsync(fd); }
    static int ftruncate(int fd, off_t length) { return hit() ? -1 : ::ftruncate(fd, length); }
    static int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
        return hit() ? -1 : ::linkat(fromDir, from, toDir, to, flags);
    }
    static int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
        return hit() ? -1 : ::renameat2(fromDir, from, toDir, to, flags);
    }
    static int unlinkat(int dir, const char* name, int flags) {
        return hit() ? -1 : ::unlinkat(dir, name, flags);
    }

    // Counts from now on; kills or fails the target-th call.
    static void arm(Action what, int at, int withError = ENOSPC) {
        action = what;
        target = at;
        error = withError;
        calls = 0;
    }
};

// Puts the counting calls in place of the platform's for as long as it lives.
class FaultyCalls {
  public:
    explicit FaultyCalls(bool unnamedFiles = true) {
        CallFaults::unnamedFiles = unnamedFiles;
        CallFaults::arm(CallFaults::Action::Count, 0);
        DatabaseFile::StoreCalls& calls = DatabaseFile::storeCalls();
        calls.openat = CallFaults::openat;
        calls.pwrite = CallFaults::pwrite;
        calls.pwritev = CallFaults::pwritev;
        calls.fallocate = CallFaults::fallocate;
        calls.fdatasync = CallFaults::fdatasync;
        calls.fsync = CallFaults::fsync;
        calls.ftruncate = CallFaults::ftruncate;
        calls.linkat = CallFaults::linkat;
        calls.renameat2 = CallFaults::renameat2;
        calls.unlinkat = CallFaults::unlinkat;
    }
    FaultyCalls(const FaultyCalls&) = delete;
    FaultyCalls& operator=(const FaultyCalls&) = delete;
    ~FaultyCalls() { CallFaults::unnamedFiles = true; }

  private:
    const DatabaseFile::StoreCallsGuard guard_;
};

}  // namespace dbtest
