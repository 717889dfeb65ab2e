// The icon's two images, drawn as character art: one character per pixel, each standing for one
// palette index (the key below), so that a change to the picture reads as a change to the text.

#include "pictures/icon.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace {

// Character key: a lower-case letter is the half-intensity partner of its capital.
//   K black   r maroon  g green   y olive   b navy    m purple  c teal    s silver
//   w grey    R red     G lime    Y yellow  B blue    . (fuchsia: transparent)  C aqua  W white
constexpr std::string_view kKey = "KrgybmcswRGYB.CW";

// A monitor, lit from the top left, whose sunken screen shows three ramps: red, green, blue, each
// stepping from its dark half to its full intensity.
constexpr std::string_view kArt32[] = {
    "................................",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWsK.",
    ".KWsssssssssssssssssssssssssswK.",
    ".KWswwwwwwwwwwwwwwwwwwwwwwwwswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswKrrrrrrrrrrRRRRRRRRRRKWswK.",
    ".KWswKrrrrrrrrrrRRRRRRRRRRKWswK.",
    ".KWswKrrrrrrrrrrRRRRRRRRRRKWswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswKggggggggggGGGGGGGGGGKWswK.",
    ".KWswKggggggggggGGGGGGGGGGKWswK.",
    ".KWswKggggggggggGGGGGGGGGGKWswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswKbbbbbbbbbbBBBBBBBBBBKWswK.",
    ".KWswKbbbbbbbbbbBBBBBBBBBBKWswK.",
    ".KWswKbbbbbbbbbbBBBBBBBBBBKWswK.",
    ".KWswKKKKKKKKKKKKKKKKKKKKKKWswK.",
    ".KWswWWWWWWWWWWWWWWWWWWWWWWWswK.",
    ".KWssssssssssssssssssssssGssswK.",
    ".KwwwwwwwwwwwwwwwwwwwwwwwwwwwwK.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKK.",
    "............KWsssswK............",
    "............KWsssswK............",
    "............KWsssswK............",
    "......KKKKKKKKKKKKKKKKKKKK......",
    "......KWWWWWWWWWWWWWWWWWsK......",
    "......KwwwwwwwwwwwwwwwwwwK......",
    "......KKKKKKKKKKKKKKKKKKKK......",
    "................................",
};

// The same monitor at half the size; each ramp is one pair of rows.
constexpr std::string_view kArt16[] = {
    ".KKKKKKKKKKKKKK.",
    ".KWWWWWWWWWWWsK.",
    ".KWwwwwwwwwwwsK.",
    ".KWwKKKKKKKKWsK.",
    ".KWwKrrrRRRKWsK.",
    ".KWwKrrrRRRKWsK.",
    ".KWwKgggGGGKWsK.",
    ".KWwKgggGGGKWsK.",
    ".KWwKbbbBBBKWsK.",
    ".KWwKbbbBBBKWsK.",
    ".KWwWWWWWWWWWsK.",
    ".KwwwwwwwwwwwwK.",
    ".KKKKKKKKKKKKKK.",
    "......KWwK......",
    "...KWWWWWWWsK...",
    "...KKKKKKKKKK...",
};

template <std::size_t Rows>
IconImage FromArt(const std::string_view (&art)[Rows]) {
    IconImage image;
    image.width = static_cast<int>(art[0].size());
    image.height = static_cast<int>(Rows);
    image.indices.reserve(static_cast<std::size_t>(image.width) * Rows);
    for (std::string_view row : art) {
        if (row.size() != art[0].size()) {
            throw std::logic_error("icon art: rows of unequal length");
        }
        for (char c : row) {
            std::size_t index = kKey.find(c);
            if (index == std::string_view::npos) {
                throw std::logic_error("icon art: character outside the key");
            }
            image.indices.push_back(static_cast<std::uint8_t>(index));
        }
    }
    return image;
}

}  // namespace

const std::array<std::uint32_t, 16>& IconPalette() {
    static constexpr std::array<std::uint32_t, 16> palette = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    return palette;
}

const IconImage& IconImage32() {
    static const IconImage image = FromArt(kArt32);
    return image;
}

const IconImage& IconImage16() {
    static const IconImage image = FromArt(kArt16);
    return image;
}

std::vector<std::uint32_t> IconArgb(const IconImage& image) {
    const auto& palette = IconPalette();
    std::vector<std::uint32_t> argb;
    argb.reserve(image.indices.size());
    for (std::uint8_t index : image.indices) {
        if (index == kIconTransparentIndex) {
            argb.push_back(0x00000000u);
        } else {
            argb.push_back(0xFF000000u | palette.at(index));
        }
    }
    return argb;
}
