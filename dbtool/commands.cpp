/*
 * Carries out the tool's commands on one store file. dump and get load the store through
 * openForReading and print entries as "str" or "val" lines. set, setval and unset hand a Database
 * edit to changeStore, where returning kGoOn lets it continue and any other Stop ends it with that
 * exit code. check opens the file through StoreInput instead, walks its raw bytes with checkStore,
 * and prints problems as they come, limited per kind.
 */
#include "dbtool/commands.h"

#include <cstdio>
#include <cstring>

#include "dbtool/check.h"
#include "dbtool/dump_reader.h"
#include "dbtool/escape.h"
#include "dbtool/input.h"
#include "dbtool/limit.h"
#include "dbtool/number.h"
#include "dbtool/store_access.h"

namespace dbtool {

namespace {

// One dump line: "str", then the quoted key, then the quoted text; get prints entries in the same
// form.
std::string textLine(const std::string& key, const std::string& text) {
    return "str " + quoted(key) + " " + quoted(text);
}

std::string valueLine(const std::string& key, std::int32_t value) {
    return "val " + quoted(key) + " " + formatValue(value);
}

}  // namespace

// Text entries come out before numeric ones, each group in its map's iteration order. A damaged
// store still has its loaded entries printed, but the exit code is kExitProblem.
int runDump(const Options& options, const std::string& file) {
    StoreMessages messages(file, options.verbose);
    Store store;
    const Stop stop = openForReading(options, file, messages, store);
    if (stop) {
        return *stop;
    }
    for (const auto& entry : store.db.strVars) {
        print(textLine(entry.first, entry.second));
    }
    for (const auto& entry : store.db.valVars) {
        print(valueLine(entry.first, entry.second));
    }
    // After a write that failed, what reached the output has a gap: it must not look whole.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        // The end line counts both groups: 2 text and 3 numeric entries give a count of 5.
        print(endLine(store.db.strVars.size() + store.db.valVars.size()));
    }
    return store.damaged() ? kExitProblem : kExitOk;
}

int runGet(const Options& options, const std::string& file, const std::string& key) {
    StoreMessages messages(file, options.verbose);
    Store store;
    const Stop stop = openForReading(options, file, messages, store);
    if (stop) {
        return *stop;
    }
    // One key can name both a text and a numeric variable, so both maps are searched and both
    // lines are printed, text first.
    const auto text = store.db.strVars.find(key);
    const auto value = store.db.valVars.find(key);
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
    return kExitOk;
}

int runSet(const Options& options, const std::string& file, const std::string& key,
           const std::string& text) {
    return changeStore(options, file, true, [&](Database& db) -> Stop {
        db.setStr(key, text);
        return kGoOn;
    });
}

int runSetVal(const Options& options, const std::string& file, const std::string& key,
              std::int32_t value) {
    return changeStore(options, file, true, [&](Database& db) -> Stop {
        db.setVal(key, value);
        return kGoOn;
    });
}

int runUnset(const Options& options, const std::string& file, const std::string& key) {
    return changeStore(options, file, false, [&](Database& db) -> Stop {
        // Database has no remove; erasing from its maps and saving keeps the save as safe as
        // ever.
        if (db.strVars.erase(key) + db.valVars.erase(key) == 0) {
            complain(file, "no variable " + quoted(key) + "; not changed");
            return kExitProblem;
        }
        return kGoOn;
    });
}

int runCheck(const Options& options, const std::string& file) {
    StoreMessages messages(file, options.verbose);
    StoreInput input;
    std::string error;
    const OpenOutcome outcome = input.open(file, options.maxSize, false, error, messages);
    if (outcome != OpenOutcome::kOpened) {
        return refuseInput(options, file, outcome, error);
    }
    KindLimit limit;
    CheckSummary summary;
    try {
        // Problems arrive in offset order. Only those the limit admits for their kind are printed,
        // and the rest are counted for the lines after the walk.
        summary = checkStore(input.fd(), input.size(), [&limit](const Problem& problem) {
            if (limit.admit(kindName(problem.kind))) {
                print("offset " + std::to_string(problem.offset) + ": " + problem.what);
            }
        });
    } catch (const ReadError& failure) {
        // Flushing first puts the problems already printed ahead of the complaint.
        std::fflush(stdout);
        complain(file, std::string("cannot read: ") + std::strerror(failure.error));
        return kExitTrouble;
    }
    limit.forHidden([](const std::string& kind, std::uint64_t hidden) {
        print("... and " + plural(hidden, "more problem") + " of the kind \"" + kind +
              "\", not listed");
    });
    const std::string name = escapeBytes(file);
    // summary.problems also counts the problems that were not listed.
    if (summary.problems > 0) {
        print(name + ": " + plural(summary.problems, "problem"));
        return kExitProblem;
    }
    print(name + ": clean (" + plural(summary.textEntries, "text variable") + ", " +
          plural(summary.numericEntries, "numeric variable") + ", " + plural(input.size(), "byte") +
          ")");
    return kExitOk;
}

}  // namespace dbtool
