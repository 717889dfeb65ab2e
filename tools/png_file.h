// Writes 8-bit RGB or RGBA pixels as a compressed PNG file through libpng; the build's icons and the
// tour's through-the-ramp pictures both go through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PngPixels { kRgb, kRgba };

// Rows top to bottom, no padding. On failure returns false and says why in error.
bool WritePngFile(const std::string& path, int width, int height, PngPixels layout,
                  const std::vector<std::uint8_t>& pixels, std::string& error);
