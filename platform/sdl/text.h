// The font object on SDL_ttf: fontconfig picks the installed face that best answers the name, at
// the point size on a 96 dots-per-inch screen, and each line of text is rendered once and kept, with
// its ink ready to blend, so that a frame's lines cost only the pixels they cover.
//
// LIMITATIONS: text is UTF-8; the cache holds the last 64 distinct (text, colour, background)
// renderings and is emptied when full or when the size or name changes.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/platform.h"
#include "platform/common/ink.h"
#include "platform/sdl/surface.h"

class TtfFont : public StdFont {
public:
    TtfFont() = default;
    TtfFont(const TtfFont&) = delete;
    TtfFont& operator=(const TtfFont&) = delete;
    ~TtfFont() override;

    Status SetSize(std::int16_t points) override;
    Status SetName(const std::string& name) override;

    // Finds and opens the face for the current name and size, if not open already.
    Status Open();
    // Draws text with its top-left corner at (x, y); with no background when transparent. Sets
    // advance to the text's width.
    Status Draw(SDL_Surface* target, int x, int y, const std::string& text, SDL_Color colour, bool transparent,
                SDL_Color background, int& advance);

    // A rendered line as SDL_ttf gives it, and for blended lines their ink, which is all a
    // transparent draw has to touch.
    struct Line : InkLine {
        // Kept only for lines that are not blended from their ink.
        SurfacePtr surface;
    };

private:
    void Forget();

    std::int16_t points_ = 8;
    struct FontClose {
        void operator()(TTF_Font* font) const { TTF_CloseFont(font); }
    };

    std::string name_ = "Sans";
    std::unique_ptr<TTF_Font, FontClose> font_;
    std::unordered_map<std::string, Line> rendered_;
};

// The ink of a blended (ARGB) line, for BlendInk; false if the surface is of another kind.
bool CollectInk(SDL_Surface* blended, TtfFont::Line& line);
// Blends the line's ink with its top-left corner at (x, y) onto a 32-bit XRGB target, clipped to it:
// each channel becomes the nearest integer to ink * a / 255 + target * (255 - a) / 255.
void BlendInk(const TtfFont::Line& line, SDL_Surface* target, int x, int y);
