#pragma once

#include <string>

#include "canvas.h"

// Writes the canvas as an 8-bit RGBA PNG holding only IHDR, IDAT and IEND,
// always compressed the same way, so the same canvas gives the same bytes.
// On failure returns false and puts the reason in `error`.
bool writePng(const std::string& path, const Canvas& canvas, std::string& error);
