// A save writes every existing store in place, so the file stays what it was: its inode, owner,
// group, mode, links, attributes, flags and mounts. One row per kind of file a user keeps a store
// in, each a real file, saved as the row's user; nothing is left beside it.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <map>

#include "child.h"
#include "database/store_file.h"
#include "db_test_util.h"

using dbtest::TempDir;
using dbtest::User;

namespace {

const User kRoot{0, 0, {}};
const User kOwner{1001, 1001, {100}};  // owns the files; member of group 100
const User kOther{1002, 1002, {100}};  // another member of group 100

Database newStore() {
    Database db;
    db.setStr("player", "Kestrel");
    db.setStr("level", std::string(300, 'L'));
    db.setVal("score", 123456);
    return db;
}

// Longer than the new store, so that a write in place must also cut the file.
const std::string kOldBytes(2000, 'o');
const std::string kWriteFail = "FAIL: Database.save: Zapis nie powiodl sie (str)\n";

struct Scene {
    TempDir dir;
    std::string path;                  // what save is given
    std::string file;                  // the store file whose bytes and attributes are checked
    std::string secondName;            // another name of the same file, when it has one
    std::string mountPoint;            // where the file is mounted, when it is
    std::vector<std::string> folders;  // where no temporary file may be left
};

void makeFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void makeFile(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    dbtest::writeFile(path, kOldBytes);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);  // after the owner: chown clears set-id bits
}

// A folder "f" and a store file "f/store.db" in it.
void plainScene(Scene& s, uid_t uid, gid_t gid, mode_t folderMode, mode_t fileMode) {
    ::chmod(s.dir.path().c_str(), 0755);
    const std::string folder = s.dir.file("f");
    makeFolder(folder, uid, gid, folderMode);
    s.path = s.file = folder + "/store.db";
    makeFile(s.file, uid, gid, fileMode);
    s.folders = {folder};
}

void setAttribute(const std::string& path, const char* name, const std::string& value) {
    ASSERT_EQ(::setxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
        << name << ": " << std::strerror(errno);
}

std::map<std::string, std::string> attributesOf(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t n = ::getxattr(path.c_str(), names + at, value, sizeof value);
        out[names + at] = n < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(n));
    }
    return out;
}

// A path of exactly length bytes, through folders of up to 200 bytes.
void longPathScene(Scene& s, std::size_t length) {
    ::chmod(s.dir.path().c_str(), 0755);
    std::string folder = s.dir.path();
    while (length - folder.size() - 1 > 255) {
        const std::size_t piece = std::min<std::size_t>(200, length - folder.size() - 3);
        folder += "/" + std::string(piece, 'd');
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    s.path = s.file = folder + "/" + std::string(length - folder.size() - 1, 's');
    ASSERT_EQ(s.path.size(), length);
    makeFile(s.file, 0, 0, 0640);
    s.folders = {folder};
}

struct Case {
    const char* name;
    void (*setUp)(Scene&);
    User saver;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    nlink_t links;
    // Run in the saving child before it becomes the saver; a text is the reason to skip the row.
    std::string (*enter)(Scene&) = nullptr;
    bool refused = false;  // a store that cannot be read back cannot be journalled: not saved
    // Run in the saving child after the save; a text is what it found wrong.
    std::string (*after)(Scene&) = nullptr;
};

std::string privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    return std::string();
}

std::string bindMount(Scene& s) {
    const std::string why = privateMounts();
    if (!why.empty())
        return why;
    if (::mount(s.file.c_str(), s.mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("no bind mount: ") + std::strerror(errno);
    return std::string();
}

void mountScene(Scene& s) {
    plainScene(s, 0, 0, 0755, 0640);  // the volume
    s.mountPoint = s.dir.file("app/store.db");
    makeFolder(s.dir.file("app"), 0, 0, 0755);
    dbtest::writeFile(s.mountPoint, "mount point");
    s.folders.push_back(s.dir.file("app"));
}

// What the mount shows after a save through the other side: the saved store.
std::string mountShowsTheStore(Scene& s) {
    const Database expected = newStore();
    return dbtest::readFile(s.mountPoint) == dbtest::encodeStore(expected.strVars, expected.valVars)
               ? std::string()
               : "the mount does not show the saved store";
}

unsigned flagsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    unsigned flags = 0;
    if (fd >= 0) {
        int value = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &value) == 0)
            flags = static_cast<unsigned>(value);
        ::close(fd);
    }
    return flags;
}

