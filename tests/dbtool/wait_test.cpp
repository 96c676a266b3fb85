// A change that waits for the store's lock: as long as the change before it works, with one line
// that says so; within --wait at most, and then busy, status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "database/fd.h"
#include "database/store_file.h"
#include "database/store_lock.h"
#include "dbtool/store_wait.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"
#include "run_tool.h"

namespace {

using Clock = std::chrono::steady_clock;

class Quiet : public DatabaseIo::MessageSink {
    void line(DatabaseIo::Message, const char*) override {}
    void format(DatabaseIo::Message, const char*, std::va_list) override {}
};

// A change of the store in this process that holds its lock while it works for `work`, then sets
// "first" and saves. (A writer shows no progress: it is waited for as long as it holds.)
class SlowChange {
  public:
    SlowChange(const std::string& file, std::chrono::milliseconds work, bool showsProgress)
        : thread_([this, file, work, showsProgress] { run(file, work, showsProgress); }) {
        while (!held_ && !failed_) {
            std::this_thread::yield();
        }
    }
    ~SlowChange() {
        done_ = true;
        thread_.join();
    }
    bool held() const { return held_; }
    bool saved() const { return saved_; }
    void letGo() { done_ = true; }

  private:
    void run(const std::string& file, std::chrono::milliseconds work, bool showsProgress) {
        DatabaseFile::StoreHold hold;
        if (!hold.take(file, false)) {
            failed_ = true;
            return;
        }
        held_ = true;
        const DatabaseFile::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        const auto until = Clock::now() + work;
        while (!done_ && Clock::now() < until) {
            if (showsProgress) {
                DatabaseFile::showProgress(fd.get());  // as a reader would: no matter
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Database db;
        Quiet quiet;
        DatabaseIo::loadFile(db, file, quiet);
        db.setStr("first", "kept");
        saved_ = DatabaseIo::saveFile(db, file, quiet).ok();
    }

    std::atomic<bool> held_{false}, failed_{false}, done_{false}, saved_{false};
    std::thread thread_;
};

const std::string kWaitingLine = "waiting for the store: another process is changing it\n";

// Longer than the five seconds that readers who show no progress are waited for.
TEST(DbtoolWait, ChangeWaitsForALongChangeBeforeIt) {
    ScratchDir dir;
    ASSERT_EQ(dir.run({"set", "s.db", "zero", "0"}).status, 0);
    ToolRun second;
    bool firstSaved = false;
    {
        SlowChange first(dir.file("s.db"), std::chrono::milliseconds(6500), false);
        ASSERT_TRUE(first.held());
        second = dir.run({"set", "s.db", "second", "kept"});
        firstSaved = first.saved();
    }
    EXPECT_TRUE(firstSaved) << "the first change was done before the second";
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "dbtool: s.db: " + kWaitingLine);
    const ToolRun dump = dir.run({"dump", "s.db"});
    EXPECT_EQ(dump.out,
              "str \"first\" \"kept\"\nstr \"second\" \"kept\"\nstr \"zero\" \"0\"\nend 3\n");
}

struct BoundCase {
    const char* name;
    std::vector<std::string> args;
    bool showsProgress;
};

void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << c.name;
}

const BoundCase kBoundCases[] = {
    {"ChangeBehindAWorkingHolder", {"--wait=2", "set", "s.db", "second", "lost"}, true},
    {"ChangeBehindAStalledHolder", {"--wait=2", "set", "s.db", "second", "lost"}, false},
    {"GetBehindAWorkingHolder", {"get", "--wait", "2", "s.db", "zero"}, true},
};

class DbtoolWaitBound : public testing::TestWithParam<BoundCase> {};

// --wait bounds the whole wait, whether the holder works or not: the store is busy.
TEST_P(DbtoolWaitBound, LockNotHadWithinItIsBusy) {
    const BoundCase& c = GetParam();
    ScratchDir dir;
    ASSERT_EQ(dir.run({"set", "s.db", "zero", "0"}).status, 0);
    const std::string before = dir.read("s.db");
    ToolRun waiting;
    {
        SlowChange first(dir.file("s.db"), std::chrono::minutes(2), c.showsProgress);
        ASSERT_TRUE(first.held());
        waiting = dir.run(c.args);
        first.letGo();
    }
    EXPECT_EQ(waiting.status, 2);
    EXPECT_EQ(waiting.err, "dbtool: s.db: " + kWaitingLine +
                               "dbtool: s.db: the store is busy: another process holds it\n");
    EXPECT_EQ(waiting.out, "");
}

INSTANTIATE_TEST_SUITE_P(Holders, DbtoolWaitBound, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DbtoolWait, BadSecondsAreBadUsage) {
    ScratchDir dir;
    for (const char* bad : {"--wait=", "--wait=-1", "--wait=1.5", "--wait=2s", "--wait=10000000000",
                            "--wait=1000000001", "--wait=99999999999"}) {
        const ToolRun run = dir.run({bad, "dump", "s.db"});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.err.rfind("dbtool: bad SECONDS '", 0), 0u) << run.err;
    }
}

// --wait=0 has no bound at all: the change waits as long as the one before it holds.
TEST(DbtoolWait, NoBoundAtAllWaitsForTheHolder) {
    ScratchDir dir;
    ASSERT_EQ(dir.run({"set", "s.db", "zero", "0"}).status, 0);
    ToolRun second;
    {
        SlowChange first(dir.file("s.db"), std::chrono::milliseconds(1500), false);
        ASSERT_TRUE(first.held());
        second = dir.run({"--wait=0", "set", "s.db", "second", "kept"});
    }
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(dir.run({"get", "s.db", "second"}).out, "str \"second\" \"kept\"\n");
}

struct WaitOptionCase {
    const char* name;
    std::optional<std::uint64_t> seconds;  // --wait
    std::optional<std::chrono::milliseconds> bound;
};

void PrintTo(const WaitOptionCase& c, std::ostream* out) {
    *out << c.name;
}

const WaitOptionCase kWaitOptionCases[] = {
    {"None", std::nullopt, std::nullopt},
    {"Zero", 0, std::chrono::milliseconds::max()},
    {"Twelve", 12, std::chrono::milliseconds(12000)},
    {"Most", 1000000000, std::chrono::milliseconds(1000000000000)},
};

class DbtoolWaitOption : public testing::TestWithParam<WaitOptionCase> {};

// What --wait sets: the store's own waits without it; else a bound on the whole wait, whoever
// holds, none at all for 0; and the accepted text up to a billion seconds.
TEST_P(DbtoolWaitOption, SetsTheBoundOfEveryWait) {
    const WaitOptionCase& c = GetParam();
    dbtool::Options options;
    options.waitSeconds = c.seconds;
    const DatabaseFile::LockWaits saved = DatabaseFile::lockWaits();
    dbtool::waitForStore(options, [](const char*) {});
    const DatabaseFile::LockWaits set = DatabaseFile::lockWaits();
    DatabaseFile::lockWaits() = saved;
    EXPECT_EQ(set.bound, c.bound);
    EXPECT_EQ(set.stalled, std::chrono::milliseconds(5000));
    if (c.seconds) {
        EXPECT_EQ(dbtool::parseSeconds(std::to_string(*c.seconds)), c.seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Seconds, DbtoolWaitOption, testing::ValuesIn(kWaitOptionCases),
                         [](const testing::TestParamInfo<WaitOptionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
