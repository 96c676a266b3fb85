// The process guard runs in a forked child: it changes the descriptors and
// signal dispositions of the process it runs in.
#include "game/standard_streams.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

std::string target(int fd) {
    char buffer[256];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n < 0 ? "(closed)" : std::string(buffer, static_cast<std::size_t>(n));
}

// What descriptors 0 to 2 lead to after the guard, with the given ones closed
// before it, and whether SIGPIPE was then ignored; as one line.
std::string guardedWith(const std::vector<int>& closed) {
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        for (int fd : closed)
            close(fd);
        protectStandardStreams();
        struct sigaction pipeAction {};
        sigaction(SIGPIPE, nullptr, &pipeAction);
        std::string line;
        for (int fd = 0; fd <= 2; ++fd)
            line += target(fd) + " ";
        line += pipeAction.sa_handler == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE default";
        const ssize_t ignored = write(report[1], line.data(), line.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string line;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    return line;
}

TEST(StandardStreams, ClosedOnesLeadToDevNullOpenOnesStayAndSigpipeIsIgnored) {
    const std::string in = target(0), out = target(1), err = target(2);
    const struct {
        std::vector<int> closed;
        std::string expected;
    } cases[] = {
        {{}, in + " " + out + " " + err + " "},        {{0}, "/dev/null " + out + " " + err + " "},
        {{1}, in + " /dev/null " + err + " "},         {{2}, in + " " + out + " /dev/null "},
        {{1, 2}, in + " /dev/null /dev/null "},        {{0, 2}, "/dev/null " + out + " /dev/null "},
        {{0, 1, 2}, "/dev/null /dev/null /dev/null "},
    };
    for (const auto& c : cases) {
        std::string name;
        for (int fd : c.closed)
            name += std::to_string(fd) + " ";
        EXPECT_EQ(guardedWith(c.closed), c.expected + "SIGPIPE ignored") << "closed: " << name;
    }
}

}  // namespace
