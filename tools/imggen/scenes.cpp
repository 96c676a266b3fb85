#include "scenes.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "font.h"
#include "palette.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Our own fixed-seed generator, so every run places the same stars.
class Xorshift {
  public:
    explicit Xorshift(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    double unit() { return (next() >> 8) / 16777216.0; }

  private:
    std::uint32_t state_;
};

std::uint32_t hash(int x, int y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^
                      static_cast<std::uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

double smooth(double t) {
    return t * t * (3.0 - 2.0 * t);
}

// Value noise in [0, 1] on a lattice `cell` pixels apart. Only arithmetic,
// no library maths, so every compiler and flag gives the same bytes.
double valueNoise(double x, double y, double cell, std::uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    const double tx = smooth(fx - ix), ty = smooth(fy - iy);
    auto at = [&](int dx, int dy) { return (hash(ix + dx, iy + dy, seed) >> 8) / 16777215.0; };
    const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * tx;
    const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * tx;
    return top + (bottom - top) * ty;
}

double clouds(double x, double y, std::uint32_t seed) {
    return 0.55 * valueNoise(x, y, 180.0, seed) + 0.3 * valueNoise(x, y, 70.0, seed + 1) +
           0.15 * valueNoise(x, y, 28.0, seed + 2);
}

double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// The nebula stays dim: the brightest cloud adds about a tenth of full
// brightness, so every shot still stands out against it.
Rgba spaceAt(int x, int y) {
    const double depth = static_cast<double>(y) / kHeight;
    Rgba base = mix(Rgba{4, 4, 14, 255}, Rgba{9, 6, 24, 255}, depth);
    const double density = smooth(clamp01((clouds(x, y, 7) - 0.36) / 0.42));
    const double hue = smooth(clamp01((clouds(x, y, 91) - 0.3) / 0.4));
    const Rgba tint = mix(Rgba{56, 20, 80, 255}, Rgba{12, 54, 80, 255}, hue);
    return mix(base, tint, 0.7 * density);
}

void drawStar(Canvas& canvas, int x, int y, Rgba colour, int arm) {
    canvas.blend(x, y, colour);
    for (int i = 1; i <= arm; ++i) {
        const double fade = 0.55 / i;
        canvas.blend(x - i, y, colour, fade);
        canvas.blend(x + i, y, colour, fade);
        canvas.blend(x, y - i, colour, fade);
        canvas.blend(x, y + i, colour, fade);
    }
}

void scatterStars(Canvas& canvas) {
    const Rgba tints[] = {
        {200, 210, 255, 255}, {255, 240, 220, 255}, {170, 200, 255, 255}, {255, 210, 180, 255}};
    Xorshift rng(0x6b657374u);
    for (int i = 0; i < 520; ++i) {
        const int x = rng.below(kWidth), y = rng.below(kHeight);
        const int kind = rng.below(100);
        const double brightness = kind < 85 ? 0.18 + 0.32 * rng.unit() : 0.5 + 0.35 * rng.unit();
        Rgba colour = mix(ink::kVoid, tints[rng.below(4)], brightness);
        drawStar(canvas, x, y, colour, kind < 96 ? 0 : (kind < 99 ? 1 : 2));
    }
}

// A dark world at the bottom right, lit thinly from the upper left.
void drawPlanet(Canvas& canvas) {
    const double cx = 600.0, cy = 560.0, r = 170.0;
    for (int y = 360; y < kHeight; ++y) {
        for (int x = 400; x < kWidth; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double edge = r - d;
            if (edge <= -1.0) {
                continue;
            }
            const double band = valueNoise(0.0, y + 0.25 * x, 9.0, 33);
            Rgba surface = mix(Rgba{12, 10, 28, 255}, Rgba{28, 20, 48, 255}, band);
            // Light comes from the upper left: the rim facing it glows.
            const double facing = clamp01(-(dx + dy) / (1.41421356 * d + 1e-9));
            const double rim = clamp01(1.0 - edge / 6.0) * facing;
            surface = mix(surface, Rgba{90, 120, 190, 255}, 0.75 * rim);
            canvas.blend(x, y, surface, clamp01(edge + 1.0));
        }
    }
}

bool inked(const std::string& text, int col, int row) {
    if (col < 0 || row < 0 || row >= kGlyphHeight) {
        return false;
    }
    const std::size_t letter = static_cast<std::size_t>(col / (kGlyphWidth + 1));
    const int inLetter = col % (kGlyphWidth + 1);
    if (letter >= text.size() || inLetter == kGlyphWidth) {
        return false;
    }
    return glyph(text[letter])[row][inLetter] == 'X';
}

int floorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Font pixels scaled up to sx by sy screen pixels and grown by `bold` on
// every side, so strokes thicken and diagonal steps join.
struct Lettering {
    std::string text;
    int sx, sy, bold;
    int width() const { return textWidth(text) * sx; }
    int height() const { return kGlyphHeight * sy; }
    bool covers(int x, int y) const {
        for (int row = floorDiv(y - bold, sy); row <= floorDiv(y + bold, sy); ++row) {
            for (int col = floorDiv(x - bold, sx); col <= floorDiv(x + bold, sx); ++col) {
                if (inked(text, col, row)) {
                    return true;
                }
            }
        }
        return false;
    }
    bool nearby(int x, int y, int reach) const {
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                if (covers(x + dx, y + dy)) {
                    return true;
                }
            }
        }
        return false;
    }
};

