// Runs the real game in a scratch directory whose img/ lacks some files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

// status stays -1 when popen fails or the game does not exit normally; lines holds standard output
// split at each newline.
struct Run {
    int status = -1;
    std::vector<std::string> lines;
};

// The working directory is the scratch directory so the game's relative img/ paths resolve there;
// standard error is dropped, so only standard output lines are counted, and a run cut off by
// timeout ends with timeout's own non-zero status.
Run runGame(const fixtures::ScratchDir& dir) {
    // Leaks are not checked: on this path the game ends without releasing anything.
    const std::string command = "cd '" + dir.path().string() +
                                "' && SDL_VIDEODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 "
                                "timeout 20 '" KESTROVANIA_EXE "' 2>/dev/null";
    Run run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::string output;
    char buffer[512];
    std::size_t n;
    // All output is read before pclose, so the game never blocks on a full pipe while pclose waits
    // for it to end.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int wait = pclose(pipe);
    // WEXITSTATUS only means something for a normal exit; a death by signal is reported as -1.
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        run.lines.push_back(line);
    return run;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string loadFailure(const std::string& name) {
    return "FAIL: Sprite.load: Nie udalo sie zdekompresowac grafiki \"img/" + name + "\"";
}

// Every load failure, in order, and what follows them.
void expectStoppedAfter(const Run& run, const std::vector<std::string>& missing) {
    EXPECT_EQ(run.status, 0);
    // The first two lines are whatever the game prints before loading, then two lines per missing
    // image, the failure and its detail, then the assert line: one missing image needs at least 5
    // lines.
    ASSERT_GE(run.lines.size(), 2 + 2 * missing.size() + 1);
    std::size_t next = 2;
    for (const std::string& name : missing) {
        // endsWith is used because each line begins with the log's time prefix.
        EXPECT_TRUE(endsWith(run.lines[next], loadFailure(name))) << run.lines[next];
        // rfind with position 0 is a prefix test: the detail line must start with a tab and "err:
        // ".
        EXPECT_EQ(run.lines[next + 1].rfind("\terr: ", 0), 0u) << run.lines[next + 1];
        next += 2;
    }
    // Exactly one line after the last failure pair, so the game writes nothing after the assert.
    ASSERT_EQ(run.lines.size(), next + 1);
    EXPECT_TRUE(endsWith(run.lines.back(), "FAIL: Assert failed")) << run.lines.back();
}

const char* const kImages[] = {"kestrovan.png", "shield.png", "enemy01.png", "bullet01.png",
                               "bullet02.png",  "bg.png",     "hp.png",      "gameover.png"};

TEST(GameStartup, AnyMissingImageEndsTheStartWithAssertFailed) {
    // Each image is removed alone from a fresh directory, so every failure is seen in isolation.
    for (const char* name : kImages) {
        SCOPED_TRACE(name);
        fixtures::ScratchDir dir;
        fixtures::writeGameImages(dir);
        std::filesystem::remove(dir.path() / "img" / name);
        expectStoppedAfter(runGame(dir), {name});
    }
}

// Both failures must appear, in the order listed, before the single assert, so loading goes on
// past the first failure.
TEST(GameStartup, TwoMissingImagesAreBothReportedBeforeTheOneAssert) {
    fixtures::ScratchDir dir;
    fixtures::writeGameImages(dir);
    std::filesystem::remove(dir.path() / "img" / "shield.png");
    std::filesystem::remove(dir.path() / "img" / "gameover.png");
    expectStoppedAfter(runGame(dir), {"shield.png", "gameover.png"});
}

}  // namespace
