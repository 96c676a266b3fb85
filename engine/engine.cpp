#include "engine/engine.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SDL.h"
#include "engine/commands.h"
#include "engine/held_display.h"
#include "engine/lost_window.h"
#include "log/log.h"

static_assert(Engine::Key::kReturn == SDLK_RETURN);
static_assert(Engine::Key::kUp == SDLK_UP && Engine::Key::kDown == SDLK_DOWN);
static_assert(Engine::Key::kRight == SDLK_RIGHT && Engine::Key::kLeft == SDLK_LEFT);
static_assert(Engine::Key::kF4 == SDLK_F4 && Engine::Key::kLeftShift == SDLK_LSHIFT);
static_assert(Engine::Key::kLeftAlt == SDLK_LALT && Engine::Key::kRightAlt == SDLK_RALT);
static_assert(Engine::Key::kLeftCtrl == SDLK_LCTRL);

namespace {

SDL_Surface* librarySetVideoMode(int width, int height, int bpp, std::uint32_t flags) {
    return SDL_SetVideoMode(width, height, bpp, flags);
}

bool running = true;
const Uint8* keyState = SDL_GetKeyState(nullptr);
SDL_Surface* screenSurface = nullptr;
std::uint32_t lastFrameTick = 0;
std::uint32_t videoFlags = 0;
bool sdlStarted = false;
Engine::SetVideoMode setVideoMode = librarySetVideoMode;

constexpr const char* kXrandrSwitch = "SDL_VIDEO_X11_XRANDR";
constexpr const char* kVidmodeSwitch = "SDL_VIDEO_X11_VIDMODE";

// Without a mode to change to, classic SDL centres the picture 1:1 on black in a
// screen-sized window. The library reads the switches while it starts.
void keepDesktopModeUnderXwayland() {
    if (!Engine::keepsDesktopMode(std::getenv("WAYLAND_DISPLAY"), std::getenv(kXrandrSwitch),
                                  std::getenv(kVidmodeSwitch), SDL_Linked_Version()->patch))
        return;
    setenv(kXrandrSwitch, "0", 0);
    setenv(kVidmodeSwitch, "0", 0);
}

constexpr const char* kDriverSwitch = "SDL_VIDEODRIVER";
constexpr int kFirstCompatPatchLevel = 50;

// Classic SDL 1.2's drivers that open a window, in the order it tries them on
// its own. Only its text-mode drivers (aalib, caca) come after these: with no
// display it would take one of those, draw the game as ASCII art over the
// terminal and put the terminal in raw mode while it starts.
constexpr const char* kWindowDrivers[] = {"x11",    "dga",   "nanox",    "ipod",  "qtopia",
                                          "wscons", "fbcon", "directfb", "ps2gs", "ps3",
                                          "ggi",    "vgl",   "svgalib"};

bool driverChosen() {
    const char* driver = std::getenv(kDriverSwitch);
    return driver != nullptr && *driver != '\0';
}

// SDL2 under sdl12-compat falls back to drivers that show nothing at all.
bool showsNothing(const char* driver) {
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// SDL2 under sdl12-compat tries Wayland too. Without a runtime folder libwayland cannot find
// a compositor's socket and says so on standard error, a line of its own in every start with
// no display. A socket path that cannot exist fails the same way, silently.
bool waylandUnreachable() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return std::getenv("WAYLAND_SOCKET") == nullptr && (runtime == nullptr || *runtime != '/') &&
           (display == nullptr || *display != '/');
}

bool initWithoutUnreachableWayland() {
    if (!waylandUnreachable())
        return SDL_Init(SDL_INIT_VIDEO) >= 0;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::string before = display != nullptr ? display : "";
    const bool had = display != nullptr;
    setenv("WAYLAND_DISPLAY", "/dev/null/no-wayland", 1);
    const bool started = SDL_Init(SDL_INIT_VIDEO) >= 0;
    if (had) {
        setenv("WAYLAND_DISPLAY", before.c_str(), 1);
    } else {
        unsetenv("WAYLAND_DISPLAY");
    }
    return started;
}

// Unless the player chose a driver, only one that opens a window will do.
// Classic SDL's text-mode drivers take over the terminal as they start, so
// the library is never let reach them: each window driver is named in turn.
bool startVideo() {
    SDL_ClearError();
    if (driverChosen())
        return SDL_Init(SDL_INIT_VIDEO) >= 0;
    if (SDL_Linked_Version()->patch >= kFirstCompatPatchLevel) {
        if (!initWithoutUnreachableWayland())
            return false;
        char driver[32] = "";
        SDL_VideoDriverName(driver, sizeof driver);
        if (!showsNothing(driver))
            return true;
        SDL_Quit();
        // What SDL said while it started has nothing to do with this.
        SDL_ClearError();
        return false;
    }
    bool started = false;
    for (const char* driver : kWindowDrivers) {
        setenv(kDriverSwitch, driver, 1);
        started = SDL_Init(SDL_INIT_VIDEO) >= 0;
        if (started)
            break;
    }
    unsetenv(kDriverSwitch);
    return started;
}

void noStartHook() {}
Engine::StartHook startHook = noStartHook;

volatile std::sig_atomic_t quitSignalled = 0;

void noteQuitSignal(int) {
    quitSignalled = 1;
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Ours before the library starts: SDL, and the terminal libraries of its text-mode drivers (which
// would end the process with status 1), each take a quit signal only while its handler is still
// the default. An ignored one (nohup, a background job) stays ignored.
void catchQuitSignals() {
    for (const int number : kQuitSignals) {
        struct sigaction current {};
        sigaction(number, nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue;
        struct sigaction note {};
        note.sa_handler = noteQuitSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        sigaction(number, &note, nullptr);
    }
}

// A quit signal that arrives while the library starts waits until it is done, so that nothing the
// library sets up meanwhile sees it first.
bool initHoldingQuitSignals() {
    sigset_t quit, before;
    sigemptyset(&quit);
    for (const int number : kQuitSignals)
        sigaddset(&quit, number);
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    catchQuitSignals();
    Engine::watchForLostWindow();
    startHook();
    bool started = false;
    {
        const Engine::HeldDisplay held;
        started = startVideo();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// SDL's own words for why its last call failed. Classic SDL says only "No available video device"
// for any driver that cannot start, so a start names the driver the player chose.
void reportLibraryReason(bool namingTheDriver) {
    const char* reason = SDL_GetError();
    if (reason == nullptr || *reason == '\0')
        return;
    if (namingTheDriver) {
        Log::fail("Engine.initSDL: SDL: %s (%s=%s)", reason, kDriverSwitch,
                  std::getenv(kDriverSwitch));
    } else {
        Log::fail("Engine.initSDL: SDL: %s", reason);
    }
}

void reportNoDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        Log::fail("Engine.initSDL: Brak ekranu (zmienna DISPLAY nie jest ustawiona)");
    } else {
        Log::fail("Engine.initSDL: Brak ekranu (DISPLAY=%s nie odpowiada)", display);
    }
}

bool startLibrary() {
    keepDesktopModeUnderXwayland();
    const bool chosen = driverChosen();
    if (!initHoldingQuitSignals()) {
        Log::fail("Engine.initSDL: Nie udalo sie zainicjowac sdl'a");
        // Without a driver named, SDL's words are about the last one tried, not the display.
        if (chosen) {
            reportLibraryReason(true);
        } else {
            reportNoDisplay();
        }
        return false;
    }
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Kestrovania", nullptr);
    return true;
}

bool setMode() {
    SDL_ClearError();
    screenSurface =
        setVideoMode(Engine::kScreenWidth, Engine::kScreenHeight, Engine::kScreenBpp, videoFlags);
    if (screenSurface == nullptr)
        reportLibraryReason(false);
    return screenSurface != nullptr;
}

// A failed toggle must not leave the game drawing on a null screen: go back
// to the previous mode, and stop the loop if even that cannot be had.
void toggleFullscreen() {
    const std::uint32_t previousFlags = videoFlags;
    videoFlags ^= SDL_FULLSCREEN;
    if (Engine::init())
        return;
    Log::fail("Engine.update: Nie udalo sie zmienic trybu ekranu");
    videoFlags = previousFlags;
    if (setMode())
        return;
    Log::fail("Engine.update: Nie udalo sie przywrocic trybu ekranu");
    running = false;
}

}  // namespace

namespace Engine {

bool initSDL() {
    if (!sdlStarted) {
        sdlStarted = true;
        if (!startLibrary())
            return false;
    }
    return setMode();
}

bool init() {
    return initSDL();
}

bool keepsDesktopMode(const char* waylandDisplay, const char* xrandrSwitch,
                      const char* vidmodeSwitch, int linkedPatchLevel) {
    return waylandDisplay != nullptr && *waylandDisplay != '\0' && xrandrSwitch == nullptr &&
           vidmodeSwitch == nullptr && linkedPatchLevel < kFirstCompatPatchLevel;
}

bool update() {
    if (needsWait(lastFrameTick, SDL_GetTicks(), keyState[SDLK_LSHIFT] != 0)) {
        SDL_Delay(waitLength(lastFrameTick, SDL_GetTicks()));
    }
    lastFrameTick = SDL_GetTicks();
    answerEvents(running, toggleFullscreen);
    // A quit signal or a window destroyed by another client ends the game as the close button does.
    if (quitSignalled != 0 || Engine::windowLost())
        running = false;
    return running;
}

bool flip() {
    if (screenSurface != nullptr)
        SDL_Flip(screenSurface);
    return true;
}

bool keyDown(int key) {
    return keyState[key] != 0;
}

int libraryKey(int key) {
    return key;
}

SDL_Surface* screen() {
    return screenSurface;
}

bool quit() {
    // SDL2 under sdl12-compat waits, with no bound, for a destroyed window to be unmapped; the
    // X server frees what was left of it as the process ends.
    if (windowLost() && SDL_Linked_Version()->patch >= kFirstCompatPatchLevel)
        return true;
    SDL_Quit();
    return true;
}

std::uint32_t ticks() {
    return SDL_GetTicks();
}

StartHook setStartHook(StartHook hook) {
    StartHook old = startHook;
    startHook = hook != nullptr ? hook : noStartHook;
    return old;
}

SetVideoMode setVideoModeFunction(SetVideoMode function) {
    SetVideoMode old = setVideoMode;
    setVideoMode = function != nullptr ? function : librarySetVideoMode;
    return old;
}

}  // namespace Engine
