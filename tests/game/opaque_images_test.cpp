// The game's own images drawn as a busy frame: how they are made quick to
// draw (the opaque ones in the screen's format, copied; the others run-length
// coded) must not change the colour of one pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "SDL.h"
#include "SDL_image.h"
#include "engine/engine.h"
#include "game/world.h"
#include "sprite/sprite.h"
#include "world_fixture.h"

namespace {

// slot is a pointer to the Assets member holding the sprite. name is a path relative to
// GAME_DATA_DIR. opaque says whether the loaded surface should have no alpha mask and match the
// screen's format.
struct Image {
    const Sprite* Assets::*slot;
    const char* name;
    bool opaque;
};

// Only the background is expected to be opaque.
const Image kImages[] = {
    {&Assets::ship, "img/kestrovan.png", false},
    {&Assets::shield, "img/shield.png", false},
    {&Assets::enemy, "img/enemy01.png", false},
    {&Assets::playerBullet, "img/bullet01.png", false},
    {&Assets::enemyBullet, "img/bullet02.png", false},
    {&Assets::background, "img/bg.png", true},
    {&Assets::lifeIcon, "img/hp.png", false},
    {&Assets::gameOver, "img/gameover.png", false},
};

// Copies the screen row by row into one packed 32-bit word per pixel, skipping the padding at the
// end of each row (pitch). It assumes 4 bytes per pixel.
std::vector<std::uint32_t> screenWords() {
    const SDL_Surface* screen = Engine::screen();
    std::vector<std::uint32_t> words(static_cast<std::size_t>(screen->w) * screen->h);
    for (int y = 0; y < screen->h; ++y) {
        std::memcpy(&words[static_cast<std::size_t>(y) * screen->w],
                    static_cast<const std::uint8_t*>(screen->pixels) + y * screen->pitch,
                    static_cast<std::size_t>(screen->w) * 4);
    }
    return words;
}

class OpaqueImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixtures::openDummyScreen();
        before_ = std::filesystem::current_path();
        // The data directory becomes the working directory before setUpWorld, so the relative
        // image paths resolve. TearDown restores the previous directory.
        std::filesystem::current_path(GAME_DATA_DIR);
        world = setUpWorld();
        fixtures::clearActors();
    }
    void TearDown() override {
        fixtures::clearActors();
        Sprite::freeAll();
        std::filesystem::current_path(before_);
    }

    // A late frame: enemies and bullets over the whole screen, the shield,
    // the life icons, then the game-over picture over it all.
    std::vector<std::uint32_t> drawFrames() {
        // The multiplications and modulo spread the 60 enemies from x -10 to 649 and y -10 to 489,
        // past every edge, along with 60 enemy bullets. The 60 player bullets are stacked every 10
        // pixels upward from the ship.
        for (int i = 0; i < 60; ++i) {
            enemies.push_back(makeActor(i * 53 % 660 - 10, i * 37 % 500 - 10, 8.0f, 0.0f, 5.0f,
                                        world.assets.enemy));
            enemyBullets.push_back(
                makeActor(i * 29 % 640, i * 41 % 480, 4.0f, 1.0f, 3.0f, world.assets.enemyBullet));
            playerBullets.push_back(makeActor(world.player.x, world.player.y - 10 * i, 4.0f, 0.0f,
                                              -7.0f, world.assets.playerBullet));
        }
        // Protection far ahead makes the shield drawn. Seeding with 7 makes both runs take the
        // same shield frame.
        world.state.invulnerableUntil = Engine::ticks() + 60000;
        std::srand(7);
        drawBackground(world);
        drawWorld(world);
        std::vector<std::uint32_t> frame = screenWords();
        // With no lives left, drawWorld puts the game-over picture over the busy frame; both
        // screens are returned one after the other.
        world.state.lives = 0;
        drawWorld(world);
        std::vector<std::uint32_t> over = screenWords();
        frame.insert(frame.end(), over.begin(), over.end());
        // Lives are reset to 4 and the lists cleared, so the second run starts from the same state
        // as the first.
        world.state.lives = 4;
        fixtures::clearActors();
        return frame;
    }

    World world;
    std::filesystem::path before_;
};

TEST_F(OpaqueImagesTest, TheScreenShowsTheSameAsWithEveryImageBlendedByItsAlpha) {
    const SDL_PixelFormat* screen = Engine::screen()->format;
    for (const Image& image : kImages) {
        // An opaque image must have no alpha mask and the screen's depth and colour masks; every
        // other image must keep an alpha mask.
        const SDL_PixelFormat* format = (world.assets.*image.slot)->surface->format;
        EXPECT_EQ(format->Amask == 0, image.opaque) << image.name;
        if (image.opaque) {
            EXPECT_EQ(format->BitsPerPixel, screen->BitsPerPixel) << image.name;
            EXPECT_EQ(format->Rmask, screen->Rmask) << image.name;
            EXPECT_EQ(format->Gmask, screen->Gmask) << image.name;
            EXPECT_EQ(format->Bmask, screen->Bmask) << image.name;
        }
    }
    // The first run uses the surfaces exactly as the game loaded them.
    const std::vector<std::uint32_t> copied = drawFrames();

    // The same frames with every image as the plain alpha conversion gives it.
    std::vector<SDL_Surface*> loaded;
    // Each sprite's surface is swapped for SDL_DisplayFormatAlpha of a fresh decode. The loaded
    // surfaces are kept in kImages order, so index i restores them below.
    for (const Image& image : kImages) {
        auto* sprite = const_cast<Sprite*>(world.assets.*image.slot);
        SDL_Surface* decoded = IMG_Load(image.name);
        ASSERT_NE(decoded, nullptr) << image.name;
        SDL_Surface* blended = SDL_DisplayFormatAlpha(decoded);
        SDL_FreeSurface(decoded);
        ASSERT_NE(blended, nullptr) << image.name;
        loaded.push_back(sprite->surface);
        sprite->surface = blended;
    }
    const std::vector<std::uint32_t> reference = drawFrames();
    for (std::size_t i = 0; i < std::size(kImages); ++i) {
        auto* sprite = const_cast<Sprite*>(world.assets.*kImages[i].slot);
        // The blended copies are freed here and the loaded surfaces put back, in the same order
        // kImages was walked.
        SDL_FreeSurface(sprite->surface);
        sprite->surface = loaded[i];
    }

    // The screen has no alpha channel: its fourth byte is padding, which
    // classic SDL's run-length copy fills from the image's alpha.
    const std::uint32_t colour = screen->Rmask | screen->Gmask | screen->Bmask;
    ASSERT_EQ(copied.size(), reference.size());
    std::size_t differing = 0, first = copied.size();
    for (std::size_t i = 0; i < copied.size(); ++i) {
        // Only the colour bits are compared; the padding byte may differ between the two runs.
        if (((copied[i] ^ reference[i]) & colour) != 0) {
            ++differing;
            first = std::min(first, i);
        }
    }
    EXPECT_EQ(differing, 0u) << "first at word " << first << ": " << std::hex << copied[first]
                             << " instead of " << reference[first];
}

}  // namespace
