// The file and the store as the commands meet them: raw bytes for the walker, and Database's
// load and save with their messages kept off standard output.
#pragma once

#include <string>

#include "database/database.h"

namespace dbtool {

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads the whole file; on kMissing or kFailed, `error` says why (strerror text).
ReadOutcome readFile(const std::string& path, std::string& bytes, std::string& error);

// Database::load and Database::save print on standard output, which carries our data. These
// run them with standard output pointed at a temporary file and hand back what they printed.
bool quietLoad(Database& db, const std::string& path, std::string& messages);
bool quietSave(Database& db, const std::string& path, std::string& messages);

// The store refuses paths shorter than 2 bytes; "./x" names the same file as "x".
std::string storePath(const std::string& path);

}  // namespace dbtool
