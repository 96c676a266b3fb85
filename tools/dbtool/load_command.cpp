// dbtool load: the store built again from the lines of a dump.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/dbtool/commands.h"
#include "tools/dbtool/dump_reader.h"
#include "tools/dbtool/escape.h"
#include "tools/dbtool/limit.h"
#include "tools/dbtool/store_access.h"

namespace dbtool {

namespace {

// Hands the lines of a descriptor, without their newlines, to `line`; a last line without a
// newline counts. A line longer than `maxLine` is not gathered: `tooLong` gets its number.
// False with errno set when a read fails.
template <typename Line, typename TooLong>
bool forEachLine(int fd, std::uint64_t maxLine, Line line, TooLong tooLong) {
    // `current` carries a line that is split across two reads of 64 KiB each until its newline
    // arrives.
    std::vector<char> buffer(64 * 1024);
    std::string current;
    std::uint64_t number = 1;
    bool skipping = false;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is tried again instead of being treated as a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        const char* next = buffer.data();
        const char* end = next + got;
        while (next < end) {
            const char* newline = static_cast<const char*>(std::memchr(next, '\n', end - next));
            const char* stop = newline ? newline : end;
            if (!skipping) {
                // Appends the bytes up to the newline, or up to the end of the chunk when the line
                // goes on into the next read.
                current.append(next, stop);
                // A line of exactly maxLine bytes passes. With maxLine 4, "abcdefg\n" calls
                // tooLong(1) once, is skipped up to its newline, and the next line is number 2.
                if (current.size() > maxLine) {
                    tooLong(number);
                    current.clear();
                    // Frees the memory the oversized line took instead of keeping its capacity.
                    current.shrink_to_fit();
                    skipping = true;
                }
            }
            if (newline) {
                if (!skipping) {
                    // Empty lines are handed on too, so that line numbers match the dump.
                    line(current, number);
                }
                current.clear();
                skipping = false;
                ++number;
            }
            // Steps past the newline, or to the end of the chunk when there is no newline.
            next = stop + (newline ? 1 : 0);
        }
    }
    // Only a non-empty unterminated tail counts, so a file that ends in a newline yields no extra
    // empty line; a tail that was too long is dropped.
    if (!current.empty() && !skipping) {
        line(current, number);
    }
    return true;
}

// Reads the dump into `store`, reporting each bad line as DUMPFILE:LINE:COLUMN. -1 when every
// line was good, else the exit status.
int readDump(const Options& options, const std::string& dumpFile, Database& store) {
    // "-" means standard input, which is read but never closed here.
    const bool standardInput = dumpFile == "-";
    const int fd = standardInput ? STDIN_FILENO : open(dumpFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(dumpFile, std::string(errno == ENOENT ? "cannot open: " : "cannot read: ") +
                               std::strerror(errno));
        return kExitTrouble;
    }
    const std::string name = escapeBytes(dumpFile);
    const DumpReader reader(options.force);
    KindLimit limit;
    std::uint64_t bad = 0;
    auto report = [&](std::uint64_t line, std::uint64_t column, const std::string& what) {
        // The comma operator counts every bad line, while limit.admit decides whether that line is
        // printed.
        if (++bad, limit.admit("bad line")) {
            std::fprintf(stderr, "%s:%llu:%llu: %s\n", name.c_str(),
                         static_cast<unsigned long long>(line),
                         static_cast<unsigned long long>(column), what.c_str());
        }
    };
    const bool read = forEachLine(
        fd, options.maxSize,
        [&](const std::string& line, std::uint64_t number) {
            LineError error;
            // Reading goes on after a bad line, so that every bad line of the dump is reported in
            // one run.
            if (!reader.read(line, store, error)) {
                report(number, error.column, error.what);
            }
        },
        [&](std::uint64_t number) {
            report(number, 1,
                   "the line is longer than " + std::to_string(options.maxSize) +
                       " bytes (--max-size raises the limit)");
        });
    // errno is saved before close, which could change it, so the message shows the read's own
    // error.
    const int readError = errno;
    if (!standardInput) {
        close(fd);
    }
    // A failed read takes precedence over bad lines and ends with trouble before their summary.
    if (!read) {
        complain(dumpFile, std::string("cannot read: ") + std::strerror(readError));
        return kExitTrouble;
    }
    if (bad > 0) {
        // Reports how many bad lines limit kept from being printed.
        limit.forHidden([&](const std::string&, std::uint64_t hidden) {
            std::fprintf(stderr, "%s: %s not shown\n", name.c_str(),
                         plural(hidden, "more bad line").c_str());
        });
        return kExitTrouble;
    }
    return kGoOn;
}

}  // namespace

int runLoad(const Options& options, const std::string& file, const std::string& dumpFile) {
    Database incoming;
    const int status = readDump(options, dumpFile, incoming);
    // Any bad line leaves FILE untouched, and the partly filled `incoming` is thrown away.
    if (status != kGoOn) {
        complain(file, "not changed");
        return status;
    }
    if (!options.merge) {
        // Without --merge, FILE becomes exactly the dump's variables.
        return saveNewStore(options, file, incoming);
    }
    // With --merge, the dump's entries overwrite the same keys in the existing store, and all
    // other variables stay.
    return changeStore(options, file, true, [&incoming](Database& db) {
        for (const auto& entry : incoming.strVars) {
            db.setStr(entry.first, entry.second);
        }
        for (const auto& entry : incoming.valVars) {
            db.setVal(entry.first, entry.second);
        }
        return kGoOn;
    });
}

}  // namespace dbtool
