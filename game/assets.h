// The eight images of the game, loaded once at start-up.
#pragma once

struct Sprite;

struct Assets {
    const Sprite* ship = nullptr;
    const Sprite* shield = nullptr;
    const Sprite* enemy = nullptr;
    const Sprite* playerBullet = nullptr;
    const Sprite* enemyBullet = nullptr;
    const Sprite* background = nullptr;
    const Sprite* lifeIcon = nullptr;
    const Sprite* gameOver = nullptr;
};

// Logs "Assert failed" and ends the process with status 0 when pointer is null.
void assertPtr(const void* pointer);

// Loads all eight, then checks them: every missing file is reported before
// the first check stops the game.
Assets loadAssets();
