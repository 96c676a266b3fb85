/*
 * Checks drawBackground and drawWorld on the fixture's world by reading single screen pixels with
 * screenPixel. It compares them with the fixture's known colours for the background, the ship,
 * enemies and both kinds of bullet. Each test places the player and pushes actors into the
 * fixture's lists before drawing.
 */
#include <gtest/gtest.h>

#include "game/world.h"
#include "sprite/sprite.h"
#include "world_fixture.h"

namespace {

using fixtures::screenPixel;

class DrawingTest : public fixtures::WorldTest {
  protected:
    // animSpeed 0.2 makes the drawn enemies follow the same frame rhythm as the ship.
    Actor actor(const Sprite* sprite, std::int32_t x, std::int32_t y) {
        Actor a;
        a.x = x;
        a.y = y;
        a.animSpeed = 0.2f;
        a.sprite = sprite;
        return a;
    }
};

TEST_F(DrawingTest, BackgroundWipesThePreviousFrame) {
    // The fill colour differs from kBackground, so any pixel the background misses fails the
    // check. Only every seventh row and column is sampled.
    fixtures::fillScreen(0xabcdef);
    drawBackground(world);
    for (int y = 0; y < 480; y += 7) {
        for (int x = 0; x < 640; x += 7)
            ASSERT_EQ(screenPixel(x, y), fixtures::kBackground);
    }
}

// Staggered so that each item shows where the next does not reach.
TEST_F(DrawingTest, EachItemCoversTheOnesBefore) {
    world.player.x = 100;
    world.player.y = 100;
    enemies.push_back(actor(world.assets.enemy, 120, 100));
    enemies.push_back(actor(world.assets.enemy, 130, 100));
    playerBullets.push_back(actor(world.assets.playerBullet, 140, 100));
    enemyBullets.push_back(actor(world.assets.enemyBullet, 146, 100));
    drawBackground(world);
    drawWorld(world);

    // These pixels show the layering: the ship first, then enemies in list order, then player
    // bullets, then enemy bullets. At (143, 110) the enemy at 130 shows because it reaches below
    // the bullet there.
    EXPECT_EQ(screenPixel(90, 100), fixtures::kShip[0]);
    EXPECT_EQ(screenPixel(106, 100), fixtures::kEnemy[0]);
    EXPECT_EQ(screenPixel(138, 100), fixtures::kPlayerBullet);
    EXPECT_EQ(screenPixel(143, 100), fixtures::kEnemyBullet);
    EXPECT_EQ(screenPixel(143, 110), fixtures::kEnemy[0]);
    EXPECT_EQ(screenPixel(400, 300), fixtures::kBackground);
}

TEST_F(DrawingTest, ShipAndEnemiesAnimateWhileBulletsKeepTheirFrame) {
    world.player.x = 100;
    world.player.y = 100;
    enemies.push_back(actor(world.assets.enemy, 200, 100));
    playerBullets.push_back(actor(world.assets.playerBullet, 300, 100));
    // Four 0s, five 1s, five 0s, then 1: each drawWorld advances the ship and the enemy by one
    // animation step.
    const std::uint32_t frames[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    for (std::uint32_t frame : frames) {
        drawBackground(world);
        drawWorld(world);
        EXPECT_EQ(screenPixel(100, 100), fixtures::kShip[frame]);
        EXPECT_EQ(screenPixel(200, 100), fixtures::kEnemy[frame]);
        // A player bullet's animFrame is never advanced by drawing.
        EXPECT_EQ(playerBullets.front().animFrame, 0.0f);
    }
}

}  // namespace
