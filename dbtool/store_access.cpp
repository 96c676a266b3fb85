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

// Takes the store's lock on FILE before anything reads it. `fresh` tells that FILE was not
// there (and is now, at most, the empty file that the hold made).
int holdStore(const Options& options, const std::string& file, bool create,
              DatabaseFile::StoreHold& hold, bool& fresh) {
    const int status = refuseNotRegular(options, file);
    if (status != kGoOn) {
        return status;
    }
    struct stat before {};
    const bool missing = ::stat(file.c_str(), &before) != 0 && errno == ENOENT;
    if (!hold.take(file, create)) {
        const int error = errno;
        if (missing && create) {
            fresh = true;
            return kGoOn;  // the save says why it cannot make the file
        }
        const OpenOutcome outcome = error == ENOENT   ? OpenOutcome::kMissing
                                    : error == EAGAIN ? OpenOutcome::kBusy
                                                      : OpenOutcome::kFailed;
        return refuseInput(options, file, outcome, std::strerror(error));
    }
    if (!hold.held()) {
        return refuseInput(options, file, OpenOutcome::kNotRegular, "");  // replaced meanwhile
    }
    struct stat now {};
    fresh = missing && ::stat(file.c_str(), &now) == 0 && now.st_size == 0;
    return kGoOn;
}

// Reads FILE once into `store`: the walk counts its problems, the store's load builds it.
int openStore(const Options& options, const std::string& file, Access access,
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
int refuseFailedLoad(const Options& options, const std::string& file, const Store& store) {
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
int refuseUnreadBytes(const Options& options, const std::string& file, const Store& store) {
    if (store.unread == 0 || options.force) {
        return kGoOn;
    }
    complain(file, damageNote(file, store) +
                       "; a load does not read all of it, so saving would lose the rest;"
                       " not changed (--force saves what a load keeps)");
    return kExitProblem;
}

// Text variables whose text is empty (read from a text that begins with a zero byte): a save
// writes them with text length 0, and the next load drops them.
std::uint64_t emptyTexts(const Database& db, std::string& first) {
    std::uint64_t count = 0;
    for (const auto& entry : db.strVars) {
        if (entry.second.empty() && count++ == 0) {
            first = entry.first;
        }
    }
    return count;
}

// -1 to go on (nothing to warn of, or --force); whether the saved file will lose them is in
// `losing`.
int refuseEmptyTexts(const Options& options, const std::string& file, const Database& db,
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
            complain(file, "the store is busy: another process holds it");
            break;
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

int refuseNotRegular(const Options& options, const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return kGoOn;  // a missing file is made; other failures are met where it is opened
    }
    return refuseInput(options, file, OpenOutcome::kNotRegular, "");
}

int openForReading(const Options& options, const std::string& file, StoreMessages& messages,
                   Store& store) {
    const int status = openStore(options, file, Access::kRead, messages, store);
    if (status == kGoOn && store.damaged()) {
        complain(file, damageNote(file, store) + "; showing what a load keeps");
    }
    return status;
}

int changeStore(const Options& options, const std::string& file, bool createMissing,
                const std::function<int(Database&)>& change) {
    StoreMessages messages(file, options.verbose);
    Store store;
    DatabaseFile::StoreHold hold;
    bool fresh = false;
    int status = holdStore(options, file, createMissing, hold, fresh);
    if (status == kGoOn && !fresh) {
        status = openStore(options, file, createMissing ? Access::kChange : Access::kChangeExisting,
                           messages, store);
    }
    if (status == kGoOn) {
        status = change(store.db);
    }
    if (status == kGoOn) {
        status = refuseFailedLoad(options, file, store);
    }
    if (status == kGoOn) {
        status = refuseUnreadBytes(options, file, store);
    }
    bool losing = false;
    if (status == kGoOn) {
        status = refuseEmptyTexts(options, file, store.db, losing);
    }
    if (status != kGoOn) {
        return status;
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
    int status = refuseEmptyTexts(options, file, db, losing);
    if (status == kGoOn) {
        status = holdStore(options, file, true, hold, fresh);
    }
    return status != kGoOn ? status : save(file, messages, db, losing);
}

}  // namespace dbtool
