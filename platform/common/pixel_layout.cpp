// Turning the frame's XRGB pixels into a window visual's own, through one table a channel.
#include "platform/common/pixel_layout.h"

#include <bit>
#include <cstddef>

namespace {

// A mask that is one run of 1 to 16 bits.
bool OneRun(std::uint32_t mask) {
    // A zero mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined, so it is
    // turned away first.
    if (mask == 0) return false;
    const std::uint32_t run = mask >> std::countr_zero(mask);
    // A single run shifted down is all ones, so adding 1 shares no bit with it: 0xF800 gives 0x1F
    // & 0x20 = 0, while a gap such as 0x5 & 0x6 leaves 4.
    return (run & (run + 1)) == 0 && std::popcount(mask) <= 16;
}

void FillChannel(std::uint32_t mask, std::array<std::uint32_t, 256>& table) {
    const int shift = std::countr_zero(mask);
    // The largest value the channel holds, which 255 must map to. For mask 0xF800 it is 31, and v
    // = 128 gives (7936 + 255) / 510 = 16, stored as 0x8000.
    const std::uint32_t top = mask >> shift;
    // v * top / 255 to the nearest integer; with 8 bits it is v itself.
    for (std::uint32_t v = 0; v < 256; ++v) table[v] = ((v * top * 2 + 255) / 510) << shift;
}

}  // namespace

bool PixelLayout::IsXrgb8888() const {
    return depth == 24 && bits_per_pixel == 32 && red_mask == 0xFF0000 && green_mask == 0x00FF00 && blue_mask == 0x0000FF;
}

std::string PixelLayout::Refusal() const {
    const std::string what = "the window's visual of depth " + std::to_string(depth);
    if (bits_per_pixel != 16 && bits_per_pixel != 32)
        return what + " keeps " + std::to_string(bits_per_pixel) + " bits a pixel; only 16 and 32 can be shown";
    // Overlapping masks are refused because Pixel ORs the channels together, and a shared bit
    // would mix two colours.
    if (!OneRun(red_mask) || !OneRun(green_mask) || !OneRun(blue_mask) || (red_mask & green_mask) ||
        (red_mask & blue_mask) || (green_mask & blue_mask))
        return what + " has no red, green and blue channels that can be shown";
    if (bits_per_pixel == 16 && ((red_mask | green_mask | blue_mask) >> 16))
        return what + " has channels outside its 16 bits a pixel";
    return "";
}

// Expects a layout whose Refusal is empty; the masks are not checked again here, and FillChannel
// needs them nonzero.
PixelConverter::PixelConverter(const PixelLayout& layout) : layout_(layout) {
    FillChannel(layout.red_mask, red_);
    FillChannel(layout.green_mask, green_);
    FillChannel(layout.blue_mask, blue_);
    // Depth 32 is handled apart because shifting 1u by 32 is undefined. With the default masks,
    // depth 32 leaves a filler of 0xFF000000 and depth 24 leaves 0.
    const std::uint32_t depth_bits = layout.depth >= 32 ? 0xFFFFFFFFu : (1u << layout.depth) - 1;
    filler_ = depth_bits & ~(layout.red_mask | layout.green_mask | layout.blue_mask);
    if (layout.bits_per_pixel == 16) filler_ &= 0xFFFF;
}

void PixelConverter::Convert(const std::uint32_t* from, int from_pitch, void* to, int to_pitch, int width,
                             int height) const {
    // Rows are stepped through byte pointers because pitches count bytes and may include padding;
    // the row index is widened first so that large offsets do not overflow int.
    const auto* source = reinterpret_cast<const unsigned char*>(from);
    auto* target = static_cast<unsigned char*>(to);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(source + static_cast<std::ptrdiff_t>(y) * from_pitch);
        unsigned char* row = target + static_cast<std::ptrdiff_t>(y) * to_pitch;
        if (layout_.bits_per_pixel == 32) {
            auto* out = reinterpret_cast<std::uint32_t*>(row);
            for (int x = 0; x < width; ++x) out[x] = Pixel(in[x]);
        } else {
            auto* out = reinterpret_cast<std::uint16_t*>(row);
            for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint16_t>(Pixel(in[x]));
        }
    }
}