void setFlags(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int value = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &value), 0) << std::strerror(errno);
    value |= flags;
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &value), 0) << std::strerror(errno);
    ::close(fd);
}

void secondLink(Scene& s) {
    s.secondName = s.dir.file("f/other-name.db");
    ASSERT_EQ(::link(s.file.c_str(), s.secondName.c_str()), 0);
}

const Case kCases[] = {
    {"plain_file", [](Scene& s) { plainScene(s, 0, 0, 0755, 0640); }, kRoot, 0640, 0, 0, 1},
    {"plain_file_of_its_owner", [](Scene& s) { plainScene(s, 1001, 1001, 0755, 0600); }, kOwner,
     0600, 1001, 1001, 1},
    {"set_user_id_kept", [](Scene& s) { plainScene(s, 0, 0, 0755, 04750); }, kRoot, 04750, 0, 0, 1},
    {"set_group_id_kept", [](Scene& s) { plainScene(s, 0, 0, 0755, 02750); }, kRoot, 02750, 0, 0,
     1},
    {"sticky_bit_kept", [](Scene& s) { plainScene(s, 0, 0, 0755, 01640); }, kRoot, 01640, 0, 0, 1},
    {"set_id_bits_kept_when_the_owner_saves",
     [](Scene& s) { plainScene(s, 1001, 100, 0755, 06750); }, kOwner, 06750, 1001, 100, 1},
    {"group_folder_file_saved_by_another_member",
     [](Scene& s) { plainScene(s, 1001, 100, 02775, 0664); }, kOther, 0664, 1001, 100, 1},
    {"group_folder_file_saved_by_its_owner",
     [](Scene& s) { plainScene(s, 1001, 100, 02775, 0664); }, kOwner, 0664, 1001, 100, 1},
    // Whatever a save wrote beside it would be readable by the folder's group.
    {"store_of_a_group_the_saver_is_not_in",
     [](Scene& s) { plainScene(s, 1001, 1003, 02775, 0660); }, kOwner, 0660, 1001, 1003, 1},
    {"second_hard_link",
     [](Scene& s) {
         plainScene(s, 0, 0, 0755, 0644);
         secondLink(s);
     },
     kRoot, 0644, 0, 0, 2},
    {"file_of_the_folder_owner_in_a_sticky_folder",
     [](Scene& s) { plainScene(s, 1001, 1001, 01777, 0666); }, kOther, 0666, 1001, 1001, 1},
    {"saved_through_a_bind_mount",
     [](Scene& s) {
         mountScene(s);
         s.path = s.mountPoint;
     },
     kRoot, 0640, 0, 0, 1, bindMount},
    // A container's volume: the mount keeps showing the file that the host saves.
    {"saved_through_the_source_of_a_bind_mount", mountScene, kRoot, 0640, 0, 0, 1, bindMount, false,
     mountShowsTheStore},
    {"path_of_4082_bytes", [](Scene& s) { longPathScene(s, 4082); }, kRoot, 0640, 0, 0, 1},
    {"path_of_4095_bytes", [](Scene& s) { longPathScene(s, 4095); }, kRoot, 0640, 0, 0, 1},
    {"attributes_and_access_list_kept",
     [](Scene& s) {
         plainScene(s, 0, 0, 0755, 0640);
         setAttribute(s.file, "user.origin", "shared volume");
         setAttribute(s.file, "system.posix_acl_access", dbtest::readAccessList(1002));
     },
     kRoot, 0640, 0, 0, 1},
    {"flags_no_dump_and_no_atime_kept",
     [](Scene& s) {
         plainScene(s, 0, 0, 0755, 0640);
         setFlags(s.file, FS_NODUMP_FL | FS_NOATIME_FL);
     },
     kRoot, 0640, 0, 0, 1},
    {"write_only_file_refused",
     [](Scene& s) {
         plainScene(s, 1001, 1001, 0755, 0600);
         setAttribute(s.file, "user.origin", "kept");
         ASSERT_EQ(::chmod(s.file.c_str(), 0200), 0);  // its owner may write it, not read it
     },
     kOwner, 0200, 1001, 1001, 1, nullptr, true},
    {"write_only_file_with_a_second_link_refused",
     [](Scene& s) {
         plainScene(s, 1001, 1001, 0755, 0200);
         secondLink(s);
     },
     kOwner, 0200, 1001, 1001, 2, nullptr, true},
    {"set_id_bits_back_after_a_save_by_the_owner",
     [](Scene& s) {
         plainScene(s, 1001, 100, 0755, 06750);
         secondLink(s);
     },
     kOwner, 06750, 1001, 100, 2},
    {"folder_with_a_default_access_list",
     [](Scene& s) {
         plainScene(s, 0, 0, 0755, 0640);
         setAttribute(s.dir.file("f"), "system.posix_acl_default", dbtest::readAccessList(1002));
     },
     kRoot, 0640, 0, 0, 1},
    {"search_only_folder_of_its_owner", [](Scene& s) { plainScene(s, 1001, 1001, 0311, 0600); },
     kOwner, 0600, 1001, 1001, 1},
    {"file_name_of_255_bytes",
     [](Scene& s) {
         plainScene(s, 0, 0, 0755, 0640);
         const std::string longer = s.dir.file("f/" + std::string(255, 'n'));
         ASSERT_EQ(::rename(s.file.c_str(), longer.c_str()), 0);
         s.path = s.file = longer;
     },
     kRoot, 0640, 0, 0, 1},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string saveAs(const Case& c, Scene& s) {
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        if (c.enter != nullptr) {
            const std::string why = c.enter(s);
            if (!why.empty())
                return "skip:" + why;
        }
        if (!dbtest::becomeUser(c.saver))
            return std::string("cannot become the saver");
        Database db = newStore();
        dbtest::CaptureStdout out;
        const bool result = db.save(s.path);
        std::string report = std::string(result ? "true|" : "false|") + out.text();
        if (c.after != nullptr)
            report += c.after(s);
        return report;
    });
    return child.exitedCleanly() ? child.text : "child died";
}

