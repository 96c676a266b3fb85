/*
 * Tests the Log module by swapping its output stream, clock, level mask and ready check for ones
 * the test controls, so each line's exact text can be compared. LogTest sends the log to a
 * temporary file, writes one priming line so the date prefix is already used up, then truncates
 * the file; TearDown puts back standard output, clears the clock and sets the mask to 7. Pipe
 * tests cover a reader that has gone, whose writes fail with EPIPE, and one that stops reading,
 * whose lines are held in bounded memory and later reported as a single count. StalledLogTest
 * decides readiness through scriptedReady and records every wait the log asks for.
 */
#include "log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 2026-03-15 12:00:00 UTC and friends; the tests run with TZ=UTC.
constexpr std::time_t kMarch15Noon = 1773576000;
// Seconds in one day, used to move the fake clock.
constexpr std::time_t kDay = 24 * 60 * 60;

// The time fakeClock reports; tests move it to cross days.
std::time_t fakeNow = kMarch15Noon;
std::time_t fakeClock() {
    return fakeNow;
}

// Flushes so buffered writes reach the file, then reads from the start; the position is left at
// the end.
std::string readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

// Captures what is written to standard output while it lives.
class StdoutCapture {
  public:
    // stdout is flushed before the redirect so earlier buffered output does not land in the
    // capture.
    StdoutCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }
    // Restores first, so nothing written afterwards enters the captured text.
    std::string text() {
        restore();
        return readAll(file_);
    }

  private:
    // saved_ becomes -1 after the first call, so restoring twice is harmless.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// Every test starts with all levels on, output on a fresh temporary file and
// the last line written on 15 March, so date-or-time is known.
class LogTest : public ::testing::Test {
  protected:
    // Mask 15 turns on all four level bits; the priming line uses up the first line's date prefix,
    // and freopen with "w+" then truncates the stream so tests see only their own lines.
    void SetUp() override {
        out_ = std::tmpfile();
        Log::setOut(out_);
        Log::setClock(fakeClock);
        Log::setMask(15);
        fakeNow = kMarch15Noon;
        Log::info("prime");
        std::fflush(out_);
        freshStart_ = readAll(out_);
        out_ = std::freopen(nullptr, "w+", out_);
        Log::setOut(out_);
    }
    // Mask 7 is the log's starting mask, as LogStart checks.
    void TearDown() override {
        Log::setOut(stdout);
        Log::setClock(nullptr);
        Log::setMask(7);
        std::fclose(out_);
    }
    std::string written() { return readAll(out_); }

    std::FILE* out_ = nullptr;
    std::string freshStart_;
};

