// The eight images as small solid-colour fixtures, and a world standing on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "game/world.h"
#include "sprite/sprite.h"

namespace fixtures {

// Colours of the fixture images (0xRRGGBB); ship, shield and enemy have two frames.
constexpr std::uint32_t kShip[2] = {0xff0000, 0x800000};
constexpr std::uint32_t kShield[2] = {0x00ffff, 0x008080};
constexpr std::uint32_t kEnemy[2] = {0x00ff00, 0x008000};
constexpr std::uint32_t kPlayerBullet = 0xffff00;
constexpr std::uint32_t kEnemyBullet = 0xff00ff;
constexpr std::uint32_t kBackground = 0x101010;
constexpr std::uint32_t kLifeIcon = 0xffffff;
constexpr std::uint32_t kGameOver = 0x404040;

// Writes the eight images into dir/img under their game names.
void writeGameImages(const ScratchDir& dir);

// Loads the images written by writeGameImages, with the game's frame sizes.
Assets loadGameImages(const ScratchDir& dir);

// Empties the three actor lists.
void clearActors();

// A test standing on a fresh world over the fixture images, with empty actor lists.
class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        openDummyScreen();
        writeGameImages(dir);
        world = makeWorld(loadGameImages(dir));
        clearActors();
    }
    void TearDown() override {
        clearActors();
        Sprite::freeAll();
    }

    ScratchDir dir;
    World world;
};

}  // namespace fixtures
