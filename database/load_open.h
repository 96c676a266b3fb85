// The file a load reads: opened, locked shared so that no write in place runs while it is read,
// and, where a save was killed while writing it in place, first put back from the backup that
// save left (or, where the store cannot be written, read from that backup).
#pragma once

#include <cstdint>
#include <string>

#include "database/backup.h"
#include "database/fd.h"
#include "database/file_stream.h"

namespace DatabaseFile {

struct LoadSource {
    Fd file;            // the store file; holds the lock
    BackupFile backup;  // read in its stead, when it could not be put back
    Stream in{nullptr};
    bool sized = false;  // a regular file whose size is known
    std::uint64_t size = 0;
};

// Opens path for a load. False when it cannot be opened or is a folder (errno set).
bool openForLoad(const std::string& path, LoadSource& source);

}  // namespace DatabaseFile
