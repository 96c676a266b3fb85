// The file a load reads: opened and locked shared, so that no save writes it in place while it is
// read. Where a killed save left a committed journal, it is finished first (the lock then held
// exclusively), or, where the loader may not write the store or cannot have the file to itself
// at once, the journal's pieces are laid over the front as it is read, under the shared lock.
#pragma once

#include <cstdint>
#include <string>

#include "database/pieces.h"
#include "database/store_lock.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

struct LoadSource {
    LockedFd file;  // the store file; holds the lock
    // The store's length: the file's, or a committed journal's N, whose pieces then lie over the
    // front [0, N) (journal.found()).
    std::uint64_t length = 0;
    Journal journal;

    int fd() const { return file.get(); }
};

// Opens path for a load; the line about a journal goes to sink. Only a regular file is a store: a
// folder fails at Open with EISDIR, any other file with EINVAL, without a wait or a byte read.
DatabaseIo::Outcome openForLoad(const std::string& path, LoadSource& source,
                                DatabaseIo::MessageSink& sink);

}  // namespace DatabaseFile
