// Turning the frame's XRGB pixels into a window visual's own: one table a channel for a pixel, and
// the same arithmetic on whole vectors of pixels for rows.
#include "platform/common/pixel_layout.h"

#include <bit>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

PixelConverter::PixelConverter(const PixelLayout& layout) : layout_(layout) {
    FillChannel(layout.red_mask, red_);
    FillChannel(layout.green_mask, green_);
    FillChannel(layout.blue_mask, blue_);
    const std::uint32_t depth_bits = layout.depth >= 32 ? 0xFFFFFFFFu : (1u << layout.depth) - 1;
    filler_ = depth_bits & ~(layout.red_mask | layout.green_mask | layout.blue_mask);
    if (layout.bits_per_pixel == 16) filler_ &= 0xFFFF;
    const std::uint32_t masks[3] = {layout.red_mask, layout.green_mask, layout.blue_mask};
    for (int c = 0; c < 3; ++c) {
        // Masks the layout refuses are never converted; a zero one scales to nothing.
        if (masks[c] == 0) continue;
        const int shift = std::countr_zero(masks[c]);
        const std::uint32_t top = (masks[c] >> shift) & 0xFFFF;
        scales_[c] = Scale{shift, static_cast<std::uint16_t>(top / 255), static_cast<std::uint16_t>(top % 255)};
    }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The vector paths work in 16-bit lanes, one channel's values of 8 (SSE2) or 16 (AVX2) pixels at a
// time. For v and r below 256, r * v + 127 fits a lane, and (x * 0x8081) >> 23 is x / 255 for every
// 16-bit x; q * v and the sum stay within the channel's top, at most 65535.
struct Sse2Scale {
    __m128i q, r, shift;
};

inline __m128i ScaleSse2(__m128i v, const Sse2Scale& c) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, c.r), _mm_set1_epi16(127));
    const __m128i d = _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
    return _mm_add_epi16(_mm_mullo_epi16(v, c.q), d);
}

// The 8-bit channel at `from` of eight pixels, as 16-bit lanes in their order.
inline __m128i ChannelSse2(__m128i a, __m128i b, int from) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srl_epi32(a, _mm_cvtsi32_si128(from)), byte),
                           _mm_and_si128(_mm_srl_epi32(b, _mm_cvtsi32_si128(from)), byte));
}

void RowSse2(const PixelConverter::Scale (&scales)[3], std::uint32_t filler, bool wide, const std::uint32_t* in,
             void* out, int& x, int width) {
    Sse2Scale c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = Sse2Scale{_mm_set1_epi16(static_cast<short>(scales[k].q)), _mm_set1_epi16(static_cast<short>(scales[k].r)),
                         _mm_cvtsi32_si128(scales[k].shift)};
    const __m128i zero = _mm_setzero_si128();
    const __m128i fill32 = _mm_set1_epi32(static_cast<int>(filler));
    const __m128i fill16 = _mm_set1_epi16(static_cast<short>(filler));
    for (; x + 8 <= width; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 4));
        __m128i value[3];
        for (int k = 0; k < 3; ++k) value[k] = ScaleSse2(ChannelSse2(a, b, 16 - 8 * k), c[k]);
        if (wide) {
            __m128i low = fill32, high = fill32;
            for (int k = 0; k < 3; ++k) {
                low = _mm_or_si128(low, _mm_sll_epi32(_mm_unpacklo_epi16(value[k], zero), c[k].shift));
                high = _mm_or_si128(high, _mm_sll_epi32(_mm_unpackhi_epi16(value[k], zero), c[k].shift));
            }
            auto* to = static_cast<std::uint32_t*>(out) + x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), high);
        } else {
            __m128i pixels = fill16;
            for (int k = 0; k < 3; ++k) pixels = _mm_or_si128(pixels, _mm_sll_epi16(value[k], c[k].shift));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<std::uint16_t*>(out) + x), pixels);
        }
    }
}

struct Avx2Scale {
    __m256i q, r;
    __m128i shift;
};

__attribute__((target("avx2"))) inline __m256i ScaleAvx2(__m256i v, const Avx2Scale& c) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, c.r), _mm256_set1_epi16(127));
    const __m256i d = _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    return _mm256_add_epi16(_mm256_mullo_epi16(v, c.q), d);
}

