#include "tools/dbtool/store_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace dbtool {

namespace {

// Runs `call` with file descriptor 1 on a temporary file, then restores it and returns what
// was written there. Should no temporary file be had, the messages go to standard error.
bool captureStdout(const std::function<bool()>& call, std::string& messages) {
    messages.clear();
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    const int target = sink ? fileno(sink) : STDERR_FILENO;
    if (saved < 0 || dup2(target, STDOUT_FILENO) < 0) {
        if (saved >= 0) {
            close(saved);
        }
        if (sink) {
            std::fclose(sink);
        }
        return call();
    }
    bool result = false;
    try {
        result = call();
    } catch (...) {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        if (sink) {
            std::fclose(sink);
        }
        throw;
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (sink) {
        std::rewind(sink);
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
            messages.append(buffer, got);
        }
        std::fclose(sink);
    }
    return result;
}

}  // namespace

ReadOutcome readFile(const std::string& path, std::string& bytes, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return errno == ENOENT ? ReadOutcome::kMissing : ReadOutcome::kFailed;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            close(fd);
            return ReadOutcome::kFailed;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return ReadOutcome::kRead;
}

bool quietLoad(Database& db, const std::string& path, std::string& messages) {
    return captureStdout([&] { return db.load(storePath(path)); }, messages);
}

bool quietSave(Database& db, const std::string& path, std::string& messages) {
    return captureStdout([&] { return db.save(storePath(path)); }, messages);
}

std::string storePath(const std::string& path) {
    if (path.size() >= 2) {
        return path;
    }
    return path == "/" ? "//" : "./" + path;
}

}  // namespace dbtool
