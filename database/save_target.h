// The file a save writes: opened once, as the platform's open follows the path and its links,
// locked against other saves, and, for a regular file, the folder that holds it under a name
// verified to be that file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "database/fd.h"
#include "database/store_place.h"

namespace DatabaseFile {

struct SaveTarget {
    Fd file;                // the file, open for writing
    struct stat status {};  // of the open file
    bool created = false;   // this save made it; a save that fails removes it again
    Place place;            // its folder and name there; the folder closed when not known

    bool regular() const { return S_ISREG(status.st_mode); }
};

// Opens path for writing, creating a missing file (mode 0666 less the umask) but truncating
// nothing. A regular file is locked for this save alone, and opened again should another save
// have put a new file under the name while this one waited. False, with errno set, when it
// cannot be opened.
bool openTarget(const std::string& path, SaveTarget& target);

// Takes away the name of a file this save created, when it still leads to that file.
void removeCreated(const SaveTarget& target, const std::string& path);

}  // namespace DatabaseFile
