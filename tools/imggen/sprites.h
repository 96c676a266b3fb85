#pragma once

#include "canvas.h"

// The small pictures; each animated one holds two 32 x 32 frames side by side.
Canvas makeShip();
// The ship's first frame, each pixel a square of size / 32 pixels: size is 32, 64 or 128.
Canvas makeShipIcon(int size = 32);
Canvas makeShield();
Canvas makeEnemy();
Canvas makePlayerBullet();
Canvas makeEnemyBullet();
Canvas makeLifeIcon();
