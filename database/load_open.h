// The file a load reads: opened and locked shared, so that no save writes it in place while it is
// read. Where a killed save left a committed journal, it is finished first (the lock then held
// exclusively), or, where the loader may not write the store or cannot have the file to itself
// at once, the journal's copy is read where it lies, under the shared lock.
#pragma once

#include <cstdint>
#include <string>

#include "database/store_lock.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

struct LoadSource {
    LockedFd file;  // the store file; holds the lock
    // Where the store lies in it: the front, or a journal's copy. The descriptor's offset is at
    // start, so that a reader from its offset reads the store too.
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    int fd() const { return file.get(); }
};

// Opens path for a load; the line about a journal goes to sink. Only a regular file is a store: a
// folder fails at Open with EISDIR, any other file with EINVAL, without a wait or a byte read.
DatabaseIo::Outcome openForLoad(const std::string& path, LoadSource& source,
                                DatabaseIo::MessageSink& sink);

}  // namespace DatabaseFile
