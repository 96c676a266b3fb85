// The file a load reads: opened and locked shared, so that no save writes it in place while it is
// read. Where a killed save left a committed journal, it is finished first (the lock then held
// exclusively), or, where the loader may not write the store or cannot have the file to itself
// at once, the journal's copy is read where it lies, under the shared lock.
#pragma once

#include <cstdint>
#include <string>

#include "database/database_io.h"
#include "database/store_lock.h"

namespace DatabaseFile {

struct LoadSource {
    LockedFd file;  // the store file; holds the lock
    // Where the store lies in it: the front, or a journal's copy. The descriptor's offset is at
    // start, so that a reader from its offset reads the store too.
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    int fd() const { return file.get(); }
};

// Opens path for a load; the line about a journal goes to sink. A folder cannot be loaded
// (EISDIR). For a file that is no regular file, length is 0 and the whole stream is the store.
DatabaseIo::Outcome openForLoad(const std::string& path, LoadSource& source,
                                DatabaseIo::MessageSink& sink);

}  // namespace DatabaseFile
