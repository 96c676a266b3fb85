#include "sprite/sprite.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <new>

#include "SDL.h"
#include "SDL_image.h"
#include "engine/engine.h"
#include "log/log.h"

namespace {

// std::string compares as unsigned bytes, a prefix first: the cache's order.
std::map<std::string, Sprite*> spriteCache;

bool fitsInRectPosition(std::int64_t value) {
    return value >= std::numeric_limits<Sint16>::min() &&
           value <= std::numeric_limits<Sint16>::max();
}

bool allPixelsOpaque(SDL_Surface* surface) {
    const std::uint32_t amask = surface->format->Amask;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) < 0)
        return false;
    bool opaque = true;
    for (int row = 0; row < surface->h && opaque; ++row) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(surface->pixels) + row * surface->pitch);
        for (int column = 0; column < surface->w; ++column) {
            if ((pixels[column] & amask) != amask) {
                opaque = false;
                break;
            }
        }
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    return opaque;
}

// An image without a see-through pixel shows the same in the screen's own
// format, and a blit between equal formats copies whole rows: several times
// faster than converting each pixel, which matters for the full-screen
// background.
SDL_Surface* inScreenFormatIfOpaque(SDL_Surface* converted) {
    if (converted->format->BytesPerPixel != 4 || converted->format->Amask == 0 ||
        !allPixelsOpaque(converted)) {
        return converted;
    }
    // Without its alpha flag the conversion copies the pixels instead of blending them.
    SDL_SetAlpha(converted, 0, SDL_ALPHA_OPAQUE);
    SDL_Surface* opaque = SDL_DisplayFormat(converted);
    if (opaque == nullptr)
        return converted;
    SDL_FreeSurface(converted);
    return opaque;
}

SDL_Surface* decodeAndConvert(const std::string& name) {
    SDL_Surface* decoded = IMG_Load(name.c_str());
    if (decoded == nullptr) {
        Log::fail("Sprite.load: Nie udalo sie zdekompresowac grafiki \"%s\"\n\terr: %s",
                  name.c_str(), SDL_GetError());
        return nullptr;
    }
    SDL_Surface* converted = SDL_DisplayFormatAlpha(decoded);
    SDL_FreeSurface(decoded);
    if (converted == nullptr) {
        Log::fail("Sprite.load: Nie udalo sie przekonwertowac grafiki");
        return nullptr;
    }
    return inScreenFormatIfOpaque(converted);
}

}  // namespace

Sprite* Sprite::load(const std::string& name, std::int32_t frameWidth, std::int32_t frameHeight) {
    const auto cached = spriteCache.find(name);
    if (cached != spriteCache.end())
        return cached->second;
    std::unique_ptr<Sprite> sprite(new (std::nothrow) Sprite);
    if (!sprite) {
        Log::fail("Sprite.load: Nie udalo sie wczytac %s", name.c_str());
        return nullptr;
    }
    SDL_Surface* surface = decodeAndConvert(name);
    if (surface == nullptr)
        return nullptr;
    sprite->frameWidth = frameWidth;
    sprite->frameHeight = frameHeight;
    sprite->width = surface->w;
    sprite->height = surface->h;
    sprite->surface = surface;
    spriteCache.emplace(name, sprite.get());
    return sprite.release();
}

int Sprite::draw(const Sprite* sprite, std::int32_t x, std::int32_t y, std::uint32_t frame) {
    // Worked out wide: a value that does not fit the library's 16-bit rectangle
    // would wrap around and show another frame or another place.
    const std::int64_t sourceX = std::int64_t{frame} * sprite->frameWidth;
    const std::int64_t destinationX = std::int64_t{x} - sprite->frameWidth / 2;
    const std::int64_t destinationY = std::int64_t{y} - sprite->frameHeight / 2;
    if (sourceX >= sprite->width || !fitsInRectPosition(sourceX) ||
        !fitsInRectPosition(destinationX) || !fitsInRectPosition(destinationY)) {
        return 0;
    }
    SDL_Rect source{static_cast<Sint16>(sourceX), 0, static_cast<Uint16>(sprite->frameWidth),
                    static_cast<Uint16>(sprite->frameHeight)};
    SDL_Rect destination{static_cast<Sint16>(destinationX), static_cast<Sint16>(destinationY), 0,
                         0};
    return SDL_UpperBlit(sprite->surface, &source, Engine::screen(), &destination);
}

void Sprite::freeAll() {
    for (auto& entry : spriteCache) {
        SDL_FreeSurface(entry.second->surface);
        delete entry.second;
    }
    spriteCache.clear();
}
