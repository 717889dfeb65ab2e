// Form1's ramp computation: every pass turns the saved ramp and the three channel settings into a
// fresh ramp and hands it to the adapter.
#include "gamma/ramp.h"

#include <cstring>

#include "app/errors.h"
#include "app/form1.h"

namespace {

// n / 100 rounded to the nearest integer, an exact half to the even neighbour; n is not negative.
std::int32_t RoundedHundredths(std::int32_t n) {
    std::int32_t quotient = n / 100;
    const std::int32_t remainder = n % 100;
    if (remainder > 50 || (remainder == 50 && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

}  // namespace

std::int32_t AdjustedLevel(std::int32_t level, std::int16_t setting) {
    if (setting < 0) return RoundedHundredths((100 + setting) * level);
    if (setting > 0) {
        // The result is 65535 - (100 - s)(65535 - v) / 100; rounding the whole of it, not the
        // quotient alone, keeps ties going to the even neighbour of the result.
        return RoundedHundredths(65535 * 100 - (100 - setting) * (65535 - level));
    }
    return level;
}

std::int32_t Form1::EntryToLevel(std::uint16_t entry) { return entry; }

std::uint16_t Form1::LevelToEntry(std::int32_t level) { return static_cast<std::uint16_t>(level); }

// Eight entries at a time where the processor has AVX2, four elsewhere; the loader picks once.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void AdjustChannel(const std::uint16_t saved[256], std::int16_t setting, std::uint16_t adjusted[256]) {
    // A channel at 0 keeps its saved entries bit for bit.
    if (setting == 0) {
        std::memcpy(adjusted, saved, 256 * sizeof(std::uint16_t));
        return;
    }
    // Both directions are one product and one sum: k v for a darker channel, and for a brighter one
    // 65535 * 100 - k (65535 - v), which is k v + 65535 s. Unsigned, the division by 100 becomes a
    // multiply and a shift, with no branch in the loop.
    const std::uint32_t k = static_cast<std::uint32_t>(100 - (setting < 0 ? -setting : setting));
    const std::uint32_t offset = setting > 0 ? 65535u * static_cast<std::uint32_t>(setting) : 0u;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t n = k * static_cast<std::uint32_t>(Form1::EntryToLevel(saved[i])) + offset;
        const std::uint32_t quotient = n / 100u;
        const std::uint32_t remainder = n - quotient * 100u;
        // Above a half rounds up; an exact half goes to the even neighbour.
        const std::uint32_t up = (remainder > 50u) | ((remainder == 50u) & quotient);
        adjusted[i] = Form1::LevelToEntry(static_cast<std::int32_t>(quotient + up));
    }
}

void Form1::UpdateGamma(const std::int16_t& red, const std::int16_t& green, const std::int16_t& blue) {
    try {
        if (!bGammaSupported) return;
        AdjustChannel(SavedRamp.red, red, GammaRamp.red);
        AdjustChannel(SavedRamp.green, green, GammaRamp.green);
        AdjustChannel(SavedRamp.blue, blue, GammaRamp.blue);
        // One set, after the whole ramp is computed: the adapter never sees half a ramp.
        Check(GammaControl->SetGammaRamp(0, GammaRamp));
    } catch (const PlatformError&) {
        // A refused ramp is no reason to end the demonstration: the next pass computes and sets again.
    }
}
