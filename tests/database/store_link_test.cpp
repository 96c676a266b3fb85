// Links at the end of a store's path, put there by another user in a folder they may write: a
// save, a hold and the open a load finishes a journal through follow a link only where it can be
// trusted, so nobody can have the saver write a file of hers they could not write themselves.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child.h"
#include "database/store_file.h"
#include "database/store_path.h"
#include "db_test_util.h"

using dbtest::TempDir;
using dbtest::User;

namespace {

constexpr gid_t kSharedGroup = 1500;
const User kSaver{1001, 1001, {kSharedGroup}};
const User kPlanter{1002, 1002, {kSharedGroup}};
const User kRoot{0, 0, {}};
const std::string kThesis = "A's thesis, which B may neither read nor write";

struct LinkCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    const User* saver;
    bool dangling;  // the link leads to a file not there yet
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

const LinkCase kLinkCases[] = {
    {"planted_in_a_group_folder", 02775, 1001, 1002, &kSaver, false, false},
    {"planted_in_a_sticky_group_folder", 03775, 1001, 1002, &kSaver, false, false},
    {"planted_in_a_sticky_world_folder", 01777, 0, 1002, &kSaver, false, false},
    {"planted_for_root_in_a_sticky_world_folder", 01777, 0, 1002, &kRoot, false, false},
    {"planted_in_a_group_folder_to_a_new_file", 02775, 1001, 1002, &kSaver, true, false},
    {"planted_in_a_sticky_group_folder_to_a_new_file", 03775, 1001, 1002, &kSaver, true, false},
    {"planted_in_a_group_folder_the_planter_owns", 02775, 1002, 1002, &kSaver, false, false},
    {"planted_in_a_folder_only_the_planter_writes", 0755, 1002, 1002, &kSaver, false, false},
    {"planted_for_root_in_a_folder_only_the_planter_writes", 0755, 1002, 1002, &kRoot, false,
     false},
    {"anothers_in_the_savers_own_folder", 0755, 1001, 1002, &kSaver, false, false},
    {"the_savers_for_root_in_the_savers_own_folder", 0755, 1001, 1001, &kRoot, false, false},
    {"the_savers_own_in_a_group_folder", 02775, 1001, 1001, &kSaver, false, true},
    {"the_savers_own_to_a_new_file", 02775, 1001, 1001, &kSaver, true, true},
    {"roots_in_roots_sticky_world_folder", 01777, 0, 0, &kSaver, false, true},
    {"roots_in_a_group_folder", 02775, 1001, 0, &kSaver, false, true},
    {"roots_own_for_root_in_a_group_folder", 02775, 1001, 0, &kRoot, false, true},
};

class PlantedLink : public testing::TestWithParam<LinkCase> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        const LinkCase& c = GetParam();
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        const std::string home = dir_.file("home-a");
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), kSaver.uid, kSaver.gid), 0);
        target_ = home + (c.dangling ? "/new.db" : "/thesis.txt");
        if (!c.dangling) {
            dbtest::writeFile(target_, kThesis);
            ASSERT_EQ(::chmod(target_.c_str(), 0600), 0);
            ASSERT_EQ(::chown(target_.c_str(), kSaver.uid, kSaver.gid), 0);
        }
        const std::string shared = dir_.file("shared");
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, kSharedGroup), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        link_ = shared + "/game.db";
        ASSERT_EQ(::symlink(target_.c_str(), link_.c_str()), 0);
        ASSERT_EQ(::lchown(link_.c_str(), c.linkOwner, kSharedGroup), 0);
    }

    // In a child as the saver: the save's result and lines, the hold's step and error, and
    // what opening the link for a load's finish gives.
    std::string act() {
        const dbtest::ChildResult child = dbtest::runInChild([this] {
            if (!dbtest::becomeUser(*GetParam().saver))
                return std::string("cannot become the saver");
            std::string report;
            {
                DatabaseFile::StoreHold hold;
                const DatabaseIo::Outcome taken = hold.take(link_, true);
                report += "hold " + std::string(taken.ok() ? "ok" : std::strerror(taken.error));
            }
            DatabaseFile::Fd file;
            struct stat status {};
            const DatabaseIo::Outcome opened =
                DatabaseFile::openTrusted(link_, O_RDWR, file, status);
            report += opened.ok() || opened.error == ENOENT
                          ? "|open ok"
                          : "|open " + std::string(std::strerror(opened.error));
            Database db;
            db.setStr("saved", "here");
            dbtest::CaptureStdout out;
            const bool saved = db.save(link_);
            return report + (saved ? "|true|" : "|false|") + out.text();
        });
        EXPECT_TRUE(child.exitedCleanly());
        return child.text;
    }

    TempDir dir_;
    std::string target_, link_;
};

TEST_P(PlantedLink, IsFollowedOnlyWhereTrusted) {
    const LinkCase& c = GetParam();
    const std::string report = act();
    const std::string stored = dbtest::encodeStore({{"saved", "here"}}, {});
    if (c.followed) {
        EXPECT_EQ(report, "hold ok|open ok|true|");
        EXPECT_EQ(dbtest::readFile(target_), stored);
        return;
    }
    const std::string refused = std::strerror(EACCES);
    EXPECT_EQ(report, "hold " + refused + "|open " + refused +
                          "|false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + link_ +
                          "\"\n");
    EXPECT_EQ(dbtest::readFile(target_), c.dangling ? "<missing>" : kThesis);
    struct stat status {};
    EXPECT_EQ(::lstat(link_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays as it was";
}

INSTANTIATE_TEST_SUITE_P(Stores, PlantedLink, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.name);
                         });

// A trusted link that leads to another: each is judged in its own folder.
TEST(DatabaseStoreLink, EveryLinkOfAChainIsJudgedInItsFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home-a"), shared = dir.file("shared");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kSaver.uid, kSaver.gid), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), kSaver.uid, kSharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const std::string thesis = home + "/thesis.txt";
    dbtest::writeFile(thesis, kThesis);
    ASSERT_EQ(::chown(thesis.c_str(), kSaver.uid, kSaver.gid), 0);
    // A's own link in her home, to a store in the shared folder that B replaced by a link.
    ASSERT_EQ(::symlink((shared + "/game.db").c_str(), (home + "/game.db").c_str()), 0);
    ASSERT_EQ(::lchown((home + "/game.db").c_str(), kSaver.uid, kSaver.gid), 0);
    ASSERT_EQ(::symlink("../home-a/thesis.txt", (shared + "/game.db").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/game.db").c_str(), kPlanter.uid, kPlanter.gid), 0);
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser(kSaver))
            return std::string("cannot become the saver");
        Database db;
        db.setStr("k", "v");
        return std::string(dbtest::quietSave(db, home + "/game.db") ? "true" : "false");
    });
    EXPECT_EQ(child.text, "false");
    EXPECT_EQ(dbtest::readFile(thesis), kThesis);
}

TEST(DatabaseStoreLink, LinksThatLeadNowhereFail) {
    TempDir dir;
    const std::string loop = dir.file("loop.db");
    ASSERT_EQ(::symlink("loop.db", loop.c_str()), 0);
    DatabaseFile::StorePlace place;
    EXPECT_EQ(DatabaseFile::findPlace(loop, place).error, ELOOP);
    const std::string relative = dir.file("relative.db");
    ASSERT_EQ(::symlink("sub/../store.db", relative.c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    Database db;
    db.setVal("n", 1);
    EXPECT_TRUE(dbtest::quietSave(db, relative));
    EXPECT_EQ(dbtest::readFile(dir.file("store.db")), dbtest::encodeStore({}, {{"n", 1}}));
}

}  // namespace
