#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// An RGBA picture in memory, 8 bits a channel, rows top to bottom.

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

class Canvas {
  public:
    Canvas(int width, int height, Rgba fill = {});

    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(int x, int y) const;
    Rgba get(int x, int y) const;
    void set(int x, int y, Rgba c);
    // Source-over compositing of c, its alpha scaled by coverage in [0, 1].
    void blend(int x, int y, Rgba c, double coverage = 1.0);
    // Copies another canvas in with source-over compositing.
    void paste(const Canvas& src, int x0, int y0);
    const std::vector<Rgba>& pixels() const { return pixels_; }

  private:
    int width_, height_;
    std::vector<Rgba> pixels_;
};

// Maps each grid character to a colour; characters not in it are transparent.
using Palette = std::map<char, Rgba>;

// Draws rows of characters, one pixel a character, with (x0, y0) the top-left.
void drawGrid(Canvas& canvas, int x0, int y0, const std::vector<std::string>& rows,
              const Palette& palette);

// Completes each row, given its left half, with its own mirror image.
std::vector<std::string> mirrored(const std::vector<std::string>& leftHalves);

// Puts `ink` on every transparent pixel that touches an opaque one side-on.
void outline(Canvas& canvas, Rgba ink);

// Pixel art needs whole channel values; this rounds and clamps.
std::uint8_t channel(double v);
Rgba mix(Rgba a, Rgba b, double t);
