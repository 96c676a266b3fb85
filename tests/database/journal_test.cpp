// What a load or save does with the journal a killed save left inside the store file: a committed
// one is finished first (or read, where the store cannot be written), an unfinished or damaged one
// is passed over, and nothing beside the store, whoever put it there, is read at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstring>

#include "child.h"
#include "database/store_calls.h"
#include "db_test_util.h"
#include "journal_util.h"

using dbtest::loadCaptured;
using dbtest::Loaded;
using dbtest::TempDir;

namespace {

using dbtest::bytesOf;
using dbtest::holds;
using dbtest::storeOf;

const Database kOld = storeOf(300, 300, 'o');
const Database kNew = storeOf(3000, 3000, 'n');

std::string infoCounts(const Database& db) {
    return "INFO: Database.load: Ilosc zmiennych tekstowych: " + std::to_string(db.strVars.size()) +
           "\nINFO: Database.load: Ilosc zmiennych liczbowych: " +
           std::to_string(db.valVars.size()) + "\n";
}

// kOld in store.db, then a save of kNew killed right after (or right before) its journal was
// committed (the front old, or torn by the pieces) or before (an unfinished journal after it).
std::string interruptedSave(const TempDir& dir, bool committed) {
    const std::string file = dir.file("store.db");
    Database first = kOld;
    EXPECT_TRUE(dbtest::quietSave(first, file));
    dbtest::killedSave(file, kNew, [committed] {
        if (committed)
            DatabaseFile::storeCalls().fdatasync = dbtest::killedAfterSync;
        else
            DatabaseFile::storeCalls().pwritev = dbtest::killedAtTheTrailer;
    });
    return file;
}

TEST(DatabaseJournal, LoadFinishesACommittedJournalFirst) {
    TempDir dir;
    const std::string file = interruptedSave(dir, true);
    Database db;
    const Loaded r = loadCaptured(db, file);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.output,
              "INFO: Database.load: Dokonczono zapis pliku \"" + file + "\"\n" + infoCounts(kNew));
    EXPECT_TRUE(holds(db, kNew));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"store.db"});
}

TEST(DatabaseJournal, SaveFinishesACommittedJournalFirst) {
    TempDir dir;
    const std::string file = interruptedSave(dir, true);
    Database third = storeOf(10, 10, 't');
    dbtest::CaptureStdout out;
    EXPECT_TRUE(third.save(file));
    EXPECT_EQ(out.text(), "INFO: Database.save: Dokonczono zapis pliku \"" + file + "\"\n");
    EXPECT_EQ(dbtest::readFile(file), bytesOf(third));
}

// Killed before its journal was on disk: the old store, as it was; the next save cuts the
// unfinished journal away.
TEST(DatabaseJournal, UnfinishedJournalIsPassedOverAndCutByTheNextSave) {
    TempDir dir;
    const std::string file = interruptedSave(dir, false);
    const std::string content = dbtest::readFile(file);
    ASSERT_GT(content.size(), bytesOf(kOld).size());
    EXPECT_EQ(content.substr(0, bytesOf(kOld).size() + 8), bytesOf(kOld) + "KESTJNL1");
    Database db;
    const Loaded r = loadCaptured(db, file);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.output, infoCounts(kOld));
    EXPECT_TRUE(holds(db, kOld));
    Database again = kNew;
    ASSERT_TRUE(dbtest::quietSave(again, file));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
}

// The journal is part of the file: a copy of it elsewhere, with another inode (on another
// device it would have another device number too), is finished the same way.
TEST(DatabaseJournal, CopyOfTheFileCarriesItsJournal) {
    TempDir dir;
    const std::string file = interruptedSave(dir, true);
    const std::string copy = dir.file("copy.db");
    dbtest::writeFile(copy, dbtest::readFile(file));
    Database db;
    EXPECT_TRUE(dbtest::quietLoad(db, copy));
    EXPECT_TRUE(holds(db, kNew));
    EXPECT_EQ(dbtest::readFile(copy), bytesOf(kNew));
}

struct ReaderCase {
    const char* name;
    mode_t mode;
    bool accessList;  // user 1002 may read through an access list, not through the mode bits
};

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

const ReaderCase kReaderCases[] = {
    {"through_the_mode_bits", 0644, false},
    {"through_an_access_list", 0600, true},
};

class JournalReader : public testing::TestWithParam<ReaderCase> {};

