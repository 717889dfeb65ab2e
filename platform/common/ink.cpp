// A line's ink, collected once from its rendered pixels and blended onto the frame on every draw:
// only the chunks that hold coverage are kept and touched, whole chunks through SSE2 or AVX2 where
// the processor has them, with the same rounding as the pixel-by-pixel path at a target's edges.
#include "platform/common/ink.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

void CollectInk(const PixelView& blended, InkLine& line) {
    line.spans.clear();
    line.ink.clear();
    for (int row = 0; row < blended.height; ++row) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(blended.pixels) +
                                                                     static_cast<std::ptrdiff_t>(row) * blended.pitch);
        auto inked = [&](int chunk) {
            for (int x = chunk; x < std::min(chunk + kInkChunk, blended.width); ++x)
                if ((pixels[x] >> 24) != 0) return true;
            return false;
        };
        for (int chunk = 0; chunk < blended.width;) {
            if (!inked(chunk)) {
                chunk += kInkChunk;
                continue;
            }
            InkLine::Span span{row, chunk, 0, line.ink.size()};
            for (; chunk < blended.width && inked(chunk); chunk += kInkChunk)
                for (int x = chunk; x < chunk + kInkChunk; ++x) line.ink.push_back(x < blended.width ? pixels[x] : 0u);
            span.count = chunk - span.x;
            line.spans.push_back(span);
        }
    }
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

void BlendInk(const InkLine& line, PixelView target, int x, int y) {
    for (const InkLine::Span& span : line.spans) {
        const int row = y + span.row;
        if (row < 0 || row >= target.height) continue;
        const int left = x + span.x;
        auto* out = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(target.pixels) +
                                                     static_cast<std::ptrdiff_t>(row) * target.pitch) +
                    left;
        const std::uint32_t* ink = line.ink.data() + span.first;
        if (left >= 0 && left + span.count <= target.width) {
            kBlendChunks(ink, out, span.count);
            continue;
        }
        // A span across an edge of the target: its part inside, pixel by pixel.
        const int begin = std::max(0, -left);
        const int end = std::min(span.count, target.width - left);
        if (begin < end) BlendPixels(ink + begin, out + begin, end - begin);
    }
}
