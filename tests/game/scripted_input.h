// Ticks and keys under the test's control, through the rules' input seam.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace fixtures {

class ScriptedInput {
  public:
    ScriptedInput();
    ~ScriptedInput();
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;

    void setTicks(std::uint32_t ticks);
    // Exactly these keys are held.
    void hold(std::initializer_list<int> keys);
    void holdAlso(int key);
};

}  // namespace fixtures
