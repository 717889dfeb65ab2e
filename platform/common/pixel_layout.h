// The pixels of a window's visual, and the frame's 32-bit XRGB turned into them: any channel
// masks and order in 32 or 16 bits a pixel, 8-bit channels spread to 10 (v * 1023 / 255, rounded),
// or narrowed to 5 or 6, exactly. Whole rows go 8 or 16 pixels at a time through SSE2 or AVX2
// where the processor has them, with the same rounding as the table of one pixel. Pure C++: no
// platform header.
//
// LIMITATIONS: only 16 and 32 bits a pixel, each channel one run of 1 to 16 bits; pixels of 24 bits
// (packed) or 8 (palettes) are not served.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct PixelLayout {
    int depth = 24;
    int bits_per_pixel = 32;
    std::uint32_t red_mask = 0xFF0000;
    std::uint32_t green_mask = 0x00FF00;
    std::uint32_t blue_mask = 0x0000FF;

    // The frame's own layout, which needs no conversion (no alpha to make opaque either).
    bool IsXrgb8888() const;
    // Empty when pixels of this layout can be made; otherwise why not, naming the depth.
    std::string Refusal() const;
};

class PixelConverter {
public:
    explicit PixelConverter(const PixelLayout& layout);
    // One pixel of the frame (0x00RRGGBB) in the layout.
    std::uint32_t Pixel(std::uint32_t xrgb) const {
        return red_[(xrgb >> 16) & 0xFF] | green_[(xrgb >> 8) & 0xFF] | blue_[xrgb & 0xFF] | filler_;
    }
    // Rows of width pixels from the frame (pitches in bytes) into the layout's pixels.
    void Convert(const std::uint32_t* from, int from_pitch, void* to, int to_pitch, int width, int height) const;

    // The ways a row can go, for the tests to hold each to the table: one pixel at a time, and the
    // vector ones (those the processor has: Offers).
    enum class Path { Pixels, Sse2, Avx2 };
    static bool Offers(Path path);
    void ConvertRow(Path path, const std::uint32_t* in, void* out, int width) const;

    // Each channel's value at its bits as q * v + (r * v + 127) / 255 for the 8-bit v, which is
    // v * top / 255 rounded (top = q * 255 + r); for the vector paths.
    struct Scale {
        int shift = 0;
        std::uint16_t q = 0;
        std::uint16_t r = 0;
    };

private:
    PixelLayout layout_;
    // Each 8-bit value already at its place in the pixel, and the bits of the depth that no channel
    // uses (an alpha), set so that the pixel is opaque.
    std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
    std::uint32_t filler_ = 0;
    Scale scales_[3];
};
