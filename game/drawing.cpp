/*
 * Draws the items of a frame that read the world, in order: the background at the screen centre,
 * then the ship, its shield, enemies, both bullet lists and last the lives row or game-over
 * picture.
 */
#include "game/drawing.h"

#include <cstdint>
#include <cstdlib>

#include "game/world.h"
#include "sprite/sprite.h"

namespace {

constexpr int kScreenCentreX = 320;
constexpr int kScreenCentreY = 240;
constexpr int kLifeIconX = 5;
constexpr int kLifeIconStep = 10;
constexpr int kLifeIconY = 5;

}  // namespace

void drawBackground(World& world) {
    Sprite::draw(world.assets.background, kScreenCentreX, kScreenCentreY, 0);
}

// A random one of its two frames each time, so that it flickers.
void drawShield(World& world) {
    if (!isShielded(world.state))
        return;
    Sprite::draw(world.assets.shield, world.player.x, world.player.y,
                 static_cast<std::uint32_t>(std::rand() % 2));
}

void drawLivesOrGameOver(World& world) {
    if (isGameOver(world.state)) {
        Sprite::draw(world.assets.gameOver, kScreenCentreX, kScreenCentreY, 0);
        return;
    }
    // Icons start at x = 5 and step 10, so four lives put them at 5, 15, 25 and 35.
    for (std::int32_t i = 0; i < world.state.lives; ++i) {
        Sprite::draw(world.assets.lifeIcon, kLifeIconX + kLifeIconStep * i, kLifeIconY, 0);
    }
}

// Each item covers the ones before it.
void drawWorld(World& world) {
    // Drawing the ship and the enemies also advances their animation phase, so this runs once per
    // frame.
    drawPlayer(world.player);
    drawShield(world);
    for (Actor& enemy : enemies)
        drawEnemy(enemy);
    for (const Actor& bullet : playerBullets)
        drawBullet(bullet);
    for (const Actor& bullet : enemyBullets)
        drawBullet(bullet);
    drawLivesOrGameOver(world);
}
