/*
 * Guards the standard streams before the first log line and seeds rand from the clock, then each
 * frame draws the background, steps the rules, draws the world, flips and counts the frame until
 * Engine::update returns false.
 */
#include <cstdlib>
#include <ctime>

#include "engine/engine.h"
#include "game/frame_rate.h"
#include "game/standard_streams.h"
#include "game/world.h"
#include "log/log.h"

int main(int, char**) {
    protectStandardStreams();
    // 15 sets all four level bits, so debug lines are logged too.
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
