/*
 * Tests startFrameRate and countFrame. Ticks are set through ScriptedInput before each frame is
 * counted, and the logged fps lines are captured by LogCapture and pulled out with fpsValues. A
 * line appears only once more than 1000 ms have passed since fpsStart. Logging then moves fpsStart
 * to the current tick and resets frames.
 */
#include "game/frame_rate.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scripted_input.h"

namespace {

// The fps values logged, in order.
std::vector<std::string> fpsValues(const std::string& log) {
    std::vector<std::string> values;
    // Only "INFO: fps: " lines that end in a newline are matched; group 1 is the printed value.
    const std::regex line(R"(INFO: fps: (\S+)\n)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        values.push_back((*it)[1]);
    return values;
}

class FrameRateTest : public ::testing::Test {
  protected:
    // Frames presented at the given ticks, one after another.
    void framesAt(std::initializer_list<std::uint32_t> ticks) {
        for (std::uint32_t t : ticks) {
            input.setTicks(t);
            countFrame(rate);
        }
    }
    fixtures::ScriptedInput input;
    fixtures::LogCapture log;
    FrameRate rate;
};

TEST_F(FrameRateTest, NoLineAtExactlyOneSecondALineJustAfter) {
    input.setTicks(5000);
    startFrameRate(rate);
    // From 5000, the frame at 6000 is exactly 1000 ms later, which is not past the one-second
    // mark, so nothing is logged.
    framesAt({5020, 5500, 6000});
    EXPECT_TRUE(fpsValues(log.text()).empty()) << log.text();
    framesAt({6001});
    // 4 frames in 1001 ms
    EXPECT_EQ(fpsValues(log.text()), std::vector<std::string>{"4.00"});
    // Worked value: 4 × 1000 / 1001 = 3.996, printed as "4.00". The window then restarts at the
    // tick of the frame that logged.
    EXPECT_EQ(rate.fpsStart, 6001u);
    EXPECT_EQ(rate.frames, 0u);
}

TEST_F(FrameRateTest, EachLineCountsOnlyTheFramesSinceThePreviousOne) {
    input.setTicks(0);
    startFrameRate(rate);
    for (std::uint32_t t = 20; t <= 1000; t += 20)
        framesAt({t});
    // Frames at 20, 40, …, 1000 make 50, and 1001 makes 51. 51 × 1000 / 1001 = 50.95.
    framesAt({1001});  // 51 frames in 1001 ms
    // From 1001, the frame at 2000 is only 999 ms in. At 3001, 3 frames in 2000 ms gives "1.50".
    // Then 1 frame in 1001 ms (0.999) gives "1.00".
    framesAt({1500, 2000, 3001});
    framesAt({4002});
    EXPECT_EQ(fpsValues(log.text()), (std::vector<std::string>{"50.95", "1.50", "1.00"}));
}

}  // namespace
