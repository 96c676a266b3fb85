/*
 * Counts presented frames against a window begun at a tick and logs the rate once the window
 * passes 1000 ms; for example 61 frames over 1016 ms logs 60.04.
 */
#include "game/frame_rate.h"

#include "game/input.h"
#include "log/log.h"

namespace {

constexpr std::uint32_t kFpsWindowMs = 1000;

}  // namespace

void startFrameRate(FrameRate& rate) {
    rate.fpsStart = Input::ticks();
    rate.frames = 0;
}

void countFrame(FrameRate& rate) {
    rate.frames += 1;
    if (Input::ticks() <= rate.fpsStart + kFpsWindowMs)
        return;
    const std::uint32_t now = Input::ticks();
    const double fps = rate.frames * 1000.0 / static_cast<std::uint32_t>(now - rate.fpsStart);
    Log::info("fps: %0.2f", fps);
    startFrameRate(rate);
}
