// What the frame loop asks of the world: set-up, one frame, release.
#pragma once

struct World;

// Loads the images and sets up the Player and the game state.
World& setUpWorld();
void drawBackground(World& world);
// The rules step; does nothing once the game is over.
void playFrame(World& world);
void drawWorld(World& world);
void releaseWorld(World& world);
