/*
 * Keeps the glyphs of the few capitals used, as rows of '.' and 'X'. glyph hands back a reference
 * to the stored rows, and any other character, space included, gets an all-dot blank of the same 5
 * x 7 size.
 */
#include "font.h"

#include <map>

namespace {

using Glyph = std::vector<std::string>;

const std::map<char, Glyph> kGlyphs{
    {'C', {".XXXX", "X....", "X....", "X....", "X....", "X....", ".XXXX"}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'G', {".XXXX", "X....", "X....", "X..XX", "X...X", "X...X", ".XXXX"}},
    {'I', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "XXXXX"}},
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'N', {"X...X", "XX..X", "XX..X", "X.X.X", "X..XX", "X..XX", "X...X"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X..X.", "X...X", "X...X"}},
    {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."}},
};

const Glyph kBlank(kGlyphHeight, std::string(kGlyphWidth, '.'));

}  // namespace

const std::vector<std::string>& glyph(char c) {
    const auto it = kGlyphs.find(c);
    return it == kGlyphs.end() ? kBlank : it->second;
}

int textWidth(const std::string& text) {
    // Each letter takes 6 columns, less the trailing gap. "GRY" gives 3 * 6 - 1 = 17, and empty
    // text gives 0, not -1.
    return text.empty() ? 0 : static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1;
}
