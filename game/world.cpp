#include "game/world.h"

#include "sprite/sprite.h"

World makeWorld(const Assets& assets) {
    World world;
    world.assets = assets;
    world.player.sprite = assets.ship;
    return world;
}

World setUpWorld() {
    return makeWorld(loadAssets());
}

// The actors left in the lists go with the process.
void releaseWorld(World&) {
    Sprite::freeAll();
}
