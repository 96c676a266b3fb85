// Internal pieces of Database::save and Database::load, visible to the benchmark and the tests.
// The game and other callers use database.h only.
#pragma once

#include <cstdio>

#include "database/database.h"

namespace DatabaseIo {

// Writes the text section and then the numeric section of db to out through the same buffered
// writer that Database::save uses, with the same checks at the end of each section: on a recorded
// write failure it prints the line "FAIL: Database.save: Zapis nie powiodl sie (str)" and returns
// false (the numeric section is not written after a failed text section). It neither flushes,
// syncs nor closes out. Failures to obtain memory reach the caller.
bool writeSections(const Database& db, std::FILE* out);

}  // namespace DatabaseIo
