// What a store's path may lead to, as a save, a hold and the open a load finishes a journal
// through see it: a link at its end only when it is the writer's own or root's, a regular file
// only, and only a name nobody else could have made, so that nobody can have the saver write a
// file of hers they could not write themselves, or have a save or a load wait for ever.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child.h"
#include "database/store_calls.h"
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

// A save of one variable to file: "true|" or "false|" and what it printed.
std::string savedHere(const std::string& file) {
    Database db;
    db.setStr("saved", "here");
    dbtest::CaptureStdout out;
    const bool saved = db.save(file);
    return (saved ? "true|" : "false|") + out.text();
}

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
            return report + "|" + savedHere(link_);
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

// ---- Through the seam: a link's owner without a second user -----------------------------------

constexpr uid_t kSaverUid = 1001, kPlanterUid = 1002;

uid_t saverEuid() {
    return kSaverUid;
}

// At the first open of `name` with the flags wanted, `swap` runs first: what was judged changes
// before it is read or opened.
struct Swap {
    std::string name;
    int flags;
    std::function<void()> swap;
};
Swap gSwap;

int swappingOpen(int dir, const char* name, int flags) {
    const std::string given = name;
    const bool wanted =
        (flags & gSwap.flags) == gSwap.flags && (flags & O_PATH) == (gSwap.flags & O_PATH);
    if (gSwap.swap && wanted && given.size() >= gSwap.name.size() &&
        given.compare(given.size() - gSwap.name.size(), gSwap.name.size(), gSwap.name) == 0) {
        const std::function<void()> swap = gSwap.swap;
        gSwap.swap = nullptr;
        swap();
    }
    return ::openat(dir, name, flags);
}

// The saver (1001, by the seam) has a store in a shared folder and a thesis in her home; the
// planter (1002) may write the shared folder.
class SwappedPlace : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to other users";
        DatabaseFile::storeCalls().geteuid = saverEuid;
        DatabaseFile::storeCalls().open = swappingOpen;
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        dbtest::writeFile(thesis_, kThesis);
        ASSERT_EQ(::chown(thesis_.c_str(), kSaverUid, kSaverUid), 0);
        ASSERT_EQ(::mkdir(shared_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared_.c_str(), kSaverUid, kSharedGroup), 0);
        ASSERT_EQ(::chmod(shared_.c_str(), 02775), 0);
    }
    void TearDown() override { gSwap = Swap(); }
    void symlinkOf(const std::string& to, const std::string& at, uid_t owner) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
        ASSERT_EQ(::lchown(at.c_str(), owner, kSharedGroup), 0);
    }
    std::string saved() { return savedHere(shared_ + "/game.db"); }
    std::string refused() const {
        return "false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" + shared_ +
               "/game.db\"\n";
    }

    const DatabaseFile::StoreCallsGuard guard_;
    TempDir dir_;
    const std::string home_ = dir_.file("home-a"), thesis_ = home_ + "/thesis.txt";
    const std::string shared_ = dir_.file("shared"), store_ = shared_ + "/store.db";
};

// The saver's own link, judged, is swapped for the planter's link to her thesis before it is read:
// the link read is not the one judged, and the planter's is refused when looked at again.
TEST_F(SwappedPlace, LinkSwappedAfterItWasJudgedIsNotFollowed) {
    symlinkOf(store_, shared_ + "/game.db", kSaverUid);
    symlinkOf(thesis_, shared_ + "/planted", kPlanterUid);
    gSwap = {"game.db", O_PATH,
             [this] { ::rename((shared_ + "/planted").c_str(), (shared_ + "/game.db").c_str()); }};
    EXPECT_EQ(saved(), refused());
    EXPECT_EQ(dbtest::readFile(thesis_), kThesis);
    EXPECT_FALSE(dbtest::exists(store_));
}

