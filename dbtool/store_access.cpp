#include "dbtool/store_access.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "database/store_file.h"
#include "dbtool/check.h"
#include "dbtool/escape.h"
#include "dbtool/input.h"

namespace dbtool {

namespace {

enum class Access { kRead, kChange, kChangeExisting };

// Takes the store's lock on FILE before anything reads it: the lock of the file FILE leads to,
// or, where there is none yet, the one every maker of that store takes. `fresh` tells that there
// was no store, so that nothing is to be loaded.
Stop holdStore(const Options& options, const std::string& file, bool create,
               DatabaseFile::StoreHold& hold, bool& fresh) {
    const Stop stop = refuseNotRegular(options, file);
    if (stop) {
        return stop;
    }
    const DatabaseIo::Outcome taken = hold.take(file, create);
    if (!taken.ok() && taken.step == DatabaseIo::Step::Open && taken.error == EINVAL) {
        return refuseInput(options, file, OpenOutcome::kNotRegular, "");  // replaced meanwhile
    }
    if (!taken.ok()) {
        return refuseHold(file, taken.error);
    }
    fresh = hold.missing();
    return kGoOn;
}

// Reads FILE once into `store`: the walk counts its problems, the store's load builds it.
Stop openStore(const Options& options, const std::string& file, Access access,
               StoreMessages& messages, Store& store) {
    StoreInput input;
    std::string error;
    const OpenOutcome outcome =
        input.open(file, options.maxSize, access != Access::kRead, error, messages);
    if (outcome == OpenOutcome::kMissing && access == Access::kChange) {
        return kGoOn;  // a new, empty store
    }
    if (outcome != OpenOutcome::kOpened) {
        return refuseInput(options, file, outcome, error);
    }
    try {
        store.problems = checkStore(input.fd(), input.size(), [&store](const Problem& problem) {
                             if (problem.kind == ProblemKind::kTruncated ||
                                 problem.kind == ProblemKind::kTrailingBytes) {
                                 ++store.unread;
                             }
                         }).problems;
    } catch (const ReadError& failure) {
        complain(file, std::string("cannot read: ") + std::strerror(failure.error));
        return kExitTrouble;
    }
    store.loaded = messages.load(store.db, input.fd());
    messages.finish();
    return kGoOn;
}

std::string damageNote(const std::string& file, const Store& store) {
    if (store.problems == 0) {
        return "a load of the file fails";  // not the bytes: memory, or a change meanwhile
    }
    return "the file is damaged (" + plural(store.problems, "problem") + "; dbtool check " +
           escapeBytes(file) + " lists them)";
}

// A file whose load fails is left alone unless forced: saving would lose what the load could
// not read.
Stop refuseFailedLoad(const Options& options, const std::string& file, const Store& store) {
    if (store.loaded || options.force) {
        return kGoOn;
    }
    complain(file, damageNote(file, store) +
                       "; a load of it fails, so saving would lose what it could not read;"
                       " not changed (--force saves what a load keeps)");
    return kExitProblem;
}

// A file that a load does not read whole (one that ends early, or one with bytes after the store:
// a disk image, a text file, zeros) is most likely no store at all; saving would replace all of
// it with the little a load keeps.
Stop refuseUnreadBytes(const Options& options, const std::string& file, const Store& store) {
    if (store.unread == 0 || options.force) {
        return kGoOn;
    }
    complain(file, damageNote(file, store) +
                       "; a load does not read all of it, so saving would lose the rest;"
                       " not changed (--force saves what a load keeps)");
    return kExitProblem;
}

// Text variables whose text is empty (given so, or read from a text that begins with a zero byte):
// a save writes them with text length 0, and the next load drops them.
std::uint64_t emptyTexts(const Database& db, std::string& first) {
    std::uint64_t count = 0;
    for (const auto& entry : db.strVars) {
        if (entry.second.empty() && count++ == 0) {
            first = entry.first;
        }
    }
    return count;
}

// The one rule for empty texts, whether a command or a dump gave them or FILE held them: not
// saved unless forced. Goes on when there are none, or with --force; whether the saved file will
// lose them is in `losing`.
Stop refuseEmptyTexts(const Options& options, const std::string& file, const Database& db,
                      bool& losing) {
    std::string first;
    const std::uint64_t count = emptyTexts(db, first);
    losing = count > 0;
    if (!losing) {
        return kGoOn;
    }
    const std::string what =
        (count == 1 ? "text variable " + quoted(first) + " has"
                    : plural(count, "text variable") + " (the first " + quoted(first) + ") have") +
        " an empty text; saved so, a text gets length 0, and a load of the file skips it";
    if (!options.force) {
        complain(file, what + "; not changed (--force saves it all the same)");
        return kExitProblem;
    }
    complain(file, what + "; saved all the same (--force)");
    return kGoOn;
}

// Saves and gives the exit status: 1 when the file met was damaged or the saved one is.
int save(const std::string& file, StoreMessages& messages, Database& db, bool problem) {
    const DatabaseIo::Outcome saved = messages.save(db, file);
    messages.finish();
    if (saved.step == DatabaseIo::Step::Lock) {
        return refuseBusy(file);
    }
    if (!saved.ok()) {
        complain(file, std::string("cannot save the store: ") + std::strerror(saved.error));
        return kExitTrouble;
    }
    return problem ? kExitProblem : kExitOk;
}

}  // namespace

void complain(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "dbtool: %s: %s\n", escapeBytes(file).c_str(), what.c_str());
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string plural(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string streamTooLong(const Options& options) {
    return "more than " + std::to_string(options.maxSize) +
           " bytes from a stream; not read further (--max-size raises the limit)";
}

int refuseInput(const Options& options, const std::string& file, OpenOutcome outcome,
                const std::string& error) {
    switch (outcome) {
        case OpenOutcome::kMissing:
            complain(file, "cannot open: " + error);
            break;
        case OpenOutcome::kTooLarge:
            complain(file, streamTooLong(options));
            break;
        case OpenOutcome::kBusy:
            return refuseBusy(file);
        case OpenOutcome::kNotRegular:
            complain(file,
                     "not a regular file; a change is saved to a regular file only; not"
                     " changed");
            break;
        default:
            complain(file, "cannot read: " + error);
            break;
    }
    return kExitTrouble;
}

int refuseBusy(const std::string& file) {
    complain(file, kStoreBusy);
    return kExitTrouble;
}

int refuseHold(const std::string& file, int error) {
    // The hold says no more than errno: a lock not had is EAGAIN, the rest its open for writing.
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return refuseBusy(file);
    }
    const char* tried = error == ENOENT                     ? "cannot open: "
                        : error == EACCES || error == EPERM ? "cannot change: "
                                                            : "cannot open for writing: ";
    complain(file, tried + std::string(std::strerror(error)));
    return kExitTrouble;
}

Stop refuseNotRegular(const Options& options, const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return kGoOn;  // a missing file is made; other failures are met where it is opened
    }
    return refuseInput(options, file, OpenOutcome::kNotRegular, "");
}

