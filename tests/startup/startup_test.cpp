// Runs the real game executable and reads its log from standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SDL.h"

extern char** environ;

namespace {

// Seconds a wait for the game gives before the test fails: a loaded machine
// may take long, and every wait ends as soon as the thing happens.
constexpr int kPatience = 60;

const char* const kStamp = R"(\[(\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d\] )";
const char* const kBuild =
    R"(INFO: Build: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d{4} \d\d:\d\d:\d\d)";

// How to start a game: which program, and what to set and unset in the
// environment it inherits.
struct Launch {
    std::string path = GAME_PATH;
    std::vector<std::string> set;
    std::vector<std::string> unset;
    std::vector<std::string> args;
};

bool named(const std::string& entry, const std::string& name) {
    return entry.rfind(name + "=", 0) == 0;
}

class Game {
  public:
    Game(const std::string& videoDriver, std::vector<std::string> args = {})
        : Game(Launch{GAME_PATH, {"SDL_VIDEODRIVER=" + videoDriver}, {}, std::move(args)}) {}
    explicit Game(Launch launch) {
        logPath_ = scratchFile();
        errorPath_ = scratchFile();
        std::vector<std::string> env = launch.set;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const std::string& name : launch.unset)
                replaced = replaced || named(entry, name);
            for (const std::string& given : launch.set)
                replaced = replaced || named(entry, given.substr(0, given.find('=')));
            if (!replaced)
                env.push_back(entry);
        }
        std::vector<std::string> args = launch.args;
        args.insert(args.begin(), launch.path);
        const int out = open(logPath_.c_str(), O_WRONLY);
        const int err = open(errorPath_.c_str(), O_WRONLY);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out);
        posix_spawn_file_actions_addclose(&actions, err);
        posix_spawn_file_actions_addchdir_np(&actions, GAME_DATA_DIR);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Whatever the test runner ignores, the game starts with the quit
        // signals as a terminal's shell gives them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t quitSignals;
        sigemptyset(&quitSignals);
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&quitSignals, number);
        posix_spawnattr_setsigdefault(&attributes, &quitSignals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn(&pid_, launch.path.c_str(), &actions, &attributes, argv.data(),
                                   envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out);
        ::close(err);
        if (rc != 0)
            pid_ = -1;
    }
    ~Game() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(logPath_.c_str());
        std::remove(errorPath_.c_str());
    }
    bool started() const { return pid_ > 0; }

    // Polls until the condition holds or the game has ended; false on timeout.
    bool waitFor(const std::function<bool()>& condition, int seconds = kPatience) {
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
    void terminate() { send(SIGTERM); }
    void send(int number) { kill(pid_, number); }
    // Exit status, 128 + the signal's number when one ended it, or -1 when
    // it had not ended within the bound.
    int wait(int seconds = kPatience) {
        int status = 0;
        const bool ended =
            waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(logPath_);
        std::vector<std::string> result;
        std::string line;
        while (std::getline(in, line))
            result.push_back(line);
        return result;
    }

    std::string errorText() const {
        std::ifstream in(errorPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    static std::string scratchFile() {
        char path[] = "/tmp/startup_test_XXXXXX";
        ::close(mkstemp(path));
        return path;
    }

    pid_t pid_ = -1;
    std::string logPath_;
    std::string errorPath_;
};

void expectLine(const std::vector<std::string>& lines, size_t i, const std::string& pattern) {
    ASSERT_LT(i, lines.size());
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern)))
        << "line " << i << ": " << lines[i];
}

// The lines of a game whose window could not be opened: the failure, SDL's or the game's reason
// (a pattern), the game's line and an empty one; no "Stop".
void expectNoWindowLines(const std::vector<std::string>& lines, const std::string& reason,
                         const std::string& errorText) {
    ASSERT_EQ(lines.size(), 6u) << errorText;
    expectLine(lines, 0, R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: Start)");
    expectLine(lines, 1, kStamp + std::string(kBuild));
    expectLine(lines, 2,
               kStamp + std::string("FAIL: Engine.initSDL: Nie udalo sie zainicjowac sdl'a"));
    expectLine(lines, 3, kStamp + std::string("FAIL: Engine\\.initSDL: ") + reason);
    expectLine(lines, 4, kStamp + std::string("INFO: Nie udalo sie stworzyc okienka"));
    EXPECT_EQ(lines[5], "");
}

