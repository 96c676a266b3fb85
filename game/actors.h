// The ship, the enemies and bullets, their lists, how they move and animate.
#pragma once

#include <cstdint>
#include <list>

struct Sprite;

struct Player {
    std::int32_t x = 320;
    std::int32_t y = 416;
    float animSpeed = 0.2f;
    float animFrame = 0.0f;
    float radius = 8.0f;
    const Sprite* sprite = nullptr;  // not owned
};

struct Actor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float animSpeed = 0.0f;
    float animFrame = 0.0f;
    float radius = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    const Sprite* sprite = nullptr;  // not owned
};

// Erasing hands back the successor, so a pass can drop the actor it stands on.
using ActorList = std::list<Actor>;

extern ActorList enemies;
extern ActorList playerBullets;
extern ActorList enemyBullets;

// A new actor as play creates it: animated at 0.2 a frame from phase 0.
Actor makeActor(std::int32_t x, std::int32_t y, float radius, float vx, float vy,
                const Sprite* sprite);

void updateEnemy(Actor& enemy);
void updateBullet(Actor& bullet);

// Advances the phase and gives the frame to draw, 0 or 1.
std::uint32_t advanceAnimation(Player& player);
std::uint32_t advanceAnimation(Actor& actor);

void drawEnemy(Actor& enemy);
void drawPlayer(Player& player);
void drawBullet(const Actor& bullet);
