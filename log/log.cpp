#include "log/log.h"

#include <cstdarg>

namespace {

constexpr std::int32_t kInfoBit = 1;
constexpr std::int32_t kFailBit = 2;
constexpr std::int32_t kOkBit = 4;
constexpr std::int32_t kDebugBit = 8;

std::time_t systemClock() {
    return std::time(nullptr);
}

std::int32_t levelMask = 7;
std::FILE* output = stdout;
int lastDay = 0;
char timeText[64];
Log::Clock readClock = systemClock;

// The first line of a day carries the full date; later ones the time only.
void writeTimestamp() {
    std::time_t now = readClock();
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_mday == lastDay) {
        std::strftime(timeText, sizeof timeText, "%H:%M:%S", &local);
    } else {
        std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &local);
        lastDay = local.tm_mday;
    }
    std::fprintf(output, "[%s] ", timeText);
}

void writeMessage(const char* format, std::va_list args) {
    std::vfprintf(output, format, args);
    std::fputc('\n', output);
    std::fflush(output);
}

void writeLine(const char* tag, const char* format, std::va_list args) {
    writeTimestamp();
    std::fputs(tag, output);
    writeMessage(format, args);
}

bool enabled(std::int32_t bit) {
    return (levelMask & bit) != 0;
}

}  // namespace

namespace Log {

#define LOG_LEVEL(name, bit, tag)        \
    void name(const char* format, ...) { \
        if (!enabled(bit))               \
            return;                      \
        std::va_list args;               \
        va_start(args, format);          \
        writeLine(tag, format, args);    \
        va_end(args);                    \
    }

LOG_LEVEL(info, kInfoBit, "INFO: ")
LOG_LEVEL(fail, kFailBit, "FAIL: ")
LOG_LEVEL(ok, kOkBit, "OK  : ")

#undef LOG_LEVEL

void debug(const char* format, ...) {
    if (!enabled(kDebugBit))
        return;
    std::fputs("DEBUG ", output);
    std::va_list args;
    va_start(args, format);
    writeLine("INFO: ", format, args);
    va_end(args);
}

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
    output = stream;
}

void close() {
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

}  // namespace Log