// A driver the player named that cannot start: the failure, SDL's reason with
// the driver's name, the game's line and an empty one; no "Stop".
TEST(Startup, NoWindowEndsWithStatus100AndSaysWhy) {
    const struct {
        const char* what;
        std::vector<std::string> set;
        std::string driver;
    } cases[] = {
        {"a driver SDL lacks", {}, "nosuchdriver"},
        {"a framebuffer driver with no framebuffer", {}, "fbcon"},
        {"an X display that refuses", {"DISPLAY=:4711"}, "x11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> set = c.set;
        set.push_back("SDL_VIDEODRIVER=" + c.driver);
        Game game(Launch{GAME_PATH, set, {}, {}});
        ASSERT_TRUE(game.started());
        EXPECT_EQ(game.wait(), 100);
        expectNoWindowLines(game.lines(), R"(SDL: \S.* \(SDL_VIDEODRIVER=)" + c.driver + "\\)",
                            game.errorText());
    }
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

// However the process is asked to end (kill, Ctrl+C, the terminal closed),
// it ends as the close button ends it.
TEST(Startup, EachQuitSignalStopsTheGameCleanly) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        Game game("dummy");
        ASSERT_TRUE(game.started());
        ASSERT_TRUE(game.waitFor([&] { return game.countLines("INFO: fps: ") >= 1; }));
        game.send(number);
        EXPECT_EQ(game.wait(), 0);
        const auto lines = game.lines();
        ASSERT_FALSE(lines.empty());
        expectLine(lines, lines.size() - 1, kStamp + std::string("INFO: Stop"));
    }
}

// `nohup kestrovania &`: a hangup the player chose to ignore leaves the game playing.
TEST(Startup, AnIgnoredHangupLeavesTheGamePlaying) {
    Game game(Launch{
        "/bin/sh", {"SDL_VIDEODRIVER=dummy"}, {}, {"-c", "trap '' HUP; exec \"$0\"", GAME_PATH}});
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor([&] { return game.countLines("INFO: fps: ") >= 1; }));
    game.send(SIGHUP);
    const int before = game.countLines("INFO: fps: ");
    EXPECT_TRUE(game.waitFor([&] { return game.countLines("INFO: fps: ") >= before + 2; }));
    EXPECT_EQ(game.countLines("INFO: Stop"), 0);
    game.terminate();
    EXPECT_EQ(game.wait(), 0);
    EXPECT_EQ(game.countLines("INFO: Stop"), 1);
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

// The SDL 1.2 this process loads is the game's: sdl12-compat, fetched (make test-compat) or the
// system's own (Debian 13), from 1.2.50 on.
bool onCompat() {
    return SDL_Linked_Version()->patch >= 50;
}

const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                             "SDL_VIDEODRIVER"};

// Classic SDL 1.2 would fall back to its text-mode driver and play in the
// terminal; the window cannot be opened instead, and the log says why.
TEST(Startup, NoDisplayEndsWithStatus100AndSaysSo) {
    const struct {
        const char* what;
        std::vector<std::string> set;
        std::string reason;
    } cases[] = {
        {"DISPLAY unset", {}, R"(Brak ekranu \(zmienna DISPLAY nie jest ustawiona\))"},
        {"DISPLAY served by nothing",
         {"DISPLAY=:4711"},
         R"(Brak ekranu \(DISPLAY=:4711 nie odpowiada\))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game game(Launch{GAME_PATH, c.set, kNoDisplay, {}});
        ASSERT_TRUE(game.started());
        EXPECT_EQ(game.wait(), 100);
        expectNoWindowLines(game.lines(), c.reason, game.errorText());
        // Nothing of the libraries' own: SDL2's Wayland probe under sdl12-compat lets libwayland
        // say that XDG_RUNTIME_DIR is not set.
        EXPECT_EQ(game.errorText(), "");
    }
}

// A text-mode driver the player names is taken: libcaca's null output keeps it
// off the terminal. sdl12-compat has no such driver, and the player's choice
// is no missing display.
TEST(Startup, ATextModeDriverThePlayerNamesIsTaken) {
    Game game(Launch{GAME_PATH, {"SDL_VIDEODRIVER=caca", "CACA_DRIVER=null"}, kNoDisplay, {}});
    ASSERT_TRUE(game.started());
    if (onCompat()) {
        EXPECT_EQ(game.wait(), 100);
        EXPECT_EQ(game.lines().size(), 6u);
        EXPECT_EQ(game.countLines(R"(SDL: caca not available \(SDL_VIDEODRIVER=caca\))"), 1);
    } else {
        ASSERT_TRUE(game.waitFor([&] { return game.catchesTerm(); })) << game.errorText();
        game.terminate();
        EXPECT_EQ(game.wait(), 0);
        const auto lines = game.lines();
        ASSERT_FALSE(lines.empty());
        expectLine(lines, lines.size() - 1, kStamp + std::string("INFO: Stop"));
    }
    EXPECT_EQ(game.countLines("Brak ekranu"), 0);
}

// The game built with a start that waits, with the quit signals held back,
// until one of them is pending: one sent inside that moment ends the game
// once the library has started, as any later one does (not by its default
// action, which would be status 143).
TEST(Startup, TermWhileTheLibraryStartsStopsTheGameCleanly) {
    Game game(Launch{HELD_START_GAME_PATH, {"SDL_VIDEODRIVER=dummy"}, {}, {}});
    ASSERT_TRUE(game.started());
    ASSERT_TRUE(game.waitFor([&] { return game.errorText().find("held\n") != std::string::npos; }))
        << game.errorText();
    game.terminate();
    EXPECT_EQ(game.wait(), 0) << game.errorText();
    const auto lines = game.lines();
    ASSERT_FALSE(lines.empty());
    expectLine(lines, lines.size() - 1, kStamp + std::string("INFO: Stop"));
}

}  // namespace
