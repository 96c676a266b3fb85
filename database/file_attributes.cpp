#include "database/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace DatabaseFile {

namespace {

// Fills `bytes` from a call that tells the size it needs when given no room, as the extended
// attribute calls do; asks again when the size grew between the two calls. False with errno set
// when the call fails.
template <typename Call>
bool readSized(std::vector<char>& bytes, Call call) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = call(nullptr, 0);
        if (size < 0)
            return false;
        bytes.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return true;
        size = call(bytes.data(), bytes.size());
        if (size >= 0) {
            bytes.resize(static_cast<std::size_t>(size));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The names of fd's extended attributes, each ending in a zero byte. A file system without them
// has none.
bool attributeNames(int fd, std::vector<char>& names) {
    if (readSized(names,
                  [fd](char* room, std::size_t size) { return ::flistxattr(fd, room, size); })) {
        return true;
    }
    names.clear();
    return errno == ENOTSUP;
}

bool attributeValue(int fd, const char* name, std::vector<char>& value) {
    return readSized(value, [fd, name](char* room, std::size_t size) {
        return ::fgetxattr(fd, name, room, size);
    });
}

bool listed(const std::vector<char>& names, const char* name) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        if (std::strcmp(&names[at], name) == 0)
            return true;
    }
    return false;
}

// Leaves to with exactly from's extended attributes: those it got on its own (an access list
// inherited from the folder) are removed.
bool copyAttributes(int from, int to) {
    std::vector<char> old, fresh, value;
    if (!attributeNames(from, old) || !attributeNames(to, fresh))
        return false;
    for (std::size_t at = 0; at < fresh.size(); at += std::strlen(&fresh[at]) + 1) {
        if (!listed(old, &fresh[at]) && ::fremovexattr(to, &fresh[at]) != 0)
            return false;
    }
    for (std::size_t at = 0; at < old.size(); at += std::strlen(&old[at]) + 1) {
        if (!attributeValue(from, &old[at], value) ||
            ::fsetxattr(to, &old[at], value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool giveAttributes(int from, int to, const struct stat& old) {
    // Owner first: changing it clears set-id bits. Then the attributes (an access list sets the
    // group bits), then the mode, and a look at what the file really has now.
    if (::fchown(to, old.st_uid, old.st_gid) != 0 || !copyAttributes(from, to) ||
        ::fchmod(to, old.st_mode & 07777) != 0) {
        return false;
    }
    struct stat now {};
    return ::fstat(to, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

}  // namespace DatabaseFile
