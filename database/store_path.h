// Where a store's path leads. A link at its end is followed only where the link can be trusted,
// by the rule the kernel keeps for sticky world-writable folders (fs.protected_symlinks), applied
// to every folder that others may write: there another user could have put a link in place of
// the store and have the save write through it into a file of the saver's. Links in the folder
// part of a path are the platform's to follow.
#pragma once

#include <sys/stat.h>

#include <string>

#include "database/database_io.h"
#include "database/fd.h"

namespace DatabaseFile {

// The last name a path leads to, in its folder: no link, or one the kernel follows itself (a
// descriptor in /proc/self/fd).
struct StorePlace {
    Fd folder;  // open for reading where it may be, else only as a place; none for a regular
                // file, whose name is then the whole path
    std::string name;
    bool exists = false;
    bool kernelFollows = false;
    struct stat status {};  // of the name, when it exists
};

// Follows path's links at its end as far as trusted: Open with EACCES for a link that is not,
// ELOOP after 40 links, or what opening a folder on the way met.
DatabaseIo::Outcome findPlace(const std::string& path, StorePlace& place);

// Opens the existing file of place with flags (never O_CREAT); -1 with errno set, ESTALE when
// the name no longer is the file that was found.
int openPlace(const StorePlace& place, int flags);

// As ::open(path, flags) of an existing file, but through trusted links only: -1 with errno set.
int openTrusted(const std::string& path, int flags);

}  // namespace DatabaseFile
