// dbtool: look into and change store files from the shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/dbtool/commands.h"
#include "tools/dbtool/escape.h"
#include "tools/dbtool/input.h"
#include "tools/dbtool/number.h"

#ifndef DBTOOL_VERSION
// Used when the build defines no version string.
#define DBTOOL_VERSION "unknown"
#endif

namespace {

using dbtool::kExitOk;
using dbtool::kExitTrouble;

// Printed whole to standard output by -h or --help.
const char kUsage[] =
    "Usage: dbtool [OPTION]... COMMAND [OPTION]... ARGUMENT...\n"
    "Look into and change the variable store file FILE.\n"
    "\n"
    "Commands:\n"
    "  dump FILE                 print every variable: text ones, then numeric ones,\n"
    "                            each section in key order, one per line\n"
    "  get FILE KEY              print the text and the numeric variable named KEY\n"
    "  set FILE KEY TEXT         set a text variable (a missing FILE becomes a new store)\n"
    "  setval FILE KEY NUMBER    set a numeric variable (a missing FILE becomes a new store)\n"
    "  unset FILE KEY            remove the text and the numeric variable named KEY\n"
    "  check FILE                walk the file's bytes and report every problem with its\n"
    "                            byte offset\n"
    "  load FILE [DUMPFILE]      build the store from the lines of a dump (standard input\n"
    "                            when DUMPFILE is absent or -) and save it as FILE\n"
    "\n"
    "KEY and TEXT are bytes; a backslash starts an escape as dump prints them:\n"
    "\\\\ \\\" \\n \\t \\r and \\xHH. NUMBER is decimal or 0x hex, optionally signed, from\n"
    "-2147483648 to 4294967295 (values above 2147483647 wrap to negative).\n"
    "FILE is read once, whatever it is: a pipe, a FIFO or /dev/stdin works; a change\n"
    "is saved to a regular file only.\n"
    "\n"
    "Options (before the command's arguments; -- ends them):\n"
    "  -f, --force     change a file even when a load of it fails, saving what\n"
    "                  the load keeps, or when a text variable would be saved with\n"
    "                  an empty text (which a load skips)\n"
    "  -m, --merge     load adds the dump's variables to the store in FILE instead\n"
    "                  of replacing it\n"
    "      --max-size=SIZE  read at most SIZE bytes from a FILE that is not a\n"
    "                  regular file, and from one line of a dump (default 1G;\n"
    "                  suffixes K, M, G, T)\n"
    "  -v, --verbose   show every message of the store's load and save on standard\n"
    "                  error, not only the failures\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 problems found, a damaged file (also when a change met\n"
    "one), or no such variable; 2 bad usage, a bad line in a dump, or a file that\n"
    "cannot be read or written.\n";

// Ends the run with the help hint and exit status kExitTrouble.
struct UsageError {
    std::string what;
};

// A command that cannot run for a standard stream closed when dbtool started.
struct StreamClosed {
    std::string what;
};

// `operands` is the most a command takes, and `optional` is how many of those can be left off the
// end: load, with 2 and 1, accepts one or two operands.
struct Command {
    const char* name;
    std::size_t operands;
    const char* synopsis;
    std::size_t optional = 0;  // operands that may be left out at the end
};

const Command kCommands[] = {
    {"dump", 1, "dump FILE"},
    {"get", 2, "get FILE KEY"},
    {"set", 3, "set FILE KEY TEXT"},
    {"setval", 3, "setval FILE KEY NUMBER"},
    {"unset", 2, "unset FILE KEY"},
    {"check", 1, "check FILE"},
    {"load", 2, "load FILE [DUMPFILE]", 1},
};

// Keeps a cursor, next_, over the arguments after the program name; options are read before the
// command name and again after it.
class ArgParser {
  public:
    ArgParser(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    // Returns true when --help or --version has been answered.
    bool parseOptions(dbtool::Options& options) {
        // Stops at the first argument that is not an option; a lone "-" is shorter than 2 and so
        // counts as an operand, such as the DUMPFILE of standard input.
        while (next_ < args_.size() && !optionsDone_) {
            const std::string& arg = args_[next_];
            if (arg.size() < 2 || arg[0] != '-') {
                return false;
            }
            ++next_;
            // optionsDone_ persists, so a "--" before the command name also ends option parsing
            // after it.
            if (arg == "--") {
                optionsDone_ = true;
            } else if (arg.compare(0, 2, "--") == 0) {
                if (longOption(arg.substr(2), options)) {
                    return true;
                }
            } else {
                // Handles bundled letters such as "-fv"; once -h or -V has been answered, the
                // letters after it are ignored.
                for (std::size_t i = 1; i < arg.size(); ++i) {
                    if (shortOption(arg[i], options)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    bool done() const { return next_ == args_.size(); }
    std::string take() { return args_[next_++]; }
    // Hands back every remaining argument and moves the cursor to the end.
    std::vector<std::string> rest() {
        std::vector<std::string> out(args_.begin() + next_, args_.end());
        next_ = args_.size();
        return out;
    }

  private:
    bool longOption(const std::string& name, dbtool::Options& options) {
        // Matches "max-size" on its own or "max-size=SIZE"; any other long option is an exact
        // name.
        if (name == "max-size" || name.compare(0, 9, "max-size=") == 0) {
            maxSize(name, options);
            return false;
        }
        if (name == "merge") {
            // Each long name is handled by its short letter, so both spellings behave the same.
            return shortOption('m', options);
        }
        if (name == "help") {
            return shortOption('h', options);
        }
        if (name == "version") {
            return shortOption('V', options);
        }
        if (name == "force") {
            return shortOption('f', options);
        }
        if (name == "verbose") {
            return shortOption('v', options);
        }
        throw UsageError{"unknown option --" + dbtool::escapeBytes(name)};
    }

    bool shortOption(char letter, dbtool::Options& options) {
        switch (letter) {
            case 'h':
                std::fputs(kUsage, stdout);
                return true;
            case 'V':
                std::puts("dbtool (Kestrovania) " DBTOOL_VERSION);
                return true;
            case 'f':
                options.force = true;
                return false;
            case 'v':
                options.verbose = true;
                return false;
            case 'm':
                options.merge = true;
                return false;
        }
        throw UsageError{"unknown option -" + dbtool::escapeBytes(std::string(1, letter))};
    }

    // --max-size=SIZE, or --max-size followed by SIZE.
    void maxSize(const std::string& name, dbtool::Options& options) {
        const std::size_t equals = name.find('=');
        // A separate SIZE argument is taken as is, even when it starts with '-'.
        if (equals == std::string::npos && next_ == args_.size()) {
            throw UsageError{"--max-size needs a SIZE"};
        }
        const std::string size =
            equals == std::string::npos ? args_[next_++] : name.substr(equals + 1);
        // A size of 0 is rejected together with sizes that do not parse.
        if (!dbtool::parseSize(size, options.maxSize) || options.maxSize == 0) {
            throw UsageError{"bad SIZE '" + dbtool::escapeBytes(size) +
                             "': give a number of bytes, with K, M, G or T for powers of 1024"};
        }
    }

    std::vector<std::string> args_;
    std::size_t next_ = 0;
    bool optionsDone_ = false;
};

// A linear search of the fixed table; an unknown name is a usage error.
const Command& findCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return command;
        }
    }
    throw UsageError{"unknown command '" + dbtool::escapeBytes(name) + "'"};
}

// Turns an argument written with dump's escapes into raw bytes; the bad argument is escaped again
// before it goes into the message.
std::string argumentBytes(const char* what, const std::string& arg) {
    std::string bytes;
    std::string error;
    if (!dbtool::unescapeBytes(arg, bytes, error)) {
        throw UsageError{std::string("bad ") + what + " '" + dbtool::escapeBytes(arg) +
                         "': " + error};
    }
    return bytes;
}

std::string keyArgument(const std::string& arg) {
    const std::string key = argumentBytes("KEY", arg);
    if (key.empty()) {
        throw UsageError{"KEY is empty; the store holds no variable with an empty key"};
    }
    return key;
}

// What a set would write must come back from a load, or the variable is silently lost later.
void checkStorable(const std::string& key, const std::string* text) {
    // A key with a zero byte is refused for set and for setval alike.
    if (key.find('\0') != std::string::npos) {
        throw UsageError{"KEY holds a zero byte; a load of the file would cut the key there"};
    }
    if (text && text->empty()) {
        throw UsageError{
            "TEXT is empty; a load of the file skips a text variable with an empty text"
            " (unset removes a variable)"};
    }
    if (text && text->find('\0') != std::string::npos) {
        throw UsageError{"TEXT holds a zero byte; a load of the file would cut the text there"};
    }
}

// parseValue decides the accepted forms; the usage text lists them as decimal or 0x hex.
std::int32_t numberArgument(const std::string& arg) {
    std::int32_t value = 0;
    if (!dbtool::parseValue(arg, value)) {
        throw UsageError{"bad NUMBER '" + dbtool::escapeBytes(arg) +
                         "': give a 32-bit decimal or 0x hex number"};
    }
    return value;
}

// Which standard streams were closed when dbtool started. Each is put on /dev/null: a closed
// one would be the next descriptor opened, and FILE would take the place of our output.
struct ClosedStreams {
    bool input = false;
    bool output = false;
};

// Checks descriptors 0 to 2 in order. Because open returns the lowest free descriptor, each closed
// one is refilled by /dev/null before the next is checked.
ClosedStreams reopenClosedStreams() {
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd < 3; ++fd) {
        // F_GETFD fails with EBADF only when the descriptor is not open.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed[fd] = true;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                close(null);  // the lower streams are open, so this cannot happen
            }
        }
    }
    // Whether standard error was closed is not recorded; no command needs it.
    return ClosedStreams{closed[0], closed[1]};
}

// Filled in by main before run, then read by requireStreams.
ClosedStreams closedStreams;

// A command whose result is its output has nothing to do without it, and a dump read from a
// closed standard input would replace FILE with nothing.
void requireStreams(const std::string& name, const std::vector<std::string>& operands) {
    if (closedStreams.output && (name == "dump" || name == "get" || name == "check")) {
        throw StreamClosed{"standard output is closed; " + name + " has nowhere to print"};
    }
    // load reads standard input when DUMPFILE is absent or "-".
    if (closedStreams.input && name == "load" && (operands.size() < 2 || operands[1] == "-")) {
        throw StreamClosed{"standard input is closed; load has no dump to read"};
    }
}

// run has already checked the operand count, so operands[0] exists here.
int runCommand(const Command& command, const dbtool::Options& options,
               const std::vector<std::string>& operands) {
    const std::string name = command.name;
    const std::string& file = operands[0];
    if (file.empty()) {
        throw UsageError{"FILE is empty"};
    }
    // Runs before any command touches FILE.
    requireStreams(name, operands);
    if (name == "dump") {
        return dbtool::runDump(options, file);
    }
    if (name == "check") {
        return dbtool::runCheck(options, file);
    }
    if (name == "load") {
        return dbtool::runLoad(options, file, operands.size() > 1 ? operands[1] : "-");
    }
    // dump, check and load have returned already, so each command left takes a KEY, and its count
    // of at least 2 makes operands[1] valid.
    const std::string key = keyArgument(operands[1]);
    if (name == "get") {
        return dbtool::runGet(options, file, key);
    }
    if (name == "unset") {
        return dbtool::runUnset(options, file, key);
    }
    if (name == "set") {
        // Converts TEXT to bytes first, so that checkStorable sees what would actually be saved.
        const std::string text = argumentBytes("TEXT", operands[2]);
        checkStorable(key, &text);
        return dbtool::runSet(options, file, key, text);
    }
    // The only command left is setval; it has no text, so only the key is checked.
    checkStorable(key, nullptr);
    return dbtool::runSetVal(options, file, key, numberArgument(operands[2]));
}

int run(int argc, char** argv) {
    ArgParser parser(argc, argv);
    dbtool::Options options;
    // --help or --version given before the command ends the run with success, even when no command
    // follows.
    if (parser.parseOptions(options)) {
        return kExitOk;
    }
    if (parser.done()) {
        throw UsageError{"no command given"};
    }
    const Command& command = findCommand(parser.take());
    // Options can also come after the command name.
    if (parser.parseOptions(options)) {
        return kExitOk;
    }
    const std::vector<std::string> operands = parser.rest();
    // For example, get has 2 operands and no optional ones: 1 operand gives "too few" and 3 give
    // "too many".
    if (operands.size() + command.optional < command.operands ||
        operands.size() > command.operands) {
        throw UsageError{std::string(operands.size() < command.operands ? "too few" : "too many") +
                         " arguments; usage: dbtool " + command.synopsis};
    }
    if (options.merge && std::string(command.name) != "load") {
        throw UsageError{"--merge is an option of load only"};
    }
    return runCommand(command, options, operands);
}

// Data on standard output that never reached its reader is a failure too.
int finishOutput(int status) {
    // fflush pushes out the buffered output, and ferror catches a write that had already failed,
    // such as one to a closed pipe.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "dbtool: cannot write standard output: %s\n", std::strerror(errno));
        return kExitTrouble;
    }
    return status;
}

}  // namespace

// The closed streams are replaced first, before anything else opens a descriptor.
int main(int argc, char** argv) {
    closedStreams = reopenClosedStreams();
    try {
        return finishOutput(run(argc, argv));
    } catch (const StreamClosed& error) {
        std::fprintf(stderr, "dbtool: %s\n", error.what.c_str());
    } catch (const UsageError& error) {
        std::fprintf(stderr, "dbtool: %s\nTry 'dbtool --help' for more information.\n",
                     error.what.c_str());
    } catch (const std::bad_alloc&) {
        std::fputs("dbtool: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dbtool: %s\n", error.what());
    }
    // Reached only after an exception was caught and reported; finishOutput does not run on that
    // path.
    return kExitTrouble;
}
