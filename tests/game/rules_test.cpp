/*
 * Drives playFrame, touches, isShielded and drawWorld on the fixture world. Ticks and keys come
 * from ScriptedInput, and random draws come from std::rand seeded per test. The rules take their
 * rand draws in a fixed order. So replay rebuilds one frame's draws from a seed, and firstSeed
 * searches for a seed whose draws have a wanted property. Each test then seeds rand again with
 * that seed before playing, so the rules see the same values the expectations were derived from.
 */
#include "game/rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "game/input.h"
#include "game/world.h"
#include "scripted_input.h"
#include "sprite/sprite.h"
#include "world_fixture.h"

namespace {

using Engine::Key::kDown;
using Engine::Key::kLeft;
using Engine::Key::kLeftCtrl;
using Engine::Key::kRight;
using Engine::Key::kUp;
using fixtures::screenPixel;

// The largest uint32 value, so no tick ever reaches a nextSpawn set to it.
constexpr std::uint32_t kNever = 0xffffffffu;

class RulesTest : public fixtures::WorldTest {
  protected:
    // No enemy arrives unless a test wants one.
    void noSpawning() { world.state.nextSpawn = kNever; }

    // The new enemy has radius 8 and no sideways speed; the reference returned is into the enemies
    // list.
    Actor& addEnemy(std::int32_t x, std::int32_t y, float vy) {
        enemies.push_back(makeActor(x, y, 8.0f, 0.0f, vy, world.assets.enemy));
        return enemies.back();
    }
    Actor& addPlayerBullet(std::int32_t x, std::int32_t y, float vy) {
        playerBullets.push_back(makeActor(x, y, 4.0f, 0.0f, vy, world.assets.playerBullet));
        return playerBullets.back();
    }
    Actor& addEnemyBullet(std::int32_t x, std::int32_t y, float vx, float vy) {
        enemyBullets.push_back(makeActor(x, y, 4.0f, vx, vy, world.assets.enemyBullet));
        return enemyBullets.back();
    }

    // One frame is played at a fixed tick, so every time the rules read during it is the same.
    void frame(std::uint32_t ticks) {
        input.setTicks(ticks);
        playFrame(world);
    }

