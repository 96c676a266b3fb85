// How the commands meet FILE: read once, walked and loaded, and for a change saved again with
// the store's own save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dbtool/commands.h"
#include "dbtool/input.h"
#include "dbtool/store_messages.h"
#include "kestrovania/database.h"

namespace dbtool {

// dbtool's own line on standard error about FILE (its name escaped as keys are).
void complain(const std::string& file, const std::string& what);
// One line of data on standard output.
void print(const std::string& line);
std::string plural(std::uint64_t n, const char* word);
// Why a stream past --max-size was given up.
std::string streamTooLong(const Options& options);
// Says on standard error why FILE could not be opened or read; returns the exit status to end
// with.
int refuseInput(const Options& options, const std::string& file, OpenOutcome outcome,
                const std::string& error);

// What every command says of a store whose lock it could not have.
constexpr const char kStoreBusy[] = "the store is busy: another process holds it";
int refuseBusy(const std::string& file);
// Says why a change could not take FILE for itself (errno `error`), by what it tried: opening it
// for writing, changing a file it may not write, or its lock.
int refuseHold(const std::string& file, int error);

struct Store {
    Database db;
    bool loaded = true;          // what Database::load returned
    std::uint64_t problems = 0;  // what the walk found in the bytes
    std::uint64_t unread = 0;    // of them, bytes a load does not read: cut short, or trailing

    bool damaged() const { return problems > 0 || !loaded; }
};

// Refuses a FILE that is there and is not a regular file, without opening it (a FIFO is not
// waited for). Goes on when it is a regular file or missing.
Stop refuseNotRegular(const Options& options, const std::string& file);

// Reads an existing FILE into `store`, warning when it is damaged.
Stop openForReading(const Options& options, const std::string& file, StoreMessages& messages,
                    Store& store);

// Holds the store's lock on the regular FILE from before its load to after its save, so that
// changes by others wait their turn and none is lost. Reads FILE (a missing one is an empty new
// store when `createMissing`), applies
// `change` to the store (which may stop the command with an exit status), and saves it with
// Database::save unless the result would lose what the file holds. Returns the exit status: 1 when
// the change met a damaged file or saved something that a load will not give back.
int changeStore(const Options& options, const std::string& file, bool createMissing,
                const std::function<Stop(Database&)>& change);

// Saves `db` as the new store in FILE, without reading FILE: the same lock, the same save and
// the same refusal of empty texts as a change.
int saveNewStore(const Options& options, const std::string& file, Database& db);

}  // namespace dbtool
