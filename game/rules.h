// The rules of play: steering, firing, enemies and their fire, hits, lives.
#pragma once

#include <cmath>
#include <cstdint>

struct World;

struct GameState {
    std::int32_t lives = 4;
    std::uint32_t invulnerableUntil = 0;  // tick
    std::uint32_t nextFire = 0;           // tick
    std::uint32_t nextSpawn = 0;          // tick
    std::int32_t spawnCount = 0;
};

// One frame of play, whatever the state; playFrame skips it once the game is over.
void playRules(World& world);

bool isGameOver(const GameState& state);
// Whether the shield shows: the counter is below invulnerableUntil.
bool isShielded(const GameState& state);

// Circles of the two records' radii around their centres overlap.
template <typename A, typename B>
bool touches(const A& a, const B& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy) < static_cast<double>(a.radius) + b.radius;
}

// Costs a life and protects the ship for the next 2000 ms.
void hitPlayer(GameState& state);
