// The frame-rate line: once a measuring window of more than a second has
// passed, the frames presented in it per second.
#pragma once

#include <cstdint>

struct FrameRate {
    std::uint32_t frames = 0;
    std::uint32_t fpsStart = 0;  // tick at which the current window began
};

// Begins a measuring window at the current tick.
void startFrameRate(FrameRate& rate);
// Counts one presented frame; logs "fps: " and begins a new window once the
// tick is past fpsStart + 1000. Ticks come through the input seam.
void countFrame(FrameRate& rate);
