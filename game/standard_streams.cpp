#include "game/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

bool isClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// open() takes the lowest free number, which is fd when the ones below are
// open; move it there when it is not.
void openNullOn(int fd) {
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0 || opened == fd)
        return;
    dup2(opened, fd);
    close(opened);
}

}  // namespace

void protectStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isClosed(fd))
            openNullOn(fd);
    }
    std::signal(SIGPIPE, SIG_IGN);
}
