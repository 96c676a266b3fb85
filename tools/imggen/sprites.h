#pragma once

#include "canvas.h"

// The small pictures; each animated one holds two 32 x 32 frames side by side.
Canvas makeShip();
Canvas makeShipIcon();
Canvas makeShield();
Canvas makeEnemy();
Canvas makePlayerBullet();
Canvas makeEnemyBullet();
Canvas makeLifeIcon();
