/*
 * Gives the commands one readable descriptor and byte count for FILE, whatever kind of file it is.
 * A regular file is handed to DatabaseFile::openForLoad, which holds its lock. Its descriptor is
 * used directly, unless a journal is found; then the store the journal describes is written into a
 * memfd. Any other file is copied into a memfd, up to a size limit. parseSize reads the size
 * limits given on the command line.
 */
#include "dbtool/input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "database/pieces.h"
#include "database/store_calls.h"

namespace dbtool {

StoreInput::~StoreInput() {
    // fd_ may be the store's own descriptor; only a memory copy is closed here, and the store's
    // descriptor is left to store_.
    if (fd_ >= 0 && fd_ != store_.fd()) {
        close(fd_);
    }
}

OpenOutcome StoreInput::open(const std::string& file, std::uint64_t maxStreamSize, bool regularOnly,
                             std::string& error, DatabaseIo::MessageSink& sink) {
    if (file == "-") {
        // Read from where it stands, as a stream, whatever it is: its name is not known.
        return regularOnly ? OpenOutcome::kNotRegular
                           : copyStream(STDIN_FILENO, maxStreamSize, error);
    }
    // With O_NONBLOCK, opening a FIFO for reading does not wait for a writer, so regularOnly can
    // refuse it at once.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? OpenOutcome::kMissing : OpenOutcome::kFailed;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        error = std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno);
        close(fd);
        return OpenOutcome::kFailed;
    }
    if (S_ISREG(status.st_mode)) {
        // This descriptor only served fstat; openForLoad opens the file again under its own lock.
        close(fd);
        const DatabaseIo::Outcome opened = DatabaseFile::openForLoad(file, store_, sink);
        if (opened.step == DatabaseIo::Step::Lock) {
            return OpenOutcome::kBusy;
        }
        if (!opened.ok()) {
            errno = opened.error;
        }
        if (!opened.ok()) {
            error = std::strerror(errno);
            if (opened.step == DatabaseIo::Step::Lock && opened.error == EAGAIN) {
                return OpenOutcome::kBusy;
            }
            return errno == ENOENT ? OpenOutcome::kMissing : OpenOutcome::kFailed;
        }
        // The size read later is the store's length as the load sees it, not the stat size.
        size_ = store_.length;
        if (store_.journal.found()) {
            return copyJournalStore(error);
        }
        fd_ = store_.fd();
        return OpenOutcome::kOpened;
    }
    if (regularOnly) {
        close(fd);
        return OpenOutcome::kNotRegular;
    }
    const OpenOutcome outcome = copyStream(fd, maxStreamSize, error);
    close(fd);
    return outcome;
}

// A committed journal's store is the front with its pieces over it: it is read once, under the
// lock, into a file in memory, which the walk and the load then read as any other.
OpenOutcome StoreInput::copyJournalStore(std::string& error) {
    const int memory = memfd_create("dbtool-journal", MFD_CLOEXEC);
    if (memory < 0) {
        error = std::strerror(errno);
        return OpenOutcome::kFailed;
    }
    // Set before the copy so the destructor closes the memfd if the copy fails.
    fd_ = memory;
    const bool copied = DatabaseFile::readJournalStore(
        store_.fd(), store_.journal, [memory](const unsigned char* bytes, std::size_t size) {
            return DatabaseFile::writeAll(memory, bytes, size);
        });
    // The readers start at the descriptor's offset, so it is put back to 0 after the copy.
    if (!copied || lseek(memory, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        return OpenOutcome::kFailed;
    }
    return OpenOutcome::kOpened;
}

OpenOutcome StoreInput::copyStream(int from, std::uint64_t maxStreamSize, std::string& error) {
    const int memory = memfd_create("dbtool-input", MFD_CLOEXEC);
    if (memory < 0) {
        error = std::strerror(errno);
        return OpenOutcome::kFailed;
    }
    std::vector<unsigned char> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || !DatabaseFile::writeAllAt(memory, buffer.data(),
                                                 static_cast<std::size_t>(got), total)) {
            error = std::strerror(errno);
            close(memory);
            return OpenOutcome::kFailed;
        }
        total += static_cast<std::uint64_t>(got);
        // The limit is checked after each chunk, so up to one 64 KiB read past it is copied before
        // giving up. With the default 1 GiB limit, a stream of 1 GiB plus one byte is refused.
        if (total > maxStreamSize) {
            close(memory);
            return OpenOutcome::kTooLarge;
        }
    }
    // Written at offsets, the copy is read by the walk and the load from its start.
    fd_ = memory;
    size_ = total;
    return OpenOutcome::kOpened;
}

bool parseSize(const std::string& text, std::uint64_t& size) {
    std::size_t i = 0;
    std::uint64_t value = 0;
    const std::uint64_t kMax = UINT64_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // value * 10 + digit fits only while value <= (max - digit) / 10; testing before
        // multiplying keeps the check itself from wrapping.
        if (value > (kMax - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // Text without a leading digit, such as an empty string, K or -1, is refused.
    if (i == 0) {
        return false;
    }
    unsigned shift = 0;
    // Exactly one letter may follow the digits: 512M gives 512 << 20 = 536870912, while 512MB or
    // 1.5G is refused.
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            case 'T':
            case 't':
                shift = 40;
                break;
            default:
                return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    // A left shift loses high bits unless value <= max >> shift. 16777216T is 2^24 << 40 = 2^64,
    // one past the range, and is refused.
    if (shift > 0 && value > (kMax >> shift)) {
        return false;
    }
    size = value << shift;
    return true;
}

}  // namespace dbtool
