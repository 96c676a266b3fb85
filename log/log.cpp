#include "log/log.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <string>

namespace {

constexpr std::int32_t kInfoBit = 1;
constexpr std::int32_t kFailBit = 2;
constexpr std::int32_t kOkBit = 4;
constexpr std::int32_t kDebugBit = 8;

// What a reader that stopped reading may cost in memory; later lines are
// counted instead.
constexpr std::size_t kHeldBytes = 64 * 1024;
// How long the last lines may wait at close for such a reader to come back.
constexpr int kClosingWaitMs = 1000;

std::time_t systemClock() {
    return std::time(nullptr);
}

// Writable, or failed: a write then returns at once, with its error.
bool pollReady(int fd, int waitMs) {
    pollfd output{fd, POLLOUT, 0};
    return poll(&output, 1, waitMs) > 0;
}

std::int32_t levelMask = 7;
std::FILE* output = stdout;
int lastDay = 0;
char timeText[64];
Log::Clock readClock = systemClock;
Log::ReadyCheck outputReady = pollReady;

// Lines the output has not taken yet, oldest first, and how many were left
// out since they filled kHeldBytes.
std::string held;
unsigned long dropped = 0;

// The first line of a day carries the full date; later ones the time only.
void appendTimestamp(std::string& line) {
    std::time_t now = readClock();
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_mday == lastDay) {
        std::strftime(timeText, sizeof timeText, "%H:%M:%S", &local);
    } else {
        std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
        lastDay = local.tm_mday;
    }
    line += '[';
    line += timeText;
    line += "] ";
}

void appendMessage(std::string& line, const char* format, std::va_list args) {
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        const std::size_t start = line.size();
        line.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&line[start], static_cast<std::size_t>(length) + 1, format, args);
        line.pop_back();
    }
    line += '\n';
}

std::string formatLine(const char* lead, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

std::string vformatLine(const char* lead, const char* tag, const char* format, std::va_list args) {
    std::string line = lead;
    appendTimestamp(line);
    line += tag;
    appendMessage(line, format, args);
    return line;
}

std::string formatLine(const char* lead, const char* tag, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string line = vformatLine(lead, tag, format, args);
    va_end(args);
    return line;
}

// Writes held lines while the output takes them without blocking: at most
// PIPE_BUF bytes a write, which a pipe with room takes whole. A failed write
// drops them, as errors of the stream are not reported. False when the
// output took nothing within waitMs.
bool deliver(int waitMs) {
    while (!held.empty()) {
        if (!outputReady(fileno(output), waitMs))
            return false;
        const std::size_t size = std::min<std::size_t>(held.size(), PIPE_BUF);
        const std::size_t written = std::fwrite(held.data(), 1, size, output);
        if (std::fflush(output) != 0 || written != size)
            held.clear();
        else
            held.erase(0, size);
    }
    return true;
}

// Once the held lines are out, the count of those left out follows them.
void countDropped() {
    if (!held.empty() || dropped == 0)
        return;
    held = formatLine("", "FAIL: ", "Log.write: Nie zapisano %lu linii (odbiorca logu nie czytal)",
                      dropped);
    dropped = 0;
}

// A line is held whole or not at all; one that comes while earlier ones are
// left out is left out too, so the count stands where they were.
void take(const std::string& line) {
    deliver(0);
    countDropped();
    if (held.empty() || (dropped == 0 && held.size() + line.size() <= kHeldBytes)) {
        held += line;
    } else {
        ++dropped;
    }
    deliver(0);
}

void writeLine(const char* lead, const char* tag, const char* format, std::va_list args) {
    take(vformatLine(lead, tag, format, args));
}

// The last lines wait a bounded time for the reader; what it does not take
// by then is lost with the stream.
void finish() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kClosingWaitMs);
    countDropped();
    while (!held.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !deliver(static_cast<int>(left)))
            break;
        countDropped();
    }
    held.clear();
    dropped = 0;
}

bool enabled(std::int32_t bit) {
    return (levelMask & bit) != 0;
}

}  // namespace

namespace Log {

#define LOG_LEVEL(name, bit, lead, tag)     \
    void name(const char* format, ...) {    \
        if (!enabled(bit))                  \
            return;                         \
        std::va_list args;                  \
        va_start(args, format);             \
        writeLine(lead, tag, format, args); \
        va_end(args);                       \
    }

LOG_LEVEL(info, kInfoBit, "", "INFO: ")
LOG_LEVEL(fail, kFailBit, "", "FAIL: ")
LOG_LEVEL(ok, kOkBit, "", "OK  : ")
LOG_LEVEL(debug, kDebugBit, "DEBUG ", "INFO: ")

#undef LOG_LEVEL

void setMask(std::int32_t mask) {
    levelMask = mask;
}

std::int32_t getMask() {
    return levelMask;
}

void setOut(std::FILE* stream) {
    if (stream == nullptr) {
        fail("Log.setOut: NULL");
        return;
    }
    deliver(0);
    held.clear();
    dropped = 0;
    output = stream;
}

void close() {
    finish();
    if (output != nullptr && output != stdout) {
        std::fclose(output);
        output = stdout;
    }
}

Clock setClock(Clock newClock) {
    Clock old = readClock;
    readClock = newClock != nullptr ? newClock : systemClock;
    return old;
}

ReadyCheck setReadyCheck(ReadyCheck check) {
    ReadyCheck old = outputReady;
    outputReady = check != nullptr ? check : pollReady;
    return old;
}

}  // namespace Log
