/*
 * Implements ScriptedInput with file-level tick and key state. The constructor resets both and
 * installs readTicks and readKey as the Input sources; the destructor installs nullptr for both.
 * Every instance shares the one tick value and key table.
 */
#include "scripted_input.h"

#include <array>

#include "game/input.h"

namespace fixtures {

namespace {

// at() throws std::out_of_range for any key outside 0 to 511.
constexpr int kKeyCount = 512;
std::uint32_t scriptTicks = 0;
std::array<bool, kKeyCount> heldKeys{};

std::uint32_t readTicks() {
    return scriptTicks;
}
bool readKey(int key) {
    return heldKeys.at(static_cast<std::size_t>(key));
}

}  // namespace

ScriptedInput::ScriptedInput() {
    scriptTicks = 0;
    heldKeys.fill(false);
    Input::setTickSource(readTicks);
    Input::setKeySource(readKey);
}

ScriptedInput::~ScriptedInput() {
    Input::setTickSource(nullptr);
    Input::setKeySource(nullptr);
}

void ScriptedInput::setTicks(std::uint32_t ticks) {
    scriptTicks = ticks;
}

void ScriptedInput::hold(std::initializer_list<int> keys) {
    // Earlier held keys are released first, so only the listed keys are held.
    heldKeys.fill(false);
    for (int key : keys)
        holdAlso(key);
}

// Adds one key without releasing the others.
void ScriptedInput::holdAlso(int key) {
    heldKeys.at(static_cast<std::size_t>(key)) = true;
}

}  // namespace fixtures
