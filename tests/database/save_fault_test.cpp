// The replacing save under real faults: a file size limit that makes writes fail part-way, and a
// process killed at random moments while it saves over and over.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <random>

#include "child.h"
#include "database/save_calls.h"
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

int noUnnamedFiles(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

bool unnamedFilesIn(const std::string& folder) {
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

struct KillCase {
    const char* name;
    bool secondLink;  // the store has another name: written in place
    bool namedOnly;   // the file system refuses unnamed files
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledSave : public testing::TestWithParam<KillCase> {};

// A process saving two stores over one file by turns is killed at random moments, again and
// again. Each time, the next load gives exactly one of the two stores and leaves the file holding
// it; what a kill leaves beside the store is at most the store's one replacement file, which the
// next save takes away.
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
    const bool unnamed = !c.namedOnly && unnamedFilesIn(dir.path());
    const std::string replacement = ".store.db.kestrovania-new";
    std::mt19937 rng(12345);
    std::uniform_int_distribution<long> delayMicros(0, 40000);
    int sawA = 0, sawB = 0, leftovers = 0, restored = 0;
    const int kills = c.secondLink ? 60 : 40;
    for (int k = 0; k < kills; ++k) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            if (c.namedOnly)
                DatabaseFile::saveCalls().openat = noUnnamedFiles;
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

        Database loaded;
        std::string said;
        {
            CaptureStdout out;
            ASSERT_TRUE(loaded.load(file)) << "kill " << k;
            said = out.text();
        }
        if (said.find("INFO: Database.load: Przywrocono plik z kopii zapasowej") !=
            std::string::npos) {
            ++restored;
        }
        const bool isA = loaded.strVars == a.strVars && loaded.valVars == a.valVars;
        const bool isB = loaded.strVars == b.strVars && loaded.valVars == b.valVars;
        ASSERT_TRUE(isA || isB) << "kill " << k << ": the load gave neither store";
        EXPECT_EQ(dbtest::readFile(file), isA ? bytesA : bytesB) << "kill " << k;
        if (c.secondLink) {
            EXPECT_EQ(dbtest::readFile(second), isA ? bytesA : bytesB) << "kill " << k;
        }
        (isA ? sawA : sawB)++;
        // Left for the next save to take away, not cleared here.
        for (const std::string& name : dir.entries()) {
            if (name == "store.db" || (c.secondLink && name == "second-name.db"))
                continue;
            ASSERT_EQ(name, replacement) << "kill " << k;
            ++leftovers;
            if (unnamed) {
                const std::string left = dbtest::readFile(dir.file(name));
                EXPECT_TRUE(left == bytesA || left == bytesB)
                    << name << ": " << left.size() << " bytes, not a whole store";
            }
        }
    }
    Database last = b;
    ASSERT_TRUE(dbtest::quietSave(last, file));
    std::vector<std::string> expected = {"store.db"};
    if (c.secondLink)
        expected.insert(expected.begin(), "second-name.db");
    EXPECT_EQ(dir.entries(), expected) << "the last save took every leftover away";
    std::printf(
        "%s: kills %d: store A %d times, B %d times; put back from a backup after %d; a leftover "
        "beside it after %d\n",
        c.name, kills, sawA, sawB, restored, leftovers);
    RecordProperty("kills", kills);
    RecordProperty("leftovers", leftovers);
}

const KillCase kKillCases[] = {
    {"renamed", false, false},
    {"renamed_through_named_temporaries", false, true},
    {"in_place_beside_a_second_link", true, false},
};

INSTANTIATE_TEST_SUITE_P(Stores, KilledSave, testing::ValuesIn(kKillCases),
                         [](const testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

// A file size limit with its default action kills the saver where the limit falls: in the backup,
// or in the store written in place. The next load gives the old store.
TEST(DatabaseSaveFault, SizeLimitKillingAnInPlaceSaveLeavesTheOldStore) {
    const Database old = makeStore(300, 300, 40, 'o');
    const Database bigger = makeStore(3000, 3000, 40, 'n');
    const std::string oldBytes = dbtest::encodeStore(old.strVars, old.valVars);
    for (rlim_t limit : {rlim_t{4096}, rlim_t{oldBytes.size() + 4096}, rlim_t{200 * 1024}}) {
        TempDir dir;
        const std::string file = dir.file("store.db");
        Database first = old;
        ASSERT_TRUE(dbtest::quietSave(first, file));
        ASSERT_EQ(::link(file.c_str(), dir.file("second-name.db").c_str()), 0);
        const int status = dbtest::saveUnderSizeLimit(bigger, file, limit);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "limit " << limit;
        Database loaded;
        ASSERT_TRUE(dbtest::quietLoad(loaded, file)) << "limit " << limit;
        EXPECT_EQ(loaded.strVars, old.strVars) << "limit " << limit;
        EXPECT_EQ(loaded.valVars, old.valVars) << "limit " << limit;
        EXPECT_EQ(dbtest::readFile(file), oldBytes) << "limit " << limit;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
    }
}

}  // namespace
