// The two drawing items that depend on the state of play.
#pragma once

struct World;

// Over the ship while it is protected after a hit.
void drawShield(World& world);
// Last of all: the lives left, or the game-over picture.
void drawLivesOrGameOver(World& world);
