// The ways a save takes once its file is open: a replacement renamed over it, or a write in place.
#pragma once

#include <string>

#include "database/database.h"
#include "database/save_target.h"
#include "database/store_io.h"

namespace DatabaseFile {

// Prints the save's write-failure line; false.
bool failWrite(DatabaseIo::MessageSink& sink);
// Prints the save's open-failure message for path.
void failOpen(const std::string& path, DatabaseIo::MessageSink& sink);
// The same through the sink of the save running on this thread.
bool failWrite();
void failOpen(const std::string& path);

// Writes the whole store through fd from its current offset and flushes it; a failure is
// reported with its message, through the sink of the running save (path names the file when no
// stream can be set up for it).
bool writeStore(const Database& db, int fd, const std::string& path);

enum class Replaced {
    Saved,    // the new store is in the old one's place and on disk
    Failed,   // reported; the old file is as it was
    InPlace,  // a replacement could not take the old file's place: write in place instead
};

// Writes the store to a new file in the target's folder, gives it everything the old file had
// and renames it over the old one. Needs the target's folder.
Replaced replaceByRename(const Database& db, const SaveTarget& target, const std::string& path);

// Writes the store over the open file itself. A regular file gets its old bytes back, at its old
// length, when the write fails part-way.
bool writeInPlace(const Database& db, const SaveTarget& target, const std::string& path);

}  // namespace DatabaseFile
