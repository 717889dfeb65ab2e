// Form1's ramp computation: every pass turns the saved ramp and the three channel settings into a
// fresh ramp and hands it to the adapter.
#include "gamma/ramp.h"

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

namespace {

std::uint16_t AdjustedEntry(std::uint16_t saved, std::int16_t setting) {
    // A channel at 0 keeps its saved entry bit for bit.
    if (setting == 0) return saved;
    return Form1::LevelToEntry(AdjustedLevel(Form1::EntryToLevel(saved), setting));
}

}  // namespace

void Form1::UpdateGamma(const std::int16_t& red, const std::int16_t& green, const std::int16_t& blue) {
    try {
        if (!bGammaSupported) return;
        for (int i = 0; i < 256; ++i) {
            GammaRamp.red[i] = AdjustedEntry(SavedRamp.red[i], red);
            GammaRamp.green[i] = AdjustedEntry(SavedRamp.green[i], green);
            GammaRamp.blue[i] = AdjustedEntry(SavedRamp.blue[i], blue);
        }
        // One set, after the whole ramp is computed: the adapter never sees half a ramp.
        Check(GammaControl->SetGammaRamp(0, GammaRamp));
    } catch (const PlatformError&) {
        // A refused ramp is no reason to end the demonstration: the next pass computes and sets again.
    }
}
