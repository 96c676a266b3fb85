// Where an open store file lives: the folder that holds it and its name there, verified to lead to
// that very file, so that what a save or load does beside the file concerns the file it opened.
#pragma once

#include <sys/stat.h>

#include <string>

#include "database/fd.h"

namespace DatabaseFile {

struct Place {
    Fd folder;  // closed when not known
    std::string base;
};

// Finds the folder of the file open as fd (whose status is given), which was opened as path:
// from the name the kernel knows the descriptor by, or where /proc is missing, from the path with
// its links resolved, or from the path as given. Leaves the folder closed when none of them leads
// to that file.
void findPlace(int fd, const struct stat& status, const std::string& path, Place& place);

// The name in the folder still leads to the file whose status is given.
bool stillNamed(const Place& place, const struct stat& status);

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

bool sameFile(const struct stat& a, const struct stat& b);

// "/proc/self/fd/N": the open file fd as a path, where /proc is mounted.
std::string procName(int fd);

// A second descriptor of the open file fd, opened with access (O_RDONLY, O_WRONLY), checked to be
// that file: through /proc where it is mounted, else through the folder and name, else through
// path. -1 when none.
int reopen(int fd, const struct stat& status, const Place& place, const std::string& path,
           int access);

// Takes name away in folder when it still leads to the file open as fd; then syncs the folder.
bool removeNamed(int folder, const std::string& name, int fd);

// A write by an unprivileged user clears set-id bits: gives fd back the mode bits of mode where
// the writer may.
void keepMode(int fd, mode_t mode);

}  // namespace DatabaseFile
