// The game's own code, played by a script with the random stream fed fixed numbers, built both for
// the desktop and for the browser: each frame's world goes to the log, and the pictures the tests
// compare are kept (a file on the desktop, a canvas of the page in the browser).
//   replay    20 s of steering and firing over a stream of our own numbers
//   gameover  every draw 631 and the ship held right, into the enemies, until the game is over;
//             in the browser it goes on, paced, as the game does after its end
//   calm      the game's own loop, ticks and keys, under a calm sky: every draw 631 brings the
//             enemies down the right edge, never firing (browser only)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "SDL.h"
#include "engine/engine.h"
#include "game/actors.h"
#include "game/input.h"
#include "game/world.h"
#include "log/log.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

namespace {

bool constantStream = false;
std::uint32_t streamState = 1;

}  // namespace

// The same numbers on both: the C libraries' generators differ.
extern "C" int rand(void) {
    if (constantStream)
        return 631;
    streamState = streamState * 1103515245u + 12345u;
    return static_cast<int>((streamState >> 16) & 0x7fff);
}

extern "C" void srand(unsigned seed) {
    streamState = seed;
}

namespace {

constexpr int kReplayFrames = 1000;
std::uint32_t frame = 0;
bool gameOverMode = false;

std::uint32_t scriptedTicks() {
    return 1000 + frame * Engine::kFramePeriodMs;
}

bool inside(std::uint32_t from, std::uint32_t to) {
    return frame >= from && frame < to;
}

// Steering in both directions, firing in bursts, and a stretch of nothing.
bool scriptedKey(int key) {
    using namespace Engine::Key;
    if (gameOverMode)
        return key == kRight;
    const std::uint32_t phase = frame % 400;
    switch (key) {
        case kLeft:
            return inside(10, 90) || (phase >= 200 && phase < 260);
        case kRight:
            return inside(120, 260) || (phase >= 300 && phase < 330);
        case kUp:
            return inside(300, 340) || inside(700, 720);
        case kDown:
            return inside(360, 420) || inside(760, 800);
        case kLeftCtrl:
            return frame % 50 < 30 && !inside(500, 600);
        default:
            return false;
    }
}

void appendPlace(std::string& line, std::int32_t x, std::int32_t y) {
    char text[32];
    std::snprintf(text, sizeof text, " %d,%d", static_cast<int>(x), static_cast<int>(y));
    line += text;
}

void appendList(std::string& line, const char* name, const ActorList& list) {
    line += ' ';
    line += name;
    for (const Actor& actor : list)
        appendPlace(line, actor.x, actor.y);
}

void logWorld(const World& world) {
    std::string line = "world " + std::to_string(frame) + " lives " +
                       std::to_string(world.state.lives) +
                       (isGameOver(world.state) ? " over" : "") + " ship";
    appendPlace(line, world.player.x, world.player.y);
    appendList(line, "enemies", enemies);
    appendList(line, "shots", playerBullets);
    appendList(line, "fire", enemyBullets);
    Log::info("%s", line.c_str());
}

#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, keepCanvas, (const char* name), {
    var kept = document.createElement('canvas');
    kept.width = Module['canvas'].width;
    kept.height = Module['canvas'].height;
    kept.getContext('2d').drawImage(Module['canvas'], 0, 0);
    window['kept'] = window['kept'] || {};
    window['kept'][UTF8ToString(name)] = kept;
});

EM_JS(int, pageAsks, (const char* mode), {
    return location.hash == '#' + UTF8ToString(mode) ? 1 : 0;
});
// clang-format on

void keepPicture(const char* name) {
    keepCanvas(name);
}

bool wants(const char* mode) {
    return pageAsks(mode) != 0;
}
#else
// Raw RGB, row by row, as the browser's side gives it.
void keepPicture(const char* name) {
    SDL_Surface* screen = Engine::screen();
    std::FILE* file = std::fopen((std::string(name) + ".rgb").c_str(), "wb");
    if (file == nullptr)
        return;
    for (int y = 0; y < screen->h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(screen->pixels) + y * screen->pitch);
        for (int x = 0; x < screen->w; ++x) {
            const std::uint32_t p = row[x];
            const std::uint8_t rgb[3] = {
                static_cast<std::uint8_t>((p & screen->format->Rmask) >> screen->format->Rshift),
                static_cast<std::uint8_t>((p & screen->format->Gmask) >> screen->format->Gshift),
                static_cast<std::uint8_t>((p & screen->format->Bmask) >> screen->format->Bshift)};
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

bool wants(const char*) {
    return false;
}
#endif

void drawFrame(World& world) {
    drawBackground(world);
    playFrame(world);
    drawWorld(world);
    Engine::flip();
}

}  // namespace

// As game/main.cpp plays, with each frame's world in the log.
int playCalm() {
    constantStream = true;
    if (!Engine::init())
        return 100;
    World world = setUpWorld();
    for (frame = 0; Engine::update(); ++frame) {
        drawFrame(world);
        logWorld(world);
    }
    return 0;
}

int main(int argc, char** argv) {
    Log::setMask(15);
    if (wants("calm"))
        return playCalm();
    gameOverMode = wants("gameover") || (argc > 1 && std::strcmp(argv[1], "gameover") == 0);
    constantStream = gameOverMode;
    std::srand(1);
    Input::setTickSource(scriptedTicks);
    Input::setKeySource(scriptedKey);
    if (!Engine::init())
        return 100;
    World world = setUpWorld();
    if (!gameOverMode) {
        // The frames' own cost, without the log lines: what the benchmark reads.
        std::chrono::steady_clock::duration spent{};
        for (frame = 0; frame < kReplayFrames; ++frame) {
            const auto start = std::chrono::steady_clock::now();
            drawFrame(world);
            spent += std::chrono::steady_clock::now() - start;
            if (frame == 0)
                keepPicture("first");
            logWorld(world);
        }
        Log::info("replay done: %.0f us a frame",
                  std::chrono::duration<double, std::micro>(spent).count() / kReplayFrames);
        releaseWorld(world);
        Engine::quit();
        return 0;
    }
    std::uint32_t overSince = 0;
    for (frame = 0;; ++frame) {
        drawFrame(world);
        if (!isGameOver(world.state))
            continue;
        if (overSince == 0) {
            overSince = frame;
            logWorld(world);
        }
        if (frame == overSince + 10) {
            keepPicture("over");
            Log::info("game over shown");
#ifndef __EMSCRIPTEN__
            releaseWorld(world);
            Engine::quit();
            return 0;
#endif
        }
#ifdef __EMSCRIPTEN__
        // After its end the game goes on drawing, paced, until the tab is closed.
        if (frame > overSince + 10 && !Engine::update())
            return 0;
#endif
    }
}
