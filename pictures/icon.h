// The program's icon: two images, 32 x 32 and 16 x 16, in the 16 colours of the classic VGA palette,
// showing a monitor whose screen holds a red, a green and a blue ramp. The one source of the icon's
// pixels: the window's _NET_WM_ICON and any icon file written at build time come from here.
// Pure C++: no platform header.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct IconImage {
    int width = 0;
    int height = 0;
    // One palette index (0..15) per pixel, row-major, top row first.
    std::vector<std::uint8_t> indices;
};

// The palette index that stands for "no pixel here": fuchsia (0xFF00FF), the usual colour key of
// 16-colour icons. The images never show fuchsia itself; an icon file marks these pixels in its mask.
inline constexpr std::uint8_t kIconTransparentIndex = 13;

// The classic 16-colour VGA/Windows palette as 0xRRGGBB: black, maroon, green, olive, navy, purple,
// teal, silver, grey, red, lime, yellow, blue, fuchsia, aqua, white.
const std::array<std::uint32_t, 16>& IconPalette();

const IconImage& IconImage32();
const IconImage& IconImage16();

// The image as 0xAARRGGBB, one value per pixel in the image's order: opaque palette colours, and
// 0x00000000 for kIconTransparentIndex.
std::vector<std::uint32_t> IconArgb(const IconImage& image);