// Not a fixture test, so the log is in its starting state: debug, bit 8, is off under mask 7, and
// the first line of a run carries the full date.
TEST(LogStart, MaskStartsAtSevenAndLinesGoToStandardOutput) {
    EXPECT_EQ(Log::getMask(), 7);
    StdoutCapture capture;
    Log::info("hello %d", 42);
    Log::debug("not shown");
    EXPECT_TRUE(std::regex_match(
        capture.text(), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: hello 42\n)")))
        << "the first line of a run carries the full date";
}

TEST_F(LogTest, FirstLineOfTheDayCarriesTheDate) {
    EXPECT_EQ(freshStart_.substr(0, 23), "[2026-03-15 12:00:00] I");
}

struct LevelCase {
    void (*write)(const char*, ...);
    const char* expected;
};

// Each case reopens the output so written() shows that case alone; debug lines are an INFO line
// with a "DEBUG " prefix.
TEST_F(LogTest, EachLevelWritesItsTagAndFlushesOneLine) {
    const LevelCase cases[] = {
        {Log::info, "[12:00:00] INFO: m 7 x\n"},
        {Log::fail, "[12:00:00] FAIL: m 7 x\n"},
        {Log::ok, "[12:00:00] OK  : m 7 x\n"},
        {Log::debug, "DEBUG [12:00:00] INFO: m 7 x\n"},
    };
    for (const auto& c : cases) {
        out_ = std::freopen(nullptr, "w+", out_);
        Log::setOut(out_);
        c.write("m %d %s", 7, "x");
        EXPECT_EQ(written(), c.expected);
    }
}

// The file is read through a separate stream with no flush from the test, so the text is there
// only if the log flushed it.
TEST_F(LogTest, EveryLineIsFlushedAtOnce) {
    char path[] = "/tmp/log_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::FILE* file = std::fopen(path, "w");
    Log::setOut(file);
    Log::ok("on disk");
    std::ifstream in(path);
    std::stringstream seen;
    seen << in.rdbuf();
    EXPECT_EQ(seen.str(), "[12:00:00] OK  : on disk\n");
    Log::close();
    std::remove(path);
}

// Only the day number is compared with the last line's: a new day number brings the date back, but
// a later month on the same day number gets only the time, as the last line shows.
TEST_F(LogTest, DateComesBackAfterMidnightButNotOnTheSameDayNumberOfALaterMonth) {
    fakeNow = kMarch15Noon + kDay / 2;  // 16 March 00:00
    Log::info("a");
    Log::info("b");
    fakeNow = kMarch15Noon + 31 * kDay - kDay / 2;  // 15 April 00:00
    Log::info("c");
    fakeNow = kMarch15Noon + 92 * kDay;  // 15 June 12:00: day 15 again
    Log::info("d");
    EXPECT_EQ(written(),
              "[2026-03-16 00:00:00] INFO: a\n"
              "[00:00:00] INFO: b\n"
              "[2026-04-15 00:00:00] INFO: c\n"
              "[12:00:00] INFO: d\n");
}

// Lines of disabled levels do not update the remembered day, so the first enabled line on a new
// day still carries the date.
TEST_F(LogTest, DisabledLevelsWriteNothingAndLeaveTheDayAlone) {
    Log::setMask(1);
    fakeNow = kMarch15Noon + kDay;  // 16 March
    Log::fail("f");
    Log::ok("o");
    Log::debug("d");
    EXPECT_EQ(written(), "");
    Log::info("i");
    EXPECT_EQ(written(), "[2026-03-16 12:00:00] INFO: i\n");
}

// ~15 sets every bit except the four level bits, and no level writes.
TEST_F(LogTest, OnlyTheFourLevelBitsAreTested) {
    Log::setMask(~15);
    Log::info("i");
    Log::fail("f");
    Log::ok("o");
    Log::debug("d");
    EXPECT_EQ(written(), "");
}

// A null stream is reported as a FAIL line on the current output, which stays in use.
TEST_F(LogTest, NullOutputIsReportedAndIgnored) {
    Log::setOut(nullptr);
    Log::info("still here");
    EXPECT_EQ(written(), "[12:00:00] FAIL: Log.setOut: NULL\n[12:00:00] INFO: still here\n");
}

TEST_F(LogTest, NullOutputWithoutTheFailBitIsSilent) {
    // Masks 0 and 13 both lack the fail bit 2, so the null report is not written either.
    for (std::int32_t mask : {0, 1 | 4 | 8}) {
        Log::setMask(mask);
        Log::setOut(nullptr);
    }
    Log::setMask(1);
    Log::info("kept");
    EXPECT_EQ(written(), "[12:00:00] INFO: kept\n");
}

// The log adds its own newline even when the message ends with one, hence the blank line.
TEST_F(LogTest, MessageNewlinesAreKept) {
    Log::info("Nie udalo sie stworzyc okienka\n");
    Log::fail("first \"%s\"\n\terr: %s", "img/a.png", "gone");
    EXPECT_EQ(written(),
              "[12:00:00] INFO: Nie udalo sie stworzyc okienka\n\n"
              "[12:00:00] FAIL: first \"img/a.png\"\n\terr: gone\n");
}

TEST_F(LogTest, MessagesHaveNoLengthLimit) {
    const std::string longText(10000, 'x');
    Log::info("%s", longText.c_str());
    EXPECT_EQ(written(), "[12:00:00] INFO: " + longText + "\n");
}

TEST_F(LogTest, ClosingStandardOutputDoesNothing) {
    Log::setOut(stdout);
    StdoutCapture capture;
    Log::close();
    Log::info("after");
    EXPECT_EQ(capture.text(), "[12:00:00] INFO: after\n");
}

TEST_F(LogTest, AfterClosingAFileLinesGoToStandardOutput) {
    std::FILE* file = std::tmpfile();
    Log::setOut(file);
    Log::close();  // closes file
    StdoutCapture capture;
    Log::info("after close");
    EXPECT_EQ(capture.text(), "[12:00:00] INFO: after close\n");
}

TEST_F(LogTest, ReplacedStreamIsLeftOpen) {
    std::FILE* other = std::tmpfile();
    Log::setOut(other);
    Log::info("to other");
    EXPECT_GE(std::fputs("still writable\n", out_), 0);
    EXPECT_EQ(readAll(other), "[12:00:00] INFO: to other\n");
    Log::setOut(out_);
    std::fclose(other);
}

// A log reader that went away (the game piped into `head -1`): every write
// fails with EPIPE once SIGPIPE is ignored, as the game ignores it. The lines
// are dropped, each call returns, and the log goes on where it is sent next.
TEST_F(LogTest, LinesToAReaderThatWentAwayAreDropped) {
    // With SIGPIPE ignored, writes to a pipe with no reader fail with EPIPE instead of ending the
    // test process; the handler is put back at the end.
    auto* const previous = std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* gone = fdopen(ends[1], "w");
    ASSERT_NE(gone, nullptr);
    Log::setOut(gone);
    // 1000 lines of 10000 characters go far past any pipe buffer, so each call must return without
    // blocking.
    const std::string longText(10000, 'x');
    for (int i = 0; i < 1000; ++i) {
        Log::info("line %d", i);
        Log::fail("%s", longText.c_str());
    }
    // Cleared first so errno shows the error of this one call, and so that the log did try the
    // write.
    errno = 0;
    Log::info("one more");
    EXPECT_EQ(errno, EPIPE);
    EXPECT_NE(std::ferror(gone), 0);
    Log::setOut(out_);
    Log::info("after");
    EXPECT_EQ(written(), "[12:00:00] INFO: after\n");
    std::fclose(gone);
    std::signal(SIGPIPE, previous);
}

// What a descriptor gives within waitMs, or up to its end with waitMs -1.
std::string drain(int fd, int waitMs) {
    std::string text;
    char buffer[65536];
    pollfd in{fd, POLLIN, 0};
    while (poll(&in, 1, waitMs) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// A one-byte signal between parent and child.
void say(int fd, char what) {
    ASSERT_EQ(write(fd, &what, 1), 1);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A pipe nobody reads: the writer runs in a child, so a log call that blocks
// shows as a child that never reports back. It logs far more than the pipe
// and the bound hold; once the reader has come back it logs on and closes.
TEST_F(LogTest, AReaderThatStopsReadingNeverBlocksAndGetsWhatWasHeldWhenItComesBack) {
    // log carries the child's lines, done tells the parent the logging loop returned, back tells
    // the child to log again.
    int log[2], done[2], back[2];
    ASSERT_EQ(pipe(log), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(back), 0);
    // F_GETPIPE_SZ gives the pipe's capacity in bytes.
    const auto capacity = static_cast<std::size_t>(fcntl(log[1], F_GETPIPE_SZ));
    constexpr int kLines = 20000;
    constexpr int kLater = 2000;
    const pid_t child = fork();
    // Each INFO line is 28 bytes, so 20000 lines make 560000 bytes, far more than the pipe holds
    // while nobody reads.
    if (child == 0) {
        ::close(log[0]);
        Log::setOut(fdopen(log[1], "w"));
        for (int i = 0; i < kLines; ++i)
            Log::info("line %05d", i);
        say(done[1], 'd');
        char c;
        if (read(back[0], &c, 1) == 1) {
            for (int i = 0; i < kLater; ++i)
                Log::ok("back %04d", i);
        }
        // close sends any lines still held; _exit skips the copied test state's exit handlers.
        Log::close();
        _exit(0);
    }
    ::close(log[1]);
    pollfd reported{done[0], POLLIN, 0};
    // If the child has not reported within 10 seconds it is killed so the test cannot hang.
    const bool returned = poll(&reported, 1, 10000) == 1;
    if (!returned)
        kill(child, SIGKILL);
    EXPECT_TRUE(returned) << "the log blocked on a full pipe";
    // What the pipe held while the reader was away.
    const std::string stalled = drain(log[0], 0);
    say(back[1], 'b');
    const std::string after = drain(log[0], -1);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(returned);

    EXPECT_GT(stalled.size(), capacity / 2) << "the pipe was filled";
    // Every line is the next one logged, but for one gap that one line counts.
    const auto lines = splitLines(stalled + after);
    const std::regex count(
        R"(\[12:00:00\] FAIL: Log\.write: Nie zapisano (\d+) linii \(odbiorca logu nie czytal\))");
    std::vector<std::string> expected;
    char line[64];
    for (int i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line, "[12:00:00] INFO: line %05d", i);
        expected.push_back(line);
    }
    for (int i = 0; i < kLater; ++i) {
        std::snprintf(line, sizeof line, "[12:00:00] OK  : back %04d", i);
        expected.push_back(line);
    }
    // next indexes the expected lines; a count line advances it by the number dropped; kept counts
    // lines before the gap.
    std::size_t next = 0, gaps = 0, kept = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, count)) {
            ++gaps;
            next += std::stoul(m[1]);
            continue;
        }
        ASSERT_LT(next, expected.size());
        ASSERT_EQ(line, expected[next]);
        ++next;
        if (gaps == 0)
            ++kept;
    }
    EXPECT_EQ(next, expected.size()) << "every line written or counted";
    EXPECT_EQ(gaps, 1u);
    // For a 65536-byte pipe these bounds allow 2341 to 4681 lines before the gap.
    EXPECT_GT(kept * 28, capacity) << "lines were held past the pipe";
    EXPECT_LE(kept * 28, capacity + 64 * 1024) << "held memory is bounded";
}

