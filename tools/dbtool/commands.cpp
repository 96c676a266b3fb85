/*
 * Runs the dump, get, set, setval, unset and check commands against one store file. Each command
 * reads the file with readFile, has checkStore count the byte-level problems, then has quietLoad
 * build the Database, and passes the store's messages through a filter. A command that changes the
 * store refuses a file whose load failed unless forced, changes the in-memory maps, then writes
 * them back with quietSave. The helpers return -1 to mean "go on" and any other value as the exit
 * status to stop with.
 */
#include "tools/dbtool/commands.h"

#include <cstdio>

#include "database/database.h"
#include "tools/dbtool/check.h"
#include "tools/dbtool/escape.h"
#include "tools/dbtool/number.h"
#include "tools/dbtool/store_io.h"

namespace dbtool {

namespace {

void complain(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "dbtool: %s: %s\n", file.c_str(), what.c_str());
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string quoted(const std::string& bytes) {
    return "\"" + escapeBytes(bytes) + "\"";
}

std::string textLine(const std::string& key, const std::string& text) {
    return "str " + quoted(key) + " " + quoted(text);
}

std::string valueLine(const std::string& key, std::int32_t value) {
    return "val " + quoted(key) + " " + formatValue(value);
}

std::string plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The store's own lines go to standard error: failures always, the rest when asked for.
void passOn(const Options& options, const std::string& messages) {
    std::size_t start = 0;
    while (start < messages.size()) {
        std::size_t end = messages.find('\n', start);
        // Moves past the newline so that the next line starts after it; a last line without a
        // newline runs to the end of the string.
        end = end == std::string::npos ? messages.size() : end + 1;
        const std::string line = messages.substr(start, end - start);
        if (options.verbose || line.compare(0, 5, "FAIL:") == 0) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            // The line is never empty, because start < size, so back() is valid; a last line
            // without a newline gets one so the terminal output stays line by line.
            if (line.back() != '\n') {
                std::fputc('\n', stderr);
            }
        }
        start = end;
    }
}

struct Store {
    Database db;
    bool existed = true;
    bool loaded = true;        // what Database::load returned
    std::size_t problems = 0;  // what the walker found in the bytes

    // A file can be damaged and still load: the walker may find problems in bytes that the load
    // skips, while `loaded` stays true.
    bool damaged() const { return problems > 0 || !loaded; }
};

// Reads FILE into `store`. Returns -1 to go on, or the exit status to stop with.
int openStore(const Options& options, const std::string& file, bool createMissing, Store& store) {
    std::string bytes;
    std::string error;
    switch (readFile(file, bytes, error)) {
        case ReadOutcome::kRead:
            break;
        case ReadOutcome::kMissing:
            // A missing file with createMissing leaves an empty Database, with loaded true and
            // problems 0, so it is not damaged and the change goes on as a new store.
            if (createMissing) {
                store.existed = false;
                return -1;
            }
            complain(file, "cannot open: " + error);
            return kExitTrouble;
        case ReadOutcome::kFailed:
            complain(file, "cannot read: " + error);
            return kExitTrouble;
    }
    // Only the count of problems is kept; the check command lists them one by one.
    store.problems = checkStore(bytes).problems.size();
    std::string messages;
    store.loaded = quietLoad(store.db, file, messages);
    passOn(options, messages);
    return -1;
}

std::string damageNote(const std::string& file, const Store& store) {
    // Problems are 0 while the store is damaged only when the load failed, even though the bytes
    // looked well formed to the walker.
    if (store.problems == 0) {
        return "a load of the file fails";  // not the bytes: memory, or a change meanwhile
    }
    return "the file is damaged (" + plural(store.problems, "problem") + "; dbtool check " + file +
           " lists them)";
}

// A file whose load fails is left alone unless forced: saving would lose what the load could
// not read. -1 to go on.
int refuseDamaged(const Options& options, const std::string& file, const Store& store) {
    if (!store.damaged()) {
        return -1;
    }
    // Only a failed load blocks the change. Problems found by the walker in a file that still
    // loads give a warning, and the save goes on.
    if (!store.loaded && !options.force) {
        complain(file, damageNote(file, store) +
                           "; a load of it fails, so saving would lose what it could not read;"
                           " not changed (--force saves what a load keeps)");
        return kExitProblem;
    }
    complain(file, damageNote(file, store) + "; the saved file holds what a load keeps");
    return -1;
}

// Loads FILE for a change; a missing FILE becomes a new store. -1 to go on.
int openForChange(const Options& options, const std::string& file, Store& store) {
    const int status = openStore(options, file, true, store);
    // A non-negative status from openStore means stop; only a store that opened is checked for
    // damage.
    return status >= 0 ? status : refuseDamaged(options, file, store);
}

// Loads an existing FILE to be read, warning when it is damaged. -1 to go on.
int openForReading(const Options& options, const std::string& file, Store& store) {
    const int status = openStore(options, file, false, store);
    // A damaged file is still shown, with a warning; the caller sees the damage again through
    // store.damaged().
    if (status < 0 && store.damaged()) {
        complain(file, damageNote(file, store) + "; showing what a load keeps");
    }
    return status;
}

int saveStore(const Options& options, const std::string& file, Store& store) {
    std::string messages;
    const bool saved = quietSave(store.db, file, messages);
    passOn(options, messages);
    if (!saved) {
        complain(file, "cannot save the store");
        return kExitTrouble;
    }
    return kExitOk;
}

}  // namespace

