// Text on surfaces through fontconfig and SDL_ttf, with the rendered lines kept between frames.
#include "platform/text.h"

#include <fontconfig/fontconfig.h>

namespace {

// MatchFontFile turns a family name into a font file and face index; TtfFont opens that face when
// first needed and draws by blitting rendered lines, kept in a map under their text and colours.
// The font and the mapped surfaces are raw pointers the object owns, so whatever drops them must
// free them first: Forget does, and so does Draw when the map is full. A new size or name goes
// through Forget, and the next Draw opens the face again.
constexpr size_t kCacheLines = 64;

// At most 7 bytes come before the text, within the 8 reserved. A transparent line leaves the
// background out, so the same words over different backgrounds share one rendering.
std::string CacheKey(const std::string& text, SDL_Color colour, bool transparent, SDL_Color background) {
    std::string key;
    key.reserve(text.size() + 8);
    key.push_back(static_cast<char>(colour.r));
    key.push_back(static_cast<char>(colour.g));
    key.push_back(static_cast<char>(colour.b));
    key.push_back(transparent ? 't' : 'o');
    if (!transparent) {
        key.push_back(static_cast<char>(background.r));
        key.push_back(static_cast<char>(background.g));
        key.push_back(static_cast<char>(background.b));
    }
    key += text;
    return key;
}

}  // namespace

// Both substitutions must come before FcFontMatch, which works on the completed pattern. It picks
// the closest installed face, so an unknown name gives a substitute instead of a failure. The
// outputs are written only on success.
Status MatchFontFile(const std::string& name, std::string& file, int& index) {
    if (!FcInit()) return Status{DDERR_GENERIC, "could not start fontconfig"};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": no font is installed"};
    FcChar8* path = nullptr;
    int face_index = 0;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        // The path points into match, so it is copied before match is destroyed.
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &face_index) != FcResultMatch) face_index = 0;
        index = face_index;
    }
    FcPatternDestroy(match);
    if (!found) return Status{DDERR_GENERIC, "could not find a font for \"" + name + "\": the match has no file"};
    return Status{};
}

TtfFont::~TtfFont() { Forget(); }

void TtfFont::Forget() {
    for (auto& [key, surface] : rendered_) SDL_FreeSurface(surface);
    rendered_.clear();
    if (font_) TTF_CloseFont(font_);
    // Null makes the next Open look for the face again, and keeps a second Forget from closing it
    // twice.
    font_ = nullptr;
}

Status TtfFont::SetSize(std::int16_t points) {
    if (points <= 0) return Status{DDERR_INVALIDPARAMS, "a font size must be positive"};
    if (points != points_) Forget();
    points_ = points;
    return Status{};
}

Status TtfFont::SetName(const std::string& name) {
    if (name.empty()) return Status{DDERR_INVALIDPARAMS, "a font name must not be empty"};
    if (name != name_) Forget();
    name_ = name;
    return Status{};
}

Status TtfFont::Open() {
    if (font_) return Status{};
    std::string file;
    int index = 0;
    Status status = MatchFontFile(name_, file, index);
    if (status.Failed()) return status;
    font_ = TTF_OpenFontIndexDPI(file.c_str(), points_, index, 96, 96);
    if (!font_) return Status{DDERR_GENERIC, "could not open the font file '" + file + "': " + TTF_GetError()};
    return Status{};
}

Status TtfFont::Draw(SDL_Surface* target, int x, int y, const std::string& text, SDL_Color colour, bool transparent,
                     SDL_Color background, int& advance) {
    advance = 0;
    Status status = Open();
    if (status.Failed()) return status;
    if (text.empty()) return Status{};
    const std::string key = CacheKey(text, colour, transparent, background);
    auto found = rendered_.find(key);
    if (found == rendered_.end()) {
        SDL_Surface* line = transparent ? TTF_RenderUTF8_Blended(font_, text.c_str(), colour)
                                        : TTF_RenderUTF8_Shaded(font_, text.c_str(), colour, background);
        if (!line) return Status{DDERR_GENERIC, std::string("could not render text: ") + TTF_GetError()};
        if (rendered_.size() >= kCacheLines) {
            for (auto& [old_key, surface] : rendered_) SDL_FreeSurface(surface);
            rendered_.clear();
        }
        // From here the map owns the surface; Draw only borrows it below.
        found = rendered_.emplace(key, line).first;
    }
    SDL_Surface* line = found->second;
    SDL_Rect place{x, y, line->w, line->h};
    if (SDL_BlitSurface(line, nullptr, target, &place) != 0)
        return Status{DDERR_GENERIC, std::string("could not draw text: ") + SDL_GetError()};
    // The blit writes the clipped rectangle back into place, so the width comes from the surface:
    // a 100-pixel line at x = -20 on a wide target leaves place.w at 80, but advance is 100. Set
    // last, it stays 0 on failure.
    advance = line->w;
    return Status{};
}
