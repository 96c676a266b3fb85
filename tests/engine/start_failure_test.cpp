// The library's start fails here (no such video driver), so this needs a
// process of its own: the other engine tests start it successfully.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SDL.h"
#include "engine/engine.h"
#include "log/log.h"

namespace {

int modeCalls = 0;

SDL_Surface* countingSetVideoMode(int, int, int, std::uint32_t) {
    ++modeCalls;
    return nullptr;
}

std::string readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        text += static_cast<char>(c);
    return text;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The library is started once, whether that worked or not: a second init
// neither starts it again (which would fail and report again) nor skips the
// mode set.
TEST(EngineStartFailure, ASecondInitDoesNotStartTheLibraryAgain) {
    setenv("SDL_VIDEODRIVER", "nosuchdriver", 1);
    std::FILE* log = std::tmpfile();
    Log::setOut(log);
    Engine::setVideoModeFunction(countingSetVideoMode);
    const std::string failure = "FAIL: Engine.initSDL: Nie udalo sie zainicjowac sdl'a\n";

    EXPECT_FALSE(Engine::init());
    EXPECT_EQ(modeCalls, 0) << "no mode is set when the start failed";
    EXPECT_EQ(count(readAll(log), failure), 1);

    EXPECT_FALSE(Engine::init());
    EXPECT_EQ(modeCalls, 1) << "the second init goes straight to the mode set";
    EXPECT_EQ(count(readAll(log), failure), 1) << readAll(log);
    EXPECT_EQ(count(readAll(log), "FAIL: Engine.initSDL: SDL: "), 1)
        << "the start's reason is not given again for a mode set that gave none";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    Engine::setVideoModeFunction(nullptr);
    Log::setOut(stdout);
    std::fclose(log);
}

}  // namespace
