/*
 * Fills the save call table once with the platform's calls; callers get it by reference, so
 * entries can be replaced.
 */
#include "database/save_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace DatabaseFile {

namespace {

// openat is variadic, so this wrapper gives it the table's fixed signature.
int openAt(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

}  // namespace

SaveCalls& saveCalls() {
    static SaveCalls calls = {openAt, ::fsync, ::linkat, ::renameat};
    return calls;
}

}  // namespace DatabaseFile
