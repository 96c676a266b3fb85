// The commands of dbtool. Each returns the process exit status: 0 done, 1 a problem found
// (damaged file, no such variable), 2 bad usage or a file that cannot be read or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dbtool {

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitTrouble = 2;
// What a step of a command gives: nothing when the command is to go on, else the exit status to
// end with.
using Stop = std::optional<int>;
constexpr std::nullopt_t kGoOn = std::nullopt;

constexpr std::uint64_t kDefaultMaxSize = std::uint64_t{1} << 30;

struct Options {
    bool force = false;    // change a file even when a load of it fails
    bool verbose = false;  // pass on every message of load and save, not only failures
    bool merge = false;    // load adds to the store in FILE instead of replacing it
    std::uint64_t maxSize = kDefaultMaxSize;   // the most read from a stream, or in one line
    std::optional<std::uint64_t> waitSeconds;  // --wait: the most the store's lock is waited for
};

int runDump(const Options& options, const std::string& file);
int runGet(const Options& options, const std::string& file, const std::string& key);
int runSet(const Options& options, const std::string& file, const std::string& key,
           const std::string& text);
int runSetVal(const Options& options, const std::string& file, const std::string& key,
              std::int32_t value);
int runUnset(const Options& options, const std::string& file, const std::string& key);
int runCheck(const Options& options, const std::string& file);
// `dumpFile` "-" is standard input.
int runLoad(const Options& options, const std::string& file, const std::string& dumpFile);

}  // namespace dbtool
