// Reads the lines that dump prints back into a store:
//   str "KEY" "TEXT"
//   val "KEY" NUMBER [NUMBER]
//   end COUNT
// with keys and texts escaped as dump escapes them. Blanks (spaces, tabs) separate the fields
// and may surround them; an empty line is skipped. A second NUMBER, as dump prints it (the
// same 32 bits in hex), must agree with the first. The end line closes a whole dump and says how
// many variables it holds, so that a dump cut short (a pipe closed early, a full disk) is told
// from a whole one, also when the cut falls between two lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrovania/database.h"

namespace dbtool {

// The line that a whole dump ends with, for COUNT variables.
std::string endLine(std::uint64_t count);

// What the lines read so far say of the dump's end.
struct DumpEnd {
    std::uint64_t line = 0;   // the end line's number, 0 while there is none
    std::uint64_t count = 0;  // the number of variables it gives
};

struct LineError {
    std::uint64_t column;  // 1-based, in bytes
    std::string what;
};

// Adds the variable of one line (without its newline) to `store`. A key given twice for the same
// kind of variable is an error, and so are a carriage return at its end and a byte order mark at
// its start. False with `error` filled for a bad line. An empty text is taken: whether it is saved
// is the save's to decide, as for set. The end line, line `lineNumber` of the dump, fills `end`; a
// second one, and a variable after it, are errors.
bool readDumpLine(std::string_view line, std::uint64_t lineNumber, Database& store, DumpEnd& end,
                  LineError& error);

}  // namespace dbtool
