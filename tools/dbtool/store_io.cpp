#include "tools/dbtool/store_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "tools/dbtool/escape.h"

namespace dbtool {

namespace {

// A message of the store starts with its level word; a line without one continues the message
// before it (a path holding a newline).
bool startsMessage(const std::string& line) {
    return line.compare(0, 6, "FAIL: ") == 0 || line.compare(0, 6, "INFO: ") == 0;
}

// Reads what the store prints until the pipe closes and hands it on message by message.
void drain(int fd, StoreMessages& sink) {
    std::string message;
    std::string line;
    char buffer[4096];
    auto endLine = [&] {
        if (startsMessage(line) && !message.empty()) {
            sink.message(message.substr(0, message.size() - 1));
            message.clear();
        }
        message += line;
        line.clear();
    };
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        const char* next = buffer;
        const char* end = buffer + got;
        while (next < end) {
            const char* newline = static_cast<const char*>(std::memchr(next, '\n', end - next));
            line.append(next, newline ? newline + 1 : end);
            if (newline) {
                endLine();
            }
            next = newline ? newline + 1 : end;
        }
    }
    if (!line.empty()) {
        line += '\n';
        endLine();
    }
    if (!message.empty()) {
        sink.message(message.substr(0, message.size() - 1));
    }
}

// When no pipe or thread can be had, the messages go to standard error as they are.
bool toStandardError(const std::function<bool()>& call) {
    std::fflush(stdout);
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (saved >= 0) {
            close(saved);
        }
        return call();
    }
    struct Restore {
        int saved;
        ~Restore() {
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    } restore{saved};
    return call();
}

// Runs `call` with descriptor 1 on a pipe that a second thread drains into `sink` while the
// store prints, so that its messages are never gathered anywhere, however many there are.
bool relay(const std::function<bool()>& call, StoreMessages& sink) {
    std::fflush(stdout);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return toStandardError(call);
    }
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::thread reader;
    try {
        if (saved >= 0) {
            reader = std::thread(drain, ends[0], std::ref(sink));
        }
    } catch (const std::system_error&) {
    }
    if (!reader.joinable() || dup2(ends[1], STDOUT_FILENO) < 0) {
        close(ends[1]);  // the reader, if it started, sees the end of the pipe
        if (reader.joinable()) {
            reader.join();
        }
        close(ends[0]);
        if (saved >= 0) {
            close(saved);
        }
        return toStandardError(call);
    }
    close(ends[1]);
    struct Restore {
        int saved;
        int readEnd;
        std::thread& reader;
        ~Restore() {
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);  // the pipe's last writer is gone: the reader ends
            close(saved);
            reader.join();
            close(readEnd);
        }
    } restore{saved, ends[0], reader};
    return call();
}

// The messages differ only in their numbers (positions, counts) within one kind.
std::string kindOf(const std::string& text) {
    std::string kind;
    for (char c : text) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!digit) {
            kind += c;
        } else if (kind.empty() || kind.back() != '#') {
            kind += '#';
        }
    }
    return kind;
}

}  // namespace

bool StoreMessages::load(Database& db, const std::string& path) {
    return relay([&] { return db.load(storePath(path)); }, *this);
}

bool StoreMessages::save(Database& db, const std::string& path) {
    return relay([&] { return db.save(storePath(path)); }, *this);
}

void StoreMessages::message(const std::string& text) {
    if (!verbose_ && text.compare(0, 5, "FAIL:") != 0) {
        return;
    }
    if (limit_.admit(kindOf(text))) {
        const std::string shown = escapeUnprintable(text) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stderr);
    }
}

void StoreMessages::finish() {
    limit_.forHidden([this](const std::string& kind, std::uint64_t hidden) {
        std::fprintf(stderr, "dbtool: %s: %llu more messages like \"%s\" not shown\n",
                     escapeBytes(file_).c_str(), static_cast<unsigned long long>(hidden),
                     escapeUnprintable(kind).c_str());
    });
}

std::string storePath(const std::string& path) {
    if (path.size() >= 2) {
        return path;
    }
    return path == "/" ? "//" : "./" + path;
}

}  // namespace dbtool
