// The game on classic SDL's text-mode driver, in a terminal of its own (a
// pseudo-terminal it has as its controlling one): curses then holds the
// terminal, and the quit signals must still end the game as the close
// button does.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SDL.h"

extern char** environ;

namespace {

// Seconds a wait for the game gives before the test fails: a loaded machine
// may take long, and every wait ends as soon as the thing happens.
constexpr int kPatience = 60;

// Whether this SDL has the caca driver: libcaca's null output keeps the probe
// off the test's own terminal.
std::string cacaMissingReason() {
    setenv("SDL_VIDEODRIVER", "caca", 1);
    setenv("CACA_DRIVER", "null", 1);
    const bool started = SDL_Init(SDL_INIT_VIDEO) >= 0;
    const std::string reason = started ? "" : SDL_GetError();
    SDL_Quit();
    unsetenv("CACA_DRIVER");
    unsetenv("SDL_VIDEODRIVER");
    return started ? "" : "no caca driver in this SDL: " + reason;
}

std::vector<std::string> gameEnvironment() {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=caca", "TERM=xterm"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool dropped = false;
        for (const char* name :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "TERM=", "CACA_DRIVER="})
            dropped = dropped || entry.rfind(name, 0) == 0;
        if (!dropped)
            env.push_back(entry);
    }
    return env;
}

// The game as the leader of a session whose controlling terminal is the slave
// of a pseudo-terminal; what it writes there is read off the master.
class TerminalGame {
  public:
    TerminalGame() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        const std::string slave = ptsname(master_);
        std::vector<std::string> env = gameEnvironment();
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0)
            runGame(master_, slave, envp.data());
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] { read(); });
    }
    ~TerminalGame() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeTerminal();
        if (reader_.joinable())
            reader_.join();
    }
    bool started() const { return pid_ > 0; }

    bool waitFor(const std::string& text, int seconds = kPatience) {
        return until([&] { return output().find(text) != std::string::npos; }, seconds);
    }
    void send(int number) { kill(pid_, number); }
    // The player closes the terminal window: its master end goes away.
    void closeTerminal() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }
    // Exit status, 128 + the signal's number when one ended it, or -1 when
    // it had not ended within the bound.
    int wait(int seconds = kPatience) {
        int status = 0;
        if (!until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds))
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    std::string lastOutput() {
        const std::string all = output();
        return all.substr(all.size() > 300 ? all.size() - 300 : 0);
    }

  private:
    // The master must not stay open in the game, or closing it hangs nothing up.
    [[noreturn]] static void runGame(int master, const std::string& slave, char** envp) {
        ::close(master);
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0)
            _exit(126);
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(tty, TIOCSWINSZ, &size);
        for (int fd = 0; fd < 3; ++fd)
            dup2(tty, fd);
        if (tty > 2)
            ::close(tty);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            signal(number, SIG_DFL);
        if (chdir(GAME_DATA_DIR) != 0)
            _exit(126);
        char* argv[] = {const_cast<char*>(GAME_PATH), nullptr};
        execve(GAME_PATH, argv, envp);
        _exit(127);
    }
    template <typename Condition>
    static bool until(Condition condition, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Until the game is gone (EIO) or the terminal closed. It reads the one
    // master descriptor, without blocking: a copy of it would keep the
    // terminal open after closeTerminal.
    void read() {
        char chunk[4096];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (master_ < 0)
                    return;
                const ssize_t n = ::read(master_, chunk, sizeof chunk);
                if (n > 0) {
                    output_.append(chunk, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0 || errno != EAGAIN)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

class TextDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = cacaMissingReason();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_F(TextDriverTest, TermStopsTheGameCleanly) {
    TerminalGame game;
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor("INFO: fps: ")) << game.lastOutput();
    game.send(SIGTERM);
    EXPECT_EQ(game.wait(), 0);
    EXPECT_TRUE(game.waitFor("INFO: Stop")) << game.lastOutput();
}

// The terminal's window closed under the game: the kernel hangs it up.
TEST_F(TextDriverTest, AClosedTerminalStopsTheGameCleanly) {
    TerminalGame game;
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor("INFO: fps: ")) << game.lastOutput();
    game.closeTerminal();
    EXPECT_EQ(game.wait(), 0);
}

}  // namespace
