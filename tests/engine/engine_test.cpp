/*
 * Tests the engine's window, key handling, fullscreen toggle and frame pacing on SDL 1.2's dummy
 * video driver. A global environment installs a recording video-mode function before Engine::init,
 * so mode requests land in modeCalls and can be made to fail through two flags. Each test starts
 * with an empty key table and an empty event queue, and its log goes to a temporary file that
 * logged() reads back. Tests that drive the loop call requireRunning first, because a quit cannot
 * be undone and one engine serves every test in the process.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "SDL.h"
#include "log/log.h"

namespace {

// Every video-mode call goes through here, so tests see the flags asked for
// and can make the call fail.
std::vector<std::uint32_t> modeCalls;
// When set, the matching fullscreen or windowed request returns null with an SDL error, as a
// refused mode would.
bool failFullscreen = false;
bool failWindowed = false;

// The flags are recorded before the refusal is decided, so a refused request still counts, and the
// fallback test sees both the failed call and the one after it.
SDL_Surface* recordingSetVideoMode(int w, int h, int bpp, std::uint32_t flags) {
    modeCalls.push_back(flags);
    const bool fullscreen = (flags & SDL_FULLSCREEN) != 0;
    if ((fullscreen && failFullscreen) || (!fullscreen && failWindowed)) {
        SDL_SetError("no such mode here");
        return nullptr;
    }
    // The dummy driver has no fullscreen; the flag is what matters here.
    return SDL_SetVideoMode(w, h, bpp, flags & ~SDL_FULLSCREEN);
}

// SDL's own key state array; tests write to it directly to make keys look held without real input.
Uint8* keys() {
    return SDL_GetKeyState(nullptr);
}

// Sets only the event's modifier field; a key counts as held only through the key table.
void pushKeyDown(SDLKey sym, SDLMod mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void pushQuit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

class EngineEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The final 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        // Set before init, so no mode set can bypass the recorder.
        Engine::setVideoModeFunction(recordingSetVideoMode);
        ASSERT_TRUE(Engine::init());
    }
};
// Registered during static initialisation; gtest owns the environment and runs its SetUp once
// before any test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh file per test, so logged() sees only this test's lines.
        log_ = std::tmpfile();
        Log::setOut(log_);
        modeCalls.clear();
        failFullscreen = failWindowed = false;
        // Tests write the key table directly, so keys held by an earlier test are cleared here.
        for (int k = 0; k < SDLK_LAST; ++k)
            keys()[k] = 0;
        // SDL_PollEvent(nullptr) only peeks, so each pending event is popped with a second call
        // until the queue is empty.
        while (SDL_PollEvent(nullptr)) {
            SDL_Event drop;
            SDL_PollEvent(&drop);
        }
    }
    void TearDown() override {
        for (int k = 0; k < SDLK_LAST; ++k)
            keys()[k] = 0;
        // stdout is restored before the file is closed, so the logger never writes to a closed
        // file.
        Log::setOut(stdout);
        std::fclose(log_);
    }
    // A quit request cannot be undone, so such tests need a process of their
    // own (CTest runs each test in one).
    void requireRunning() {
        // update also runs a frame, and any mode calls it makes are cleared so that each test
        // counts only its own.
        if (!Engine::update())
            GTEST_SKIP() << "the engine has already quit in this process";
        modeCalls.clear();
    }
    std::string logged() {
        // Flushed before the rewind so the read sees every line written so far.
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        int c;
        while ((c = std::fgetc(log_)) != EOF)
            text += static_cast<char>(c);
        return text;
    }
    std::FILE* log_ = nullptr;
};

TEST_F(EngineTest, OpensTheWindowWithItsCaptionAndNoCursor) {
    SDL_Surface* screen = Engine::screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 640);
    EXPECT_EQ(screen->h, 480);
    EXPECT_EQ(screen->format->BitsPerPixel, 32);
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "Kestrovania");
    EXPECT_EQ(icon, nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_TRUE(Engine::flip());
}

TEST_F(EngineTest, KeyDownReadsTheKeyStateTable) {
    keys()[SDLK_LEFT] = 1;
    EXPECT_TRUE(Engine::keyDown(Engine::Key::kLeft));
    EXPECT_FALSE(Engine::keyDown(Engine::Key::kRight));
}

TEST_F(EngineTest, LeftAltReturnTogglesFullscreenOnAndOff) {
    requireRunning();
    keys()[SDLK_LALT] = 1;
    pushKeyDown(SDLK_RETURN);
    EXPECT_TRUE(Engine::update());
    keys()[SDLK_LALT] = 1;  // every mode set clears the key table
    pushKeyDown(SDLK_RETURN);
    EXPECT_TRUE(Engine::update());
    ASSERT_EQ(modeCalls.size(), 2u);
    // The first toggle asks for fullscreen; the second asks for flags 0, the window again.
    EXPECT_EQ(modeCalls[0], static_cast<std::uint32_t>(SDL_FULLSCREEN));
    EXPECT_EQ(modeCalls[1], 0u);
    EXPECT_NE(Engine::screen(), nullptr);
}

struct IgnoredKey {
    const char* name;
    int heldKey;  // 0: nothing held
    SDLKey sym;
    SDLMod mod;
};

// Alt+Return and Alt+F4 count only when Left Alt is held in the key table; the event's modifier
// flag alone is not enough.
TEST_F(EngineTest, OnlyLeftAltFromTheKeyTableMakesTheCombinations) {
    requireRunning();
    const IgnoredKey cases[] = {
        {"plain Return", 0, SDLK_RETURN, KMOD_NONE},
        {"plain F4", 0, SDLK_F4, KMOD_NONE},
        {"Right Alt + Return", SDLK_RALT, SDLK_RETURN, KMOD_RALT},
        {"Right Alt + F4", SDLK_RALT, SDLK_F4, KMOD_RALT},
        {"Return with only the event's Left Alt flag", 0, SDLK_RETURN, KMOD_LALT},
        {"F4 with only the event's Left Alt flag", 0, SDLK_F4, KMOD_LALT},
        {"Left Alt + another key", SDLK_LALT, SDLK_a, KMOD_LALT},
    };
    for (const auto& c : cases) {
        // Both Alt keys are reset so that only this case's heldKey is down.
        keys()[SDLK_LALT] = keys()[SDLK_RALT] = 0;
        if (c.heldKey != 0)
            keys()[c.heldKey] = 1;
        pushKeyDown(c.sym, c.mod);
        EXPECT_TRUE(Engine::update()) << c.name;
        EXPECT_TRUE(modeCalls.empty()) << c.name;
    }
}

TEST_F(EngineTest, FailedFullscreenFallsBackToTheWindow) {
    requireRunning();
    failFullscreen = true;
    keys()[SDLK_LALT] = 1;
    pushKeyDown(SDLK_RETURN);
    EXPECT_TRUE(Engine::update());
    // Two calls: the refused fullscreen request, then the windowed request it falls back to.
    ASSERT_EQ(modeCalls.size(), 2u);
    EXPECT_EQ(modeCalls[1], 0u);
    EXPECT_NE(Engine::screen(), nullptr);
    // SDL's reason for the failed mode, then the toggle's own line.
    EXPECT_TRUE(
        std::regex_search(logged(), std::regex(R"(FAIL: Engine\.initSDL: SDL: no such mode )"
                                               R"(here\n\[[^\]]+\] FAIL: Engine\.update: )"
                                               R"(Nie udalo sie zmienic trybu ekranu\n)")))
        << logged();
    // The next toggle starts again from the window.
    failFullscreen = false;
    keys()[SDLK_LALT] = 1;
    pushKeyDown(SDLK_RETURN);
    EXPECT_TRUE(Engine::update());
    // Had the failed toggle left the engine thinking it was fullscreen, this request would carry
    // flags 0 instead.
    EXPECT_EQ(modeCalls.back(), static_cast<std::uint32_t>(SDL_FULLSCREEN));
}

TEST_F(EngineTest, NoModeAtAllStopsTheLoop) {
    requireRunning();
    failFullscreen = failWindowed = true;
    keys()[SDLK_LALT] = 1;
    pushKeyDown(SDLK_RETURN);
    // With both modes refused the screen is gone, and update reports that the loop is over.
    EXPECT_FALSE(Engine::update());
    EXPECT_EQ(Engine::screen(), nullptr);
    EXPECT_TRUE(Engine::flip());  // must not touch the missing screen
    EXPECT_NE(logged().find("FAIL: Engine.update: Nie udalo sie przywrocic trybu ekranu\n"),
              std::string::npos);
}

TEST_F(EngineTest, CloseButtonEndsTheLoopForGood) {
    requireRunning();
    pushQuit();
    EXPECT_FALSE(Engine::update());
    // The quit is remembered, so later updates still return false.
    EXPECT_FALSE(Engine::update());
}

TEST_F(EngineTest, LeftAltF4EndsTheLoop) {
    requireRunning();
    keys()[SDLK_LALT] = 1;
    // The table's Left Alt and the event's flag are both set, as a real Left Alt+F4 would set
    // them.
    pushKeyDown(SDLK_F4, KMOD_LALT);
    EXPECT_FALSE(Engine::update());
}

TEST_F(EngineTest, EventsAfterAQuitRequestAreStillHandled) {
    requireRunning();
    keys()[SDLK_LALT] = 1;
    pushQuit();
    pushKeyDown(SDLK_RETURN);
    pushKeyDown(SDLK_a);
    // The quit comes first in the queue, yet the Alt+Return after it still makes its one mode
    // call.
    EXPECT_FALSE(Engine::update());
    EXPECT_EQ(modeCalls.size(), 1u);
    EXPECT_EQ(SDL_PollEvent(nullptr), 0) << "the queue is emptied to the end";
}

// Pacing in a real run: frames are neither unpaced nor stalled. The bounds
// are loose on purpose; the exact figures belong in benchmarks.
TEST_F(EngineTest, FramesArePacedAndLeftShiftLiftsThePacing) {
    requireRunning();
    constexpr int kFrames = 10;
    std::uint32_t start = SDL_GetTicks();
    for (int i = 0; i < kFrames; ++i)
        Engine::update();
    const std::uint32_t paced = SDL_GetTicks() - start;
    // The first frame may end at once if enough time has passed since the last update, so only
    // nine full periods are required, less 2 ms of tick slack; with a 20 ms period that is at
    // least 178 ms.
    EXPECT_GE(paced, (kFrames - 1) * Engine::kFramePeriodMs - 2);
    EXPECT_LT(paced, kFrames * Engine::kFramePeriodMs * 10);

    // Holding Left Shift lifts the wait, so the same ten frames must take under half the paced
    // time.
    keys()[SDLK_LSHIFT] = 1;
    start = SDL_GetTicks();
    for (int i = 0; i < kFrames; ++i)
        Engine::update();
    const std::uint32_t unpaced = SDL_GetTicks() - start;
    EXPECT_LT(unpaced, paced / 2);
}

// Classic SDL under a Wayland session keeps the desktop's mode, so its
// fullscreen is not Xwayland's stretched 640x480; a player's own choice wins.
TEST(KeepsDesktopMode, OnlyClassicSdlInAWaylandSessionWithTheSwitchesUnset) {
    struct Case {
        const char* what;
        const char* wayland;
        const char* xrandr;
        const char* vidmode;
        int patch;
        bool keeps;
    };
    // patch is SDL's patch level; per the case names, 50 and 60 are sdl12-compat builds, which
    // keep the old behaviour just as an X11 session does.
    const Case cases[] = {
        {"classic SDL under Wayland", "wayland-0", nullptr, nullptr, 15, true},
        {"an X11 session", nullptr, nullptr, nullptr, 15, false},
        {"an empty WAYLAND_DISPLAY", "", nullptr, nullptr, 15, false},
        {"the player set XRandR", "wayland-0", "1", nullptr, 15, false},
        {"the player set VidMode", "wayland-0", nullptr, "1", 15, false},
        {"sdl12-compat", "wayland-0", nullptr, nullptr, 60, false},
        {"the first sdl12-compat", "wayland-0", nullptr, nullptr, 50, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Engine::keepsDesktopMode(c.wayland, c.xrandr, c.vidmode, c.patch), c.keeps)
            << c.what;
}

}  // namespace
