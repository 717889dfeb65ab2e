// RGB images, BMP files, and text read off the screen against the same font rendered locally.
#include "picture.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "bmp_fixtures.h"

namespace {

// The rows of a line, counted from its top, that hold the bodies of lower-case letters and
// digits: the neighbouring lines, 15 pixels apart, reach into none of them.
constexpr int kBandTop = 6;
// The bottom row is exclusive, so the band is the nine rows 6 to 14.
constexpr int kBandBottom = 15;
// How far from the position asked about a line may sit and still be read.
constexpr int kSlack = 3;
// How far the end of a line's ink may lie from the end of the text's advance.
constexpr int kEndSlack = 6;
// How many candidates, from the front of the list, are tried at every offset.
constexpr std::size_t kAnchors = 4;
// Below this contrast between ink and backdrop a pixel says nothing about the ink.
constexpr int kMinContrast = 48;
// A fully covered pixel may stray this far from the ink colour.
constexpr int kInkTolerance = 24;

// How much of the pixel is ink, estimated on the channel where ink and backdrop differ most.
float InkCoverage(Rgb pixel, Rgb background, Rgb ink) {
    // The differences are signed, so ink darker than its backdrop works as well as lighter ink:
    // numerator and denominator are then both negative.
    int ink_minus_background[3] = {ink.r - background.r, ink.g - background.g, ink.b - background.b};
    int pixel_minus_background[3] = {pixel.r - background.r, pixel.g - background.g, pixel.b - background.b};
    int channel = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(ink_minus_background[c]) > std::abs(ink_minus_background[channel])) channel = c;
    // Returning here also keeps the division below away from zero when ink and backdrop are the
    // same colour.
    if (std::abs(ink_minus_background[channel]) < kMinContrast) return 0;
    // With backdrop 200, ink 50 and pixel 110 on the chosen channel this is -90 / -150 = 0.6.
    float coverage = static_cast<float>(pixel_minus_background[channel]) / ink_minus_background[channel];
    return std::clamp(coverage, 0.0f, 1.0f);
}

// The ink seen on screen in a band of rows, as a mask over the band's columns.
struct InkMask {
    // The corner is in screen coordinates and At takes screen coordinates too; it checks no
    // bounds, so callers must stay inside the rectangle.
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<bool> ink;
    bool At(int x, int y) const { return ink[static_cast<std::size_t>(y - top) * width + (x - left)]; }
};

// Intersection over union of the two inks, with the candidate's top-left corner placed at the
// origin on screen. Only pixels inside the mask are compared, so candidate ink above, below or
// beside the band changes nothing. With 30 pixels inked in both and 40 in at least one, the score
// is 0.75.
double Overlap(const InkMask& seen, const Coverage& candidate, int origin_x, int origin_y) {
    int both = 0;
    int either = 0;
    for (int y = seen.top; y < seen.top + seen.height; ++y) {
        for (int x = seen.left; x < seen.left + seen.width; ++x) {
            int cx = x - origin_x;
            int cy = y - origin_y;
            // Alpha 128 and above counts as drawn, which matches the cut of just over half
            // coverage used to build the mask.
            bool drawn = cx >= 0 && cy >= 0 && cx < candidate.width && cy < candidate.height &&
                         candidate.At(cx, cy) > 127;
            bool shown = seen.At(x, y);
            both += drawn && shown;
            either += drawn || shown;
        }
    }
    // No ink on either side scores 0, so an empty band never passes for a perfect match.
    return either == 0 ? 0.0 : static_cast<double>(both) / either;
}

}  // namespace

// For example (10, 20, 30) and (12, 15, 30) are 5 apart, from the green channel.
int Distance(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string Describe(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " + std::to_string(colour.b) + ")";
}

// The sizes are compared first because the loop indexes both pixel lists with the same counter.
bool RgbImage::operator==(const RgbImage& other) const {
    if (width_ != other.width_ || height_ != other.height_) return false;
    for (std::size_t i = 0; i < pixels_.size(); ++i)
        if (Distance(pixels_[i], other.pixels_[i]) != 0) return false;
    return true;
}

