#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

struct WaitCase {
    std::uint32_t last;
    std::uint32_t now;
    bool unpaced;
    bool waits;
};

TEST(Pacing, WaitsOnlyAfterShortFramesAndNeverWhenUnpaced) {
    const WaitCase cases[] = {
        {100, 100, false, true},   // no work at all
        {100, 118, false, true},   // 18 ms: still waits
        {100, 119, false, false},  // 19 ms: no wait
        {100, 120, false, false},
        {100, 500, false, false},        // a long frame is not made up for
        {0, 5, false, true},             // first frame soon after start
        {100, 100, true, false},         // Left Shift held
        {0xFFFFFFF0u, 2, false, true},   // 18 ms across the wrap
        {0xFFFFFFF0u, 3, false, false},  // 19 ms across the wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Engine::needsWait(c.last, c.now, c.unpaced), c.waits)
            << "last " << c.last << " now " << c.now << " unpaced " << c.unpaced;
    }
}

struct LengthCase {
    std::uint32_t last;
    std::uint32_t now;
    std::uint32_t wait;
};

TEST(Pacing, WaitsUntilTwentyMillisecondsAfterTheLastFrame) {
    const LengthCase cases[] = {
        {100, 100, 20},
        {100, 118, 2},
        {0, 5, 15},     // first frame: until tick 20
        {100, 121, 0},  // already past: no negative wait
        {100, 4000, 0},
        {0xFFFFFFF0u, 0xFFFFFFF5u, 15},  // the end of the frame lies past the wrap
        {0xFFFFFFF0u, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Engine::waitLength(c.last, c.now), c.wait)
            << "last " << c.last << " now " << c.now;
    }
}

}  // namespace
