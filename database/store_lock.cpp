#include "database/store_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "database/store_place.h"

namespace DatabaseFile {

bool lockNamed(int fd, const struct stat& status, const std::string& path, LockKind kind) {
    const int operation = kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH;
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return pathLeadsTo(path, status);
}

bool pathLeadsTo(const std::string& path, const struct stat& status) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && sameFile(named, status);
}

}  // namespace DatabaseFile