RgbImage LoadBmp(const std::string& path) {
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) throw std::runtime_error("cannot read " + path + ": " + SDL_GetError());
    // Converting to RGB24 first means the loop below can read three bytes a pixel in the order r,
    // g, b, whatever depth the file has.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    // The loaded surface is released before the conversion is checked, so the throw below does not
    // leak it.
    SDL_FreeSurface(loaded);
    if (!rgb) throw std::runtime_error("cannot convert " + path + ": " + SDL_GetError());
    RgbImage image(rgb->w, rgb->h);
    for (int y = 0; y < rgb->h; ++y) {
        // Rows are stepped by pitch, in bytes, because SDL may pad them beyond three bytes a
        // pixel.
        const auto* row = static_cast<const std::uint8_t*>(rgb->pixels) + static_cast<std::ptrdiff_t>(y) * rgb->pitch;
        for (int x = 0; x < rgb->w; ++x) image.Set(x, y, Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    SDL_FreeSurface(rgb);
    return image;
}

RgbImage ParsePpm(const std::string& data) {
    std::size_t at = 0;
    // Returns the next header word, skipping whitespace and # comments before it, and leaves the
    // cursor on the byte just after the word. At the end of the data it returns an empty string,
    // on which std::stoi throws.
    auto next_field = [&]() -> std::string {
        for (;;) {
            while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const std::size_t start = at;
        while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
        return data.substr(start, at - start);
    };
    if (next_field() != "P6") throw std::runtime_error("grim's picture is no binary PPM");
    const int width = std::stoi(next_field());
    const int height = std::stoi(next_field());
    if (std::stoi(next_field()) != 255) throw std::runtime_error("grim's picture has other than 8 bits a channel");
    // Exactly one whitespace byte parts the header from the pixels. Skipping more, as next_field
    // does, could swallow pixel bytes whose values happen to be whitespace.
    ++at;
    if (width <= 0 || height <= 0 || data.size() - at < static_cast<std::size_t>(width) * height * 3)
        throw std::runtime_error("grim's picture is cut short");
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, at += 3)
            image.Set(x, y,
                      Rgb{static_cast<std::uint8_t>(data[at]), static_cast<std::uint8_t>(data[at + 1]),
                          static_cast<std::uint8_t>(data[at + 2])});
    return image;
}

void SaveBmp(const RgbImage& image, const std::string& path) {
    BmpImage bmp(image.Width(), image.Height());
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const Rgb colour = image.At(x, y);
            // Packed as 0xRRGGBB: (200, 30, 50) becomes 0xC81E32.
            bmp.Set(x, y, static_cast<std::uint32_t>(colour.r) << 16 | static_cast<std::uint32_t>(colour.g) << 8 | colour.b);
        }
    WriteBytes(path, EncodeBmp(bmp));
}

struct ReferenceFont::Impl {
    TTF_Font* font = nullptr;
};

ReferenceFont::ReferenceFont() : impl_(std::make_unique<Impl>()) {
    // The same question the program asks: the best installed match for "Verdana".
    if (!FcInit()) throw std::runtime_error("fontconfig does not start");
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Verdana"));
    // Both substitutions must come before FcFontMatch, which expects a pattern with the
    // configuration's rules and the defaults already filled in.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    // The file name belongs to the match, so it is copied into file_ before the match is
    // destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) file_ = reinterpret_cast<char*>(file);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    if (file_.empty()) throw std::runtime_error("fontconfig finds no font for \"Verdana\"");

    if (TTF_Init() != 0) throw std::runtime_error(std::string("SDL_ttf does not start: ") + TTF_GetError());
    // 12 points at 96 dots per inch come to 16 pixels an em.
    impl_->font = TTF_OpenFontDPI(file_.c_str(), 12, 96, 96);
    if (!impl_->font) throw std::runtime_error("cannot open " + file_ + ": " + TTF_GetError());
}

ReferenceFont::~ReferenceFont() {
    // The font has to be closed while SDL_ttf is still running, hence before TTF_Quit.
    if (impl_->font) TTF_CloseFont(impl_->font);
    TTF_Quit();
}

int ReferenceFont::Width(const std::string& text) {
    int width = 0;
    int height = 0;
    if (TTF_SizeUTF8(impl_->font, text.c_str(), &width, &height) != 0) return 0;
    return width;
}

// Keeps only the alpha of the blended text, so the white it is rendered in does not matter. A
// failed render gives an empty coverage, which Overlap sees as no ink.
Coverage ReferenceFont::Render(const std::string& text) {
    Coverage coverage;
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(impl_->font, text.c_str(), SDL_Color{255, 255, 255, 255});
    if (!rendered) return coverage;
    SDL_Surface* argb = rendered;
    if (rendered->format->format != SDL_PIXELFORMAT_ARGB8888) {
        argb = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
        // From here only the converted surface is held; without a conversion argb is the rendered
        // one, so a single free at the end serves both cases.
        SDL_FreeSurface(rendered);
    }
    if (!argb) throw std::runtime_error(std::string("cannot convert rendered text: ") + SDL_GetError());
    coverage.width = argb->w;
    coverage.height = argb->h;
    coverage.alpha.resize(static_cast<std::size_t>(argb->w) * argb->h);
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                                 static_cast<std::ptrdiff_t>(y) * argb->pitch);
        // In ARGB8888 alpha is the top byte of the 32-bit value: 0x80FFFFFF gives 0x80.
        for (int x = 0; x < argb->w; ++x)
            coverage.alpha[static_cast<std::size_t>(y) * argb->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    SDL_FreeSurface(argb);
    return coverage;
}

