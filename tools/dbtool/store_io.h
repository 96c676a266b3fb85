// Database's load and save as the commands run them: their messages, which they print on
// standard output, are kept off it (it carries our data) and passed on to standard error.
#pragma once

#include <string>

#include "database/database.h"
#include "tools/dbtool/limit.h"

namespace dbtool {

class StoreMessages {
  public:
    // `file` names the store in dbtool's own lines; `verbose` passes on every message, not
    // only the failures.
    StoreMessages(const std::string& file, bool verbose) : file_(file), verbose_(verbose) {}

    bool load(Database& db, const std::string& path);
    bool save(Database& db, const std::string& path);

    // Passes on one message (its text up to and without the final newline).
    void message(const std::string& text);
    // Says how many messages of a kind were not shown, after the first ones.
    void finish();

  private:
    std::string file_;
    bool verbose_;
    KindLimit limit_;
};

// The store refuses paths shorter than 2 bytes; "./x" names the same file as "x".
std::string storePath(const std::string& path);

}  // namespace dbtool
