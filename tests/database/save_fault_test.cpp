// The replacing save under real faults: a file size limit that makes writes fail part-way, and a
// process killed at random moments while it saves over and over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <random>

#include "child.h"
#include "db_test_util.h"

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

TEST(DatabaseSaveFault, WriteFailureKeepsTheOldFileAndRemovesTheTemporary) {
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

// A save that makes a new file and fails leaves no file behind, neither empty nor cut short.
TEST(DatabaseSaveFault, FailedSaveOfANewFileLeavesNothing) {
    TempDir dir;
    const std::string file = dir.file("new.db");
    const dbtest::ChildResult child = saveWithSizeLimit(makeStore(3000, 10, 100, 't'), file, 4096);
    ASSERT_TRUE(child.exitedCleanly()) << child.status;
    EXPECT_EQ(child.text, "false|" + kWriteFail);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(DatabaseSaveFault, KilledWhileSavingLeavesTheOldOrTheNewStore) {
    TempDir dir;
    const std::string file = dir.file("store.db");
    const Database a = makeStore(3000, 3000, 40, 'a');
    const Database b = makeStore(4000, 2000, 25, 'b');
    const std::string bytesA = dbtest::encodeStore(a.strVars, a.valVars);
    const std::string bytesB = dbtest::encodeStore(b.strVars, b.valVars);
    Database first = a;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    const bool unnamed = probe >= 0;
    if (probe >= 0)
        ::close(probe);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> delayMicros(0, 40000);
    int sawA = 0, sawB = 0, leftovers = 0;
    const int kills = 40;
    for (int k = 0; k < kills; ++k) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            Database stores[2] = {a, b};
            for (unsigned i = 0;; ++i)
                stores[(i + static_cast<unsigned>(k)) % 2].save(file);
        }
        const long micros = delayMicros(rng);
        struct timespec pause = {micros / 1000000, (micros % 1000000) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string now = dbtest::readFile(file);
        ASSERT_TRUE(now == bytesA || now == bytesB)
            << "kill " << k << ": " << now.size() << " bytes, neither store";
        Database loaded;
        ASSERT_TRUE(dbtest::quietLoad(loaded, file));
        const Database& expected = now == bytesA ? a : b;
        EXPECT_EQ(loaded.strVars, expected.strVars);
        EXPECT_EQ(loaded.valVars, expected.valVars);
        (now == bytesA ? sawA : sawB)++;
        // The replacement has a name only from the moment it is complete and synced until the
        // rename a moment later; a kill in between leaves it, whole. Where the file system has
        // no unnamed files, a named one written part-way can be left. Nothing else is. Cleared
        // for the next round.
        for (const std::string& name : dir.entries()) {
            if (name == "store.db")
                continue;
            ASSERT_EQ(name.rfind(".store.db.", 0), 0u) << name;
            ASSERT_EQ(name.substr(name.size() - 4), ".tmp") << name;
            if (unnamed) {
                const std::string left = dbtest::readFile(dir.file(name));
                EXPECT_TRUE(left == bytesA || left == bytesB)
                    << name << ": " << left.size() << " bytes, not a whole store";
            }
            ::unlink(dir.file(name).c_str());
            ++leftovers;
        }
    }
    std::printf(
        "kills %d: old/new store A %d times, B %d times; %d temporary files left by kills "
        "(%s)\n",
        kills, sawA, sawB, leftovers,
        unnamed ? "unnamed temporaries, each left one whole" : "named temporaries");
    RecordProperty("kills", kills);
    RecordProperty("leftover_temporaries", leftovers);
}

}  // namespace
