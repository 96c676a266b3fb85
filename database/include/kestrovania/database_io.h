// Database's load and save with their messages going where the caller says, and their failures
// as values. Database::load and Database::save are these with a sink that prints on standard
// output, as `puts` and `printf` would; a program that keeps its standard output for its own data
// gives a sink of its own (dbtool does).
//
//   class Quiet : public DatabaseIo::MessageSink {
//       void line(DatabaseIo::Message, const char*) override {}
//       void format(DatabaseIo::Message, const char*, std::va_list) override {}
//   };
//   Quiet quiet;
//   DatabaseIo::loadFile(db, "game.db", quiet);
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "database.h"

namespace DatabaseIo {

// Every message load and save print, one kind each; the texts are in store-format.md (installed as
// share/doc/libkestrovania-database-dev/store-format.md under the install prefix).
enum class Message {
    LoadOpenFailed,       // FAIL: Database.load: Nie udalo sie otworzyc pliku "%s"
    LoadTextCount,        // INFO: Database.load: Ilosc zmiennych tekstowych: %u
    LoadNumericCount,     // INFO: Database.load: Ilosc zmiennych liczbowych: %u
    LoadZeroTextKey,      // FAIL: Database.load: Zerowa dlugosc klucza (str)
    LoadZeroText,         // FAIL: Database.load: Zerowa dlugosc klucza (str) - %u
    LoadZeroNumericKey,   // FAIL: Database.load: Zerowa dlugosc klucza (val) - %u
    LoadNoMemoryText,     // FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)
    LoadNoMemoryNumeric,  // FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)
    LoadShortText,        // FAIL: Database.load: Nieoczekiwany koniec pliku (str)
    LoadShortNumeric,     // FAIL: Database.load: Nieoczekiwany koniec pliku (val)
    LoadFinishedJournal,  // INFO: Database.load: Dokonczono zapis pliku "%s"
    LoadReadJournal,      // INFO: Database.load: Wczytano plik z dziennika zapisu "%s"
    SaveOpenFailed,       // FAIL: Database.save: Nie udalo sie otworzyc pliku "%s"
    SaveWriteFailed,      // FAIL: Database.save: Zapis nie powiodl sie (str)
    SaveFinishedJournal,  // INFO: Database.save: Dokonczono zapis pliku "%s"
};

enum class Level { Info, Fail };
// The level the kind's text begins with (INFO: or FAIL:); never fails.
Level levelOf(Message kind);

// The message's text with its numbers and names left out ("#" for a number), for telling kinds
// apart in a count of what was not shown; never null.
const char* labelOf(Message kind);

// True for the messages that tell of a killed save met and mended (its journal finished, or read
// in its stead): the file was not as a save left it. A program that keeps the store's news to
// itself still shows these.
bool isRecovery(Message kind);

// Where the store's messages go. A message is either a line, as puts prints it (the newline is
// the sink's to add), or a printf format with its arguments, ending in its own newline.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void line(Message kind, const char* text) = 0;
    virtual void format(Message kind, const char* format, std::va_list args) = 0;

    void printf(Message kind, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        std::va_list args;
        va_start(args, format);
        this->format(kind, format, args);
        va_end(args);
    }
};

// puts and printf on standard output, byte for byte and buffered as they are; one for the
// program, never fails (a failed write to standard output is stdio's, as with puts).
MessageSink& standardOutput();

// Where a save or a load stopped short, and the errno it met there (strerror tells it).
enum class Step {
    None,  // it did not
    Open,  // opening or making the file
    Lock,  // waiting for its lock (EAGAIN: readers showed no progress, or the caller's bound)
    Read,  // reading what the file holds (a store that cannot be read cannot be journalled)
    Room,  // taking room for the new store before it is committed
    Write,
    Sync,
    Cut,     // cutting the file to the store's length
    Link,    // giving a new store, made whole, its name
    Format,  // a load: the file holds no whole store (its FAIL line says where); ENOMEM where
             // memory ran out, EBADMSG for the bytes
};

struct Outcome {
    Step step = Step::None;
    int error = 0;

    static Outcome failed(Step step, int error) { return {step, error != 0 ? error : EIO}; }
    // Failed at step with the errno that the call just made left.
    static Outcome failedAt(Step step) { return failed(step, errno); }
    bool ok() const { return step == Step::None; }
    explicit operator bool() const { return ok(); }
};

// Database::load and Database::save, with their messages to sink and their failures as values: a
// path shorter than 2 bytes is refused (Step::Open, EINVAL) with nothing said, and db.path is set
// as they set it. A missing file: loadFile fails at Open with ENOENT and an empty store, saveFile
// makes it. A load of a file that holds no whole store fails at Format, db then holding what was
// read before; a failed save says where it stopped and why, the old file then as it was.
Outcome loadFile(Database& db, const std::string& path, MessageSink& sink);
Outcome saveFile(Database& db, const std::string& path, MessageSink& sink);

}  // namespace DatabaseIo
