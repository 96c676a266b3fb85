#pragma once

#include <string>
#include <vector>

// A 5 x 7 capital font for the game's few words; 'X' marks ink.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// The glyph for c, or an empty one for a blank or a letter it lacks.
const std::vector<std::string>& glyph(char c);
// Width in font pixels of a line, with one blank column between letters.
int textWidth(const std::string& text);