TEST_F(LogTest, EachLineReachesAReaderThatKeepsUpAtOnce) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* out = fdopen(ends[1], "w");
    Log::setOut(out);
    for (int i = 0; i < 3; ++i) {
        Log::info("now %d", i);
        // Read with no wait right after the call: the line must already be in the pipe.
        EXPECT_EQ(drain(ends[0], 0), "[12:00:00] INFO: now " + std::to_string(i) + "\n");
    }
    Log::setOut(out_);
    std::fclose(out);
    ::close(ends[0]);
}

// The output is a file here; whether it takes bytes is what the seam says.
bool outputTakes = true;
// Each wait the log passed to the ready check, in milliseconds.
std::vector<int> readyWaits;
// Ignores the descriptor and answers from outputTakes.
bool scriptedReady(int, int waitMs) {
    readyWaits.push_back(waitMs);
    return outputTakes;
}

// The output starts not taking bytes, and all waits asked for are recorded.
class StalledLogTest : public LogTest {
  protected:
    void SetUp() override {
        LogTest::SetUp();
        outputTakes = false;
        readyWaits.clear();
        Log::setReadyCheck(scriptedReady);
    }
    void TearDown() override {
        Log::setReadyCheck(nullptr);
        LogTest::TearDown();
    }
};

// Held lines keep their order across levels and go out as soon as a later call finds the output
// ready.
TEST_F(StalledLogTest, LinesWaitUntilTheOutputTakesThemAndKeepTheirOrder) {
    Log::info("one");
    Log::debug("two");
    EXPECT_EQ(written(), "");
    for (int wait : readyWaits)
        EXPECT_EQ(wait, 0) << "a log call never waits";
    outputTakes = true;
    Log::fail("three");
    EXPECT_EQ(written(),
              "[12:00:00] INFO: one\nDEBUG [12:00:00] INFO: two\n[12:00:00] FAIL: three\n");
}

// Close gives a stalled reader a bounded wait; what it still does not take
// is dropped, not written to the next output.
TEST_F(StalledLogTest, CloseWaitsABoundedTimeForTheLastLines) {
    // The held line gets a wait between 1 and 1000 ms at close, then is dropped rather than
    // carried to the next output.
    std::FILE* file = std::tmpfile();
    Log::setOut(file);
    Log::info("last");
    Log::close();
    ASSERT_FALSE(readyWaits.empty());
    EXPECT_GT(readyWaits.back(), 0);
    EXPECT_LE(readyWaits.back(), 1000);
    outputTakes = true;
    Log::setOut(out_);
    Log::info("next");
    EXPECT_EQ(written(), "[12:00:00] INFO: next\n");
}

}  // namespace
