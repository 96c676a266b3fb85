/* Preloaded into dbtool by the tests: counts the calls that change files (those of the store's
 * call seam, and opens that make a file) and kills the process at the one KILL_AT_CALL names.
 * The count is written to KILL_COUNT_FILE at exit. SYNC_DELAY_MS makes every fdatasync and fsync
 * take that much longer, as on a disk that a loaded machine keeps busy. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int calls;

static void hit(void) {
    static int target = -1;
    if (target < 0) {
        const char* at = getenv("KILL_AT_CALL");
        target = at != NULL ? atoi(at) : 0;
    }
    if (++calls == target)
        raise(SIGKILL);
}

__attribute__((destructor)) static void tell(void) {
    const char* path = getenv("KILL_COUNT_FILE");
    FILE* out = path != NULL ? fopen(path, "w") : NULL;
    if (out != NULL) {
        fprintf(out, "%d\n", calls);
        fclose(out);
    }
}

/* The libc function of that name, as a function pointer of type (by memcpy: ISO C has no cast
 * from an object pointer to a function pointer). */
#define NEXT(name, result, parameters)        \
    result(*next) parameters;                 \
    {                                         \
        void* found = dlsym(RTLD_NEXT, name); \
        memcpy(&next, &found, sizeof next);   \
    }

static int makes(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (makes(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
        hit();
    }
    NEXT("openat", int, (int, const char*, int, mode_t))
    return next(dir, name, flags, mode);
}
ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
    hit();
    NEXT("pwrite", ssize_t, (int, const void*, size_t, off_t))
    return next(fd, bytes, size, offset);
}
ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
    hit();
    NEXT("pwritev", ssize_t, (int, const struct iovec*, int, off_t))
    return next(fd, pieces, count, offset);
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
    hit();
    NEXT("fallocate", int, (int, int, off_t, off_t))
    return next(fd, mode, offset, length);
}
static void slowSync(void) {
    const char* delay = getenv("SYNC_DELAY_MS");
    if (delay != NULL)
        usleep((useconds_t)atoi(delay) * 1000u);
}

int fdatasync(int fd) {
    hit();
    slowSync();
    NEXT("fdatasync", int, (int))
    return next(fd);
}
int fsync(int fd) {
    hit();
    slowSync();
    NEXT("fsync", int, (int))
    return next(fd);
}
int ftruncate(int fd, off_t length) {
    hit();
    NEXT("ftruncate", int, (int, off_t))
    return next(fd, length);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    hit();
    NEXT("linkat", int, (int, const char*, int, const char*, int))
    return next(fromDir, from, toDir, to, flags);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    hit();
    NEXT("renameat2", int, (int, const char*, int, const char*, unsigned))
    return next(fromDir, from, toDir, to, flags);
}
int unlinkat(int dir, const char* name, int flags) {
    hit();
    NEXT("unlinkat", int, (int, const char*, int))
    return next(dir, name, flags);
}