// The rectangle is clipped to both pictures, so parts off the screen count as no ink.
int InkPixels(const RgbImage& screen, const RgbImage& backdrop, Rgb ink, int left, int top, int width, int height) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min({top + height, screen.Height(), backdrop.Height()}); ++y)
        for (int x = std::max(0, left); x < std::min({left + width, screen.Width(), backdrop.Width()}); ++x)
            count += InkCoverage(screen.At(x, y), backdrop.At(x, y), ink) > 0.5f;
    return count;
}

// Works in three passes: the first candidates are tried at every offset to find where the text
// sits, all plausible candidates are then scored at that one offset, and the winner is fitted
// again at every offset.
LineMatch RecogniseLine(ReferenceFont& font, const RgbImage& screen, const RgbImage& backdrop, Rgb ink, int x,
                        int y, const std::vector<std::string>& candidates) {
    if (candidates.empty() || screen.Width() != backdrop.Width() || screen.Height() != backdrop.Height())
        throw std::invalid_argument("RecogniseLine needs candidates and a backdrop of the screen's size");
    // Renders are made one at a time: a list of every number a counter can show is long.
    int widest = 0;
    for (const auto& text : candidates) widest = std::max(widest, font.Width(text));

    InkMask seen;
    seen.left = std::max(0, x - kSlack);
    seen.top = y + kBandTop;
    // The mask must hold the widest candidate at any offset tried. With x = 100 and widest = 50 it
    // spans columns 97 to 152, a width of 56, unless the screen ends sooner.
    seen.width = std::min(screen.Width(), x + widest + kSlack) - seen.left;
    seen.height = kBandBottom - kBandTop;
    // Columns are clipped to the screen but rows are not: a band that is partly off the screen is
    // refused.
    if (seen.top < 0 || seen.top + seen.height > screen.Height() || seen.width <= 0)
        throw std::invalid_argument("RecogniseLine asked about a line off the screen");
    for (int row = seen.top; row < seen.top + seen.height; ++row)
        for (int column = seen.left; column < seen.left + seen.width; ++column)
            seen.ink.push_back(InkCoverage(screen.At(column, row), backdrop.At(column, row), ink) > 0.5f);

    // Tries 7 by 7 offsets and replaces match only on a strictly better score, so calls sharing
    // one match keep the best over all their texts, and the earlier one on a tie.
    auto best_offset = [&](const std::string& text, const Coverage& drawn, LineMatch& match) {
        for (int dy = -kSlack; dy <= kSlack; ++dy) {
            for (int dx = -kSlack; dx <= kSlack; ++dx) {
                double score = Overlap(seen, drawn, x + dx, y + dy);
                // The two solid counts stay zero here; they are filled in at the end for the
                // winner alone.
                if (score > match.score) match = LineMatch{text, score, dx, dy, 0, 0};
            }
        }
    };

    LineMatch anchor;
    for (std::size_t i = 0; i < std::min(kAnchors, candidates.size()); ++i)
        best_offset(candidates[i], font.Render(candidates[i]), anchor);
    // A candidate whose end lies far from the end of the ink cannot win; measuring is much cheaper
    // than rendering.
    int ink_right = seen.left;
    // Finds the column just past the last ink, comparable with a start plus a width. It stays at
    // the mask's left edge when there is no ink.
    for (int row = seen.top; row < seen.top + seen.height; ++row)
        for (int column = seen.left; column < seen.left + seen.width; ++column)
            if (seen.At(column, row)) ink_right = std::max(ink_right, column + 1);
    std::size_t best_index = 0;
    // Starting below zero lets the first candidate be taken even when it scores 0.
    double best_score = -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The first candidate is exempt, so at least one is always scored. With x = 100, dx = 1
        // and a width of 50 the text ends at 151: ink ending at 146 keeps the candidate, ink
        // ending at 144 skips it.
        if (i > 0 && std::abs(x + anchor.dx + font.Width(candidates[i]) - ink_right) > kEndSlack) continue;
        double score = Overlap(seen, font.Render(candidates[i]), x + anchor.dx, y + anchor.dy);
        if (score > best_score) {
            best_score = score;
            best_index = i;
        }
    }
    const Coverage winner = font.Render(candidates[best_index]);
    LineMatch best;
    // The shared offset may have come from another text, so the winner gets its own search. If no
    // offset scores above 0, best keeps its empty text and zero offset.
    best_offset(candidates[best_index], winner, best);

    // This goes over the whole render, not just the band, so ascenders and descenders are checked
    // for colour too.
    for (int cy = 0; cy < winner.height; ++cy) {
        for (int cx = 0; cx < winner.width; ++cx) {
            int sx = x + best.dx + cx;
            int sy = y + best.dy + cy;
            // Partly covered pixels blend with the backdrop and would not show the plain ink
            // colour, so only alpha 255 counts.
            if (winner.At(cx, cy) != 255 || sx < 0 || sy < 0 || sx >= screen.Width() || sy >= screen.Height())
                continue;
            ++best.solid_pixels;
            if (Distance(screen.At(sx, sy), ink) <= kInkTolerance) ++best.solid_in_ink;
        }
    }
    return best;
}
