/*
 * Holds an RGBA picture in one flat vector, row by row, with pixel (x, y) at index y * width + x.
 * get and set ignore points off the canvas (get then returns transparent black), so drawing code
 * may run over the edges freely. paste and drawGrid composite through blend, which rounds each
 * result with channel.
 */
#include "canvas.h"

#include <cmath>

Canvas::Canvas(int width, int height, Rgba fill)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

bool Canvas::contains(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
}

Rgba Canvas::get(int x, int y) const {
    return contains(x, y) ? pixels_[static_cast<std::size_t>(y) * width_ + x] : Rgba{};
}

void Canvas::set(int x, int y, Rgba c) {
    if (contains(x, y)) {
        pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
    }
}

void Canvas::blend(int x, int y, Rgba c, double coverage) {
    if (!contains(x, y) || coverage <= 0.0) {
        return;
    }
    const Rgba d = get(x, y);
    // Straight alpha, with coverage above 1 counted as 1. For example, opaque red at coverage 0.5
    // over a transparent pixel gives sa = 0.5, da = 0 and oa = 0.5, so the pixel stays red with
    // alpha channel(127.5) = 128.
    const double sa = c.a / 255.0 * (coverage > 1.0 ? 1.0 : coverage);
    const double da = d.a / 255.0;
    const double oa = sa + da * (1.0 - sa);
    // When both alphas are zero, the pixel is left as it was and the division below never sees
    // zero.
    if (oa <= 0.0) {
        return;
    }
    auto over = [&](std::uint8_t s, std::uint8_t t) {
        return channel((s * sa + t * da * (1.0 - sa)) / oa);
    };
    set(x, y, {over(c.r, d.r), over(c.g, d.g), over(c.b, d.b), channel(oa * 255.0)});
}

void Canvas::paste(const Canvas& src, int x0, int y0) {
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            blend(x0 + x, y0 + y, src.get(x, y));
        }
    }
}

void drawGrid(Canvas& canvas, int x0, int y0, const std::vector<std::string>& rows,
              const Palette& palette) {
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const auto it = palette.find(rows[y][x]);
            if (it != palette.end()) {
                canvas.blend(x0 + static_cast<int>(x), y0 + static_cast<int>(y), it->second);
            }
        }
    }
}

std::vector<std::string> mirrored(const std::vector<std::string>& leftHalves) {
    std::vector<std::string> rows;
    for (const std::string& half : leftHalves) {
        // For example, "ab" becomes "abba": the middle column is doubled, so every row comes out
        // an even width.
        rows.push_back(half + std::string(half.rbegin(), half.rend()));
    }
    return rows;
}

void outline(Canvas& canvas, Rgba ink) {
    // Reads from a copy so that pixels inked in this pass do not count as neighbours, and the
    // outline stays one pixel thick. Points off the canvas read as transparent.
    const Canvas before = canvas;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (before.get(x, y).a != 0) {
                continue;
            }
            const bool touches = before.get(x - 1, y).a == 255 || before.get(x + 1, y).a == 255 ||
                                 before.get(x, y - 1).a == 255 || before.get(x, y + 1).a == 255;
            if (touches) {
                canvas.set(x, y, ink);
            }
        }
    }
}

std::uint8_t channel(double v) {
    if (v <= 0.0) {
        return 0;
    }
    if (v >= 255.0) {
        return 255;
    }
    return static_cast<std::uint8_t>(std::lround(v));
}

Rgba mix(Rgba a, Rgba b, double t) {
    auto lerp = [t](std::uint8_t p, std::uint8_t q) { return channel(p + (q - p) * t); };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}
