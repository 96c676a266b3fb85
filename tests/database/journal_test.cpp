// What a load or save does with what an interrupted write in place left beside its store: a
// complete backup is put back (or read, where the store cannot be written), an unfinished one or
// one of another file is taken away, and a file of the user's own is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "child.h"
#include "db_test_util.h"

using dbtest::CaptureStdout;
using dbtest::loadCaptured;
using dbtest::Loaded;
using dbtest::TempDir;

namespace {

const char kBackup[] = ".store.db.kestrovania-old";

Database storeOf(int texts, int values, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i)
        db.setStr("text/" + std::to_string(i), std::string(40 + i % 7, fill));
    for (int i = 0; i < values; ++i)
        db.setVal("value/" + std::to_string(i), i * 31 + fill);
    return db;
}

std::string bytesOf(const Database& db) {
    return dbtest::encodeStore(db.strVars, db.valVars);
}

const Database kOld = storeOf(300, 300, 'o');
const Database kNew = storeOf(3000, 3000, 'n');

std::string infoCounts(const Database& db) {
    return "INFO: Database.load: Ilosc zmiennych tekstowych: " + std::to_string(db.strVars.size()) +
           "\nINFO: Database.load: Ilosc zmiennych liczbowych: " +
           std::to_string(db.valVars.size()) + "\n";
}

// A store with a second name, whose in-place save of a larger store was killed part-way by a
// file size limit: the store torn, its complete backup beside it.
void interruptedSave(const TempDir& dir) {
    const std::string file = dir.file("store.db");
    Database first = kOld;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    ASSERT_EQ(::link(file.c_str(), dir.file("second-name.db").c_str()), 0);
    const int status = dbtest::saveUnderSizeLimit(kNew, file, 200 * 1024);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    ASSERT_TRUE(dbtest::exists(dir.file(kBackup)));
    ASSERT_NE(dbtest::readFile(file), bytesOf(kOld)) << "the store is torn";
}

TEST(DatabaseBackup, LoadPutsACompleteBackupBackFirst) {
    TempDir dir;
    interruptedSave(dir);
    if (HasFatalFailure())
        return;
    const std::string file = dir.file("store.db");
    Database db;
    const Loaded r = loadCaptured(db, file);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.output, "INFO: Database.load: Przywrocono plik z kopii zapasowej \"" + file +
                            "\"\n" + infoCounts(kOld));
    EXPECT_EQ(db.strVars, kOld.strVars);
    EXPECT_EQ(db.valVars, kOld.valVars);
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kOld));
    EXPECT_EQ(dbtest::readFile(dir.file("second-name.db")), bytesOf(kOld));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
    // Once back, no later load says so again.
    EXPECT_EQ(loadCaptured(db, file).output, infoCounts(kOld));
}

TEST(DatabaseBackup, SavePutsACompleteBackupBackFirst) {
    TempDir dir;
    interruptedSave(dir);
    if (HasFatalFailure())
        return;
    const std::string file = dir.file("store.db");
    Database db = storeOf(10, 10, 'x');
    CaptureStdout out;
    const bool result = db.save(file);
    EXPECT_TRUE(result);
    EXPECT_EQ(out.text(),
              "INFO: Database.save: Przywrocono plik z kopii zapasowej \"" + file + "\"\n");
    EXPECT_EQ(dbtest::readFile(file), bytesOf(db));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"second-name.db", "store.db"}));
}

// A user who may read the store but not write it gets the old store from the backup, which
// stays for one who may.
TEST(DatabaseBackup, LoaderThatCannotWriteReadsTheBackup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    interruptedSave(dir);
    if (HasFatalFailure())
        return;
    const std::string file = dir.file("store.db");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string torn = dbtest::readFile(file);
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser({1002, 1002, {}}))
            return std::string("cannot become the reader");
        Database db;
        const Loaded r = loadCaptured(db, file);
        const bool old = db.strVars == kOld.strVars && db.valVars == kOld.valVars;
        return std::string(r.result ? "true|" : "false|") + (old ? "old|" : "other|") + r.output;
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "true|old|INFO: Database.load: Wczytano plik z kopii zapasowej \"" +
                              file + "\"\n" + infoCounts(kOld));
    EXPECT_EQ(dbtest::readFile(file), torn);
    EXPECT_TRUE(dbtest::exists(dir.file(kBackup)));
}

struct LeftCase {
    const char* name;
    // Turns the complete backup beside an intact store into what the row is about.
    void (*spoil)(const TempDir&);
    bool kept;  // the file under the backup's name stays
};

void PrintTo(const LeftCase& c, std::ostream* out) {
    *out << c.name;
}

std::string backupPath(const TempDir& dir) {
    return dir.file(kBackup);
}

const LeftCase kLeftCases[] = {
    {"unfinished_backup_is_taken_away",
     [](const TempDir& dir) { ASSERT_EQ(::truncate(backupPath(dir).c_str(), 100), 0); }, false},
    {"empty_backup_is_taken_away",
     [](const TempDir& dir) { ASSERT_EQ(::truncate(backupPath(dir).c_str(), 0), 0); }, false},
    {"backup_with_a_changed_byte_is_taken_away",
     [](const TempDir& dir) {
         std::string bytes = dbtest::readFile(backupPath(dir));
         bytes[bytes.size() / 2] ^= 0x20;
         dbtest::writeFile(backupPath(dir), bytes);
     },
     false},
    {"backup_of_a_file_that_lost_the_name_is_taken_away",
     [](const TempDir& dir) {
         const std::string file = dir.file("store.db");
         const std::string bytes = dbtest::readFile(file);
         ASSERT_EQ(::unlink(file.c_str()), 0);
         dbtest::writeFile(file, bytes);  // a new file under the name
     },
     false},
    {"users_own_file_under_the_name_is_kept",
     [](const TempDir& dir) { dbtest::writeFile(backupPath(dir), "notes of the user's own"); },
     true},
};

class LeftBeside : public testing::TestWithParam<LeftCase> {};

TEST_P(LeftBeside, LoadReadsTheStoreAsItIs) {
    const LeftCase& c = GetParam();
    TempDir dir;
    interruptedSave(dir);
    if (HasFatalFailure())
        return;
    const std::string file = dir.file("store.db");
    // The old store back in place by hand, the backup kept aside and put back under its name.
    const std::string backup = dbtest::readFile(backupPath(dir));
    {
        Database db;
        ASSERT_TRUE(dbtest::quietLoad(db, file));
    }
    dbtest::writeFile(backupPath(dir), backup);
    c.spoil(dir);
    if (HasFatalFailure())
        return;
    const std::string left = dbtest::readFile(backupPath(dir));
    Database db;
    const Loaded r = loadCaptured(db, file);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.output, infoCounts(kOld)) << "nothing put back";
    EXPECT_EQ(db.strVars, kOld.strVars);
    EXPECT_EQ(dbtest::exists(backupPath(dir)), c.kept);
    if (c.kept) {
        EXPECT_EQ(dbtest::readFile(backupPath(dir)), left);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LeftBeside, testing::ValuesIn(kLeftCases),
                         [](const testing::TestParamInfo<LeftCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
