// The steps below loadFile and saveFile, for the store's own tool, its tests and benchmarks: not
// installed, and free to change with them.
#pragma once

#include <cstdio>
#include <string>

#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace DatabaseIo {

// Reads the store file open on fd into db, from the descriptor's current offset, with load's
// rules and messages (store-format.md). It neither empties db first nor touches db.path,
// and leaves fd open. A regular file is read with pread, so the offset of fd does not move;
// anything else is read with read. The result is what Database::load returns for the file: false
// for a damaged or unreadable one, db then holding what was read before.
bool load(Database& db, int fd, MessageSink& sink);

// Database::save without its refusal of short paths and without setting db.path: path goes to
// the platform unchanged, and its failures come back as from saveFile.
Outcome save(const Database& db, const std::string& path, MessageSink& sink);

// Writes the store through fd, from its current offset; for an open descriptor that is no regular
// file (a pipe, a terminal, a device). Failures print save's write-failure line; fd stays open.
bool write(const Database& db, int fd, MessageSink& sink);

// Writes the text section and then the numeric section of db to out through the same buffered
// writer that Database::save uses, with the same checks at the end of each section: on a recorded
// write failure it prints the line "FAIL: Database.save: Zapis nie powiodl sie (str)" and returns
// false (the numeric section is not written after a failed text section). It neither flushes,
// syncs nor closes out. Failures to obtain memory reach the caller.
bool writeSections(const Database& db, std::FILE* out, MessageSink& sink);
bool writeSections(const Database& db, std::FILE* out);

}  // namespace DatabaseIo