class SaveRule : public testing::TestWithParam<Case> {};

TEST_P(SaveRule, FileStaysWhatItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make the files of other users and act as them";
    const Case& c = GetParam();
    Scene s;
    c.setUp(s);
    if (HasFatalFailure())
        return;
    struct stat before {};
    ASSERT_EQ(::stat(s.file.c_str(), &before), 0);
    const auto attributes = attributesOf(s.file);
    const unsigned flags = flagsOf(s.file);
    std::vector<std::vector<std::string>> listings;
    for (const std::string& folder : s.folders)
        listings.push_back(dbtest::listDir(folder));

    const std::string report = saveAs(c, s);
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report.substr(5);
    EXPECT_EQ(report, c.refused ? "false|" + kWriteFail : "true|");

    const Database expected = newStore();
    const std::string bytes =
        c.refused ? kOldBytes : dbtest::encodeStore(expected.strVars, expected.valVars);
    EXPECT_EQ(dbtest::readFile(s.file), bytes);
    if (!s.secondName.empty()) {
        EXPECT_EQ(dbtest::readFile(s.secondName), bytes) << "the other name";
    }
    struct stat after {};
    ASSERT_EQ(::stat(s.file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.gid);
    EXPECT_EQ(after.st_nlink, c.links);
    EXPECT_EQ(attributesOf(s.file), attributes);
    EXPECT_EQ(flagsOf(s.file), flags);
    for (std::size_t i = 0; i < s.folders.size(); ++i)
        EXPECT_EQ(dbtest::listDir(s.folders[i]), listings[i]) << "nothing beside the store";
}

INSTANTIATE_TEST_SUITE_P(Files, SaveRule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
