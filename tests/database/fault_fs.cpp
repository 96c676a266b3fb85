// A FUSE file system of the tests' own: the folder SOURCE passed through at MOUNT, uncached, with
// one fault of the file systems a store meets.
//   fault_fs SOURCE MOUNT drop-write-after-read   a write at offset 0 that follows a read on the
//                                                 same open file is reported done and dropped,
//                                                 as fusefat does
//   fault_fs SOURCE MOUNT interruptible           every other write, sync and cut waits up to
//                                                 50 ms for an interrupt and fails with EINTR
//                                                 when one comes
// It runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

std::string gSource;
bool gDrop = false;
bool gInterruptible = false;
std::mutex gLock;
std::set<std::uint64_t> gReadLast;  // open files whose last call was a read
std::atomic<unsigned> gCalls{0};

std::string real(const char* path) {
    return gSource + path;
}
int result(int r) {
    return r < 0 ? -errno : r;
}

// Every other call waits for an interrupt; true when one came.
bool interrupted() {
    if (!gInterruptible || gCalls++ % 2 != 0)
        return false;
    for (int i = 0; i < 50; ++i) {
        if (fuse_interrupted())
            return true;
        ::usleep(1000);
    }
    return false;
}

void* onInit(struct fuse_conn_info*, struct fuse_config* config) {
    config->direct_io = 1;
    config->intr = 1;  // a request's thread is signalled (SIGUSR1) when it is interrupted
    config->use_ino = 1;
    return nullptr;
}
int onGetattr(const char* path, struct stat* status, struct fuse_file_info* file) {
    return result(file ? ::fstat(static_cast<int>(file->fh), status)
                       : ::lstat(real(path).c_str(), status));
}
int onOpenFile(const char* path, struct fuse_file_info* file) {
    const int fd = ::open(real(path).c_str(), file->flags);
    file->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}
int onCreate(const char* path, mode_t mode, struct fuse_file_info* file) {
    const int fd = ::open(real(path).c_str(), file->flags | O_CREAT, mode);
    file->fh = static_cast<std::uint64_t>(fd);
    return fd < 0 ? -errno : 0;
}
int onRead(const char*, char* bytes, size_t size, off_t offset, struct fuse_file_info* file) {
    std::lock_guard<std::mutex> hold(gLock);
    gReadLast.insert(file->fh);
    return result(static_cast<int>(::pread(static_cast<int>(file->fh), bytes, size, offset)));
}
int onWrite(const char*, const char* bytes, size_t size, off_t offset,
            struct fuse_file_info* file) {
    if (interrupted())
        return -EINTR;
    {
        std::lock_guard<std::mutex> hold(gLock);
        const bool afterRead = gReadLast.erase(file->fh) != 0;
        if (gDrop && afterRead && offset == 0)
            return static_cast<int>(size);
    }
    return result(static_cast<int>(::pwrite(static_cast<int>(file->fh), bytes, size, offset)));
}
int onTruncate(const char* path, off_t length, struct fuse_file_info* file) {
    if (interrupted())
        return -EINTR;
    return result(file ? ::ftruncate(static_cast<int>(file->fh), length)
                       : ::truncate(real(path).c_str(), length));
}
int onFsync(const char*, int dataOnly, struct fuse_file_info* file) {
    if (interrupted())
        return -EINTR;
    const int fd = static_cast<int>(file->fh);
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}
int onRelease(const char*, struct fuse_file_info* file) {
    std::lock_guard<std::mutex> hold(gLock);
    gReadLast.erase(file->fh);
    return result(::close(static_cast<int>(file->fh)));
}
int onReaddir(const char* path, void* into, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    DIR* dir = ::opendir(real(path).c_str());
    if (dir == nullptr)
        return -errno;
    while (const struct dirent* entry = ::readdir(dir))
        fill(into, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}
int onUnlink(const char* path) {
    return result(::unlink(real(path).c_str()));
}
int onRename(const char* from, const char* to, unsigned flags) {
    return flags != 0 ? -EINVAL : result(::rename(real(from).c_str(), real(to).c_str()));
}
int onChmod(const char* path, mode_t mode, struct fuse_file_info*) {
    return result(::chmod(real(path).c_str(), mode));
}
int onChown(const char* path, uid_t user, gid_t group, struct fuse_file_info*) {
    return result(::lchown(real(path).c_str(), user, group));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    gSource = argv[1];
    gDrop = std::strcmp(argv[3], "drop-write-after-read") == 0;
    gInterruptible = std::strcmp(argv[3], "interruptible") == 0;
    ::signal(SIGUSR1, [](int) {});
    struct fuse_operations operations {};
    operations.init = onInit;
    operations.getattr = onGetattr;
    operations.open = onOpenFile;
    operations.create = onCreate;
    operations.read = onRead;
    operations.write = onWrite;
    operations.truncate = onTruncate;
    operations.fsync = onFsync;
    operations.release = onRelease;
    operations.readdir = onReaddir;
    operations.unlink = onUnlink;
    operations.rename = onRename;
    operations.chmod = onChmod;
    operations.chown = onChown;
    char* args[] = {argv[0],
                    const_cast<char*>("-f"),
                    const_cast<char*>("-o"),
                    const_cast<char*>("allow_other"),
                    argv[2],
                    nullptr};
    return fuse_main(5, args, &operations, nullptr);
}