// A user who may read the store but not write it gets the journal's store and leaves the file as
// it is, for one who may write it.
TEST_P(JournalReader, LoaderThatCannotWriteReadsTheJournal) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const ReaderCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = interruptedSave(dir, true);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.accessList) {
        const std::string acl = dbtest::readAccessList(1002);
        ASSERT_EQ(::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                  0);
    }
    const std::string torn = dbtest::readFile(file);
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser({1002, 1002, {}}))
            return std::string("cannot become the reader");
        Database db;
        const Loaded r = loadCaptured(db, file);
        return std::string(r.result ? "true|" : "false|") + (holds(db, kNew) ? "new|" : "other|") +
               r.output;
    });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.text, "true|new|INFO: Database.load: Wczytano plik z dziennika zapisu \"" +
                              file + "\"\n" + infoCounts(kNew));
    EXPECT_EQ(dbtest::readFile(file), torn);
    Database db;
    EXPECT_TRUE(dbtest::quietLoad(db, file));
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew)) << "finished by one who may write";
}

INSTANTIATE_TEST_SUITE_P(Readers, JournalReader, testing::ValuesIn(kReaderCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) {
                             return std::string(info.param.name);
                         });

struct DamageCase {
    const char* name;
    void (*damage)(std::string& bytes);
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

std::uint64_t field64(const std::string& bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}
void setField64(std::string& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

const DamageCase kDamageCases[] = {
    {"a_byte_of_the_pieces_changed",
     [](std::string& b) { b[field64(b, b.size() - 32) + 100] ^= 0x01; }},
    {"the_last_byte_cut", [](std::string& b) { b.pop_back(); }},
    {"a_byte_appended_after_it", [](std::string& b) { b.push_back('x'); }},
    {"the_checksum_changed", [](std::string& b) { b[b.size() - 16] ^= 0x40; }},
    {"the_length_changed",
     [](std::string& b) { setField64(b, b.size() - 24, field64(b, b.size() - 24) - 1); }},
    // Pieces that would overlap the front they go to are never taken, whatever their checksum.
    {"a_start_inside_the_front", [](std::string& b) { setField64(b, b.size() - 32, 16); }},
};

class DamagedJournal : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedJournal, IsPassedOver) {
    TempDir dir;
    const std::string file = interruptedSave(dir, true);
    std::string bytes = dbtest::readFile(file);
    GetParam().damage(bytes);
    dbtest::writeFile(file, bytes);
    Database db;
    const Loaded r = loadCaptured(db, file);
    EXPECT_EQ(r.output.find("Dokonczono"), std::string::npos) << r.output;
    EXPECT_EQ(dbtest::readFile(file), bytes) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Journals, DamagedJournal, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// Another user, in a shared sticky folder, plants files at every name a save of old kept beside a
// store, and at names like a first save's temporaries: forged backups (with the store's device and
// inode), links to the store, a symlink. The owner's loads and saves read none of them, and
// touch none.
TEST(DatabaseJournal, NothingPlantedBesideTheStoreIsReadOrTouched) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string file = dir.file("game.db");
    Database first = kOld;
    ASSERT_TRUE(dbtest::quietSave(first, file));
    ASSERT_EQ(::chown(file.c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    const std::string forged = "KESTBAK1" + std::to_string(status.st_dev) + "/" +
                               std::to_string(status.st_ino) + bytesOf(storeOf(1, 1, 'B'));
    const dbtest::ChildResult planted = dbtest::runInChild([&] {
        if (!dbtest::becomeUser({1002, 1002, {}}))
            return std::string("cannot become the planter");
        for (const char* name : {".game.db.kestrovania-old", ".game.db.kestrovania-new",
                                 ".kestrovania-00000000", "game.db.journal"}) {
            dbtest::writeFile(dir.file(name), forged);
        }
        if (::symlink(file.c_str(), dir.file(".game.db.kestrovania-link").c_str()) != 0)
            return std::string("no symlink");
        return std::string("planted");
    });
    ASSERT_EQ(planted.text, "planted");
    const std::vector<std::string> names = dir.entries();
    const dbtest::ChildResult owner = dbtest::runInChild([&] {
        if (!dbtest::becomeUser({1001, 1001, {}}))
            return std::string("cannot become the owner");
        Database db;
        const Loaded first = loadCaptured(db, file);
        if (!first.result || !holds(db, kOld) || first.output != infoCounts(kOld))
            return "first load: " + first.output;
        Database next = kNew;
        dbtest::CaptureStdout out;
        if (!next.save(file) || !out.text().empty())
            return std::string("save: ") + out.text();
        const Loaded again = loadCaptured(db, file);
        return again.result && holds(db, kNew) ? std::string("ok") : "second load: " + again.output;
    });
    EXPECT_EQ(owner.text, "ok");
    EXPECT_EQ(dbtest::readFile(file), bytesOf(kNew));
    EXPECT_EQ(dir.entries(), names);
    EXPECT_EQ(dbtest::readFile(dir.file(".game.db.kestrovania-old")), forged);
}

}  // namespace
