// Save: a missing store is made whole under a name of its own and then linked in place; an
// existing one is written in place through its journal (journal.h). Only a regular file is a
// store. The outcome travels up as a value; its message is printed here, once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "database/file_stream.h"
#include "database/journal.h"
#include "database/message_table.h"
#include "database/store_calls.h"
#include "database/store_file.h"
#include "database/store_io.h"
#include "database/writer.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace {

using DatabaseFile::SaveTarget;
using DatabaseIo::Message;
using DatabaseIo::MessageSink;
using DatabaseIo::Outcome;
using DatabaseIo::Step;

// A descriptor written from where it stands, as a pipe takes bytes.
class DescriptorOutput : public DatabaseFile::Output {
  public:
    explicit DescriptorOutput(int fd) : fd_(fd) {}
    bool put(const unsigned char* bytes, std::size_t size) override {
        return DatabaseFile::writeAll(fd_, bytes, size);
    }

  private:
    int fd_;
};

// A new file written from its start; a piece that would take it past `most` bytes is refused
// unwritten (EFBIG).
class FileOutput : public DatabaseFile::Output {
  public:
    FileOutput(int fd, std::uint64_t most) : fd_(fd), most_(most) {}
    bool put(const unsigned char* bytes, std::size_t size) override {
        if (size > most_ - written_) {
            outgrown_ = true;
            errno = EFBIG;
            return false;
        }
        if (!DatabaseFile::writeAllAt(fd_, bytes, size, written_))
            return false;
        written_ += size;
        return true;
    }
    bool outgrown() const { return outgrown_; }

  private:
    int fd_;
    std::uint64_t most_;
    std::uint64_t written_ = 0;
    bool outgrown_ = false;
};

Outcome writeTo(const Database& db, DatabaseFile::Output& out) {
    DatabaseFile::Writer writer(out);
    if (!DatabaseFile::writeStore(db, writer))
        return Outcome::failed(Step::Write, writer.error());
    return {};
}

// A write by a user who does not own the file clears its set-id bits; the owner gets them back.
// (Nothing else about the file changes: it is written in place.)
void keepMode(int fd, mode_t mode) {
    struct stat now {};
    if (DatabaseFile::storeCalls().fstat(fd, &now) == 0 && (now.st_mode & 07777) != (mode & 07777))
        DatabaseFile::uninterrupted(DatabaseFile::storeCalls().fchmod, fd, mode & 07777);
}

bool lackOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The file is locked and named. A journal a killed save left is finished first: its store is the
// one this save replaces, and the new journal must be the file's last bytes.
Outcome saveInPlace(const Database& db, const SaveTarget& target, const std::string& path,
                    MessageSink& sink) {
    const int fd = target.file.get();
    std::uint64_t length = static_cast<std::uint64_t>(target.status.st_size);
    DatabaseFile::Journal journal;
    const Outcome found = DatabaseFile::findJournal(fd, length, journal);
    if (!found.ok())
        return found;
    if (journal.found()) {
        const Outcome finished = DatabaseFile::finishJournal(fd, journal);
        if (!finished.ok())
            return finished;
        DatabaseIo::say<Message::SaveFinishedJournal>(sink, path.c_str());
        length = journal.length;
    }
    DatabaseFile::JournalBytes bytes;
    Outcome committed = DatabaseFile::appendJournal(db, fd, length, journal, bytes);
    // I3: what an unfinished journal held is given back, and the room asked for once more.
    const std::uint64_t before = length;
    if (!committed.ok() && DatabaseFile::cutUnfinished(fd, length).ok() && length < before &&
        lackOfRoom(committed.error)) {
        committed = DatabaseFile::appendJournal(db, fd, length, journal, bytes);
    }
    if (!committed.ok())
        return committed;
    // Saved: should the copy fail now, the journal stays for whoever opens the file next.
    if (!journal.unchanged)
        DatabaseFile::finishJournal(fd, journal, &bytes);
    if ((target.status.st_mode & (S_ISUID | S_ISGID)) != 0)
        keepMode(fd, target.status.st_mode);
    return {};
}

Outcome saveTo(const Database& db, const std::string& path, MessageSink& sink) {
    SaveTarget target;
    const Outcome opened = DatabaseFile::openForSave(path, target, [&db](int fd) {
        // I6: a piece that would pass the limit fails the save unwritten, so no write raises
        // SIGXFSZ; the file has no name yet, and goes.
        FileOutput out(fd, DatabaseFile::fileSizeLimit());
        const Outcome written = writeTo(db, out);
        return out.outgrown() ? Outcome::failed(Step::Room, EFBIG) : written;
    });
    if (!opened.ok() || target.made)
        return opened;
    return saveInPlace(db, target, path, sink);
}

void report(const Outcome& outcome, const std::string& path, MessageSink& sink) {
    if (outcome.step == Step::Open || outcome.step == Step::Lock || outcome.step == Step::Link)
        DatabaseIo::say<Message::SaveOpenFailed>(sink, path.c_str());
    else if (!outcome.ok())
        DatabaseIo::say<Message::SaveWriteFailed>(sink);
}

}  // namespace

bool DatabaseIo::writeSections(const Database& db, std::FILE* out, MessageSink& sink) {
    DatabaseFile::StreamOutput stream(out);
    DatabaseFile::Writer writer(stream);
    if (DatabaseFile::writeStore(db, writer))
        return true;
    DatabaseIo::say<Message::SaveWriteFailed>(sink);
    return false;
}

bool DatabaseIo::writeSections(const Database& db, std::FILE* out) {
    return writeSections(db, out, standardOutput());
}

bool DatabaseIo::write(const Database& db, int fd, MessageSink& sink) {
    DescriptorOutput out(fd);
    const Outcome outcome = writeTo(db, out);
    report(outcome, std::string(), sink);
    return outcome.ok();
}

Outcome DatabaseIo::save(const Database& db, const std::string& path, MessageSink& sink) {
    const Outcome outcome = DatabaseFile::namesNoFile(path) ? Outcome::failed(Step::Open, EINVAL)
                                                            : saveTo(db, path, sink);
    report(outcome, path, sink);
    return outcome;
}

Outcome DatabaseIo::saveFile(Database& db, const std::string& givenPath, MessageSink& sink) {
    if (givenPath.size() < 2)
        return Outcome::failed(Step::Open, EINVAL);
    db.path = givenPath;
    return save(db, db.path, sink);
}

bool Database::save(const std::string& givenPath) {
    return DatabaseIo::saveFile(*this, givenPath, DatabaseIo::standardOutput()).ok();
}
