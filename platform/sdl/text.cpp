// Text on surfaces through fontconfig and SDL_ttf, with the rendered lines kept between frames.
#include "platform/sdl/text.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kCacheLines = 64;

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

namespace {

std::thread g_font_lookup;

void FinishFontLookup() {
    if (g_font_lookup.joinable()) g_font_lookup.join();
}

}  // namespace

void PrepareFontLookup() {
    if (g_font_lookup.joinable()) return;
    try {
        g_font_lookup = std::thread([] { (void)FcInit(); });
    } catch (const std::system_error&) {
        // Without a thread the lookup happens when the first font is opened, as it would anyway.
    }
}

Status MatchFontFile(const std::string& name, std::string& file, int& index) {
    FinishFontLookup();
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
    for (auto& [key, line] : rendered_) SDL_FreeSurface(line.surface);
    rendered_.clear();
    if (font_) TTF_CloseFont(font_);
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
        SDL_Surface* surface = transparent ? TTF_RenderUTF8_Blended(font_, text.c_str(), colour)
                                           : TTF_RenderUTF8_Shaded(font_, text.c_str(), colour, background);
        if (!surface) return Status{DDERR_GENERIC, std::string("could not render text: ") + TTF_GetError()};
        if (rendered_.size() >= kCacheLines) {
            for (auto& [old_key, old_line] : rendered_) SDL_FreeSurface(old_line.surface);
            rendered_.clear();
        }
        Line line;
        line.width = surface->w;
        line.surface = surface;
        // A blended line needs only its ink from now on.
        if (transparent && CollectInk(surface, line)) {
            SDL_FreeSurface(line.surface);
            line.surface = nullptr;
        }
        found = rendered_.emplace(key, std::move(line)).first;
    }
    const Line& line = found->second;
    advance = line.width;
    if (!line.surface && target->format->format == SDL_PIXELFORMAT_XRGB8888 && !SDL_MUSTLOCK(target)) {
        BlendInk(line, target, x, y);
        return Status{};
    }
    // Any other target: SDL blends or copies the rendered line, made again if only its ink was kept.
    SDL_Surface* surface = line.surface;
    if (!surface) surface = TTF_RenderUTF8_Blended(font_, text.c_str(), colour);
    if (!surface) {
        advance = 0;
        return Status{DDERR_GENERIC, std::string("could not render text: ") + TTF_GetError()};
    }
    SDL_Rect place{x, y, surface->w, surface->h};
    const bool drawn = SDL_BlitSurface(surface, nullptr, target, &place) == 0;
    if (surface != line.surface) SDL_FreeSurface(surface);
    if (!drawn) {
        advance = 0;
        return Status{DDERR_GENERIC, std::string("could not draw text: ") + SDL_GetError()};
    }
    return Status{};
}

bool CollectInk(SDL_Surface* blended, TtfFont::Line& line) {
    constexpr int kChunk = TtfFont::kInkChunk;
    line.spans.clear();
    line.ink.clear();
    if (blended->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(blended)) return false;
    for (int row = 0; row < blended->h; ++row) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(blended->pixels) +
                                                                     static_cast<std::ptrdiff_t>(row) * blended->pitch);
        auto inked = [&](int chunk) {
            for (int x = chunk; x < std::min(chunk + kChunk, blended->w); ++x)
                if ((pixels[x] >> 24) != 0) return true;
            return false;
        };
        for (int chunk = 0; chunk < blended->w;) {
            if (!inked(chunk)) {
                chunk += kChunk;
                continue;
            }
            TtfFont::Line::Span span{row, chunk, 0, line.ink.size()};
            for (; chunk < blended->w && inked(chunk); chunk += kChunk)
                for (int x = chunk; x < chunk + kChunk; ++x) line.ink.push_back(x < blended->w ? pixels[x] : 0u);
            span.count = chunk - span.x;
            line.spans.push_back(span);
        }
    }
    return true;
}

namespace {

// One pixel: each channel the nearest integer to (ink * a + under * (255 - a)) / 255, the unused byte
// of the target kept. Red and blue side by side in one word, green alone; each lane holds at most
// 255 * 255, and (t + (t >> 8)) >> 8 with t = x + 128 divides a lane by 255 with rounding. No
// coverage gives the target back unchanged.
std::uint32_t BlendPixel(std::uint32_t source, std::uint32_t under) {
    const std::uint32_t alpha = source >> 24;
    std::uint32_t red_blue = (source & 0x00FF00FFu) * alpha + (under & 0x00FF00FFu) * (255 - alpha);
    std::uint32_t green = (source & 0x0000FF00u) * alpha + (under & 0x0000FF00u) * (255 - alpha);
    red_blue += 0x00800080u;
    red_blue = ((red_blue + ((red_blue >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    green += 0x00008000u;
    green = ((green + ((green >> 8) & 0x0000FF00u)) >> 8) & 0x0000FF00u;
    return (under & 0xFF000000u) | red_blue | green;
}

void BlendPixels(const std::uint32_t* ink, std::uint32_t* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = BlendPixel(ink[i], out[i]);
}

#if defined(__x86_64__) || defined(__i386__)
// The same arithmetic on whole chunks, in 16-bit lanes: each pixel's channels widened, its alpha
// copied to all four of its lanes, and the packed result's unused bytes taken from the target.
void BlendChunksSse2(const std::uint32_t* ink, std::uint32_t* out, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    auto blend = [&](__m128i s, __m128i d) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a)));
        t = _mm_add_epi16(t, half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (int i = 0; i < count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i low = blend(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i high = blend(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        const __m128i result =
            _mm_or_si128(_mm_and_si128(_mm_packus_epi16(low, high), colour), _mm_andnot_si128(colour, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
}

__attribute__((target("avx2"))) inline __m256i BlendLanesAvx2(__m256i s, __m256i d) {
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(s, a),
                                 _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a)));
    t = _mm256_add_epi16(t, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) void BlendChunksAvx2(const std::uint32_t* ink, std::uint32_t* out, int count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    for (int i = 0; i < count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
        const __m256i low = BlendLanesAvx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i high = BlendLanesAvx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
        const __m256i result = _mm256_or_si256(_mm256_and_si256(_mm256_packus_epi16(low, high), colour),
                                               _mm256_andnot_si256(colour, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
}

using ChunkBlender = void (*)(const std::uint32_t*, std::uint32_t*, int);
const ChunkBlender kBlendChunks = __builtin_cpu_supports("avx2") ? BlendChunksAvx2 : BlendChunksSse2;
#else
const auto kBlendChunks = BlendPixels;
#endif

}  // namespace

void BlendInk(const TtfFont::Line& line, SDL_Surface* target, int x, int y) {
    for (const TtfFont::Line::Span& span : line.spans) {
        const int row = y + span.row;
        if (row < 0 || row >= target->h) continue;
        const int left = x + span.x;
        auto* out = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(target->pixels) +
                                                     static_cast<std::ptrdiff_t>(row) * target->pitch) +
                    left;
        const std::uint32_t* ink = line.ink.data() + span.first;
        if (left >= 0 && left + span.count <= target->w) {
            kBlendChunks(ink, out, span.count);
            continue;
        }
        // A span across an edge of the target: its part inside, pixel by pixel.
        const int begin = std::max(0, -left);
        const int end = std::min(span.count, target->w - left);
        if (begin < end) BlendPixels(ink + begin, out + begin, end - begin);
    }
}
