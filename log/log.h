// Levelled, timestamped log lines on one replaceable output stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#define LOG_PRINTF_LIKE __attribute__((format(printf, 1, 2)))

namespace Log {

void info(const char* format, ...) LOG_PRINTF_LIKE;
void fail(const char* format, ...) LOG_PRINTF_LIKE;
void ok(const char* format, ...) LOG_PRINTF_LIKE;
void debug(const char* format, ...) LOG_PRINTF_LIKE;

void setMask(std::int32_t mask);
std::int32_t getMask();

// A null stream is reported and ignored; the replaced stream is left open.
void setOut(std::FILE* stream);

// Lines go out as soon as the output takes them without blocking; a reader
// that stops reading gets them when it comes back, up to a bound, and then one
// line that counts those left out. A new output starts with nothing held.

// Gives held lines a moment to go out, then closes a file output; later
// lines go to standard output.
void close();

// Test seam: the calendar clock behind every timestamp. Returns the old one.
using Clock = std::time_t (*)();
Clock setClock(Clock clock);

// Test seam: whether the output's descriptor takes a write without blocking,
// waiting at most waitMs for it. Returns the old one.
using ReadyCheck = bool (*)(int fd, int waitMs);
ReadyCheck setReadyCheck(ReadyCheck check);

}  // namespace Log

#undef LOG_PRINTF_LIKE
