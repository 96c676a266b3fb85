#include "sprite/sprite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Drawing the frame's images takes most of a frame. An image without a
// see-through pixel shows the same in the screen's own format, where drawing
// it copies whole rows: several times faster than converting each pixel,
// which matters for the full-screen background.
SDL_Surface* madeQuickToDraw(SDL_Surface* converted) {
    if (converted->format->BytesPerPixel != 4 || converted->format->Amask == 0)
        return converted;
    if (!allPixelsOpaque(converted)) {
        // Run-length coded, a blit skips the see-through runs and copies the
        // opaque ones, and blends only the pixels in between, as before.
        SDL_SetAlpha(converted, SDL_SRCALPHA | SDL_RLEACCEL, SDL_ALPHA_OPAQUE);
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
    return madeQuickToDraw(converted);
}

// Only onto a screen of plain memory: one that must be locked (a browser's canvas) is read back
// and written whole at every lock, which costs far more than the library's own blit.
bool copiesRowsOnto(const SDL_Surface* image, const SDL_Surface* screen) {
    const SDL_PixelFormat* from = image->format;
    const SDL_PixelFormat* to = screen->format;
    return !SDL_MUSTLOCK(screen) && (image->flags & (SDL_SRCALPHA | SDL_SRCCOLORKEY)) == 0 &&
           from->BytesPerPixel == 4 && from->BitsPerPixel == to->BitsPerPixel &&
           from->Rmask == to->Rmask && from->Gmask == to->Gmask && from->Bmask == to->Bmask &&
           from->Amask == to->Amask;
}

// The library's own copy between equal formats writes past the cache, which
// leaves the screen to be read back from memory by every blend of the frame
// that follows the background. Clipped as SDL_UpperBlit clips: the source
// rectangle to the image, then the destination to the screen's clip rectangle.
// Only onto a screen that needs no lock.
int copyRows(SDL_Surface* image, const SDL_Rect& source, SDL_Surface* screen, int x, int y) {
    int sx = source.x, sy = source.y, w = source.w, h = source.h;
    if (sx < 0) {
        x -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        y -= sy;
        h += sy;
        sy = 0;
    }
    w = std::min(w, image->w - sx);
    h = std::min(h, image->h - sy);
    const SDL_Rect& clip = screen->clip_rect;
    if (x < clip.x) {
        sx += clip.x - x;
        w -= clip.x - x;
        x = clip.x;
    }
    if (y < clip.y) {
        sy += clip.y - y;
        h -= clip.y - y;
        y = clip.y;
    }
    w = std::min(w, clip.x + clip.w - x);
    h = std::min(h, clip.y + clip.h - y);
    if (w <= 0 || h <= 0)
        return 0;
    const auto* from = static_cast<const std::uint8_t*>(image->pixels) + sy * image->pitch + sx * 4;
    auto* to = static_cast<std::uint8_t*>(screen->pixels) + y * screen->pitch + x * 4;
    for (int row = 0; row < h; ++row)
        std::memcpy(to + row * screen->pitch, from + row * image->pitch,
                    static_cast<std::size_t>(w) * 4);
    return 0;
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
    SDL_Surface* screen = Engine::screen();
    if (copiesRowsOnto(sprite->surface, screen))
        return copyRows(sprite->surface, source, screen, destination.x, destination.y);
    return SDL_UpperBlit(sprite->surface, &source, screen, &destination);
}

void Sprite::freeAll() {
    for (auto& entry : spriteCache) {
        SDL_FreeSurface(entry.second->surface);
        delete entry.second;
    }
    spriteCache.clear();
}
