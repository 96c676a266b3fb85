// Save and load where /proc is not mounted (containers, chroots): each row runs in a child with
// a mount namespace of its own, /proc taken away, and, for the rows about a full disk, a small
// file system of its own. Saves write in place and make new stores whole, as they do with /proc.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "child.h"
#include "db_test_util.h"

using dbtest::CaptureStdout;
using dbtest::TempDir;

namespace {

const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";

Database storeOf(int texts, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i)
        db.setStr("text/" + std::to_string(i), std::string(90, fill));
    db.setVal("count", texts);
    return db;
}

std::string bytesOf(const Database& db) {
    return dbtest::encodeStore(db.strVars, db.valVars);
}

// In the child: a mount namespace of its own without /proc. A text is why it cannot be had.
std::string withoutProc() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    if (::umount2("/proc", MNT_DETACH) != 0)
        return std::string("/proc cannot be unmounted: ") + std::strerror(errno);
    if (::access("/proc/self/fd", F_OK) == 0)
        return "/proc is still there";
    return std::string();
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
}

struct Scene {
    std::string folder;
    std::string file;
    bool secondLink = false;
};

struct Case {
    const char* name;
    std::size_t oldTexts;  // the old store: 100 bytes an entry or so
    std::size_t newTexts;
    bool secondLink;
    const char* small;  // a file system of this size ("size=..."), or none
    bool asOwner;       // saved by the file's non-root owner, the file write-only
    // What the save gives and which store the file holds then.
    bool result;
    bool holdsNew;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"plain_store", 20, 40, false, nullptr, false, true, true},
    {"store_with_a_second_link", 20, 40, true, nullptr, false, true, true},
    {"new_store_is_made_whole", 0, 40, false, nullptr, false, true, true},
    {"full_disk_keeps_the_old_store", 200, 3000, true, "size=256k,mode=755", false, false, false},
    {"full_disk_with_no_room_for_a_journal_keeps_the_old_store", 450, 3000, true,
     "size=64k,mode=755", false, false, false},
    {"write_only_store_is_not_written", 20, 40, true, nullptr, true, false, false},
};

// In the child, without /proc: sets the scene up, saves, and tells what it sees.
std::string saveWithoutProc(const Case& c, const std::string& top) {
    const std::string why = withoutProc();
    if (!why.empty())
        return "skip:" + why;
    std::string folder = top + "/f";
    if (::mkdir(folder.c_str(), 0755) != 0)
        return "no folder";
    if (c.small != nullptr && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, c.small) != 0)
        return std::string("skip:no small file system: ") + std::strerror(errno);
    const std::string file = folder + "/store.db";
    Database old = storeOf(static_cast<int>(c.oldTexts), 'o');
    if (c.oldTexts > 0 && !dbtest::quietSave(old, file))
        return "the old store could not be saved";
    if (c.secondLink && ::link(file.c_str(), (folder + "/second.db").c_str()) != 0)
        return "no second link";
    if (c.asOwner) {
        if (::chown(folder.c_str(), 1001, 1001) != 0 || ::chown(file.c_str(), 1001, 1001) != 0 ||
            ::chmod(file.c_str(), 0200) != 0 || !dbtest::becomeUser({1001, 1001, {}})) {
            return "cannot become the owner";
        }
    }
    const ino_t before = inodeOf(file);
    const std::vector<std::string> listing = dbtest::listDir(folder);
    Database next = storeOf(static_cast<int>(c.newTexts), 'n');
    std::string output;
    bool result;
    {
        CaptureStdout out;
        result = next.save(file);
        output = out.text();
    }
    // Its owner may let itself read the file now.
    ::chmod(file.c_str(), 0600);
    auto holds = [&](const std::string& path) {
        const std::string bytes = dbtest::readFile(path);
        return bytes == bytesOf(next) ? "new" : bytes == bytesOf(old) ? "old" : "neither";
    };
    std::string report = std::string(result ? "true|" : "false|") + output + "|" +
                         (c.oldTexts == 0 || inodeOf(file) == before ? "in place" : "replaced") +
                         "|" + holds(file);
    if (c.secondLink)
        report += std::string("|second ") + holds(folder + "/second.db");
    std::vector<std::string> now = dbtest::listDir(folder);
    if (c.oldTexts == 0)
        now.erase(std::remove(now.begin(), now.end(), "store.db"), now.end());
    if (now != listing)
        report += "|files left beside it";
    return report;
}

class NoProc : public testing::TestWithParam<Case> {};

TEST_P(NoProc, SaveDoesAsWithProc) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    const Case& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const dbtest::ChildResult child =
        dbtest::runInChild([&] { return saveWithoutProc(c, dir.path()); });
    ASSERT_TRUE(child.exitedCleanly()) << child.status;
    if (child.text.rfind("skip:", 0) == 0)
        GTEST_SKIP() << child.text.substr(5);
    const char* holds = c.holdsNew ? "new" : "old";
    std::string expected = std::string(c.result ? "true|" : "false|") +
                           (c.result ? "" : kWriteFail) + "|" + "in place|" + holds;
    if (c.secondLink)
        expected += std::string("|second ") + holds;
    EXPECT_EQ(child.text, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, NoProc, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
