// What the frame loop asks of the world: set-up, one frame, release.
#pragma once

#include "game/actors.h"
#include "game/assets.h"
#include "game/rules.h"

// Everything main owns for the run besides the three actor lists.
struct World {
    Assets assets;
    Player player;
    GameState state;
};

// A fresh world on loaded images: the ship and the game state at their start.
World makeWorld(const Assets& assets);

// Loads the images and sets up the Player and the game state.
World setUpWorld();
void drawBackground(World& world);
// The rules step; does nothing once the game is over.
void playFrame(World& world);
void drawWorld(World& world);
void releaseWorld(World& world);
