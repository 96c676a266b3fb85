// dbtool: look into and change store files from the shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dbtool/commands.h"
#include "dbtool/escape.h"
#include "dbtool/input.h"
#include "dbtool/number.h"
#include "dbtool/store_access.h"
#include "dbtool/store_wait.h"

#ifndef DBTOOL_VERSION
#define DBTOOL_VERSION "unknown"
#endif

namespace {

using dbtool::kExitOk;
using dbtool::kExitTrouble;

struct UsageError {
    std::string what;
};

std::string argumentBytes(const char* what, const std::string& arg) {
    std::string bytes;
    std::string error;
    if (!dbtool::unescapeBytes(arg, bytes, error)) {
        throw UsageError{std::string("bad ") + what + " '" + dbtool::escapeUnprintable(arg) +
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

// What a set would write must come back from a load, or the variable is silently lost later. An
// empty text is the save's to refuse, as it is for load.
void checkStorable(const std::string& key, const std::string* text) {
    if (key.find('\0') != std::string::npos) {
        throw UsageError{"KEY holds a zero byte; a load of the file would cut the key there"};
    }
    if (text && text->find('\0') != std::string::npos) {
        throw UsageError{"TEXT holds a zero byte; a load of the file would cut the text there"};
    }
}

std::int32_t numberArgument(const std::string& arg) {
    std::int32_t value = 0;
    if (!dbtool::parseValue(arg, value)) {
        throw UsageError{"bad NUMBER '" + dbtool::escapeUnprintable(arg) +
                         "': give a 32-bit decimal or 0x hex number"};
    }
    return value;
}

// A command that cannot run for a standard stream closed when dbtool started.
struct StreamClosed {
    std::string what;
};

using Operands = std::vector<std::string>;

void printUsage();

using Answer = void (*)();

struct Option {
    char letter;           // 0 when there is only the long name
    const char* name;      // the long name, without "--"
    const char* argument;  // what its argument is called, or nullptr
    const char* help;      // lines of the usage text
    // Takes the option in (nullptr for an option that answers the call instead).
    void (*take)(dbtool::Options& options, const std::string& argument);
    // What --help and --version print in place of running the command.
    Answer answer = nullptr;
};

constexpr Option kForce{'f', "force", nullptr,
                        "change a file even when a load of it fails, saving what\n"
                        "the load keeps, or when a text variable would be saved with\n"
                        "an empty text (which a load skips); load an empty dump",
                        [](dbtool::Options& options, const std::string&) { options.force = true; }};
constexpr Option kMerge{'m', "merge", nullptr,
                        "load adds the dump's variables to the store in FILE instead\n"
                        "of replacing it",
                        [](dbtool::Options& options, const std::string&) { options.merge = true; }};
constexpr Option kMaxSize{
    0, "max-size", "SIZE",
    "read at most SIZE bytes from a FILE that is not a\n"
    "regular file, and from a dump (default 1G;\n"
    "suffixes K, M, G, T)",
    [](dbtool::Options& options, const std::string& size) {
        if (!dbtool::parseSize(size, options.maxSize) || options.maxSize == 0) {
            throw UsageError{"bad SIZE '" + dbtool::escapeUnprintable(size) +
                             "': give a number of bytes, with K, M, G or T for powers of 1024"};
        }
    }};
constexpr Option kWait{
    0, "wait", "SECONDS",
    "wait at most SECONDS for the store's lock, however the\n"
    "process that holds it works (0: no bound; without it a\n"
    "wait lasts while the holder works, and 5 seconds after)",
    [](dbtool::Options& options, const std::string& seconds) {
        options.waitSeconds = dbtool::parseSeconds(seconds);
        if (!options.waitSeconds) {
            throw UsageError{"bad SECONDS '" + dbtool::escapeUnprintable(seconds) +
                             "': give a whole number of seconds, 0 for no bound"};
        }
    }};
constexpr Option kVerbose{
    'v', "verbose", nullptr,
    "show every message of the store's load and save on standard\n"
    "error, not only the failures",
    [](dbtool::Options& options, const std::string&) { options.verbose = true; }};
constexpr Option kHelp{'h', "help", nullptr, "show this help and exit", nullptr, printUsage};
constexpr Option kVersion{'V',     "version",
                          nullptr, "show the version and exit",
                          nullptr, [] { std::puts("dbtool (Kestrovania) " DBTOOL_VERSION); }};

// Every option, in the order the usage lists them.
constexpr const Option* kOptions[] = {&kForce,   &kMerge, &kMaxSize, &kWait,
                                      &kVerbose, &kHelp,  &kVersion};
constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// The operands a command takes: the first `min` of `names` must be given, the rest may be.
struct OperandList {
    std::size_t min;
    std::size_t max;
    const char* names[3];  // as the usage shows them
};

enum class Effect {
    kPrints,   // reads FILE (- is standard input); its result is what it prints
    kChanges,  // saves FILE, which must be a file: - is no name for one here
};

// The operand that names what a command reads from standard input when it is - (or absent).
struct StandardInput {
    std::size_t operand;
    const char* reads;  // what it reads there, for the line about a closed standard input
};
constexpr StandardInput kNoStandardInput{0, nullptr};
constexpr StandardInput kStoreFromStandardInput{0, "store"};

struct Command {
    const char* name;
    OperandList operands;
    const Option* options[kOptionCount];  // the options it has (--help and --version with all)
    const char* help;                     // lines of the usage text
    int (*run)(const dbtool::Options& options, const Operands& operands);
    Effect effect;
    StandardInput input;
};

constexpr Command kCommands[] = {
    {"dump",
     {1, 1, {"FILE"}},
     {&kMaxSize, &kWait, &kVerbose, &kHelp, &kVersion},
     "print every variable: text ones, then numeric ones,\n"
     "each section in key order, one per line",
     [](const dbtool::Options& options, const Operands& operands) {
         return dbtool::runDump(options, operands[0]);
     },
     Effect::kPrints,
     kStoreFromStandardInput},
    {"get",
     {2, 2, {"FILE", "KEY"}},
     {&kMaxSize, &kWait, &kVerbose, &kHelp, &kVersion},
     "print the text and the numeric variable named KEY",
     [](const dbtool::Options& options, const Operands& operands) {
         return dbtool::runGet(options, operands[0], keyArgument(operands[1]));
     },
     Effect::kPrints,
     kStoreFromStandardInput},
    {"set",
     {3, 3, {"FILE", "KEY", "TEXT"}},
     {&kForce, &kWait, &kVerbose, &kHelp, &kVersion},
     "set a text variable (a missing FILE becomes a new store)",
     [](const dbtool::Options& options, const Operands& operands) {
         const std::string key = keyArgument(operands[1]);
         const std::string text = argumentBytes("TEXT", operands[2]);
         checkStorable(key, &text);
         return dbtool::runSet(options, operands[0], key, text);
     },
     Effect::kChanges,
     kNoStandardInput},
    {"setval",
     {3, 3, {"FILE", "KEY", "NUMBER"}},
     {&kForce, &kWait, &kVerbose, &kHelp, &kVersion},
     "set a numeric variable (a missing FILE becomes a new store)",
     [](const dbtool::Options& options, const Operands& operands) {
         const std::string key = keyArgument(operands[1]);
         checkStorable(key, nullptr);
         return dbtool::runSetVal(options, operands[0], key, numberArgument(operands[2]));
     },
     Effect::kChanges,
     kNoStandardInput},
    {"unset",
     {2, 2, {"FILE", "KEY"}},
     {&kForce, &kWait, &kVerbose, &kHelp, &kVersion},
     "remove the text and the numeric variable named KEY",
     [](const dbtool::Options& options, const Operands& operands) {
         return dbtool::runUnset(options, operands[0], keyArgument(operands[1]));
     },
     Effect::kChanges,
     kNoStandardInput},
    {"check",
     {1, 1, {"FILE"}},
     {&kMaxSize, &kWait, &kVerbose, &kHelp, &kVersion},
     "walk the file's bytes and report every problem with its\n"
     "byte offset",
     [](const dbtool::Options& options, const Operands& operands) {
         return dbtool::runCheck(options, operands[0]);
     },
     Effect::kPrints,
     kStoreFromStandardInput},
    {"load",
     {1, 2, {"FILE", "DUMPFILE"}},
     {&kForce, &kMerge, &kMaxSize, &kWait, &kVerbose, &kHelp, &kVersion},
     "build the store from the lines of a dump (standard input\n"
     "when DUMPFILE is absent or -) and save it as FILE",
     [](const dbtool::Options& options, const Operands& operands) {
         return dbtool::runLoad(options, operands[0], operands.size() > 1 ? operands[1] : "-");
     },
     Effect::kChanges,
     {1, "dump"}},
};

constexpr bool listed(const Option* option) {
    for (const Option* known : kOptions) {
        if (known == option) {
            return true;
        }
    }
    return false;
}

// Every command takes FILE first, has a name for each operand it may take, reads standard input
// for one of them at most, has only options that the usage lists, and --help and --version.
constexpr bool wellFormed(const Command& command) {
    const OperandList& operands = command.operands;
    if (operands.min < 1 || operands.min > operands.max ||
        operands.max > sizeof operands.names / sizeof operands.names[0] ||
        std::string_view(operands.names[0]) != "FILE") {
        return false;
    }
    for (std::size_t i = 0; i < operands.max; ++i) {
        if (operands.names[i] == nullptr) {
            return false;
        }
    }
    if (command.input.reads && command.input.operand >= operands.max) {
        return false;
    }
    bool help = false;
    bool version = false;
    for (const Option* option : command.options) {
        if (option != nullptr && !listed(option)) {
            return false;
        }
        help = help || option == &kHelp;
        version = version || option == &kVersion;
    }
    return help && version;
}

constexpr bool hasOption(const Command& command, const Option* option) {
    for (const Option* own : command.options) {
        if (own == option) {
            return true;
        }
    }
    return false;
}

// ... and every option that the usage lists belongs to a command.
constexpr bool allWellFormed() {
    for (const Command& command : kCommands) {
        if (!wellFormed(command)) {
            return false;
        }
    }
    for (const Option* option : kOptions) {
        bool had = false;
        for (const Command& command : kCommands) {
            had = had || hasOption(command, option);
        }
        if (!had) {
            return false;
        }
    }
    return true;
}
static_assert(allWellFormed(), "a command's operands or options are not declared right");

std::string synopsis(const Command& command) {
    std::string out = command.name;
    for (std::size_t i = 0; i < command.operands.max; ++i) {
        const bool optional = i >= command.operands.min;
        out +=
            std::string(optional ? " [" : " ") + command.operands.names[i] + (optional ? "]" : "");
    }
    return out;
}

// "load", "dump and get", "set, setval, unset and load": the commands that have `option`.
std::string commandsWith(const Option& option) {
    std::vector<std::string> names;
    for (const Command& command : kCommands) {
        if (hasOption(command, &option)) {
            names.push_back(command.name);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// `left`, then the lines of `help` in a column that starts at `width`.
std::string usageEntry(const std::string& left, std::size_t width, const char* help) {
    std::string out = left;
    out += left.size() + 2 <= width ? std::string(width - left.size(), ' ') : "  ";
    for (const char* c = help; *c; ++c) {
        out += *c;
        if (*c == '\n') {
            out += std::string(width, ' ');
        }
    }
    return out + "\n";
}

void printUsage() {
    std::string usage =
        "Usage: dbtool [OPTION]... COMMAND [OPTION]... ARGUMENT...\n"
        "Look into and change the variable store file FILE.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : kCommands) {
        usage += usageEntry("  " + synopsis(command), 28, command.help);
    }
    usage +=
        "\n"
        "KEY and TEXT are bytes; a backslash starts an escape as dump prints them:\n"
        "\\\\ \\\" \\n \\t \\r and \\xHH. NUMBER is decimal or 0x hex, optionally signed, from\n"
        "-2147483648 to 4294967295 (values above 2147483647 wrap to negative).\n"
        "FILE is read once, whatever it is: a pipe, a FIFO or /dev/stdin works, and - is\n"
        "standard input; a change is saved to a regular file only (not to -), and waits\n"
        "for other changes of it to end.\n"
        "\n"
        "Options (before the command's arguments; -- ends them):\n";
    for (const Option* listed : kOptions) {
        const Option& option = *listed;
        std::string left = option.letter ? std::string("  -") + option.letter + ", " : "      ";
        left += std::string("--") + option.name;
        if (option.argument) {
            left += std::string("=") + option.argument;
        }
        usage += usageEntry(left, 18, option.help);
    }
    usage +=
        "\n"
        "Exit status: 0 done; 1 problems found, a damaged file (also when a change met\n"
        "one), or no such variable; 2 bad usage, a bad line in a dump, an empty or too\n"
        "long dump, or a file that cannot be read or written.\n";
    std::fputs(usage.c_str(), stdout);
}

class ArgParser {
  public:
    ArgParser(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    void parseOptions(dbtool::Options& options) {
        while (next_ < args_.size() && !optionsDone_) {
            const std::string arg = args_[next_];
            if (arg.size() < 2 || arg[0] != '-') {
                return;
            }
            ++next_;
            if (arg == "--") {
                optionsDone_ = true;
            } else if (arg.compare(0, 2, "--") == 0) {
                longOption(arg.substr(2), options);
            } else {
                shortOptions(arg, options);
            }
        }
    }

    // The first of --help and --version given, or nullptr.
    Answer answer() const { return answer_; }

    bool done() const { return next_ == args_.size(); }
    std::string take() { return args_[next_++]; }
    std::vector<std::string> rest() {
        std::vector<std::string> out(args_.begin() + next_, args_.end());
        next_ = args_.size();
        return out;
    }

    // Options given for another command than the one that has them.
    void checkFor(const Command& command) const {
        for (const Option* option : seen_) {
            if (!hasOption(command, option)) {
                throw UsageError{std::string("--") + option->name + " is an option of " +
                                 commandsWith(*option) + " only"};
            }
        }
    }

  private:
    // --NAME, --NAME=ARGUMENT, or --NAME followed by ARGUMENT.
    void longOption(const std::string& text, dbtool::Options& options) {
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        for (const Option* listed : kOptions) {
            const Option& option = *listed;
            if (name != option.name) {
                continue;
            }
            if (!option.argument && equals != std::string::npos) {
                throw UsageError{"--" + dbtool::escapeUnprintable(name) + " takes no argument"};
            }
            use(option, "--" + name,
                equals == std::string::npos ? nullptr : text.c_str() + equals + 1, options);
            return;
        }
        throw UsageError{"unknown option --" + dbtool::escapeUnprintable(name)};
    }

    // -abc, each letter an option; one that takes an argument takes the rest, or the next word.
    void shortOptions(const std::string& arg, dbtool::Options& options) {
        for (std::size_t i = 1; i < arg.size(); ++i) {
            const Option* found = nullptr;
            for (const Option* option : kOptions) {
                found = option->letter == arg[i] ? option : found;
            }
            if (!found) {
                throw UsageError{"unknown option -" + dbtool::escapeUnprintable(arg.substr(i, 1))};
            }
            const bool rest = found->argument && i + 1 < arg.size();
            use(*found, arg.substr(i, 1).insert(0, "-"), rest ? arg.c_str() + i + 1 : nullptr,
                options);
            if (found->argument) {
                break;
            }
        }
    }

    // `given` is the argument written with the option, or nullptr.
    void use(const Option& option, const std::string& shown, const char* given,
             dbtool::Options& options) {
        std::string argument;
        if (option.argument) {
            if (!given && next_ == args_.size()) {
                throw UsageError{shown + " needs a " + option.argument};
            }
            argument = given ? given : args_[next_++];
        }
        seen_.push_back(&option);
        if (option.take) {
            option.take(options, argument);
        } else if (!answer_) {
            answer_ = option.answer;
        }
    }

    std::vector<std::string> args_;
    std::size_t next_ = 0;
    bool optionsDone_ = false;
    std::vector<const Option*> seen_;
    Answer answer_ = nullptr;
};

const Command& findCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return command;
        }
    }
    throw UsageError{"unknown command '" + dbtool::escapeUnprintable(name) + "'"};
}

// Which standard streams were closed when dbtool started. Each is put on /dev/null: a closed
// one would be the next descriptor opened, and FILE would take the place of our output.
struct ClosedStreams {
    bool input = false;
    bool output = false;
};

ClosedStreams reopenClosedStreams() {
    bool closed[3] = {false, false, false};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closed[fd] = true;
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                close(null);  // the lower streams are open, so this cannot happen
            }
        }
    }
    return ClosedStreams{closed[0], closed[1]};
}

ClosedStreams closedStreams;

// A command whose result is its output has nothing to do without it, and a dump read from a
// closed standard input would replace FILE with nothing.
void requireStreams(const Command& command, const Operands& operands) {
    const std::string name = command.name;
    if (closedStreams.output && command.effect == Effect::kPrints) {
        throw StreamClosed{"standard output is closed; " + name + " has nowhere to print"};
    }
    const StandardInput& input = command.input;
    if (closedStreams.input && input.reads &&
        (operands.size() <= input.operand || operands[input.operand] == "-")) {
        throw StreamClosed{"standard input is closed; " + name + " has no " + input.reads +
                           " to read"};
    }
}

int run(int argc, char** argv) {
    ArgParser parser(argc, argv);
    dbtool::Options options;
    // --help and --version answer once every option is read and fits the command, as any other.
    parser.parseOptions(options);
    if (parser.done() && parser.answer()) {
        return parser.answer()(), kExitOk;
    }
    if (parser.done()) {
        throw UsageError{"no command given"};
    }
    const Command& command = findCommand(parser.take());
    parser.parseOptions(options);
    if (parser.answer()) {
        parser.checkFor(command);
        return parser.answer()(), kExitOk;
    }
    const Operands operands = parser.rest();
    if (operands.size() < command.operands.min || operands.size() > command.operands.max) {
        throw UsageError{
            std::string(operands.size() < command.operands.min ? "too few" : "too many") +
            " arguments; usage: dbtool " + synopsis(command)};
    }
    parser.checkFor(command);
    if (operands[0].empty()) {
        throw UsageError{"FILE is empty"};
    }
    if (operands[0] == "-" && command.effect == Effect::kChanges) {
        throw UsageError{std::string("FILE - is standard input, which ") + command.name +
                         " cannot save; ./- names a file called -"};
    }
    requireStreams(command, operands);
    dbtool::waitForStore(options,
                         [&operands](const char* line) { dbtool::complain(operands[0], line); });
    return command.run(options, operands);
}

// Data on standard output that never reached its reader is a failure too.
int finishOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "dbtool: cannot write standard output: %s\n", std::strerror(errno));
        return kExitTrouble;
    }
    return status;
}

}  // namespace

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
    return kExitTrouble;
}
