// The file a load reads: opened, locked shared so that no write in place runs while it is read,
// and, where a save was killed while writing it in place, first put back from the backup that
// save left (or, where the store cannot be written, read from that backup).
#pragma once

#include <string>

#include "database/fd.h"
#include "database/store_io.h"

namespace DatabaseFile {

struct LoadSource {
    Fd file;  // the store file; holds the lock
    Fd in;    // what to read: the file itself, or the old store of a backup that was not put back
};

// Opens path for a load; the line about a backup goes to sink. False when it cannot be opened or
// is a folder (errno set).
bool openForLoad(const std::string& path, LoadSource& source, DatabaseIo::MessageSink& sink);

}  // namespace DatabaseFile
