#include "game/drawing.h"

#include "game/world.h"
#include "sprite/sprite.h"

namespace {

constexpr int kScreenCentreX = 320;
constexpr int kScreenCentreY = 240;

}  // namespace

void drawBackground(World& world) {
    Sprite::draw(world.assets.background, kScreenCentreX, kScreenCentreY, 0);
}

void drawShield(World&) {}

void drawLivesOrGameOver(World&) {}

// Each item covers the ones before it.
void drawWorld(World& world) {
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
