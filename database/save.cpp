#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "database/backup.h"
#include "database/database.h"
#include "database/file_stream.h"
#include "database/ordered_walk.h"
#include "database/save_steps.h"
#include "database/save_target.h"
#include "database/store_io.h"
#include "database/store_names.h"
#include "database/writer.h"

using DatabaseFile::Stream;

namespace {

const char kSaveOpenFail[] = "FAIL: Database.save: Nie udalo sie otworzyc pliku \"%s\"\n";
const char kSaveWriteFail[] = "FAIL: Database.save: Zapis nie powiodl sie (str)";
const char kSaveRestored[] = "INFO: Database.save: Przywrocono plik z kopii zapasowej \"%s\"\n";

using DatabaseFile::failWrite;
using DatabaseIo::MessageSink;

// The sink of the save running on this thread; the steps of a save report through it.
thread_local MessageSink* activeSink = nullptr;

MessageSink& currentSink() {
    return activeSink != nullptr ? *activeSink : DatabaseIo::standardOutput();
}

class SinkInUse {
  public:
    explicit SinkInUse(MessageSink& sink) : saved_(activeSink) { activeSink = &sink; }
    SinkInUse(const SinkInUse&) = delete;
    SinkInUse& operator=(const SinkInUse&) = delete;
    ~SinkInUse() { activeSink = saved_; }

  private:
    MessageSink* saved_;
};

// Removes the file a save created when the save does not succeed, whichever way it ends.
class CreatedFile {
  public:
    CreatedFile(const DatabaseFile::SaveTarget& target, const std::string& path)
        : target_(target), path_(path) {}
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    ~CreatedFile() {
        if (target_.created && !kept_)
            DatabaseFile::removeCreated(target_, path_);
    }
    void keep() { kept_ = true; }

  private:
    const DatabaseFile::SaveTarget& target_;
    const std::string& path_;
    bool kept_ = false;
};

// A backup of the store left by a save killed while writing it in place goes back first, so
// that this save starts from a whole store and its own backup has a name.
bool putBackLeftBackup(const DatabaseFile::SaveTarget& target, const std::string& path) {
    DatabaseFile::BackupFile backup;
    if (!DatabaseFile::findBackup(target.place, target.status, backup))
        return true;
    if (!backup.restore(target.file.get(), target.status.st_mode))
        return failWrite();
    currentSink().printf(kSaveRestored, path.c_str());
    if (!backup.remove(target.place.folder.get(), DatabaseFile::backupName(target.place.base)))
        return failWrite();
    return true;
}

// Rename only a regular file with one link, in a folder that is known, whose owner, group,
// mode and attributes the new file takes; write in place otherwise.
bool saveOpened(const Database& db, DatabaseFile::SaveTarget& target, const std::string& path) {
    if (target.regular() && target.status.st_nlink == 1 && target.place.folder) {
        switch (DatabaseFile::replaceByRename(db, target, path)) {
            case DatabaseFile::Replaced::Saved:
                return true;
            case DatabaseFile::Replaced::Failed:
                return false;
            case DatabaseFile::Replaced::InPlace:
                break;
        }
    }
    return DatabaseFile::writeInPlace(db, target, path);
}

}  // namespace

bool DatabaseIo::writeSections(const Database& db, std::FILE* out, MessageSink& sink) {
    DatabaseFile::Writer writer(out);
    writer.putSize(db.strVars.size());
    DatabaseFile::walkInOrder(db.strVars,
                              [&writer](const std::pair<const std::string, std::string>& e) {
                                  writer.putEntry(e.first, e.second);
                              });
    if (!writer.sectionWritten())
        return failWrite(sink);
    writer.putSize(db.valVars.size());
    DatabaseFile::walkInOrder(db.valVars,
                              [&writer](const std::pair<const std::string, std::int32_t>& e) {
                                  writer.putEntry(e.first, e.second);
                              });
    if (!writer.sectionWritten())
        return failWrite(sink);
    return true;
}

bool DatabaseIo::writeSections(const Database& db, std::FILE* out) {
    return writeSections(db, out, currentSink());
}

bool DatabaseFile::failWrite(MessageSink& sink) {
    sink.line(kSaveWriteFail);
    return false;
}

void DatabaseFile::failOpen(const std::string& path, MessageSink& sink) {
    sink.printf(kSaveOpenFail, path.c_str());
}

bool DatabaseFile::failWrite() {
    return failWrite(currentSink());
}

void DatabaseFile::failOpen(const std::string& path) {
    failOpen(path, currentSink());
}

bool DatabaseIo::write(const Database& db, int fd, MessageSink& sink) {
    // A stream of its own over a copy of the descriptor: closing it leaves fd open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    Stream out(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!out) {
        if (copy >= 0)
            ::close(copy);
        return failWrite(sink);
    }
    if (!writeSections(db, out.get(), sink))
        return false;
    if (std::fflush(out.get()) != 0)
        return failWrite(sink);
    if (!out.close())
        return failWrite(sink);
    return true;
}

bool DatabaseFile::writeStore(const Database& db, int fd, const std::string& path) {
    // A stream of its own over a copy of the descriptor: closing it leaves fd open.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    Stream out(copy >= 0 ? ::fdopen(copy, "wb") : nullptr);
    if (!out) {
        if (copy >= 0)
            ::close(copy);
        failOpen(path);
        return false;
    }
    if (!DatabaseIo::writeSections(db, out.get()))
        return false;
    if (std::fflush(out.get()) != 0)
        return failWrite();
    if (!out.close())
        return failWrite();
    return true;
}

bool DatabaseIo::save(const Database& db, const std::string& path, MessageSink& sink) {
    const SinkInUse inUse(sink);
    DatabaseFile::SaveTarget target;
    if (DatabaseFile::namesNoFile(path) || !DatabaseFile::openTarget(path, target)) {
        DatabaseFile::failOpen(path, sink);
        return false;
    }
    CreatedFile created(target, path);
    if (target.regular()) {
        DatabaseFile::findPlace(target.file.get(), target.status, path, target.place);
        if (!putBackLeftBackup(target, path))
            return false;
    }
    const bool saved = saveOpened(db, target, path);
    if (saved)
        created.keep();
    return saved;
}

bool Database::save(const std::string& givenPath) {
    if (givenPath.size() < 2)
        return false;
    path = givenPath;
    return DatabaseIo::save(*this, path, DatabaseIo::standardOutput());
}
