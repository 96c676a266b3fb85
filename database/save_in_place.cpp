// Save in place: the store is written over the open file itself, which keeps everything it is
// (its owner, mode, links and mounts). The old bytes are read first, so that a write that fails
// part-way (a full disk, a size limit) can put them back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "database/file_stream.h"
#include "database/save_calls.h"
#include "database/save_steps.h"

namespace DatabaseFile {

namespace {

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes of a regular file as they were before the save, off the stack and off the heap.
class OldBytes {
  public:
    explicit OldBytes(const SaveTarget& target)
        : size_(target.created ? 0 : static_cast<std::size_t>(target.status.st_size)),
          buffer_(size_) {
        // Read through a descriptor of its own: the file is open for writing only, so that a
        // file that may be written but not read is still written.
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", target.file.get());
        const Fd in(size_ == 0 ? -1 : ::open(self, O_RDONLY | O_CLOEXEC));
        kept_ = size_ == 0 || (in && readAll(in.get()));
    }

    // Puts the old bytes back and cuts the file to the old length. A file whose bytes could not
    // be read keeps what the failed write left.
    void restore(int fd) const {
        if (kept_ && writeAll(fd, buffer_.data(), got_) && ::ftruncate(fd, got_) == 0)
            saveCalls().fsync(fd);
    }

  private:
    bool readAll(int fd) {
        while (got_ < size_) {
            const ssize_t n = ::pread(fd, buffer_.data() + got_, size_ - got_, got_);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::size_t size_;
    MappedBuffer buffer_;
    std::size_t got_ = 0;
    bool kept_ = false;
};

// After the new bytes, the file ends where they end, and is on disk. A write by an unprivileged
// user clears set-id bits; they are put back where the owner may.
bool finishRegular(int fd, const struct stat& old) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0)
        return failWrite();
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (old.st_mode & 07777))
        ::fchmod(fd, old.st_mode & 07777);
    if (saveCalls().fsync(fd) != 0)
        return failWrite();
    return true;
}

}  // namespace

bool writeInPlace(const Database& db, const SaveTarget& target, const std::string& path) {
    const int fd = target.file.get();
    if (!target.regular())
        return writeStore(db, fd, path);
    const OldBytes old(target);
    if (writeStore(db, fd, path) && finishRegular(fd, target.status))
        return true;
    old.restore(fd);
    return false;
}

}  // namespace DatabaseFile
