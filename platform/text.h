// The font object on SDL_ttf: fontconfig picks the installed face that best answers the name, at
// the point size on a 96 dots-per-inch screen, and each line of text is rendered once and kept.
//
// LIMITATIONS: text is UTF-8; the cache holds the last 64 distinct (text, colour, background)
// renderings and is emptied when full or when the size or name changes.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "display/platform.h"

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

private:
    void Forget();

    std::int16_t points_ = 8;
    std::string name_ = "Sans";
    TTF_Font* font_ = nullptr;
    std::unordered_map<std::string, SDL_Surface*> rendered_;
};

// The file of the installed face that fontconfig matches best to the name.
Status MatchFontFile(const std::string& name, std::string& file, int& index);
