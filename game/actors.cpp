#include "game/actors.h"

#include "sprite/sprite.h"

ActorList enemies;
ActorList playerBullets;
ActorList enemyBullets;

namespace {

// The sum is exact in double for the speeds in use; the cast truncates
// toward zero, which is the motion the game is tuned to.
std::int32_t moved(std::int32_t position, float speed) {
    return static_cast<std::int32_t>(static_cast<double>(position) + speed);
}

// Single precision on purpose: in double the tenth step of 0.2 stays just
// below 2 and the five-and-five rhythm drifts.
std::uint32_t nextFrame(float& phase, float speed) {
    phase += speed;
    while (phase >= 2.0f)
        phase -= 2.0f;
    return static_cast<std::uint32_t>(phase);
}

}  // namespace

Actor makeActor(std::int32_t x, std::int32_t y, float radius, float vx, float vy,
                const Sprite* sprite) {
    Actor actor;
    actor.x = x;
    actor.y = y;
    actor.animSpeed = 0.2f;
    actor.animFrame = 0.0f;
    actor.radius = radius;
    actor.vx = vx;
    actor.vy = vy;
    actor.sprite = sprite;
    return actor;
}

void updateEnemy(Actor& enemy) {
    enemy.y = moved(enemy.y, enemy.vy);
}

void updateBullet(Actor& bullet) {
    bullet.x = moved(bullet.x, bullet.vx);
    bullet.y = moved(bullet.y, bullet.vy);
}

std::uint32_t advanceAnimation(Player& player) {
    return nextFrame(player.animFrame, player.animSpeed);
}

std::uint32_t advanceAnimation(Actor& actor) {
    return nextFrame(actor.animFrame, actor.animSpeed);
}

void drawEnemy(Actor& enemy) {
    const std::uint32_t frame = advanceAnimation(enemy);
    Sprite::draw(enemy.sprite, enemy.x, enemy.y, frame);
}

void drawPlayer(Player& player) {
    const std::uint32_t frame = advanceAnimation(player);
    Sprite::draw(player.sprite, player.x, player.y, frame);
}

void drawBullet(const Actor& bullet) {
    Sprite::draw(bullet.sprite, bullet.x, bullet.y, static_cast<std::uint32_t>(bullet.animFrame));
}
