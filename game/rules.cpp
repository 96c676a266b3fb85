/*
 * Runs one frame of play in a fixed order: the ship steers and may fire, an enemy may spawn, then
 * enemies, player bullets and enemy bullets each move and are dropped or resolved. The timers in
 * GameState are absolute ticks compared with Input::ticks, which is read afresh at each use. A hit
 * goes through hitPlayer, which costs a life and raises invulnerableUntil, so the shieldDown tests
 * that follow fail for the next 2000 ms.
 */
#include "game/rules.h"

#include <cstdlib>

#include "engine/engine.h"
#include "game/input.h"
#include "game/world.h"

namespace {

constexpr std::int32_t kShipStep = 5;
constexpr std::uint32_t kShotIntervalMs = 50;
constexpr std::uint32_t kProtectionMs = 2000;
constexpr float kEnemyRadius = 8.0f;
constexpr float kBulletRadius = 4.0f;
constexpr float kPlayerBulletSpeed = -7.0f;
constexpr std::int32_t kEnemyStartY = -32;
constexpr std::int32_t kBottomEdge = 512;
constexpr std::int32_t kTopEdge = -32;

// rand() is never negative, so % gives 0..n-1.
int randomBelow(int n) {
    return std::rand() % n;
}

// A remainder in tenths plus an offset, worked out in double, kept as a float.
float tenthsPlus(int n, double offset) {
    // For example n = 37 with offset 5.0 gives 8.7f.
    return static_cast<float>(n / 10.0 + offset);
}

// The bound is tested before the step, so the ship can end nearer the edge.
void steer(Player& player) {
    // With radius 8 and x = 10, Left still passes the test and moves the ship to 5.
    if (Input::keyDown(Engine::Key::kLeft) && player.x > player.radius) {
        player.x -= kShipStep;
    }
    if (Input::keyDown(Engine::Key::kRight) && player.x < Engine::kScreenWidth - player.radius) {
        player.x += kShipStep;
    }
    if (Input::keyDown(Engine::Key::kUp) && player.y > player.radius) {
        player.y -= kShipStep;
    }
    if (Input::keyDown(Engine::Key::kDown) && player.y < Engine::kScreenHeight - player.radius) {
        player.y += kShipStep;
    }
}

void fire(World& world) {
    GameState& state = world.state;
    // nextFire starts at 0, so the first shot needs only a tick above 0; after that there is at
    // most one shot per 50 ms.
    if (!Input::keyDown(Engine::Key::kLeftCtrl) || Input::ticks() <= state.nextFire)
        return;
    state.nextFire = Input::ticks() + kShotIntervalMs;
    playerBullets.push_back(makeActor(world.player.x, world.player.y, kBulletRadius, 0.0f,
                                      kPlayerBulletSpeed, world.assets.playerBullet));
}

// The wait shrinks by a millisecond with every enemy, in wrapping arithmetic.
void spawn(World& world) {
    GameState& state = world.state;
    if (Input::ticks() <= state.nextSpawn)
        return;
    const std::uint32_t now = Input::ticks();
    const int r1 = randomBelow(100);
    // With spawnCount 0 and r1 from 0 to 99, the next enemy comes 99 to 198 ms later; after 50
    // enemies, 49 to 148 ms later.
    state.nextSpawn =
        now - static_cast<std::uint32_t>(state.spawnCount) + static_cast<std::uint32_t>(r1) + 99u;
    const int r2 = randomBelow(100);
    const int r3 = randomBelow(632);
    // x runs from 4 to 635 and the fall from 5.0 to 14.9 px per frame.
    enemies.push_back(makeActor(r3 + 4, kEnemyStartY, kEnemyRadius, 0.0f, tenthsPlus(r2, 5.0),
                                world.assets.enemy));
    state.spawnCount += 1;
}

bool shieldDown(const GameState& state) {
    return Input::ticks() > state.invulnerableUntil;
}

// One chance in 50; the first draw gives the bullet's fall, the second its slant.
void maybeFire(World& world, const Actor& enemy) {
    if (std::rand() % 50 != 25)
        return;
    const int r1 = randomBelow(100);
    const int r2 = randomBelow(100);
    // vx runs from -5.0 to 4.9 and vy from 3.0 to 12.9.
    enemyBullets.push_back(makeActor(enemy.x, enemy.y, kBulletRadius, tenthsPlus(r2, -5.0),
                                     tenthsPlus(r1, 3.0), world.assets.enemyBullet));
}

void passEnemies(World& world) {
    for (auto enemy = enemies.begin(); enemy != enemies.end();) {
        updateEnemy(*enemy);
        // An enemy fires before the edge test, so one leaving the screen this frame may still
        // fire.
        maybeFire(world, *enemy);
        if (enemy->y > kBottomEdge) {
            enemy = enemies.erase(enemy);
            continue;
        }
        // Touching the ship does not remove the enemy; only the shield keeps it from costing a
        // life every frame.
        if (shieldDown(world.state) && touches(*enemy, world.player))
            hitPlayer(world.state);
        ++enemy;
    }
}

// A bullet takes the oldest enemy it touches, and goes with it.
bool destroyedAnEnemy(const Actor& bullet) {
    for (auto enemy = enemies.begin(); enemy != enemies.end(); ++enemy) {
        if (touches(bullet, *enemy)) {
            // Returns straight after erase, so the invalidated iterator is never advanced.
            enemies.erase(enemy);
            return true;
        }
    }
    return false;
}

void passPlayerBullets() {
    for (auto bullet = playerBullets.begin(); bullet != playerBullets.end();) {
        updateBullet(*bullet);
        // The || stops at the edge test, so a bullet beyond the top (y below -32) is dropped
        // without looking at the enemies.
        if (bullet->y < kTopEdge || destroyedAnEnemy(*bullet)) {
            bullet = playerBullets.erase(bullet);
        } else {
            ++bullet;
        }
    }
}

void passEnemyBullets(World& world) {
    for (auto bullet = enemyBullets.begin(); bullet != enemyBullets.end();) {
        updateBullet(*bullet);
        if (bullet->y > kBottomEdge) {
            bullet = enemyBullets.erase(bullet);
            continue;
        }
        if (shieldDown(world.state) && touches(*bullet, world.player))
            hitPlayer(world.state);
        ++bullet;
    }
}

}  // namespace

void playRules(World& world) {
    steer(world.player);
    fire(world);
    spawn(world);
    passEnemies(world);
    passPlayerBullets();
    passEnemyBullets(world);
}

void playFrame(World& world) {
    if (!isGameOver(world.state))
        playRules(world);
}

bool isGameOver(const GameState& state) {
    return state.lives < 1;
}

bool isShielded(const GameState& state) {
    return Input::ticks() < state.invulnerableUntil;
}

void hitPlayer(GameState& state) {
    state.invulnerableUntil = Input::ticks() + kProtectionMs;
    // Game over is lives below 1, after which playFrame stops running the rules, so no further hit
    // lands.
    state.lives -= 1;
}
