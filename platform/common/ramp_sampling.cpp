// Resampling one channel of a gamma ramp between 256 entries and a CRTC's own size.
#include "platform/common/ramp_sampling.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Where entry i of 256 sits on a ramp of `size` entries: i * (size - 1) / 255, rounded.
std::size_t Knot(std::size_t i, std::size_t size) { return (i * (size - 1) * 2 + 255) / 510; }

// a + (b - a) * numerator / denominator, rounded to the nearest integer.
std::uint16_t Between(std::uint16_t a, std::uint16_t b, std::size_t numerator, std::size_t denominator) {
    const long long span = static_cast<long long>(b) - a;
    const long long scaled = span * static_cast<long long>(numerator);
    const long long d = static_cast<long long>(denominator);
    const long long step = scaled >= 0 ? (scaled * 2 + d) / (2 * d) : -((-scaled * 2 + d) / (2 * d));
    return static_cast<std::uint16_t>(a + step);
}

// n / d rounded to the nearest integer, halves away from zero; d is positive.
long long Rounded(long long n, long long d) { return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)); }

}  // namespace

void SampleRamp(const std::vector<std::uint16_t>& crtc, std::uint16_t sampled[256]) {
    const std::size_t size = crtc.size();
    if (size >= 256) {
        for (std::size_t i = 0; i < 256; ++i) sampled[i] = crtc[Knot(i, size)];
        return;
    }
    // Input level i lies at i * (size - 1) / 255 on the smaller ramp.
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t scaled = i * (size - 1);
        const std::size_t low = scaled / 255;
        const std::size_t rest = scaled % 255;
        sampled[i] = rest == 0 ? crtc[low] : Between(crtc[low], crtc[low + 1], rest, 255);
    }
}

void CarryRamp(const std::uint16_t entries[256], const std::uint16_t sampled[256], const std::vector<std::uint16_t>& base,
               std::uint16_t* crtc) {
    const std::size_t size = base.size();
    if (std::equal(entries, entries + 256, sampled)) {
        std::copy(base.begin(), base.end(), crtc);
        return;
    }
    if (size == 256 && std::equal(base.begin(), base.end(), sampled)) {
        std::copy(entries, entries + 256, crtc);
        return;
    }
    // What the program made of each sampled level, by level; a level sampled twice keeps the mean.
    struct Point {
        long long level;
        long long value;
        long long count;
    };
    std::array<Point, 256> points;
    for (std::size_t i = 0; i < 256; ++i) points[i] = Point{sampled[i], entries[i], 1};
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.level < b.level; });
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        if (distinct > 0 && points[distinct - 1].level == points[i].level) {
            points[distinct - 1].value += points[i].value;
            ++points[distinct - 1].count;
        } else {
            points[distinct++] = points[i];
        }
    }
    for (std::size_t k = 0; k < distinct; ++k) points[k].value = Rounded(points[k].value, points[k].count);

    for (std::size_t j = 0; j < size; ++j) {
        const long long level = base[j];
        long long value;
        if (distinct == 1) {
            // One level known: every level moves as it did.
            value = level + points[0].value - points[0].level;
        } else {
            // The segment around the level, or the end segment beyond the sampled levels.
            const auto above = std::upper_bound(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(distinct), level,
                                                [](long long v, const Point& p) { return v < p.level; });
            std::size_t high = static_cast<std::size_t>(above - points.begin());
            high = std::clamp<std::size_t>(high, 1, distinct - 1);
            const Point& a = points[high - 1];
            const Point& b = points[high];
            value = a.value + Rounded((b.value - a.value) * (level - a.level), b.level - a.level);
        }
        crtc[j] = static_cast<std::uint16_t>(std::clamp<long long>(value, 0, 65535));
    }
}

bool RampReachesScreen(std::string_view output_name) { return !output_name.starts_with("XWAYLAND"); }