    fixtures::ScriptedInput input;
};

// The draws of one frame, replayed from the seed in the order the rules use them.
struct Stream {
    // The three draws a spawn takes, in the order they are drawn.
    int spawnTime, spawnSpeed, spawnPlace;
    // One draw decides whether an enemy fires (rand % 50 == 25). fall and slant are drawn only
    // when it fires.
    struct Fire {
        bool fires;
        int fall, slant;
    };
    std::vector<Fire> fire;
    // The draw drawWorld takes for the shield's frame, after every enemy's fire draws.
    int shieldFrame;
};

// With spawns false the spawn draws are skipped and their fields stay 0 from the
// value-initialisation. enemyCount counts every enemy that takes a fire draw, including one just
// spawned.
Stream replay(unsigned seed, int enemyCount, bool spawns) {
    std::srand(seed);
    Stream s{};
    if (spawns) {
        s.spawnTime = std::rand();
        s.spawnSpeed = std::rand();
        s.spawnPlace = std::rand();
    }
    for (int i = 0; i < enemyCount; ++i) {
        Stream::Fire f{std::rand() % 50 == 25, 0, 0};
        if (f.fires) {
            f.fall = std::rand();
            f.slant = std::rand();
        }
        s.fire.push_back(f);
    }
    s.shieldFrame = std::rand() % 2;
    return s;
}

// The first seed whose stream passes the test; seeds are tried in order.
template <typename Wanted>
unsigned firstSeed(Wanted wanted) {
    // The search starts at seed 1 and has no upper limit; it loops until some seed passes.
    for (unsigned seed = 1;; ++seed) {
        if (wanted(seed))
            return seed;
    }
}

TEST_F(RulesTest, TheFirstFrameSpawnsAndFires) {
    const unsigned seed = 1234;
    const Stream s = replay(seed, 1, true);
    std::srand(seed);
    input.hold({kLeftCtrl});
    // At tick 20, with fire held, the frame spawns one enemy, fires once, and lets the new enemy
    // take its fire draw.
    frame(20);

    ASSERT_EQ(enemies.size(), 1u);
    const Actor& enemy = enemies.front();
    // spawnPlace % 632 + 4 keeps the spawn x between 4 and 635.
    EXPECT_EQ(enemy.x, s.spawnPlace % 632 + 4);
    // The fall speed (spawnSpeed % 100) / 10 + 5 lies between 5.0 and 14.9.
    EXPECT_EQ(enemy.vy, static_cast<float>((s.spawnSpeed % 100) / 10.0 + 5));
    // The enemy starts at y -32 and moves once in its spawn frame, truncated toward zero.
    EXPECT_EQ(enemy.y, static_cast<std::int32_t>(-32 + static_cast<double>(enemy.vy)));
    EXPECT_EQ(enemy.radius, 8.0f);
    // Worked example: a spawnTime of 1234 gives 20 + 34 + 99 = 153.
    EXPECT_EQ(world.state.nextSpawn, 20u + s.spawnTime % 100 + 99);
    EXPECT_EQ(world.state.spawnCount, 1);

    ASSERT_EQ(playerBullets.size(), 1u);
    EXPECT_EQ(playerBullets.front().x, 320);
    // The shot sits at 416 - 7 = 409 after the frame it was fired in.
    EXPECT_EQ(playerBullets.front().y, 416 - 7);
    // The shot time is 20, plus 50.
    EXPECT_EQ(world.state.nextFire, 70u);
    EXPECT_EQ(enemyBullets.size(), s.fire[0].fires ? 1u : 0u);
}

// Each test and each stored value reads the counter anew.
std::uint32_t countingTicks() {
    // The counter starts at 100 and rises by one on every read of the tick source.
    static std::uint32_t next = 100;
    return next++;
}

TEST_F(RulesTest, EveryTickIsReadAfresh) {
    const unsigned seed = 99;
    const Stream s = replay(seed, 1, true);
    std::srand(seed);
    input.hold({kLeftCtrl});
    Input::setTickSource(countingTicks);
    playFrame(world);
    // Fire test at 100, shot time at 101, spawn test at 102, spawn time at 103.
    EXPECT_EQ(world.state.nextFire, 151u);
    EXPECT_EQ(world.state.nextSpawn, 103u + s.spawnTime % 100 + 99);
}

TEST_F(RulesTest, FirstDrawnPositionsOfANewEnemyAndANewShot) {
    // A seed whose first enemy falls at the slowest speed, 5.0.
    const unsigned seed = firstSeed([](unsigned seed) {
        // spawnSpeed % 100 == 0 gives the slowest fall, 5.0. Having no shot keeps enemy bullets
        // out of the picture.
        return replay(seed, 1, true).spawnSpeed % 100 == 0 && !replay(seed, 1, true).fire[0].fires;
    });
    std::srand(seed);
    input.hold({kLeftCtrl});
    frame(20);
    drawBackground(world);
    drawWorld(world);

    ASSERT_EQ(enemies.size(), 1u);
    EXPECT_EQ(enemies.front().vy, 5.0f);
    // Truncating -32 + 5.0 gives -27.
    EXPECT_EQ(enemies.front().y, -27);
    // The 8x8 shot centred at (320, 409) lies over the ship's upper half.
    EXPECT_EQ(screenPixel(320, 405), fixtures::kPlayerBullet);
    EXPECT_EQ(screenPixel(320, 412), fixtures::kPlayerBullet);
    EXPECT_EQ(screenPixel(320, 413), fixtures::kShip[0]);
}

TEST_F(RulesTest, HeldFireGivesShotsAtLeast51MsApart) {
    struct Case {
        std::uint32_t step;
        std::uint32_t gap;
    };
    // Shots come only when the tick is past the last shot time plus 50. With step 1: shot at 1,
    // the next at 52, a gap of 51. With step 17: 17, then 68. With step 20: 20, then 80, because
    // 60 is not past 70. With step 51: 51, then 102.
    for (const Case c : {Case{1, 51}, Case{20, 60}, Case{17, 51}, Case{51, 51}}) {
        fixtures::clearActors();
        // A fresh world from the same assets resets the fire timing for each case.
        world = makeWorld(world.assets);
        noSpawning();
        input.hold({kLeftCtrl});
        std::vector<std::uint32_t> shots;
        for (std::uint32_t t = c.step; t < 2000; t += c.step) {
            const std::size_t before = playerBullets.size();
            frame(t);
            if (playerBullets.size() > before)
                shots.push_back(t);
            // The list is cleared each frame, so any growth means one new shot.
            playerBullets.clear();
        }
        ASSERT_GT(shots.size(), 10u);
        EXPECT_EQ(shots.front(), c.step);
        for (std::size_t i = 1; i < shots.size(); ++i) {
            EXPECT_EQ(shots[i] - shots[i - 1], c.gap) << "step " << c.step << ", shot " << i;
        }
    }
}

TEST_F(RulesTest, SteeringStaysWithinItsBounds) {
    struct Case {
        std::initializer_list<int> keys;
        std::int32_t startX, startY;
        std::int32_t endX, endY;
    };
    // The bounds are x 5 to 635 and y 6 to 476, at 5 pixels a step; 200 frames are more than
    // enough to reach any bound. The ends fit left being tried before right, and up before down,
    // each step checked on its own. From 5, left is refused and right moves to 10. From 635, left
    // goes to 630 and right back to 635.
    const Case cases[] = {
        {{kLeft}, 320, 416, 5, 416},
        {{kRight}, 320, 416, 635, 416},
        {{kUp}, 320, 416, 320, 6},
        {{kDown}, 320, 416, 320, 476},
        {{kLeft, kUp}, 320, 416, 5, 6},
        {{kLeft, kRight}, 320, 416, 320, 416},
        {{kUp, kDown}, 320, 416, 320, 416},
        // At a bound one step is refused and the other is not: one step inward.
        {{kLeft, kRight}, 5, 416, 10, 416},
        {{kLeft, kRight}, 635, 416, 635, 416},
        {{kUp, kDown}, 320, 6, 320, 11},
    };
    for (const Case& c : cases) {
        world.player.x = c.startX;
        world.player.y = c.startY;
        input.hold(c.keys);
        for (int i = 0; i < 200; ++i)
            frame(0);
        EXPECT_EQ(world.player.x, c.endX) << "from " << c.startX << "," << c.startY;
        EXPECT_EQ(world.player.y, c.endY) << "from " << c.startX << "," << c.startY;
    }
}

TEST_F(RulesTest, TouchesIsStrictOnTheDistance) {
    struct Case {
        std::int32_t dx, dy;
        float radius;
        bool touching;
    };
    // The cases fit touching when the distance is strictly below the sum of the radii, with the
    // player's radius 8. For example, (12, 10) is 15.62, below 16. (11, 5) is 12.08, not below 12.
    // Both argument orders are checked.
    const Case cases[] = {
        {15, 0, 8.0f, true},  {16, 0, 8.0f, false},  {0, -16, 8.0f, false},
        {12, 10, 8.0f, true}, {12, 11, 8.0f, false}, {11, 0, 4.0f, true},
        {12, 0, 4.0f, false}, {11, 4, 4.0f, true},   {11, 5, 4.0f, false},
    };
    for (const Case& c : cases) {
        Actor other = makeActor(320 + c.dx, 416 + c.dy, c.radius, 0, 0, nullptr);
        EXPECT_EQ(touches(other, world.player), c.touching) << c.dx << "," << c.dy;
        EXPECT_EQ(touches(world.player, other), c.touching) << c.dx << "," << c.dy;
    }
}

TEST_F(RulesTest, ABulletTakesOnlyTheOldestEnemyItTouches) {
    noSpawning();
    std::srand(1);
    addEnemy(100, 100, 0.0f);
    // The first bullet touches both enemies and takes only the one added first.
    const Actor* younger = &addEnemy(106, 100, 0.0f);
    addPlayerBullet(103, 107, -7.0f);
    // Touches only the older enemy, which the first bullet has already taken.
    const Actor* second = &addPlayerBullet(94, 107, -7.0f);
    // Seed 1 fixes the enemies' fire draws.
    frame(0);

    ASSERT_EQ(enemies.size(), 1u);
    EXPECT_EQ(&enemies.front(), younger);
    ASSERT_EQ(playerBullets.size(), 1u);
    EXPECT_EQ(&playerBullets.front(), second);
}

TEST_F(RulesTest, OneFrameCostsAtMostOneLife) {
    struct Case {
        int enemies;
        int bullets;
    };
    for (const Case c : {Case{1, 1}, Case{2, 0}, Case{0, 2}, Case{3, 3}}) {
        fixtures::clearActors();
        world = makeWorld(world.assets);
        noSpawning();
        std::srand(1);
        // Every enemy and bullet here touches the ship at (320, 416). However many there are, one
        // life goes and the colliders stay.
        for (int i = 0; i < c.enemies; ++i)
            addEnemy(318 + i, 416, 0.0f);
        for (int i = 0; i < c.bullets; ++i)
            addEnemyBullet(322 - i, 414, 0.0f, 0.0f);
        frame(100);
        EXPECT_EQ(world.state.lives, 3) << c.enemies << " enemies, " << c.bullets << " bullets";
        // Protection runs to 100 + 2000.
        EXPECT_EQ(world.state.invulnerableUntil, 2100u);
        EXPECT_EQ(enemies.size(), static_cast<std::size_t>(c.enemies));
        EXPECT_EQ(enemyBullets.size(), static_cast<std::size_t>(c.bullets));
    }
}

TEST_F(RulesTest, ContactCountsAgainOnlyAfterTheProtection) {
    noSpawning();
    std::srand(1);
    addEnemy(320, 416, 0.0f);
    struct Step {
        std::uint32_t ticks;
        std::int32_t lives;
        bool shield;
    };
    // The shield shows while the tick is below invulnerableUntil. A new hit needs the tick to be
    // past it. At 2100 neither holds; at 2101 a hit sets the protection to 4101. Lives reach 0 at
    // 6103 with the shield up.
    const Step steps[] = {{100, 3, true},   {1000, 3, true},  {2099, 3, true},
                          {2100, 3, false}, {2101, 2, true},  {4101, 2, false},
                          {4102, 1, true},  {6102, 1, false}, {6103, 0, true}};
    for (const Step& step : steps) {
        frame(step.ticks);
        EXPECT_EQ(world.state.lives, step.lives) << "at " << step.ticks;
        EXPECT_EQ(isShielded(world.state), step.shield) << "at " << step.ticks;
    }
}

TEST_F(RulesTest, AnEnemyFiresAsItPassesTheBottomEdge) {
    noSpawning();
    const unsigned seed = firstSeed([](unsigned s) { return replay(s, 1, false).fire[0].fires; });
    std::srand(seed);
    const Stream s = replay(seed, 1, false);
    std::srand(seed);
    // At y 510 and falling at 5, the enemy passes the bottom edge in this frame and is removed.
    addEnemy(200, 510, 5.0f);
    frame(0);
    EXPECT_TRUE(enemies.empty());
    // Its bullet was made below the edge and went in the same frame...
    EXPECT_TRUE(enemyBullets.empty());
    // ...after taking its two draws.
    EXPECT_EQ(std::rand() % 2, s.shieldFrame);
}

// Spawn first, then each enemy in list order, then the shield while drawing.
TEST_F(RulesTest, RandomDrawsFollowTheOrderOfPlay) {
    // The first enemy stays silent while the second and the new spawn fire. This shows the spawn's
    // draws come before any fire draw, and that the spawn is added at the back and fires last.
    const unsigned seed = firstSeed([](unsigned s) {
        const Stream r = replay(s, 3, true);
        return !r.fire[0].fires && r.fire[1].fires && r.fire[2].fires;
    });
    const Stream s = replay(seed, 3, true);
    std::srand(seed);
    addEnemy(100, 0, 0.0f);
    addEnemy(200, 0, 0.0f);
    // Protection past tick 20 makes drawWorld take the shield draw after all fire draws.
    world.state.invulnerableUntil = 5000;
    frame(20);
    drawBackground(world);
    drawWorld(world);

    ASSERT_EQ(enemies.size(), 3u);
    EXPECT_EQ(enemies.back().x, s.spawnPlace % 632 + 4);
    ASSERT_EQ(enemyBullets.size(), 2u);
    const std::int32_t shooters[] = {200, s.spawnPlace % 632 + 4};
    auto bullet = enemyBullets.begin();
    for (int i = 1; i <= 2; ++i, ++bullet) {
        // slant gives vx from -5.0 to 4.9, and fall gives vy from 3.0 to 12.9.
        const float vx = static_cast<float>((s.fire[i].slant % 100) / 10.0 - 5);
        const float vy = static_cast<float>((s.fire[i].fall % 100) / 10.0 + 3);
        EXPECT_EQ(bullet->vx, vx);
        EXPECT_EQ(bullet->vy, vy);
        // Each bullet starts at its shooter's x and moves once in the frame it was made.
        EXPECT_EQ(bullet->x, static_cast<std::int32_t>(shooters[i - 1] + static_cast<double>(vx)));
    }
    EXPECT_EQ(screenPixel(320, 416), fixtures::kShield[s.shieldFrame]);
}

TEST_F(RulesTest, ShieldShowsWhileTheCounterIsBelowTheProtection) {
    world.state.invulnerableUntil = 3000;
    struct Case {
        std::uint32_t ticks;
        bool shield;
    };
    for (const Case c :
         {Case{1000, true}, Case{2999, true}, Case{3000, false}, Case{3001, false}}) {
        std::srand(7);
        // The shield's draw is predicted, then the same seed is set again so drawWorld takes that
        // same draw.
        const int shieldFrame = std::rand() % 2;
        std::srand(7);
        input.setTicks(c.ticks);
        drawWorld(world);
        EXPECT_EQ(screenPixel(320, 416),
                  c.shield ? fixtures::kShield[shieldFrame] : fixtures::kShip[0])
            << "at " << c.ticks;
        // The ship's phase is reset so the next case expects frame 0 again.
        world.player.animFrame = 0.0f;
    }
}

TEST_F(RulesTest, OneIconALifeAtTheTopLeft) {
    for (std::int32_t lives : {4, 3, 1}) {
        world.state.lives = lives;
        drawBackground(world);
        drawWorld(world);
        // Five slots are checked, so with at most 4 lives the last slot is always background. The
        // slots sit 10 pixels apart; each icon covers (5+10i, 5) and (1+10i, 9) but neither x =
        // 10i nor y = 10.
        for (std::int32_t i = 0; i < 5; ++i) {
            const std::uint32_t icon = i < lives ? fixtures::kLifeIcon : fixtures::kBackground;
            EXPECT_EQ(screenPixel(5 + 10 * i, 5), icon) << lives << " lives, icon " << i;
            EXPECT_EQ(screenPixel(1 + 10 * i, 9), icon) << lives << " lives, icon " << i;
            EXPECT_EQ(screenPixel(10 * i, 5), fixtures::kBackground) << "gap before icon " << i;
            EXPECT_EQ(screenPixel(5 + 10 * i, 10), fixtures::kBackground);
        }
    }
}

TEST_F(RulesTest, TheFourthHitEndsTheGameUnderAFrozenWorld) {
    noSpawning();
    std::srand(1);
    world.state.lives = 1;
    addEnemy(320, 416, 0.0f);
    const Actor& faller = addEnemy(500, 100, 6.0f);
    const Actor& shot = addPlayerBullet(100, 300, -7.0f);
    input.hold({kLeft, kLeftCtrl});
    // The enemy on the ship takes the last life at tick 100.
    frame(100);
    // The frame of the last hit still finishes its passes.
    EXPECT_EQ(world.state.lives, 0);
    // The faller went from 100 to 106, and the shot from 300 to 293.
    EXPECT_EQ(faller.y, 106);
    EXPECT_EQ(shot.y, 293);
    const std::int32_t shipX = world.player.x;
    const std::size_t shots = playerBullets.size();
    const std::size_t enemyCount = enemies.size();

    // A spawn is due on every later frame, yet none comes while the game is over.
    world.state.nextSpawn = 0;
    float lastPhase = world.player.animFrame;
    // Left and fire stay held, yet nothing moves, no shot is fired, and the lists keep their
    // sizes. Only the ship's animation phase goes on changing, and the game-over picture stays
    // drawn.
    for (std::uint32_t t = 120; t < 5000; t += 20) {
        frame(t);
        drawBackground(world);
        drawWorld(world);
        ASSERT_EQ(world.player.x, shipX);
        ASSERT_EQ(faller.y, 106);
        ASSERT_EQ(shot.y, 293);
        ASSERT_EQ(playerBullets.size(), shots);
        ASSERT_EQ(enemies.size(), enemyCount);
        ASSERT_EQ(world.state.spawnCount, 0);
        ASSERT_NE(world.player.animFrame, lastPhase);
        lastPhase = world.player.animFrame;
        ASSERT_EQ(screenPixel(5, 5), fixtures::kGameOver);
        ASSERT_EQ(screenPixel(320, 240), fixtures::kGameOver);
    }
}

}  // namespace