// The saver's store, found, is replaced by a second name of her thesis before it is opened: the
// file opened is judged, not the one found, and a file of hers with another name in a folder
// others may write is refused.
TEST_F(SwappedPlace, FileSwappedAfterItWasFoundIsJudgedAsOpened) {
    dbtest::writeFile(shared_ + "/game.db", "old store");
    ASSERT_EQ(::chown((shared_ + "/game.db").c_str(), kSaverUid, kSaverUid), 0);
    gSwap = {"game.db", O_RDWR, [this] {
                 ::link(thesis_.c_str(), (shared_ + "/planted").c_str());
                 ::rename((shared_ + "/planted").c_str(), (shared_ + "/game.db").c_str());
             }};
    EXPECT_EQ(saved(), refused());
    EXPECT_EQ(dbtest::readFile(thesis_), kThesis);
}

// The kernel follows 40 links in a row, and so does a save: the 41st is a loop.
TEST(DatabaseStoreLink, ChainOfFortyLinksIsFollowedAndOfFortyOneIsNot) {
    TempDir dir;
    for (const int links : {40, 41}) {
        const std::string target = dir.file("store-" + std::to_string(links) + ".db");
        std::string next = target;
        for (int i = 0; i < links; ++i) {
            const std::string link = dir.file(std::to_string(links) + "-" + std::to_string(i));
            ASSERT_EQ(::symlink(next.c_str(), link.c_str()), 0);
            next = link;
        }
        Database db;
        db.setVal("links", links);
        EXPECT_EQ(dbtest::quietSave(db, next), links == 40) << links;
        EXPECT_EQ(dbtest::exists(target), links == 40) << links;
    }
}

// ---- Only a regular file is a store -----------------------------------------------------------

struct KindCase {
    const char* name;
    std::string (*make)(const TempDir& dir);  // the path, or "" when it cannot be made
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr uid_t kNobody = 65534;

std::string fifoIn(const TempDir& dir) {
    const std::string path = dir.file("game.db");
    return ::mkfifo(path.c_str(), 0666) == 0 ? path : "";
}

// One its owner may write but not read: a save's look at whether it may be read must not wait.
std::string writeOnlyFifoIn(const TempDir& dir) {
    const std::string path = fifoIn(dir);
    return !path.empty() && ::chmod(path.c_str(), 0200) == 0 &&
                   ::chown(path.c_str(), kNobody, kNobody) == 0
               ? path
               : "";
}

std::string socketIn(const TempDir& dir) {
    const std::string path = dir.file("game.db");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound =
        ::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound ? path : "";
}

std::string linkToDevNull(const TempDir& dir) {
    const std::string path = dir.file("game.db");
    return ::symlink("/dev/null", path.c_str()) == 0 ? path : "";
}

const KindCase kKindCases[] = {
    {"fifo_with_no_one_at_its_other_end", fifoIn},
    {"write_only_fifo_of_the_saver", writeOnlyFifoIn},
    {"socket", socketIn},
    {"dev_null", [](const TempDir&) { return std::string("/dev/null"); }},
    {"the_savers_own_link_to_dev_null", linkToDevNull},
    {"terminal", [](const TempDir&) { return std::string("/dev/tty"); }},
};

class StoreKind : public testing::TestWithParam<KindCase> {};

// A save, a load and a hold each fail at once at their open, with the open-failure line, and
// nothing is read or written; none waits for a FIFO's other end (a wait would end the child at
// its alarm), and a terminal is not taken as the controlling one.
TEST_P(StoreKind, AnythingButARegularFileIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string path = GetParam().make(dir);
    if (path.empty() || !dbtest::exists(path))
        GTEST_SKIP() << "cannot be made here";
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        ::alarm(10);
        if (!dbtest::dropPrivileges())
            return std::string("cannot become nobody");
        std::string report;
        {
            DatabaseFile::StoreHold hold;
            const DatabaseIo::Outcome taken = hold.take(path, true);
            report = taken.step == DatabaseIo::Step::Open ? "hold refused" : "hold taken";
        }
        Database db;
        db.setStr("k", "v");
        dbtest::CaptureStdout out;
        report += db.save(path) ? "|true" : "|false";
        report += db.load(path) ? "|true|" : "|false|";
        return report + out.text();
    });
    ASSERT_TRUE(child.exitedCleanly()) << "killed by its alarm: " << WIFSIGNALED(child.status);
    EXPECT_EQ(child.text,
              "hold refused|false|false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" +
                  path + "\"\nFAIL: Database.load: Nie udalo sie otworzyc pliku \"" + path +
                  "\"\n");
}

