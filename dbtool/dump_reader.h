// Reads the lines that dump prints back into a store:
//   str "KEY" "TEXT"
//   val "KEY" NUMBER [NUMBER]
// with keys and texts escaped as dump escapes them. Blanks (spaces, tabs) separate the fields
// and may surround them; an empty line is skipped. A second NUMBER, as dump prints it (the
// same 32 bits in hex), must agree with the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"

namespace dbtool {

struct LineError {
    std::uint64_t column;  // 1-based, in bytes
    std::string what;
};

// Adds the variable of one line (without its newline) to `store`. A key given twice for the same
// kind of variable is an error, and so are a carriage return at its end and a byte order mark at
// its start. False with `error` filled for a bad line. An empty text is taken: whether it is saved
// is the save's to decide, as for set.
bool readDumpLine(std::string_view line, Database& store, LineError& error);

}  // namespace dbtool
