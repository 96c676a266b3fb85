// Save under real faults: a file size limit that makes writes fail part-way, a process killed at
// random moments while it saves over and over, and a kill or a full disk at each of a save's calls
// in turn. After each, a load through every name of the file gives exactly the old store or the new
// one, and never undoes a later save.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <random>

#include "call_faults.h"
#include "child.h"
#include "db_test_util.h"

using dbtest::CallFaults;
using dbtest::CaptureStdout;
using dbtest::TempDir;

namespace {

const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";

Database makeStore(int texts, int values, std::size_t textSize, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i) {
        db.setStr("text/" + std::to_string(i), std::string(textSize + i % 7, fill));
    }
    for (int i = 0; i < values; ++i)
        db.setVal("value/" + std::to_string(i), i * 31 + fill);
    return db;
}

// In a child with SIGXFSZ ignored and RLIMIT_FSIZE at limit bytes, save db over file.
dbtest::ChildResult saveWithSizeLimit(const Database& db, const std::string& file, rlim_t limit) {
    return dbtest::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        Database copy = db;
        std::string output;
        bool result;
        {
            CaptureStdout out;  // a few bytes, well under the limit
            const struct rlimit small = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &small);
            result = copy.save(file);
            output = out.text();
        }
        return std::string(result ? "true|" : "false|") + output;
    });
}

struct LimitCase {
    const char* what;
    Database db;
    rlim_t limit;
};

TEST(DatabaseSaveFault, WriteFailureKeepsTheOldFileAndLeavesNothing) {
    // The failure shows in the text section of a large store, in the numeric section of a large
    // store, and in the last piece of a store smaller than the writer's buffer, which reaches the
    // file only at the end.
    const std::vector<LimitCase> cases = {
        {"text section", makeStore(3000, 10, 100, 't'), 64 * 1024},
        {"numeric section", makeStore(10, 20000, 10, 'n'), 64 * 1024},
        {"small store, last piece", makeStore(30, 30, 10, 'f'), 1000},
    };
    for (const LimitCase& c : cases) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database old = makeStore(5, 5, 3, 'o');
        ASSERT_TRUE(dbtest::quietSave(old, file));
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        const std::string before = dbtest::readFile(file);
        const dbtest::ChildResult child = saveWithSizeLimit(c.db, file, c.limit);
        ASSERT_TRUE(child.exitedCleanly()) << c.what << " status " << child.status;
        EXPECT_EQ(child.text, "false|" + kWriteFail) << c.what;
        EXPECT_EQ(dbtest::readFile(file), before) << c.what;
        struct stat status {};
        ::stat(file.c_str(), &status);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << c.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"}) << c.what;
        // And without the limit the same save goes through.
        const dbtest::ChildResult ok = saveWithSizeLimit(c.db, file, RLIM_INFINITY);
        EXPECT_EQ(ok.text, "true|") << c.what;
        EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore(c.db.strVars, c.db.valVars));
    }
}

// A save that makes a new file and fails leaves no file behind, neither empty nor cut short, with
// unnamed files and with named ones.
TEST(DatabaseSaveFault, FailedSaveOfANewFileLeavesNothing) {
    for (const bool unnamed : {true, false}) {
        TempDir dir;
        const std::string file = dir.file("new.db");
        const dbtest::ChildResult child = dbtest::runInChild([&] {
            dbtest::FaultyCalls calls(unnamed);
            return saveWithSizeLimit(makeStore(3000, 10, 100, 't'), file, 4096).text;
        });
        ASSERT_TRUE(child.exitedCleanly()) << child.status;
        EXPECT_EQ(child.text, "false|" + kWriteFail) << "unnamed " << unnamed;
        EXPECT_TRUE(dir.entries().empty()) << "unnamed " << unnamed;
    }
}

// What a store file may hold after a kill: the store's bytes, then nothing or a save's journal.
bool frontIs(const std::string& content, const std::string& store) {
    return content.compare(0, store.size(), store) == 0 &&
           (content.size() == store.size() || content.compare(store.size(), 8, "KESTJNL1") == 0);
}