Stop openForReading(const Options& options, const std::string& file, StoreMessages& messages,
                    Store& store) {
    const Stop stop = openStore(options, file, Access::kRead, messages, store);
    if (!stop && store.damaged()) {
        complain(file, damageNote(file, store) + "; showing what a load keeps");
    }
    return stop;
}

int changeStore(const Options& options, const std::string& file, bool createMissing,
                const std::function<Stop(Database&)>& change) {
    StoreMessages messages(file, options.verbose);
    Store store;
    DatabaseFile::StoreHold hold;
    bool fresh = false;
    Stop stop = holdStore(options, file, createMissing, hold, fresh);
    if (!stop && !fresh) {
        stop = openStore(options, file, createMissing ? Access::kChange : Access::kChangeExisting,
                         messages, store);
    }
    if (!stop) {
        stop = change(store.db);
    }
    if (!stop) {
        stop = refuseFailedLoad(options, file, store);
    }
    if (!stop) {
        stop = refuseUnreadBytes(options, file, store);
    }
    bool losing = false;
    if (!stop) {
        stop = refuseEmptyTexts(options, file, store.db, losing);
    }
    if (stop) {
        return *stop;
    }
    if (store.damaged()) {
        complain(file, damageNote(file, store) + "; the saved file holds what a load keeps");
    }
    return save(file, messages, store.db, store.damaged() || losing);
}

int saveNewStore(const Options& options, const std::string& file, Database& db) {
    StoreMessages messages(file, options.verbose);
    DatabaseFile::StoreHold hold;
    bool fresh = false;
    bool losing = false;
    Stop stop = refuseEmptyTexts(options, file, db, losing);
    if (!stop) {
        stop = holdStore(options, file, true, hold, fresh);
    }
    return stop ? *stop : save(file, messages, db, losing);
}

}  // namespace dbtool