// Gold at the top warming to red at the bottom; each stroke lit along its
// upper and left edges and shaded along the others, as if raised.
Rgba letterFace(const Lettering& l, int x, int y) {
    Rgba face = mix(Rgba{255, 220, 100, 255}, Rgba{222, 56, 42, 255},
                    clamp01(static_cast<double>(y) / (l.height() - 1)));
    const int bevel = 2;
    if (!l.covers(x, y - bevel) || !l.covers(x - bevel, y)) {
        return mix(face, Rgba{255, 255, 235, 255}, 0.45);
    }
    if (!l.covers(x, y + bevel) || !l.covers(x + bevel, y)) {
        return mix(face, Rgba{60, 0, 20, 255}, 0.4);
    }
    return face;
}

// Large letters with a dark border and a drop shadow, so they read over anything.
void drawTitle(Canvas& canvas, const Lettering& l, int top) {
    const int left = (kWidth - l.width()) / 2;
    const int border = 3, shadow = 5, reach = l.bold + border;
    for (int y = -reach; y < l.height() + reach + shadow; ++y) {
        for (int x = -reach; x < l.width() + reach + shadow; ++x) {
            if (l.covers(x, y)) {
                canvas.set(left + x, top + y, letterFace(l, x, y));
            } else if (l.nearby(x, y, border)) {
                canvas.set(left + x, top + y, ink::kOutline);
            } else if (l.nearby(x - shadow, y - shadow, border)) {
                canvas.blend(left + x, top + y, Rgba{0, 0, 0, 150});
            }
        }
    }
}

}  // namespace

Canvas makeBackground() {
    Canvas out(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            out.set(x, y, spaceAt(x, y));
        }
    }
    scatterStars(out);
    drawPlanet(out);
    return out;
}

// A dark veil, thicker towards the corners and behind the words, that
// leaves the frozen world visible underneath.
Canvas makeGameOver() {
    Canvas out(kWidth, kHeight);
    const int bandTop = 170, bandBottom = 310;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double dx = (x + 0.5) / kWidth - 0.5, dy = (y + 0.5) / kHeight - 0.5;
            double alpha = 120.0 + 200.0 * (dx * dx + dy * dy);
            if (y >= bandTop && y < bandBottom) {
                alpha = 190.0;
            }
            Rgba veil{6, 4, 16, channel(alpha)};
            if (y == bandTop + 2 || y == bandBottom - 3) {
                veil = Rgba{200, 50, 62, 230};
            }
            out.set(x, y, veil);
        }
    }
    const Lettering title{"KONIEC GRY", 9, 11, 2};
    drawTitle(out, title, (kHeight - title.height()) / 2);
    return out;
}
