// The one layer over the video library: window, frame pacing, events, keys.
#pragma once

#include <cstdint>

struct SDL_Surface;

namespace Engine {

// Key symbols the game and the engine read: SDL 1.2's numbers (the browser's engine maps them to
// its library's own).
namespace Key {
constexpr int kReturn = 13;
constexpr int kUp = 273;
constexpr int kDown = 274;
constexpr int kRight = 275;
constexpr int kLeft = 276;
constexpr int kF4 = 285;
constexpr int kLeftShift = 304;
constexpr int kRightAlt = 307;
constexpr int kLeftAlt = 308;
constexpr int kLeftCtrl = 306;
}  // namespace Key

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kScreenBpp = 32;
constexpr std::uint32_t kFramePeriodMs = 20;
constexpr std::uint32_t kLongestWaitedFrameMs = 18;

bool initSDL();
bool init();
// Waits out the frame, empties the event queue; false once a quit was asked.
bool update();
bool flip();
bool keyDown(int key);
SDL_Surface* screen();
bool quit();

// The library's millisecond tick counter.
std::uint32_t ticks();

// Pacing rule, pure so it can be tested across the tick wrap.
bool needsWait(std::uint32_t lastFrameTick, std::uint32_t now, bool unpaced);
std::uint32_t waitLength(std::uint32_t lastFrameTick, std::uint32_t now);

// Whether to ask classic SDL 1.2 to keep the desktop's video mode when it goes
// fullscreen: only in a Wayland session (its X clients run on Xwayland, which
// fakes a 640x480 mode by stretching the picture over the whole output), only
// where the player set neither of the library's two switches, and not on
// sdl12-compat (1.2.50 and later), which scales with the aspect kept anyway.
// Null arguments are unset variables.
bool keepsDesktopMode(const char* waylandDisplay, const char* xrandrSwitch,
                      const char* vidmodeSwitch, int linkedPatchLevel);

// Test seam: the call that sets the video mode. Returns the previous one.
using SetVideoMode = SDL_Surface* (*)(int width, int height, int bpp, std::uint32_t flags);
SetVideoMode setVideoModeFunction(SetVideoMode function);

// Test seam: called as the library starts, while the quit signals are held
// back, so a test can widen that moment. Returns the previous one.
using StartHook = void (*)();
StartHook setStartHook(StartHook hook);

}  // namespace Engine
