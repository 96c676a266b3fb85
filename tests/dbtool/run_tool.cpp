/*
 * Runs dbtool for the tests. Each ScratchDir owns a temporary folder. run or shell forks a child
 * that enters that folder, sends standard output and error to .out and .err in it, and execs the
 * tool or bash. collect then waits for the child and reads those two files back. Every run
 * truncates .out and .err, so a ScratchDir's runs must not overlap. dbtoolPath is worked out once,
 * at static initialisation, before any test forks.
 */
#include "run_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "../support/other_user.h"

namespace {

// In a forked child: the scratch directory as working directory, standard output and error
// captured in the given files.
bool enterScratch(const std::string& dir, const std::string& outPath, const std::string& errPath) {
    // Truncated with O_TRUNC, so each run's capture starts empty.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return out >= 0 && err >= 0 && chdir(dir.c_str()) == 0 && dup2(out, 1) >= 0 &&
           dup2(err, 2) >= 0;
}

}  // namespace

const std::string& dbtoolPath() {
    // A function-local static, so any copy is made only on the first call. When runnableByOthers
    // gives an empty string, the build's own path is used.
    static const std::string path = [] {
        const std::string reachable = testuser::runnableByOthers(DBTOOL_PATH);
        return reachable.empty() ? std::string(DBTOOL_PATH) : reachable;
    }();
    return path;
}

namespace {

// Placed before any test forks: a copy made in a child would be the child's, left behind when
// it leaves with _exit, and made again by every child.
const bool toolPlaced = !dbtoolPath().empty();

}  // namespace

ScratchDir::ScratchDir() : folder_("dbtool-test-") {}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDir::exists(const std::string& name) const {
    struct stat info;
    return lstat(file(name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> found;
    if (DIR* dir = opendir(path().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // .out and .err are the harness's capture, not files the tool made.
            if (name != "." && name != ".." && name != ".out" && name != ".err") {
                found.push_back(name);
            }
        }
        closedir(dir);
    }
    // readdir order is unspecified, so the names are sorted to give tests a stable list.
    std::sort(found.begin(), found.end());
    return found;
}

ToolRun ScratchDir::collect(pid_t child) const {
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ToolRun result;
    // A tool killed by a signal, for example SIGXFSZ when it is not ignored, gives -1 here, not an
    // exit code.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read(".out");
    result.err = read(".err");
    return result;
}

ToolRun ScratchDir::run(const std::vector<std::string>& args, long fileSizeLimit,
                        int standardOutput) const {
    const std::string outPath = file(".out");
    const std::string errPath = file(".err");
    std::vector<char*> argv;
    std::string tool = dbtoolPath();
    argv.push_back(&tool[0]);
    // execv needs char* that it may treat as writable, so the arguments are copied into strings
    // this frame owns. Those strings stay alive in the child until exec.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (!enterScratch(path(), outPath, errPath) ||
            (standardOutput >= 0 && dup2(standardOutput, 1) < 0)) {
            _exit(127);
        }
        if (fileSizeLimit > 0) {
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG and the tool can
            // report it. The soft and hard limits are set equal.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit),
                               static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        // 127 also marks a child that could not enter the scratch directory. Either way, the tool
        // never ran.
        _exit(127);
    }
    return collect(child);
}

#if defined(__SANITIZE_ADDRESS__)
// A non-empty SANITIZED makes the prelude's limited skip ulimit -v.
#define DBTOOL_TEST_SANITIZED "1"
#else
#define DBTOOL_TEST_SANITIZED ""
#endif

// set -u turns unset variables into errors. limited sets its memory cap inside a subshell, so the
// cap binds only that one tool run, which exec then replaces.
const char kShellPrelude[] =
    "set -u\n"
    "SANITIZED=" DBTOOL_TEST_SANITIZED
    "\n"
    "db() { \"$DBTOOL\" \"$@\"; }\n"
    "limited() {\n"
    "    local kb=$1; shift\n"
    "    ( if [ -z \"$SANITIZED\" ]; then ulimit -v \"$kb\"; fi; exec \"$DBTOOL\" \"$@\" )\n"
    "}\n";

ToolRun ScratchDir::shell(const std::string& script) const {
    const std::string outPath = file(".out");
    const std::string errPath = file(".err");
    const std::string program = std::string(kShellPrelude) + script;
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (!enterScratch(path(), outPath, errPath) ||
            setenv("DBTOOL", dbtoolPath().c_str(), 1) != 0) {
            _exit(127);
        }
        execl("/bin/bash", "bash", "-c", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return collect(child);
}

std::string le32(unsigned value) {
    std::string bytes;
    // Least significant byte first: le32(0x01020304) gives the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return bytes;
}
