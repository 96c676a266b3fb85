#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "engine/engine.h"
#include "game/world.h"
#include "log/log.h"

namespace {

constexpr std::uint32_t kFpsWindowMs = 1000;

struct FrameRate {
    std::uint32_t frames = 0;
    std::uint32_t fpsStart = 0;
};

void startFrameRate(FrameRate& rate) {
    rate.fpsStart = Engine::ticks();
    rate.frames = 0;
}

// Once more than a second has passed, logs the frames presented since.
void countFrame(FrameRate& rate) {
    rate.frames += 1;
    if (Engine::ticks() <= rate.fpsStart + kFpsWindowMs)
        return;
    const std::uint32_t now = Engine::ticks();
    const double fps = rate.frames * 1000.0 / static_cast<std::uint32_t>(now - rate.fpsStart);
    Log::info("fps: %0.2f", fps);
    startFrameRate(rate);
}

}  // namespace

int main(int, char**) {
    Log::setMask(15);
    Log::info("Start");
    Log::info("Build: %s %s", __DATE__, __TIME__);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (!Engine::init()) {
        Log::info("Nie udalo sie stworzyc okienka\n");
        return 100;
    }
    World world = setUpWorld();
    FrameRate rate;
    startFrameRate(rate);
    while (Engine::update()) {
        drawBackground(world);
        playFrame(world);
        drawWorld(world);
        Engine::flip();
        countFrame(rate);
    }
    releaseWorld(world);
    Engine::quit();
    Log::info("Stop");
    Log::close();
    return 0;
}