// Sixteen pixels' channel as 16-bit lanes, in the order the 128-bit halves pack them: a's first four,
// b's first four, a's last four, b's last four. Widening the lanes again per half gives a and b back
// in order; 16-bit pixels are put in order before they are stored.
__attribute__((target("avx2"))) inline __m256i ChannelAvx2(__m256i a, __m256i b, int from) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    return _mm256_packs_epi32(_mm256_and_si256(_mm256_srl_epi32(a, _mm_cvtsi32_si128(from)), byte),
                              _mm256_and_si256(_mm256_srl_epi32(b, _mm_cvtsi32_si128(from)), byte));
}

__attribute__((target("avx2"))) void RowAvx2(const PixelConverter::Scale (&scales)[3], std::uint32_t filler, bool wide,
                                             const std::uint32_t* in, void* out, int& x, int width) {
    Avx2Scale c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = Avx2Scale{_mm256_set1_epi16(static_cast<short>(scales[k].q)),
                         _mm256_set1_epi16(static_cast<short>(scales[k].r)), _mm_cvtsi32_si128(scales[k].shift)};
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fill32 = _mm256_set1_epi32(static_cast<int>(filler));
    const __m256i fill16 = _mm256_set1_epi16(static_cast<short>(filler));
    for (; x + 16 <= width; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 8));
        __m256i value[3];
        for (int k = 0; k < 3; ++k) value[k] = ScaleAvx2(ChannelAvx2(a, b, 16 - 8 * k), c[k]);
        if (wide) {
            __m256i first = fill32, second = fill32;
            for (int k = 0; k < 3; ++k) {
                first = _mm256_or_si256(first, _mm256_sll_epi32(_mm256_unpacklo_epi16(value[k], zero), c[k].shift));
                second = _mm256_or_si256(second, _mm256_sll_epi32(_mm256_unpackhi_epi16(value[k], zero), c[k].shift));
            }
            auto* to = static_cast<std::uint32_t*>(out) + x;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 8), second);
        } else {
            __m256i pixels = fill16;
            for (int k = 0; k < 3; ++k) pixels = _mm256_or_si256(pixels, _mm256_sll_epi16(value[k], c[k].shift));
            pixels = _mm256_permute4x64_epi64(pixels, 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<std::uint16_t*>(out) + x), pixels);
        }
    }
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

bool PixelConverter::Offers(Path path) {
#if defined(__x86_64__) || defined(__i386__)
    if (path == Path::Avx2) return kHasAvx2;
    return true;
#else
    return path == Path::Pixels;
#endif
}

void PixelConverter::ConvertRow(Path path, const std::uint32_t* in, void* out, int width) const {
    const bool wide = layout_.bits_per_pixel == 32;
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (path == Path::Avx2 && kHasAvx2) RowAvx2(scales_, filler_, wide, in, out, x, width);
    if (path != Path::Pixels) RowSse2(scales_, filler_, wide, in, out, x, width);
#else
    (void)path;
#endif
    // What is left of the row, one pixel at a time.
    if (wide) {
        auto* to = static_cast<std::uint32_t*>(out);
        for (; x < width; ++x) to[x] = Pixel(in[x]);
    } else {
        auto* to = static_cast<std::uint16_t*>(out);
        for (; x < width; ++x) to[x] = static_cast<std::uint16_t>(Pixel(in[x]));
    }
}

void PixelConverter::Convert(const std::uint32_t* from, int from_pitch, void* to, int to_pitch, int width,
                             int height) const {
    static const Path best = Offers(Path::Avx2) ? Path::Avx2 : Offers(Path::Sse2) ? Path::Sse2 : Path::Pixels;
    const auto* source = reinterpret_cast<const unsigned char*>(from);
    auto* target = static_cast<unsigned char*>(to);
    for (int y = 0; y < height; ++y)
        ConvertRow(best, reinterpret_cast<const std::uint32_t*>(source + static_cast<std::ptrdiff_t>(y) * from_pitch),
                   target + static_cast<std::ptrdiff_t>(y) * to_pitch, width);
}
