// The text layer's cache of rendered lines: the same text drawn by one font in one colour and then
// in another shows the second colour, whichever way the line is drawn.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/sdl/text.h"

namespace {

// Which colour is which depends on the draw: the test passes the colour that must be absent as the
// first and the one just drawn as the second.
struct Colours {
    int first = 0;
    int second = 0;
};

// Pixels of exactly the first and of exactly the second colour, in a target of any layout.
Colours CountColours(SDL_Surface* target, SDL_Color first, SDL_Color second) {
    Colours found;
    for (int y = 0; y < target->h; ++y)
        for (int x = 0; x < target->w; ++x) {
            Uint32 pixel = 0;
            const auto* at = static_cast<const std::uint8_t*>(target->pixels) + y * target->pitch +
                             x * target->format->BytesPerPixel;
            // Only the pixel's own bytes are copied into the zeroed value. RGB24 has three to a
            // pixel, so reading four would take in a byte of the next pixel, or run past the end
            // at the last one.
            SDL_memcpy(&pixel, at, target->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(pixel, target->format, &r, &g, &b);
            // Smoothed glyph edges mix with the background and match neither colour, so only fully
            // covered pixels count.
            found.first += r == first.r && g == first.g && b == first.b;
            found.second += r == second.r && g == second.g && b == second.b;
        }
    return found;
}

TEST(TextCache, SameTextInASecondColourShowsTheSecondColour) {
    ASSERT_EQ(TTF_Init(), 0);
    const struct {
        const char* name;
        bool transparent;
        Uint32 format;
    } cases[] = {
        {"transparent, blended from the kept ink", true, SDL_PIXELFORMAT_XRGB8888},
        {"opaque, the kept line copied", false, SDL_PIXELFORMAT_XRGB8888},
        {"transparent, on a target of another layout", true, SDL_PIXELFORMAT_RGB24},
    };
    const SDL_Color red{255, 0, 0, 255}, green{0, 255, 0, 255}, grey{128, 128, 128, 255};
    const std::string text = "Gamma Correction possible";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One font serves both draws of a case, so the green draw can meet the line kept from the
        // red one.
        TtfFont font;
        ASSERT_FALSE(font.SetSize(12).Failed());
        ASSERT_FALSE(font.SetName("Verdana").Failed());
        for (const SDL_Color& colour : {red, green}) {
            // A new target for each draw, so that red found after the green draw can't be left
            // over from the first.
            SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 300, 30, SDL_BITSPERPIXEL(c.format), c.format);
            ASSERT_NE(target, nullptr);
            // Grey equals neither colour, so untouched background adds to neither count.
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, grey.r, grey.g, grey.b));
            int advance = 0;
            ASSERT_FALSE(font.Draw(target, 2, 2, text, colour, c.transparent, SDL_Color{0, 0, 0, 255}, advance).Failed());
            const bool second = colour.r == green.r;
            const Colours seen = CountColours(target, second ? red : green, colour);
            // Without this a draw that put nothing on the target would pass the check for the
            // wrong colour.
            EXPECT_GT(seen.second, 30) << (second ? "the second draw" : "the first draw") << " shows too little of its colour";
            EXPECT_EQ(seen.first, 0) << (second ? "the second draw shows the first colour"
                                                : "the first draw shows the second colour");
            SDL_FreeSurface(target);
        }
    }
    TTF_Quit();
}

}  // namespace
