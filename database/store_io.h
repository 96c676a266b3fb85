// The store's internal interface: load from a descriptor that is already open and save with the
// messages going to a sink the caller gives. Database::load and Database::save use it with a
// sink that prints on standard output; dbtool gives a sink of its own. The game and other
// callers use database.h only.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "database/database.h"

namespace DatabaseIo {

// Where a save or a load stopped short, and the errno it met there.
enum class Step {
    None,  // it did not
    Open,  // opening or making the file
    Lock,  // waiting for its lock
    Read,  // reading what the file holds (a store that cannot be read cannot be journalled)
    Room,  // taking room for the new store before it is committed
    Write,
    Sync,
};

struct Outcome {
    Step step = Step::None;
    int error = 0;

    static Outcome failed(Step step, int error) { return {step, error != 0 ? error : EIO}; }
    bool ok() const { return step == Step::None; }
    explicit operator bool() const { return ok(); }
};

// Where the store's messages go. A message is either a line, as puts prints it (the newline is
// the sink's to add), or a printf format with its arguments, ending in its own newline.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void line(const char* text) = 0;
    virtual void format(const char* format, std::va_list args) = 0;

    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::va_list args;
        va_start(args, format);
        this->format(format, args);
        va_end(args);
    }
};

// puts and printf on standard output, byte for byte and buffered as they are.
MessageSink& standardOutput();

// Reads the store file open on fd into db, from the descriptor's current offset, with load's
// rules and messages (docs/store-format.md). It neither empties db first nor touches db.path,
// and leaves fd open. A regular file is read with pread, so the offset of fd does not move;
// anything else is read with read. The result is what Database::load returns for the file.
bool load(Database& db, int fd, MessageSink& sink);

// Database::save without its refusal of short paths and without setting db.path: path goes to
// the platform unchanged. The outcome tells where a failed save stopped and why.
Outcome save(const Database& db, const std::string& path, MessageSink& sink);

// Writes the store through fd, from its current offset, and flushes what is buffered; for an
// open descriptor that is no regular file (a pipe, a terminal, a device). Failures print save's
// write-failure line; fd stays open.
bool write(const Database& db, int fd, MessageSink& sink);

// Writes the text section and then the numeric section of db to out through the same buffered
// writer that Database::save uses, with the same checks at the end of each section: on a recorded
// write failure it prints the line "FAIL: Database.save: Zapis nie powiodl sie (str)" and returns
// false (the numeric section is not written after a failed text section). It neither flushes,
// syncs nor closes out. Failures to obtain memory reach the caller.
bool writeSections(const Database& db, std::FILE* out, MessageSink& sink);
bool writeSections(const Database& db, std::FILE* out);

}  // namespace DatabaseIo
