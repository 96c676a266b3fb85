// dbtool load: the store built again from the lines of a dump.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "dbtool/commands.h"
#include "dbtool/dump_reader.h"
#include "dbtool/escape.h"
#include "dbtool/limit.h"
#include "dbtool/store_access.h"

namespace dbtool {

namespace {

enum class LinesEnd { kAll, kReadFailed, kTooLarge };

// Grows `line` by [from, to) without ever holding more than `most` bytes for it (a string
// doubles its room, and near the limit that would be twice the limit).
void append(std::vector<char>& line, const char* from, const char* to, std::size_t most) {
    const std::size_t needed = line.size() + static_cast<std::size_t>(to - from);
    if (needed > line.capacity()) {
        line.reserve(std::min(std::max(needed, 2 * line.capacity()), most));
    }
    line.insert(line.end(), from, to);
}

// Hands the lines of a descriptor, without their newlines, to `line`; a last line without a
// newline counts. At most `limit` bytes are read in all: past them the reading ends with
// kTooLarge, and the line cut there is not handed on. A line longer than `limit` is not
// gathered: `tooLong` gets its number. `total` counts the bytes read; errno is set on
// kReadFailed.
template <typename Line, typename TooLong>
LinesEnd forEachLine(int fd, std::uint64_t limit, std::uint64_t& total, Line line,
                     TooLong tooLong) {
    std::vector<char> buffer(64 * 1024);
    const std::size_t most =
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX - 1)) + 1;
    std::vector<char> current;
    std::uint64_t number = 1;
    bool skipping = false;
    total = 0;
    for (;;) {
        // One byte past the limit is enough to know that there is more.
        const std::uint64_t left = limit - std::min(limit, total);
        const std::size_t ask =
            left >= buffer.size() ? buffer.size() : static_cast<std::size_t>(left) + 1;
        const ssize_t got = read(fd, buffer.data(), ask);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return LinesEnd::kReadFailed;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
        const char* next = buffer.data();
        const char* end = next + got;
        while (next < end) {
            const char* newline = static_cast<const char*>(std::memchr(next, '\n', end - next));
            const char* stop = newline ? newline : end;
            if (!skipping) {
                if (current.size() + static_cast<std::uint64_t>(stop - next) > limit) {
                    tooLong(number);
                    current = std::vector<char>();
                    skipping = true;
                } else {
                    append(current, next, stop, most);
                }
            }
            if (newline) {
                if (!skipping) {
                    line(std::string_view(current.data(), current.size()), number);
                }
                current.clear();
                skipping = false;
                ++number;
            }
            next = stop + (newline ? 1 : 0);
        }
        if (total > limit) {
            return LinesEnd::kTooLarge;
        }
    }
    if (!current.empty() && !skipping) {
        line(std::string_view(current.data(), current.size()), number);
    }
    return LinesEnd::kAll;
}

// A dump without its end line was cut short (or written before dumps had one); one whose end line
// gives another count lost lines, or had some added. Either is loaded only when forced, and said.
Stop checkWhole(const Options& options, const std::string& dumpFile, const DumpEnd& end,
                std::uint64_t variables) {
    std::string why;
    if (end.line == 0) {
        why =
            "the dump has no end line: it was cut short, or made by a dbtool whose dumps had "
            "none";
    } else if (end.count != variables) {
        why = "the end line says " + plural(end.count, "variable") + ", the lines name " +
              std::to_string(variables) + ": lines were lost or added";
    } else {
        return kGoOn;
    }
    if (options.force) {
        complain(dumpFile, why + "; loaded as it is (--force)");
        return kGoOn;
    }
    complain(dumpFile, why + "; not loaded (--force loads what it holds)");
    return kExitTrouble;
}

// Reads the dump into `store`, reporting each bad line as DUMPFILE:LINE:COLUMN. Goes on when
// every line was good and the dump within --max-size and not empty (unless forced).
Stop readDump(const Options& options, const std::string& dumpFile, Database& store) {
    const bool standardInput = dumpFile == "-";
    const int fd = standardInput ? STDIN_FILENO : open(dumpFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(dumpFile, std::string(errno == ENOENT ? "cannot open: " : "cannot read: ") +
                               std::strerror(errno));
        return kExitTrouble;
    }
    const std::string name = escapeBytes(dumpFile);
    KindLimit limit;
    std::uint64_t bad = 0;
    auto report = [&](std::uint64_t line, std::uint64_t column, const std::string& what) {
        if (++bad, limit.admit("bad line")) {
            std::fprintf(stderr, "%s:%llu:%llu: %s\n", name.c_str(),
                         static_cast<unsigned long long>(line),
                         static_cast<unsigned long long>(column), what.c_str());
        }
    };
    std::uint64_t total = 0;
    DumpEnd dumpEnd;
    const LinesEnd end = forEachLine(
        fd, options.maxSize, total,
        [&](std::string_view line, std::uint64_t number) {
            LineError error;
            if (!readDumpLine(line, number, store, dumpEnd, error)) {
                report(number, error.column, error.what);
            }
        },
        [&](std::uint64_t number) {
            report(number, 1,
                   "the line is longer than " + std::to_string(options.maxSize) +
                       " bytes (--max-size raises the limit)");
        });
    const int readError = errno;
    if (!standardInput) {
        close(fd);
    }
    if (end == LinesEnd::kReadFailed) {
        complain(dumpFile, std::string("cannot read: ") + std::strerror(readError));
        return kExitTrouble;
    }
    limit.forHidden([&](const std::string&, std::uint64_t hidden) {
        std::fprintf(stderr, "%s: %s not shown\n", name.c_str(),
                     plural(hidden, "more bad line").c_str());
    });
    if (end == LinesEnd::kTooLarge) {
        complain(dumpFile, "more than " + std::to_string(options.maxSize) +
                               " bytes; not read further (--max-size raises the limit)");
        return kExitTrouble;
    }
    if (bad > 0) {
        return kExitTrouble;
    }
    // Nothing, or the newline that $(...) and printf '%s\n' add, is what a failed command
    // before the pipe leaves: loaded, it would empty FILE.
    const std::uint64_t variables = store.strVars.size() + store.valVars.size();
    if (dumpEnd.line == 0 && variables == 0 && !options.force) {
        complain(dumpFile,
                 std::string(total == 0 ? "the dump is empty (not a line in it)"
                                        : "the dump names no variable (blank lines only)") +
                     "; not loaded (--force loads it)");
        return kExitTrouble;
    }
    return checkWhole(options, dumpFile, dumpEnd, variables);
}

}  // namespace

int runLoad(const Options& options, const std::string& file, const std::string& dumpFile) {
    // FILE is refused before the dump is read: the dump may be long, or never end.
    Stop stop = refuseNotRegular(options, file);
    if (stop) {
        return *stop;
    }
    Database incoming;
    stop = readDump(options, dumpFile, incoming);
    if (stop) {
        complain(file, "not changed");
        return *stop;
    }
    if (!options.merge) {
        return saveNewStore(options, file, incoming);
    }
    return changeStore(options, file, true, [&incoming](Database& db) -> Stop {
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
