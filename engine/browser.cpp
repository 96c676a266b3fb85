// The engine in a web browser, over Emscripten's own SDL (surfaces are canvases): everything the
// browser needs differently from a desktop is here, and the game above does not know which it
// runs on. Built instead of engine.cpp and lost_window.cpp.
#include <emscripten.h>

#include "SDL.h"
#include "engine/commands.h"
#include "engine/engine.h"
#include "log/log.h"

// Emscripten's headers are of the 1.3 line: the 1.2 key table call is there but not declared,
// and the conversion to the screen's format without alpha is missing. Its surfaces all hold
// RGBA, so converting with alpha gives the same pixels.
extern "C" Uint8* SDL_GetKeyState(int* count);
extern "C" SDL_Surface* SDL_DisplayFormat(SDL_Surface* surface) {
    return SDL_DisplayFormatAlpha(surface);
}

namespace {

bool running = true;
// The library allocates its table when it starts, not before.
const Uint8* keyState = nullptr;
SDL_Surface* screenSurface = nullptr;
std::uint32_t lastFrameTick = 0;
bool sdlStarted = false;
constexpr std::uint32_t kLateWakeMs = Engine::kFramePeriodMs - 1;

// clang-format off
// The browser's own full screen; it takes it only just after a key or a click, which the toggle
// always is.
EM_JS(void, toggleBrowserFullscreen, (), {
    if (document.fullscreenElement) {
        document.exitFullscreen();
    } else if (Module['canvas'].requestFullscreen) {
        Module['canvas'].requestFullscreen();
    }
});
// clang-format on

bool startLibrary() {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        Log::fail("Engine.initSDL: Nie udalo sie zainicjowac sdl'a");
        return false;
    }
    keyState = SDL_GetKeyState(nullptr);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_WM_SetCaption("Kestrovania", nullptr);
    return true;
}

}  // namespace

namespace Engine {

bool initSDL() {
    if (!sdlStarted) {
        sdlStarted = true;
        if (!startLibrary())
            return false;
    }
    screenSurface = SDL_SetVideoMode(kScreenWidth, kScreenHeight, kScreenBpp, 0);
    return screenSurface != nullptr;
}

bool init() {
    return initSDL();
}

// The browser draws the page and hands over its key events only while the game sleeps, so every
// frame gives it its turn: a frame with no time left to wait, or unpaced, sleeps for 0 ms.
// Its timers wake late, by a millisecond or two or, on a busy machine, more; a waited frame counts
// from when it was due, so the frames keep to 50 a second. Waking a whole frame late or more (a
// page in the background) is not made up.
bool update() {
    const std::uint32_t due = lastFrameTick + kFramePeriodMs;
    const bool waits = needsWait(lastFrameTick, SDL_GetTicks(), keyDown(Key::kLeftShift));
    emscripten_sleep(waits ? waitLength(lastFrameTick, SDL_GetTicks()) : 0);
    const std::uint32_t now = SDL_GetTicks();
    lastFrameTick = waits && now - due <= kLateWakeMs ? due : now;
    answerEvents(running, toggleBrowserFullscreen);
    return running;
}

bool flip() {
    // The screen is the page's canvas: what was drawn shows when the frame sleeps.
    return true;
}

bool keyDown(int key) {
    return keyState != nullptr && keyState[libraryKey(key)] != 0;
}

// The library's table is indexed by its own codes: characters as themselves, other keys by their
// scan code + 1024.
int libraryKey(int key) {
    switch (key) {
        case Engine::Key::kUp:
            return 1106;
        case Engine::Key::kDown:
            return 1105;
        case Engine::Key::kRight:
            return 1103;
        case Engine::Key::kLeft:
            return 1104;
        case Engine::Key::kF4:
            return 1085;
        case Engine::Key::kLeftShift:
            return 1249;
        case Engine::Key::kLeftCtrl:
            return 1248;
        case Engine::Key::kLeftAlt:
            return 1250;
        case Engine::Key::kRightAlt:
            return 1254;
        default:
            return key;
    }
}

SDL_Surface* screen() {
    return screenSurface;
}

// The page keeps the last frame until the tab is closed; the library has nothing to give back.
bool quit() {
    return true;
}

std::uint32_t ticks() {
    return SDL_GetTicks();
}

}  // namespace Engine
