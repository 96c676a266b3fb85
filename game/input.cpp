/*
 * Keeps both sources as file-level function pointers that start as the engine's own; ticks and
 * keyDown call through them on every query, so a replacement applies from the next call.
 */
#include "game/input.h"

#include "engine/engine.h"

namespace {

Input::TickSource tickSource = Engine::ticks;
Input::KeySource keySource = Engine::keyDown;

}  // namespace

namespace Input {

std::uint32_t ticks() {
    return tickSource();
}

bool keyDown(int key) {
    return keySource(key);
}

TickSource setTickSource(TickSource source) {
    TickSource old = tickSource;
    tickSource = source != nullptr ? source : Engine::ticks;
    return old;
}

KeySource setKeySource(KeySource source) {
    KeySource old = keySource;
    keySource = source != nullptr ? source : Engine::keyDown;
    return old;
}

}  // namespace Input
