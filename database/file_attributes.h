// What a replacement file must carry to take an old file's place.
#pragma once

#include <sys/stat.h>

namespace DatabaseFile {

// Gives the file open as to the owner, group, extended attributes (access lists among them) and
// mode bits, set-id and sticky bits included, of the file open as from, whose status is old. True
// only when to ends up with all of them.
bool giveAttributes(int from, int to, const struct stat& old);

}  // namespace DatabaseFile
