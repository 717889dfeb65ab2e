// Text on surfaces through SDL_ttf, the face found by fontconfig, with the rendered lines kept
// between frames.
#include "platform/sdl/text.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/unix/font_lookup.h"

namespace {

// A line SDL_ttf could not render, said as running out of memory where that is why.
Status RenderFailure() {
    // SDL_ttf reports through SDL's own last error, so this must run before another SDL call can
    // replace it.
    return Status{SdlOutOfMemory() ? DDERR_OUTOFMEMORY : DDERR_GENERIC, "could not render text: " + SdlReason("render it")};
}

constexpr size_t kCacheLines = 64;

// The letter after the three colour bytes fixes the prefix at 4 bytes for 't' and 7 for 'o', so
// the text can't be mistaken for a background. Transparent "Hi" in pure red is FF 00 00 't' 'H'
// 'i'.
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

TtfFont::~TtfFont() = default;

// The kept lines were rendered with the old face, so both go together; the next Open finds the
// face again.
void TtfFont::Forget() {
    rendered_.clear();
    font_.reset();
}

Status TtfFont::SetSize(std::int16_t points) {
    if (points <= 0) return Status{DDERR_INVALIDPARAMS, "a font size must be positive"};
    // Setting the same size again keeps the open font and its lines.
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
    // At 96 dots per inch a point is 96/72 pixels, so 12 points give 16 pixels. A failure leaves
    // font_ null, and the next Draw tries again.
    font_.reset(TTF_OpenFontIndexDPI(file.c_str(), points_, index, 96, 96));
    if (!font_) return Status{DDERR_GENERIC, "could not open the font file '" + file + "': " + TTF_GetError()};
    return Status{};
}

Status TtfFont::Draw(SDL_Surface* target, int x, int y, const std::string& text, SDL_Color colour, bool transparent,
                     SDL_Color background, int& advance) {
    advance = 0;
    Status status = Open();
    if (status.Failed()) return status;
    // Checked after Open, so even an empty text reports a face that can't be opened.
    if (text.empty()) return Status{};
    const std::string key = CacheKey(text, colour, transparent, background);
    auto found = rendered_.find(key);
    if (found == rendered_.end()) {
        SurfacePtr surface(transparent ? TTF_RenderUTF8_Blended(font_.get(), text.c_str(), colour)
                                       : TTF_RenderUTF8_Shaded(font_.get(), text.c_str(), colour, background));
        if (!surface) return RenderFailure();
        // Emptied only once the new line has rendered, so a failure costs none of the kept ones.
        // Clearing invalidates iterators; found is set anew below.
        if (rendered_.size() >= kCacheLines) rendered_.clear();
        Line line;
        // Taken now, since a line kept as ink alone has no surface left to ask.
        line.width = surface->w;
        line.surface = std::move(surface);
        // A blended line needs only its ink from now on.
        if (transparent && CollectInk(line.surface.get(), line)) line.surface.reset();
        found = rendered_.emplace(key, std::move(line)).first;
    }
    const Line& line = found->second;
    advance = line.width;
    // A missing surface marks a line kept as ink, which is written straight into the target's
    // pixels.
    if (!line.surface && target->format->format == SDL_PIXELFORMAT_XRGB8888 && !SDL_MUSTLOCK(target)) {
        BlendInk(line, target, x, y);
        return Status{};
    }
    // Any other target: SDL blends or copies the rendered line, made again if only its ink was kept.
    SurfacePtr remade;
    SDL_Surface* surface = line.surface.get();
    if (!surface) {
        // Only transparent lines get here, so Blended is the right renderer. The copy isn't
        // cached: each such draw renders again.
        remade.reset(TTF_RenderUTF8_Blended(font_.get(), text.c_str(), colour));
        surface = remade.get();
    }
    if (!surface) {
        advance = 0;
        return RenderFailure();
    }
    SDL_Rect place{x, y, surface->w, surface->h};
    const bool drawn = SDL_BlitSurface(surface, nullptr, target, &place) == 0;
    if (!drawn) {
        advance = 0;
        return Status{DDERR_GENERIC, std::string("could not draw text: ") + SDL_GetError()};
    }
    return Status{};
}

// False makes Draw keep the surface; the line's ink is then empty.
bool CollectInk(SDL_Surface* blended, TtfFont::Line& line) {
    line.spans.clear();
    line.ink.clear();
    if (blended->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(blended)) return false;
    CollectInk(PixelView{blended->pixels, blended->pitch, blended->w, blended->h}, line);
    return true;
}

// Doesn't check the target's format or locking; Draw has done so before calling.
void BlendInk(const TtfFont::Line& line, SDL_Surface* target, int x, int y) {
    BlendInk(line, PixelView{target->pixels, target->pitch, target->w, target->h}, x, y);
}
