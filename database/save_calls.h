// The calls through which save makes a replacement file, gets bytes to the disk and puts the file
// in place. They are the platform's own; tests put recorders or faults in their stead.
#pragma once

#include <sys/types.h>

namespace DatabaseFile {

struct SaveCalls {
    int (*openat)(int dir, const char* name, int flags, mode_t mode);  // temporary, new files
    int (*fsync)(int fd);                                              // file and folder
    int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
};

SaveCalls& saveCalls();

}  // namespace DatabaseFile
