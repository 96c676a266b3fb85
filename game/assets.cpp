/*
 * Loads the game's images from one table that pairs each Assets field, by member pointer, with its
 * file and frame size, so loading and checking walk the same list.
 */
#include "game/assets.h"

#include <cstdint>
#include <cstdlib>

#include "log/log.h"
#include "sprite/sprite.h"

namespace {

struct AssetFile {
    const Sprite* Assets::*slot;
    const char* name;
    std::int32_t frameWidth;
    std::int32_t frameHeight;
};

// Sprite::draw takes frame n from x = n × frameWidth and centres it on the point given, so a
// 640×480 image drawn at (320, 240) fills the screen.
constexpr AssetFile kAssetFiles[] = {
    {&Assets::ship, "img/kestrovan.png", 32, 32},
    {&Assets::shield, "img/shield.png", 32, 32},
    {&Assets::enemy, "img/enemy01.png", 32, 32},
    {&Assets::playerBullet, "img/bullet01.png", 8, 8},
    {&Assets::enemyBullet, "img/bullet02.png", 8, 8},
    {&Assets::background, "img/bg.png", 640, 480},
    {&Assets::lifeIcon, "img/hp.png", 9, 9},
    {&Assets::gameOver, "img/gameover.png", 640, 480},
};

}  // namespace

void assertPtr(const void* pointer) {
    if (pointer != nullptr)
        return;
    Log::fail("Assert failed");
    std::exit(0);
}

Assets loadAssets() {
    Assets assets;
    for (const AssetFile& file : kAssetFiles) {
        assets.*file.slot = Sprite::load(file.name, file.frameWidth, file.frameHeight);
    }
    for (const AssetFile& file : kAssetFiles)
        assertPtr(assets.*file.slot);
    return assets;
}