INSTANTIATE_TEST_SUITE_P(Files, StoreKind, testing::ValuesIn(kKindCases),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Names others could have made -------------------------------------------------------------

struct NameCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    mode_t fileMode;
    bool thesisLinked;  // the store's name is a second name of the file owner's thesis
    const User* saver;
    bool saved;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

const User kMember{1003, 1003, {kSharedGroup}};

const NameCase kNameCases[] = {
    {"savers_thesis_linked_in_a_sticky_world_folder", 01777, 0, 1001, 0600, true, &kSaver, false},
    {"savers_thesis_linked_in_a_group_folder", 02775, 1001, 1001, 0600, true, &kSaver, false},
    {"savers_thesis_linked_in_a_folder_only_the_planter_writes", 0755, 1002, 1001, 0600, true,
     &kSaver, false},
    {"thesis_linked_for_root_in_a_folder_only_the_planter_writes", 0755, 1002, 1001, 0600, true,
     &kRoot, false},
    {"anothers_file_in_a_sticky_world_folder", 01777, 0, 1002, 0666, false, &kSaver, false},
    {"anothers_file_for_root_in_a_sticky_world_folder", 01777, 0, 1002, 0666, false, &kRoot, false},
    {"savers_store_with_two_names_in_her_own_folder", 0755, 1001, 1001, 0600, true, &kSaver, true},
    {"savers_own_store_in_a_sticky_world_folder", 01777, 0, 1001, 0600, false, &kSaver, true},
    {"folder_owners_store_in_a_sticky_group_folder", 03775, 1002, 1002, 0666, false, &kSaver, true},
    {"groups_store_in_the_groups_folder", 02775, 1002, 1003, 0664, false, &kSaver, true},
    {"users_store_for_root_in_her_folder", 0755, 1001, 1001, 0600, false, &kRoot, true},
};

class StoreName : public testing::TestWithParam<NameCase> {};

TEST_P(StoreName, IsWrittenOnlyWhereNobodyElseCouldHaveMadeIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const NameCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.file("home"), shared = dir.file("shared");
    const std::string thesis = home + "/thesis.txt", store = shared + "/game.db";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, kSharedGroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const std::string file = c.thesisLinked ? thesis : store;
    dbtest::writeFile(file, kThesis);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, kSharedGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    if (c.thesisLinked) {
        ASSERT_EQ(::link(thesis.c_str(), store.c_str()), 0);  // as protected_hardlinks=0 lets one
    }

    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (!dbtest::becomeUser(*c.saver))
            return std::string("cannot become the saver");
        std::string report;
        {
            DatabaseFile::StoreHold hold;
            const DatabaseIo::Outcome taken = hold.take(store, false);
            report = "hold " + std::string(taken.ok() ? "ok" : std::strerror(taken.error));
        }
        return report + "|" + savedHere(store);
    });
    ASSERT_TRUE(child.exitedCleanly());
    if (c.saved) {
        EXPECT_EQ(child.text, "hold ok|true|");
        EXPECT_EQ(dbtest::readFile(file), dbtest::encodeStore({{"saved", "here"}}, {}));
        return;
    }
    EXPECT_EQ(child.text, "hold " + std::string(std::strerror(EACCES)) +
                              "|false|FAIL: Database.save: Nie udalo sie otworzyc pliku \"" +
                              store + "\"\n");
    EXPECT_EQ(dbtest::readFile(file), kThesis);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreName, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
