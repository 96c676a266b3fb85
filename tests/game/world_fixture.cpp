/*
 * Writes the eight fixture images as PNG files under dir/img, loads them back as sprites with the
 * frame sizes the game uses, and empties the three global actor lists. writeGameImages must run on
 * a directory before loadGameImages reads from it. Images with two frames get one solid colour per
 * frame. Clearing the actor lists lets one test's ships, enemies and bullets not leak into the
 * next, since the lists outlive any single world.
 */
#include "world_fixture.h"

#include <filesystem>

#include "sprite/sprite.h"

namespace fixtures {

namespace {

// Sets the top byte to 0xff so the pixel is fully opaque: 0xff0000 becomes 0xffff0000.
std::uint32_t opaque(std::uint32_t rgb) {
    return 0xff000000u | rgb;
}

}  // namespace

void writeGameImages(const ScratchDir& dir) {
    const std::filesystem::path img = dir.path() / "img";
    std::filesystem::create_directories(img);
    writeFramesPng(img / "kestrovan.png", 32, 32, {opaque(kShip[0]), opaque(kShip[1])});
    writeFramesPng(img / "shield.png", 32, 32, {opaque(kShield[0]), opaque(kShield[1])});
    writeFramesPng(img / "enemy01.png", 32, 32, {opaque(kEnemy[0]), opaque(kEnemy[1])});
    writeSolidPng(img / "bullet01.png", 8, 8, opaque(kPlayerBullet));
    writeSolidPng(img / "bullet02.png", 8, 8, opaque(kEnemyBullet));
    writeSolidPng(img / "bg.png", 640, 480, opaque(kBackground));
    writeSolidPng(img / "hp.png", 9, 9, opaque(kLifeIcon));
    writeSolidPng(img / "gameover.png", 640, 480, opaque(kGameOver));
}

// The width and height given to each load must match the sizes writeGameImages wrote, or the
// frames would be cut differently.
Assets loadGameImages(const ScratchDir& dir) {
    const auto load = [&dir](const char* name, int w, int h) {
        return Sprite::load((dir.path() / "img" / name).string(), w, h);
    };
    Assets assets;
    assets.ship = load("kestrovan.png", 32, 32);
    assets.shield = load("shield.png", 32, 32);
    assets.enemy = load("enemy01.png", 32, 32);
    assets.playerBullet = load("bullet01.png", 8, 8);
    assets.enemyBullet = load("bullet02.png", 8, 8);
    assets.background = load("bg.png", 640, 480);
    assets.lifeIcon = load("hp.png", 9, 9);
    assets.gameOver = load("gameover.png", 640, 480);
    return assets;
}

// Worlds do not own these lists, so a world made after this call starts with none of a previous
// world's actors.
void clearActors() {
    enemies.clear();
    playerBullets.clear();
    enemyBullets.clear();
}

}  // namespace fixtures
