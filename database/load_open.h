// The file a load reads: opened and locked shared, so that no save writes it in place while it is
// read. Where a killed save left a committed journal, it is finished first (the lock then held
// exclusively), or, where the loader may not write the store, the journal's store is read.
#pragma once

#include <string>

#include "database/database_io.h"
#include "database/fd.h"

namespace DatabaseFile {

struct LoadSource {
    Fd file;  // the store file; holds the lock
    Fd in;    // a copy of a journal's store, read instead of the file when open

    // What to read, from its start.
    int fd() const { return in ? in.get() : file.get(); }
};

// Opens path for a load; the line about a journal goes to sink. A folder cannot be loaded
// (EISDIR).
DatabaseIo::Outcome openForLoad(const std::string& path, LoadSource& source,
                                DatabaseIo::MessageSink& sink);

}  // namespace DatabaseFile
