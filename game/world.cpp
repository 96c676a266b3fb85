#include "game/world.h"

struct World {};

World& setUpWorld() {
    static World world;
    return world;
}

void drawBackground(World&) {}
void playFrame(World&) {}
void drawWorld(World&) {}
void releaseWorld(World&) {}
