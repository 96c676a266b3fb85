// The lock that every maker of a new store holds on the store's folder while it makes it, and a
// StoreHold of a missing store holds for its caller. It leaves nothing behind: it is an flock on
// the folder itself, kept by the open folder, and gone with it.
#pragma once

#include <sys/stat.h>

#include "database/database_io.h"

namespace DatabaseFile {

enum class FolderLocked {
    Locked,    // by this descriptor, or by a hold of this thread
    Unlocked,  // the folder cannot be locked here (it may only be searched, or the file system
               // keeps no such locks): used as it is
};

// Waits for the lock of the folder open as fd, as long as a wait behind a working holder lasts
// (lockWaits()); Lock with EAGAIN after that. `mine` tells whether this descriptor took it (false
// when a hold of this thread has it).
DatabaseIo::Outcome lockFolder(int fd, const struct stat& folder, FolderLocked& locked, bool& mine);

void unlockFolder(int fd);

}  // namespace DatabaseFile
