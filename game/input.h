// What the rules read of the outside world: the tick counter and held keys.
#pragma once

#include <cstdint>

namespace Input {

// Milliseconds, read afresh at every use.
std::uint32_t ticks();
bool keyDown(int key);

// Test seam: replace where ticks and keys come from; null restores the
// engine's. Each returns the source it replaced.
using TickSource = std::uint32_t (*)();
using KeySource = bool (*)(int key);
TickSource setTickSource(TickSource source);
KeySource setKeySource(KeySource source);

}  // namespace Input