int runDump(const Options& options, const std::string& file) {
    Store store;
    const int status = openForReading(options, file, store);
    if (status >= 0) {
        return status;
    }
    for (const auto& entry : store.db.strVars) {
        print(textLine(entry.first, entry.second));
    }
    for (const auto& entry : store.db.valVars) {
        print(valueLine(entry.first, entry.second));
    }
    // Every variable the load kept is printed even from a damaged file; the exit status then
    // reports the damage.
    return store.damaged() ? kExitProblem : kExitOk;
}

int runGet(const Options& options, const std::string& file, const std::string& key) {
    Store store;
    const int status = openForReading(options, file, store);
    if (status >= 0) {
        return status;
    }
    const auto text = store.db.strVars.find(key);
    const auto value = store.db.valVars.find(key);
    // One key can name both a text and a numeric variable, so each map is searched and both lines
    // can be printed.
    if (text == store.db.strVars.end() && value == store.db.valVars.end()) {
        complain(file, "no variable " + quoted(key));
        return kExitProblem;
    }
    if (text != store.db.strVars.end()) {
        print(textLine(text->first, text->second));
    }
    if (value != store.db.valVars.end()) {
        print(valueLine(value->first, value->second));
    }
    // A damaged file still ends with success here; the warning was already printed by
    // openForReading.
    return kExitOk;
}

int runSet(const Options& options, const std::string& file, const std::string& key,
           const std::string& text) {
    Store store;
    const int status = openForChange(options, file, store);
    if (status >= 0) {
        return status;
    }
    store.db.setStr(key, text);
    return saveStore(options, file, store);
}

int runSetVal(const Options& options, const std::string& file, const std::string& key,
              std::int32_t value) {
    Store store;
    const int status = openForChange(options, file, store);
    if (status >= 0) {
        return status;
    }
    store.db.setVal(key, value);
    return saveStore(options, file, store);
}

int runUnset(const Options& options, const std::string& file, const std::string& key) {
    Store store;
    // A missing file is an error here, not a new store. The damage check waits until the key is
    // found, so an absent key is reported without any refusal.
    const int status = openStore(options, file, false, store);
    if (status >= 0) {
        return status;
    }
    // Database has no remove; erasing from its maps and saving keeps the save as safe as ever.
    const bool removed = store.db.strVars.erase(key) + store.db.valVars.erase(key) > 0;
    if (!removed) {
        complain(file, "no variable " + quoted(key) + "; not changed");
        return kExitProblem;
    }
    const int refused = refuseDamaged(options, file, store);
    // Saves only when refuseDamaged lets the change go on.
    return refused >= 0 ? refused : saveStore(options, file, store);
}

int runCheck(const std::string& file) {
    std::string bytes;
    std::string error;
    const ReadOutcome outcome = readFile(file, bytes, error);
    if (outcome != ReadOutcome::kRead) {
        complain(file,
                 (outcome == ReadOutcome::kMissing ? "cannot open: " : "cannot read: ") + error);
        return kExitTrouble;
    }
    // Walks the bytes without loading them, so every problem is reported with its offset instead
    // of whatever the load would make of it.
    const CheckResult result = checkStore(bytes);
    for (const Problem& problem : result.problems) {
        print("offset " + std::to_string(problem.offset) + ": " + problem.what);
    }
    if (!result.problems.empty()) {
        print(file + ": " + plural(result.problems.size(), "problem"));
        return kExitProblem;
    }
    // Reports the entry counts of a clean file, for example "f: clean (2 text variables, 1 numeric
    // variable, 40 bytes)".
    print(file + ": clean (" + plural(result.textEntries, "text variable") + ", " +
          plural(result.numericEntries, "numeric variable") + ", " + plural(bytes.size(), "byte") +
          ")");
    return kExitOk;
}

}  // namespace dbtool