// Which of two stores a load of path gives: 'a', 'b', or '?' for neither (or a failed load).
char loadedStore(const std::string& path, const Database& a, const Database& b,
                 std::string* said = nullptr) {
    Database loaded;
    CaptureStdout out;
    const bool ok = loaded.load(path);
    if (said != nullptr)
        *said = out.text();
    if (!ok)
        return '?';
    if (loaded.strVars == a.strVars && loaded.valVars == a.valVars)
        return 'a';
    if (loaded.strVars == b.strVars && loaded.valVars == b.valVars)
        return 'b';
    return '?';
}

struct KillCase {
    const char* name;
    bool secondLink;  // the store has another name, through which it is loaded too
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledSave : public testing::TestWithParam<KillCase> {};

// The commit is the trailer's write: there a saving child tells the parent, and waits for its
// word to go on. So a kill the parent sends without a word lands before the first commit, and
// one sent after a word lands after it (and before the next).
int gToParent = -1;
int gFromParent = -1;
ssize_t gatedTrailer(int fd, const struct iovec* pieces, int count, off_t offset) {
    const struct iovec& last = pieces[count - 1];
    if (last.iov_len != 32 ||
        std::memcmp(static_cast<const char*>(last.iov_base) + 24, "KESTJNL3", 8) != 0) {
        return ::pwritev(fd, pieces, count, offset);
    }
    char word = 't';
    if (::write(gToParent, &word, 1) != 1 || ::read(gFromParent, &word, 1) != 1)
        ::_exit(3);
    const ssize_t written = ::pwritev(fd, pieces, count, offset);
    word = 'c';
    if (::write(gToParent, &word, 1) != 1)
        ::_exit(3);
    return written;
}

// Waits, for a bounded time, for the child's word.
bool childSaid(int from, char expected) {
    struct pollfd ready = {from, POLLIN, 0};
    char word = 0;
    return ::poll(&ready, 1, 20000) == 1 && ::read(from, &word, 1) == 1 && word == expected;
}

// A process saving two stores over one file by turns is killed again and again, by turns before
// its first commit and after it, each at a random moment on its side. Each time, the next load
// through either name gives exactly the store that side of the commit holds (I2).
TEST_P(KilledSave, NextLoadGivesTheOldOrTheNewStore) {
    const KillCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("store.db");
    const std::string second = dir.file("second-name.db");
    const Database a = makeStore(3000, 3000, 40, 'a');
    const Database b = makeStore(4000, 2000, 25, 'b');
    const std::string bytesA = dbtest::encodeStore(a.strVars, a.valVars);
    const std::string bytesB = dbtest::encodeStore(b.strVars, b.valVars);
    Database first = a;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    if (c.secondLink) {
        ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> delayMicros(0, 8000);
    int sawA = 0, sawB = 0, finished = 0, before = 0, after = 0;
    char held = 'a';
    const int kills = 60;
    for (int k = 0; k < kills; ++k) {
        const bool afterCommit = k % 2 == 1;
        int toParent[2], fromParent[2];
        ASSERT_EQ(::pipe(toParent), 0);
        ASSERT_EQ(::pipe(fromParent), 0);
        const unsigned firstSaved = held == 'a' ? 1 : 0;  // the store the file does not hold
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            gToParent = toParent[1];
            gFromParent = fromParent[0];
            DatabaseFile::storeCalls().pwritev = gatedTrailer;
            Database stores[2] = {a, b};
            for (unsigned i = 0;; ++i)
                stores[(i + firstSaved) % 2].save(file);
        }
        ::close(toParent[1]);
        ::close(fromParent[0]);
        bool reached = true;
        if (afterCommit) {
            const char word = 'g';
            reached = childSaid(toParent[0], 't') && ::write(fromParent[1], &word, 1) == 1 &&
                      childSaid(toParent[0], 'c');
        }
        const long micros = delayMicros(rng);
        struct timespec pause = {0, micros * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(toParent[0]);
        ::close(fromParent[1]);
        ASSERT_TRUE(reached) << "kill " << k << ": the save reached no commit";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::string said;
        const char got = loadedStore(c.secondLink && k % 2 == 1 ? second : file, a, b, &said);
        const char expected = afterCommit ? (firstSaved == 0 ? 'a' : 'b') : held;
        ASSERT_EQ(got, expected) << "kill " << k << (afterCommit ? " after" : " before")
                                 << " the commit";
        if (said.find("INFO: Database.load: Dokonczono zapis pliku") != std::string::npos)
            ++finished;
        EXPECT_TRUE(frontIs(dbtest::readFile(file), got == 'a' ? bytesA : bytesB)) << "kill " << k;
        if (c.secondLink) {
            EXPECT_EQ(loadedStore(file, a, b), got) << "kill " << k;
            EXPECT_EQ(loadedStore(second, a, b), got) << "kill " << k;
        }
        (got == 'a' ? sawA : sawB)++;
        (afterCommit ? after : before)++;
        held = got;
    }
    Database last = b;
    ASSERT_TRUE(dbtest::quietSave(last, file));
    EXPECT_EQ(dbtest::readFile(file), bytesB) << "the last save cut every journal away";
    std::vector<std::string> expected = {"store.db"};
    if (c.secondLink)
        expected.insert(expected.begin(), "second-name.db");
    EXPECT_EQ(dir.entries(), expected) << "nothing beside the store";
    std::printf(
        "%s: kills %d (%d before a commit, %d after): store A %d times, B %d times; a "
        "journal finished by the load %d\n",
        c.name, kills, before, after, sawA, sawB, finished);
    RecordProperty("kills", kills);
    RecordProperty("finished", finished);
}

const KillCase kKillCases[] = {
    {"in_place", false},
    {"in_place_beside_a_second_link", true},
};

INSTANTIATE_TEST_SUITE_P(Stores, KilledSave, testing::ValuesIn(kKillCases),
                         [](const testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

// In a child with RLIMIT_FSIZE at limit bytes and SIGXFSZ left at its default (it kills), save db
// over file; the save's result and output.
dbtest::ChildResult saveUnderLimit(const Database& db, const std::string& file, rlim_t limit) {
    return dbtest::runInChild([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        Database copy = db;
        CaptureStdout out;
        const struct rlimit small = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const bool result = copy.save(file);
        return std::string(result ? "true|" : "false|") + out.text();
    });
}

// I6: a file size limit the journal would pass is known before the first byte: false with the
// write-failure line and the file as it was, never a signal; a first save of a store that fits
// the limit works.
TEST(DatabaseSaveFault, SizeLimitFailsTheSaveBeforeItsFirstByte) {
    const Database old = makeStore(300, 300, 40, 'o');
    const Database bigger = makeStore(3000, 3000, 40, 'n');
    const std::string oldBytes = dbtest::encodeStore(old.strVars, old.valVars);
    const std::string biggerBytes = dbtest::encodeStore(bigger.strVars, bigger.valVars);
    for (rlim_t limit : {rlim_t{oldBytes.size() + 8}, rlim_t{oldBytes.size() + 4096},
                         rlim_t{200 * 1024}, rlim_t{biggerBytes.size() * 3 / 2}}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database first = old;
        ASSERT_TRUE(dbtest::quietSave(first, file));
        ASSERT_EQ(::link(file.c_str(), dir.file("second-name.db").c_str()), 0);
        const dbtest::ChildResult child = saveUnderLimit(bigger, file, limit);
        ASSERT_TRUE(child.exitedCleanly()) << "limit " << limit << ": status " << child.status;
        EXPECT_EQ(child.text, "false|" + kWriteFail) << "limit " << limit;
        EXPECT_EQ(dbtest::readFile(file), oldBytes) << "limit " << limit;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
    }
    {
        // A limit that the journal fits but not the room for growth a copy gets while its length
        // is not known yet: written where its length puts it.
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database first = old;
        ASSERT_TRUE(dbtest::quietSave(first, file));
        Database same = makeStore(300, 300, 40, 'n');
        const rlim_t journal = 2 * oldBytes.size() + 16 + 32;
        const dbtest::ChildResult child = saveUnderLimit(same, file, journal + 64);
        ASSERT_TRUE(child.exitedCleanly()) << child.status;
        EXPECT_EQ(child.text, "true|");
        EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore(same.strVars, same.valVars));
    }
    TempDir dir;
    const std::string file = dir.file("new.db");
    const dbtest::ChildResult firstSave = saveUnderLimit(bigger, file, biggerBytes.size() * 3 / 2);
    ASSERT_TRUE(firstSave.exitedCleanly()) << firstSave.status;
    EXPECT_EQ(firstSave.text, "true|");
    EXPECT_EQ(dbtest::readFile(file), biggerBytes);
    const dbtest::ChildResult tooBig = saveUnderLimit(bigger, dir.file("other.db"), 4096);
    ASSERT_TRUE(tooBig.exitedCleanly()) << tooBig.status;
    EXPECT_EQ(tooBig.text, "false|" + kWriteFail);
    EXPECT_FALSE(dbtest::exists(dir.file("other.db")));
}

// ---- A kill or a failure at each call of a save in turn ----------------------------------------

// What a save in place changes of a store of several pieces buffers; Default: the stores below.
enum class Change { Default, OneNumber, TextLength, Nothing, Everything, Grows, Outgrows, Shrinks };

struct SweepCase {
    const char* name;
    bool existing;        // the store is there (written in place); else the save makes it
    bool secondLink;      // it has a second name, through which it is loaded too
    bool unnamedFiles;    // the file system makes unnamed files
    bool small = false;   // a store of a few bytes, built whole in memory
    int tiny = -1;        // 0 to 7: the file is that many bytes, shorter than an empty store
    bool asLong = false;  // the old store as long as the new: its copy goes where its room puts it
    Change change = Change::Default;
};

// A file of n < 8 bytes that loads as the empty store, with bytes a head written after them
// would turn into counts.
std::string tinyFile(int n) {
    const std::string start = n <= 3 ? std::string() : std::string(4, '\0');
    return start + std::string(static_cast<std::size_t>(n) - start.size(), '\7');
}

void PrintTo(const SweepCase& c, std::ostream* out) {
    *out << c.name;
}

const SweepCase kSweepCases[] = {
    {"in_place", true, false, true},
    {"in_place_beside_a_second_link", true, true, true},
    {"first_save", false, false, true},
    {"first_save_without_unnamed_files", false, false, false},
    {"in_place_small_store", true, false, true, true},
    {"in_place_as_long", true, false, true, false, -1, true},
    {"first_save_small_store", false, false, true, true},
    // I1: a save into a file shorter than an empty store never puts its head where a load reads.
    {"into_a_0_byte_file", true, false, true, false, 0},
    {"into_a_7_byte_file", true, false, true, false, 7},
    {"into_a_0_byte_file_small_store", true, false, true, true, 0},
    {"into_a_1_byte_file_small_store", true, false, true, true, 1},
    {"into_a_2_byte_file_small_store", true, false, true, true, 2},
    {"into_a_3_byte_file_small_store", true, false, true, true, 3},
    {"into_a_4_byte_file_small_store", true, false, true, true, 4},
    {"into_a_5_byte_file_small_store", true, false, true, true, 5},
    {"into_a_6_byte_file_small_store", true, false, true, true, 6},
    {"into_a_7_byte_file_small_store", true, false, true, true, 7},
    {"one_number", true, false, true, false, -1, false, Change::OneNumber},
    {"text_of_another_length", true, false, true, false, -1, false, Change::TextLength},
    {"nothing", true, false, true, false, -1, false, Change::Nothing},
    {"everything", true, false, true, false, -1, false, Change::Everything},
    {"grows_within_its_room", true, false, true, false, -1, false, Change::Grows},
    {"outgrows_its_room", true, false, true, false, -1, false, Change::Outgrows},
    {"shrinks", true, false, true, false, -1, false, Change::Shrinks},
};

// The old store and the new one of a change: about 3.5 of the pieces' 64 KiB buffers.
void storesFor(Change change, Database& old, Database& next) {
    old = makeStore(3000, 3000, 40, 'a');
    next = old;
    switch (change) {
        case Change::Default:
        case Change::Nothing:
            break;
        case Change::OneNumber:
            next.setVal("value/1500", old.valVars.at("value/1500") + 1);
            break;
        case Change::TextLength:
            next.setStr("text/1", std::string(500, 'x'));
            break;
        case Change::Everything:
            next = makeStore(3000, 3000, 40, 'b');
            break;
        case Change::Grows:
            next = makeStore(3600, 3600, 40, 'a');
            break;
        case Change::Outgrows:
            old = makeStore(300, 300, 40, 'a');
            break;
        case Change::Shrinks:
            next = makeStore(2400, 2400, 40, 'a');
            break;
    }
}

class SaveSweep : public testing::TestWithParam<SweepCase> {
  protected:
    void SetUp() override {
        const SweepCase& c = GetParam();
        if (c.change != Change::Default)
            storesFor(c.change, old_, new_);
        if (c.small) {
            old_ = makeStore(2, 2, 5, 'a');
            new_ = makeStore(3, 3, 5, 'b');
        }
        if (c.asLong)
            old_ = makeStore(1500, 1500, 40, 'a');
        file_ = dir_.file("store.db");
        second_ = dir_.file("second-name.db");
        if (c.tiny >= 0) {
            old_ = Database();
            dbtest::writeFile(file_, tinyFile(c.tiny));
        } else if (c.existing) {
            Database first = old_;
            ASSERT_TRUE(dbtest::quietSave(first, file_));
        }
        if (c.secondLink) {
            ASSERT_EQ(::link(file_.c_str(), second_.c_str()), 0);
        }
    }

    // In a child: the save of the new store, with the calls counted and the target-th one
    // killed or failed. Gives the save's result and output, or the number of calls it made.
    dbtest::ChildResult saveWith(CallFaults::Action action, int target) {
        return dbtest::runInChild([&] {
            dbtest::FaultyCalls calls(GetParam().unnamedFiles);
            CallFaults::arm(action, target);
            Database db = new_;
            CaptureStdout out;
            const bool saved = db.save(file_);
            const std::string said = out.text();
            return std::string(saved ? "true|" : "false|") + said + "|" +
                   std::to_string(CallFaults::calls);
        });
    }

    // Every name gives the same store, the old or the new one; no name when there was none.
    char judge(const std::string& at) {
        const SweepCase& c = GetParam();
        struct stat status {};
        if (!c.existing && ::stat(file_.c_str(), &status) != 0) {
            EXPECT_EQ(errno, ENOENT) << at;
            return 'o';
        }
        const char got = loadedStore(file_, old_, new_);
        EXPECT_NE(got, '?') << at << ": neither store";
        if (unchanged())
            return 's';
        if (!c.existing) {
            EXPECT_EQ(got, 'b') << at << ": a first save leaves no file or the whole new store";
        }
        if (c.secondLink) {
            EXPECT_EQ(loadedStore(second_, old_, new_), got) << at << ": the second name";
        }
        for (const std::string& name : dir_.entries()) {
            const bool ours = name == "store.db" || (c.secondLink && name == "second-name.db");
            // A named first save killed on the way leaves its own temporary, which nobody reads.
            EXPECT_TRUE(ours || (!c.unnamedFiles && name.rfind(".kestrovania-", 0) == 0))
                << at << ": " << name;
        }
        return got == 'a' ? 'o' : 'n';
    }

    // A later save through the other name is never undone by what the killed one left.
    void laterSaveStays(const std::string& at) {
        const SweepCase& c = GetParam();
        Database later;
        later.setStr("later", "save");
        ASSERT_TRUE(dbtest::quietSave(later, c.secondLink ? second_ : file_)) << at;
        Database loaded;
        ASSERT_TRUE(dbtest::quietLoad(loaded, file_)) << at;
        EXPECT_EQ(loaded.strVars, later.strVars) << at;
    }

    // A save of the store the file holds: nothing to tell old from new.
    bool unchanged() const { return GetParam().change == Change::Nothing; }

    TempDir dir_;
    std::string file_, second_;
    Database old_ = makeStore(200, 200, 40, 'a');
    Database new_ = makeStore(1500, 1500, 40, 'b');  // several pieces of the writer
};

TEST_P(SaveSweep, KilledAtEachCallLeavesTheOldOrTheNewStore) {
    const dbtest::ChildResult counted = saveWith(CallFaults::Action::Count, 0);
    ASSERT_TRUE(counted.exitedCleanly());
    ASSERT_EQ(counted.text.rfind("true|", 0), 0u) << counted.text;
    const int calls = std::stoi(counted.text.substr(counted.text.rfind('|') + 1));
    if (unchanged()) {
        EXPECT_EQ(calls, 0) << "a save of what the file holds changes nothing";
        EXPECT_EQ(judge("unchanged"), 's');
        return;
    }
    ASSERT_GT(calls, 4);
    std::string seen;
    for (int k = 1; k <= calls; ++k) {
        dir_.clear();
        SetUp();
        if (HasFatalFailure())
            return;
        const dbtest::ChildResult killed = saveWith(CallFaults::Action::Kill, k);
        ASSERT_TRUE(WIFSIGNALED(killed.status)) << "call " << k;
        const std::string at = "killed at call " + std::to_string(k);
        seen += judge(at);
        laterSaveStays(at);
        for (const std::string& name : dir_.entries())
            EXPECT_NE(name.rfind(".kestrovania-", 0), 0u) << at << ": left after the next save";
    }
    // Old until the journal is committed, new from then on.
    EXPECT_EQ(seen.find("no"), std::string::npos) << seen;
    EXPECT_NE(seen.find('n'), std::string::npos) << seen;
    std::printf("%s: %d calls, killed at each: %s\n", GetParam().name, calls, seen.c_str());
}

// A disk that is full (or fails) at any one call: false and the old store, or true and the new.
TEST_P(SaveSweep, FailureAtEachCallGivesFalseAndTheOldStoreOrTrueAndTheNew) {
    const dbtest::ChildResult counted = saveWith(CallFaults::Action::Count, 0);
    const int calls = std::stoi(counted.text.substr(counted.text.rfind('|') + 1));
    for (int k = 1; k <= calls; ++k) {
        dir_.clear();
        SetUp();
        if (HasFatalFailure())
            return;
        const dbtest::ChildResult failed = saveWith(CallFaults::Action::Fail, k);
        ASSERT_TRUE(failed.exitedCleanly()) << "call " << k;
        const std::string at = "failed at call " + std::to_string(k);
        const bool saved = failed.text.rfind("true|", 0) == 0;
        EXPECT_EQ(judge(at), unchanged() ? 's' : saved ? 'n' : 'o') << at << ": " << failed.text;
        if (!saved) {
            EXPECT_NE(failed.text.find("FAIL: Database.save: "), std::string::npos) << at;
            const int tiny = GetParam().tiny;
            if (tiny >= 0) {
                const std::string now = dbtest::readFile(file_);
                EXPECT_TRUE(now == tinyFile(tiny) || now.empty())
                    << at << ": a failed save leaves the file as it was, or cut to 0 (I1)";
            } else if (GetParam().existing) {
                EXPECT_EQ(dbtest::readFile(file_), dbtest::encodeStore(old_.strVars, old_.valVars))
                    << at << ": a failed save leaves the file as it was";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveSweep, testing::ValuesIn(kSweepCases),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
