// The store's load and save as the commands run them: their messages come to this sink, off
// standard output (it carries our data), and are passed on to standard error.
#pragma once

#include <string>

#include "dbtool/limit.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace dbtool {

class StoreMessages : public DatabaseIo::MessageSink {
  public:
    // `file` names the store in dbtool's own lines; `verbose` passes on every message, not
    // only the failures.
    StoreMessages(const std::string& file, bool verbose) : file_(file), verbose_(verbose) {}

    // Loads the store file open on fd into db (which it does not empty first).
    bool load(Database& db, int fd);
    DatabaseIo::Outcome save(const Database& db, const std::string& path);

    void line(DatabaseIo::Message kind, const char* text) override;
    void format(DatabaseIo::Message kind, const char* format, std::va_list args) override;
    // Says how many messages of a kind were not shown, after the first ones.
    void finish();

  private:
    // Passes on one message (its text up to and without the final newline).
    void message(DatabaseIo::Message kind, const std::string& text);

    std::string file_;
    bool verbose_;
    KindLimit limit_;
};

}  // namespace dbtool
