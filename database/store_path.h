// Where a store's path leads, and the file there as one who writes it may open it. A link at the
// end of the path is followed only when it is the writer's own or root's (root follows only
// root's): nobody else can have a save write through a link of theirs into a file of the
// saver's. Only a regular file is a store, and only one whose name nobody else could have made:
// in a folder others may write, not a file of the writer's that has another name as well, nor, in
// a sticky folder, a file neither the writer's nor the folder owner's (as the kernel's
// protected_regular has it). Links in the folder part of a path are the platform's to follow.
#pragma once

#include <sys/stat.h>

#include <string>

#include "database/fd.h"
#include "kestrovania/database_io.h"

namespace DatabaseFile {

// How often a writer opens a name again when what it found there changed before it had it.
constexpr int kReopenAttempts = 100;

// The last name a path leads to, in its folder: no link, or one the kernel follows itself (a
// descriptor in /proc/self/fd).
struct StorePlace {
    Fd folder;  // open for reading where it may be, else only as a place; none when the path
                // itself names the writer's own file, whose name is then the whole path
    std::string name;
    bool exists = false;
    bool kernelFollows = false;
    struct stat status {};  // of the name, when it exists
};

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// Follows path's links at its end as far as trusted: Open with EACCES for a link that is not,
// ELOOP after 40 links, ESTALE for a link changed while it was read, or what opening a folder on
// the way met.
DatabaseIo::Outcome findPlace(const std::string& path, StorePlace& place);

// Opens the existing file of place with flags (never O_CREAT), never blocking nor taking a
// terminal, and judges the file opened: Open with EINVAL for one that is no regular file (EISDIR
// for a folder), EACCES for a name others could have made, ESTALE when the name no longer is a
// file that place may open (look again).
DatabaseIo::Outcome openPlace(const StorePlace& place, int flags, Fd& file, struct stat& status);

// findPlace and openPlace of an existing file (ENOENT for a missing one).
DatabaseIo::Outcome openTrusted(const std::string& path, int flags, Fd& file, struct stat& status);

}  // namespace DatabaseFile
