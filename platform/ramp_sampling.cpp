// Resampling one channel of a gamma ramp between 256 entries and a CRTC's own size.
#include "platform/ramp_sampling.h"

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

void SpreadRamp(const std::uint16_t entries[256], std::uint16_t* crtc, std::size_t size) {
    if (size >= 256) {
        for (std::size_t i = 0; i < 255; ++i) {
            const std::size_t from = Knot(i, size);
            const std::size_t to = Knot(i + 1, size);
            for (std::size_t j = from; j < to; ++j) crtc[j] = Between(entries[i], entries[i + 1], j - from, to - from);
        }
        crtc[size - 1] = entries[255];
        return;
    }
    // Each CRTC entry takes the program's entry nearest to its input level.
    for (std::size_t j = 0; j < size; ++j) crtc[j] = entries[(j * 255 * 2 + (size - 1)) / (2 * (size - 1))];
}
