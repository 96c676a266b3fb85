// Images cut into equal frames side by side, loaded once through a cache.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Surface;

struct Sprite {
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    SDL_Surface* surface = nullptr;  // owned

    // The cache owns records; only it creates and destroys them.
    static Sprite* load(const std::string& name, std::int32_t frameWidth, std::int32_t frameHeight);
    // Draws one frame centred on (x, y) of the screen; returns the blit status.
    static int draw(const Sprite* sprite, std::int32_t x, std::int32_t y, std::uint32_t frame);
    static void freeAll();
};
