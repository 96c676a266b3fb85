// Save in place: the store is written over the open file itself, which keeps everything it is
// (its owner, mode, links and mounts). Before a byte of it is overwritten, its old bytes are kept:
// in a backup file beside it, synced, which a load or save after a kill puts back; where no backup
// can be made, in memory, which puts them back after a write that fails part-way (a full disk, a
// size limit). A file whose old bytes cannot be kept is not written.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "database/backup.h"
#include "database/extents.h"
#include "database/file_stream.h"
#include "database/save_calls.h"
#include "database/save_steps.h"
#include "database/store_lock.h"
#include "database/store_names.h"

namespace DatabaseFile {

namespace {

// The old bytes of a regular file, kept until the new ones are on disk.
class OldBytes {
  public:
    explicit OldBytes(const SaveTarget& target)
        : target_(target),
          length_(static_cast<std::uint64_t>(target.status.st_size)),
          name_(target.place.folder ? backupName(target.place.base) : std::string()) {}

    // False when they cannot be kept: the file cannot be read, or what it holds does not fit
    // in memory where no backup can be made, or the backup's name is taken by a file this save
    // cannot tell is harmless.
    bool take(const std::string& path) {
        Fd in(length_ == 0
                  ? -1
                  : reopen(target_.file.get(), target_.status, target_.place, path, O_RDONLY));
        if (length_ != 0 && !in)
            return false;
        if (target_.place.folder) {
            switch (makeBackup(folder(), name_, in.get(), target_.status, backup_)) {
                case BackupMade::Made:
                    return true;
                case BackupMade::Unreadable:
                    return false;
                case BackupMade::NameTaken:
                    if (!nameHarmless())
                        return false;
                    break;
                case BackupMade::NotWritten:
                    break;
            }
        }
        return keepInMemory(in.get());
    }

    // The new bytes are on disk: the backup goes.
    void discard() {
        if (backup_)
            removeNamed(folder(), name_, backup_.get());
    }

    // The write failed: the old bytes go back, at the old length. A backup that could not be
    // put back stays for the next load or save.
    void putBack(int fd) const {
        if (backup_) {
            BackupFile backup;
            if (backup.inspect(folder(), name_, target_.status) == BackupState::Complete &&
                backup.restore(fd, target_.status.st_mode)) {
                backup.remove(folder(), name_);
            }
            return;
        }
        if (::ftruncate(fd, static_cast<off_t>(length_)) != 0)
            return;
        std::uint64_t end = 0;
        const unsigned char* bytes = memory_ ? memory_->data() : nullptr;
        for (const Extent& extent : extents_) {
            if (!clearRange(fd, end, extent.offset) ||
                !writeAllAt(fd, bytes, static_cast<std::size_t>(extent.length), extent.offset)) {
                return;
            }
            bytes += extent.length;
            end = extent.offset + extent.length;
        }
        if (clearRange(fd, end, length_)) {
            keepMode(fd, target_.status.st_mode);
            saveCalls().fsync(fd);
        }
    }

  private:
    int folder() const { return target_.place.folder.get(); }

    // Something already has the backup's name: a file of the user's own, a backup left
    // unfinished or one of a file that no longer has this name is no danger to the new bytes; a
    // backup of this store, or what this save cannot read, might be put back over them.
    bool nameHarmless() const {
        BackupFile there;
        const BackupState state = there.inspect(folder(), name_, target_.status);
        return state != BackupState::Complete && state != BackupState::Unreadable;
    }

    bool keepInMemory(int in) {
        if (length_ == 0)
            return true;
        try {
            dataExtents(in, length_, extents_);
            std::uint64_t total = 0;
            for (const Extent& extent : extents_)
                total += extent.length;
            if (total > SIZE_MAX)
                return false;
            memory_.reset(new MappedBuffer(static_cast<std::size_t>(total)));
            unsigned char* into = memory_->data();
            for (const Extent& extent : extents_) {
                if (!readAllAt(in, into, static_cast<std::size_t>(extent.length), extent.offset))
                    return false;
                into += extent.length;
            }
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    const SaveTarget& target_;
    std::uint64_t length_;
    std::string name_;
    Fd backup_;
    std::vector<Extent> extents_;
    std::unique_ptr<MappedBuffer> memory_;
};

// After the new bytes, the file ends where they end, has its mode and is on disk.
bool finishRegular(int fd, const struct stat& old) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0)
        return failWrite();
    keepMode(fd, old.st_mode);
    if (saveCalls().fsync(fd) != 0)
        return failWrite();
    return true;
}

}  // namespace

bool writeInPlace(const Database& db, const SaveTarget& target, const std::string& path) {
    const int fd = target.file.get();
    if (!target.regular())
        return writeStore(db, fd, path);
    OldBytes old(target);
    if (!old.take(path))
        return failWrite();
    // A file that has lost its name (to something that takes no lock) is seen by nobody.
    if (!pathLeadsTo(path, target.status)) {
        old.discard();
        return failWrite();
    }
    if (writeStore(db, fd, path) && finishRegular(fd, target.status)) {
        old.discard();
        return true;
    }
    old.putBack(fd);
    return false;
}

}  // namespace DatabaseFile
