// Runs the real game executable and reads its log from standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const char* const kStamp = R"(\[(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d\] )";
const char* const kBuild =
    R"(INFO: Build: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d{4} \d\d:\d\d:\d\d)";

class Game {
  public:
    Game(const std::string& videoDriver, std::vector<std::string> args = {}) {
        char path[] = "/tmp/startup_test_XXXXXX";
        const int fd = mkstemp(path);
        logPath_ = path;
        std::vector<std::string> env = {"SDL_VIDEODRIVER=" + videoDriver};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("SDL_VIDEODRIVER=", 0) != 0)
                env.emplace_back(*e);
        }
        args.insert(args.begin(), GAME_PATH);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fd);
        posix_spawn_file_actions_addchdir_np(&actions, GAME_DATA_DIR);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawn(&pid_, GAME_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
        if (rc != 0)
            pid_ = -1;
    }
    ~Game() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(logPath_.c_str());
    }
    bool started() const { return pid_ > 0; }

    // Polls until the condition holds or the game has ended; false on timeout.
    bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int countLines(const std::string& pattern) {
        int n = 0;
        const std::regex re(pattern);
        for (const auto& line : lines())
            n += std::regex_search(line, re) ? 1 : 0;
        return n;
    }
    // SDL turns SIGTERM into a quit request once its handler is installed.
    bool catchesTerm() {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
            }
        }
        return false;
    }
    void terminate() { kill(pid_, SIGTERM); }
    // Exit status, or -1 when it did not end normally within the bound.
    int wait(int seconds = 20) {
        int status = 0;
        const bool ended =
            waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(logPath_);
        std::vector<std::string> result;
        std::string line;
        while (std::getline(in, line))
            result.push_back(line);
        return result;
    }

  private:
    pid_t pid_ = -1;
    std::string logPath_;
};

void expectLine(const std::vector<std::string>& lines, size_t i, const std::string& pattern) {
    ASSERT_LT(i, lines.size());
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern)))
        << "line " << i << ": " << lines[i];
}

TEST(Startup, NoWindowEndsWithStatus100AndNoStop) {
    Game game("nosuchdriver");
    ASSERT_TRUE(game.started());
    EXPECT_EQ(game.wait(), 100);
    const auto lines = game.lines();
    ASSERT_EQ(lines.size(), 5u);
    expectLine(lines, 0, R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: Start)");
    expectLine(lines, 1, kStamp + std::string(kBuild));
    expectLine(lines, 2,
               kStamp + std::string("FAIL: Engine.initSDL: Nie udalo sie zainicjowac sdl'a"));
    expectLine(lines, 3, kStamp + std::string("INFO: Nie udalo sie stworzyc okienka"));
    EXPECT_EQ(lines[4], "");
}

TEST(Startup, TermStopsTheGameCleanlyAndArgumentsAreIgnored) {
    Game game("dummy", {"--fullscreen", "nonsense"});
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor([&] { return game.countLines("INFO: fps: ") >= 2; }));
    game.terminate();
    EXPECT_EQ(game.wait(), 0);
    const auto lines = game.lines();
    ASSERT_GE(lines.size(), 5u);
    expectLine(lines, 0, R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: Start)");
    expectLine(lines, 1, kStamp + std::string(kBuild));
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        expectLine(lines, i, kStamp + std::string(R"(INFO: fps: \d+\.\d\d)"));
    }
    expectLine(lines, lines.size() - 1, kStamp + std::string("INFO: Stop"));
}

TEST(Startup, ClosedWithinTheFirstSecondLogsNoFrameRate) {
    Game game("dummy");
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor([&] { return game.catchesTerm(); }));
    game.terminate();
    EXPECT_EQ(game.wait(), 0);
    EXPECT_EQ(game.countLines("fps:"), 0);
    const auto lines = game.lines();
    ASSERT_FALSE(lines.empty());
    expectLine(lines, lines.size() - 1, kStamp + std::string("INFO: Stop"));
}

}  // namespace
