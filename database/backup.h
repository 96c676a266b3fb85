// The backup of a store's old bytes that a write in place keeps beside it, under backupName(),
// until the new bytes are on disk. Its layout, every number 8 bytes, little-endian:
//   "KESTBAK1"                     the mark that tells a save's backup from any other file
//   device, inode, length          of the store file the bytes were taken from
//   records, each: offset, size (at least 1), then the size bytes the store held at offset;
//                                  in rising order, apart, within the length
//   end: offset 2^64 - 1, the number of data bytes in all records, then a checksum of every byte
//        before the checksum
// A backup is complete only when its end, its checksum and its length are right. What the store
// held outside every record was a hole, and reads as zeros.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/fd.h"
#include "database/store_place.h"

namespace DatabaseFile {

enum class BackupState {
    None,        // nothing under the name
    Foreign,     // something a save did not make: never touched
    Unreadable,  // something this save cannot read, which may be a backup: never touched
    Incomplete,  // a save's backup that was not finished: its store was not written yet
    OtherFile,   // a complete backup of a file that no longer has this name
    Complete,    // a complete backup of this very store
};

class BackupFile {
  public:
    // Opens and checks the backup under name in folder against the store whose status is given.
    BackupState inspect(int folder, const std::string& name, const struct stat& store);

    // Of a complete backup: puts the old bytes back into the store open for writing as fd, at the
    // old length and mode, and syncs it. A store with holes gets them back where the file system
    // can.
    bool restore(int fd, mode_t mode) const;
    // Of a complete backup: a descriptor of a file in memory that holds the old store, its holes
    // left holes; -1 when it cannot be made.
    int oldStore() const;
    std::uint64_t length() const { return length_; }
    // Takes the name away from this backup, when the name still leads to it; then syncs folder.
    bool remove(int folder, const std::string& name) const;

  private:
    struct Record {
        std::uint64_t offset;  // in the store
        std::uint64_t length;
        std::uint64_t at;  // where its bytes begin in the backup
    };
    BackupState check(const struct stat& store);

    Fd fd_;
    std::vector<Record> records_;
    std::uint64_t length_ = 0;
};

enum class BackupMade {
    Made,        // written and synced, and its name synced with the folder
    NameTaken,   // something has the name already
    Unreadable,  // the store could not be read
    NotWritten,  // no room, no right to make files there, ...
};

// Makes the backup of the store open for reading as in, whose status is given, under name in
// folder, and leaves made open on it. Leaves nothing when it is not made.
BackupMade makeBackup(int folder, const std::string& name, int in, const struct stat& store,
                      Fd& made);

// Looks under the backup name of the store whose place and status are given. A complete backup
// of that store, left by a save killed while writing it in place, is kept open in found (true);
// an unfinished one, or one of a file that has lost this name, is taken away; anything else is
// left alone.
bool findBackup(const Place& place, const struct stat& status, BackupFile& found);

}  // namespace DatabaseFile
