// A rendered line of text kept as its ink: each row's spans of 8-pixel chunks that hold any
// coverage, and blending that ink onto 32-bit XRGB pixels with exact rounding. Pure C++, so that
// the text layer's fast path is the same arithmetic whatever made the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/common/pixels.h"

inline constexpr int kInkChunk = 8;

struct InkLine {
    int width = 0;
    struct Span {
        int row = 0;
        // Left edge in the line, a multiple of kInkChunk, and the number of pixels, another.
        int x = 0;
        int count = 0;
        std::size_t first = 0;
    };
    std::vector<Span> spans;
    // ARGB of each pixel of the spans, span after span; past the line's right edge, no coverage.
    std::vector<std::uint32_t> ink;
};

// The ink of a blended line from its ARGB8888 pixels; the line's width is left as it is.
void CollectInk(const PixelView& blended, InkLine& line);
// Blends the line's ink with its top-left corner at (x, y) onto a 32-bit XRGB target, clipped to it:
// each channel becomes the nearest integer to ink * a / 255 + target * (255 - a) / 255.
void BlendInk(const InkLine& line, PixelView target, int x, int y);
