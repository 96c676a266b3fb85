// The window opens on an X server that resets whenever its last client leaves (a plain Xvfb,
// without -noreset): each start here comes right after the last one left, so the server is in
// or just past a reset every time, and the library's own probe leaves it with no client again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/engine.h"

extern char** environ;

namespace {

constexpr int kStarts = 100;

// A display number another server holds (one in a chroot shares the abstract socket names)
// can end a start at once: a few are tried.
class PlainXvfb {
  public:
    PlainXvfb() {
        for (int i = 0; i < 3 && display_.empty(); ++i)
            start();
    }
    ~PlainXvfb() { stop(); }
    const std::string& display() const { return display_; }

  private:
    void start() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                              "800x600x24", "-nolisten",  "tcp",      nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The number and its newline come in two writes, and Xvfb dies should the pipe be gone
        // in between: read up to the newline.
        std::string reported;
        char chunk[16];
        ssize_t n = 0;
        while (pid_ != 0 && reported.find('\n') == std::string::npos &&
               (n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            reported.append(chunk, static_cast<std::size_t>(n));
        ::close(fds[0]);
        if (reported.size() > 1 && reported.back() == '\n') {
            reported.pop_back();
            display_ = ":" + reported;
        } else {
            stop();
        }
    }
    void stop() {
        if (pid_ != 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

    pid_t pid_ = 0;
    std::string display_;
};

bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// One start of the engine in a child of its own, as the game starts: status 0 when the window
// opened, 100 when not.
int startOnce(const std::string& display, const char* driver) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        if (driver != nullptr) {
            ::setenv("SDL_VIDEODRIVER", driver, 1);
        } else {
            ::unsetenv("SDL_VIDEODRIVER");
        }
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        const bool opened = Engine::init();
        if (opened)
            Engine::quit();
        ::_exit(opened ? 0 : 100);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineOnAResettingServer, EveryStartOpensTheWindow) {
    if (!onPath("Xvfb"))
        GTEST_SKIP() << "no Xvfb";
    const PlainXvfb server;
    ASSERT_FALSE(server.display().empty());
    for (const char* driver : {static_cast<const char*>(nullptr), "x11"}) {
        int opened = 0;
        for (int i = 0; i < kStarts; ++i)
            opened += startOnce(server.display(), driver) == 0 ? 1 : 0;
        EXPECT_EQ(opened, kStarts) << "SDL_VIDEODRIVER=" << (driver ? driver : "(unset)");
    }
}

}  // namespace
