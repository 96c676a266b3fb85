/*
 * Checks the actor helpers by stepping them and comparing each step with a table. Each motion case
 * sets a start state, picks updateEnemy or updateBullet, and lists the expected x and y after
 * every move. The animation test compares the frame that advanceAnimation returns for a Player and
 * for an enemy with animSpeed 0.2 against a closed-form rhythm.
 */
#include "game/actors.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The loop's length comes from ys, so xs needs at least as many entries as ys.
struct MotionCase {
    const char* what;
    Actor start;
    bool isEnemy;
    std::vector<std::int32_t> xs;
    std::vector<std::int32_t> ys;
};

// Only position and speed are set; every other field keeps the Actor default.
Actor actorAt(std::int32_t x, std::int32_t y, float vx, float vy) {
    Actor actor;
    actor.x = x;
    actor.y = y;
    actor.vx = vx;
    actor.vy = vy;
    return actor;
}

// Truncation toward zero: above the top edge a falling enemy gains a pixel,
// and a bullet left of x 0 loses one.
const MotionCase kMotionCases[] = {
    {"enemy from -32 at 5.3",
     actorAt(7, -32, -3.0f, 5.3f),
     true,
     {7, 7, 7, 7, 7, 7, 7, 7},
     {-26, -20, -14, -8, -2, 3, 8, 13}},
    {"bullet from 95 at -4.3",
     actorAt(95, 0, -4.3f, 3.0f),
     false,
     {90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5, 0, -4, -8, -12},
     {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60, 63, 66}},
    {"bullet falling from -20 at 12.9",
     actorAt(0, -20, 0.0f, 12.9f),
     false,
     {0, 0, 0},
     {-7, 5, 17}},
};

TEST(ActorMotion, SumsAreTruncatedTowardZero) {
    for (const MotionCase& c : kMotionCases) {
        Actor actor = c.start;
        for (std::size_t i = 0; i < c.ys.size(); ++i) {
            if (c.isEnemy) {
                updateEnemy(actor);
            } else {
                updateBullet(actor);
            }
            EXPECT_EQ(actor.x, c.xs[i]) << c.what << ", move " << i + 1;
            EXPECT_EQ(actor.y, c.ys[i]) << c.what << ", move " << i + 1;
        }
    }
}

// 0,0,0,0, then 1 five times, then five 0s and five 1s in turn for ever.
std::uint32_t expectedFrame(int call) {
    if (call < 4)
        return 0;
    // Call 4 gives (0 / 5) % 2 = 0, so frame 1. Call 9 gives 1 % 2 = 1, so frame 0.
    return ((call - 4) / 5) % 2 == 0 ? 1 : 0;
}

TEST(ActorAnimation, FramesKeepTheirFiveAndFiveRhythm) {
    Player player;
    Actor enemy;
    enemy.animSpeed = 0.2f;
    // With 5000 calls, any drift in the float phase that moved a boundary would break the rhythm.
    // animFrame must also stay within [0, 2).
    for (int call = 0; call < 5000; ++call) {
        ASSERT_EQ(advanceAnimation(player), expectedFrame(call)) << "ship, call " << call;
        ASSERT_EQ(advanceAnimation(enemy), expectedFrame(call)) << "enemy, call " << call;
        ASSERT_GE(player.animFrame, 0.0f);
        ASSERT_LT(player.animFrame, 2.0f);
    }
}

}  // namespace
