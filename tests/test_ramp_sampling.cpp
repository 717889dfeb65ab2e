// The program's 256-entry ramp and CRTC ramps of other sizes: the samples the program reads, and its
// ramp carried back onto the CRTC's own full-size ramp, against the per-entry formula applied to
// every CRTC entry, at the sizes screens have (64 at depth 16, 256, 1024 at depth 30, 4096).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gamma/ramp.h"
#include "platform/common/ramp_sampling.h"

namespace {

struct DesktopShape {
    const char* name;
    // The level at t in [0, 1].
    std::function<double(double)> level;
    // An odd/even ripple of this many levels on top, as some drivers' calibrations have.
    int ripple = 0;
};

const DesktopShape kShapes[] = {
    {"linear", [](double t) { return 65535 * t; }},
    {"gamma 2.2", [](double t) { return 65535 * std::pow(t, 2.2); }},
    // Steepest at black, where interpolating by position between samples goes wrong the most.
    {"gamma 1/2.2", [](double t) { return 65535 * std::pow(t, 1 / 2.2); }},
    {"inverted", [](double t) { return 65535 * (1 - t); }},
    {"flat, then steep", [](double t) { return t < 0.15 ? 1000.0 : 1000 + 64535 * std::pow((t - 0.15) / 0.85, 3); }},
    {"linear with a ripple", [](double t) { return 2000 + 61535 * t; }, 900},
};

std::vector<std::uint16_t> Desktop(const DesktopShape& shape, std::size_t size) {
    std::vector<std::uint16_t> ramp(size);
    for (std::size_t j = 0; j < size; ++j) {
        const double level = shape.level(static_cast<double>(j) / static_cast<double>(size - 1)) +
                             ((j % 2) ? shape.ripple : -shape.ripple);
        ramp[j] = static_cast<std::uint16_t>(std::lround(std::clamp(level, 0.0, 65535.0)));
    }
    return ramp;
}

// What a setting makes of one level, without rounding.
double Formula(double level, int setting) {
    return setting >= 0 ? level + (65535 - level) * setting / 100.0 : level * (100 + setting) / 100.0;
}

constexpr std::size_t kSizes[] = {64, 100, 255, 256, 1024, 4096};
constexpr int kSettings[] = {-99, -50, -1, 1, 37, 99};
// Within a thousandth of full scale of the formula applied to the CRTC's own entry.
constexpr double kTolerance = 65.535;

// Rising and falling ramps: a sample is the CRTC entry at its knot on a larger ramp, and the value
// between the two nearest entries, rounded (not truncated), on a smaller one.
TEST(RampSampling, SamplesAreTheKnotsOfLargerRampsAndInterpolateSmallerOnes) {
    for (const DesktopShape* shape : {&kShapes[1], &kShapes[3]})
    for (std::size_t size : kSizes) {
        const std::vector<std::uint16_t> crtc = Desktop(*shape, size);
        std::uint16_t sampled[256];
        SampleRamp(crtc, sampled);
        for (int i = 0; i < 256; ++i) {
            const double at = i * static_cast<double>(size - 1) / 255;
            if (size >= 256) {
                ASSERT_EQ(sampled[i], crtc[static_cast<std::size_t>(std::lround(at))]) << shape->name << ", " << size << " at " << i;
            } else {
                const auto low = static_cast<std::size_t>(at);
                const double between = low + 1 < size ? crtc[low] + (crtc[low + 1] - crtc[low]) * (at - low) : crtc[low];
                ASSERT_NEAR(sampled[i], between, 0.5) << shape->name << ", " << size << " at " << i;
            }
        }
    }
}

// Unchanged, the program's ramp gives the CRTC back its own ramp bit for bit, however uneven; a
// setting moves every CRTC entry as the formula moves that entry's own level.
TEST(RampSampling, CarriedRampFollowsTheFormulaOnEveryCrtcEntry) {
    for (const DesktopShape& shape : kShapes) {
        for (std::size_t size : kSizes) {
            const std::vector<std::uint16_t> desktop = Desktop(shape, size);
            std::uint16_t sampled[256];
            SampleRamp(desktop, sampled);
            std::vector<std::uint16_t> crtc(size);
            CarryRamp(sampled, sampled, desktop, crtc.data());
            ASSERT_EQ(crtc, desktop) << shape.name << " at " << size << ", settings 0";

            for (int setting : kSettings) {
                std::uint16_t program[256];
                AdjustChannel(sampled, static_cast<std::int16_t>(setting), program);
                CarryRamp(program, sampled, desktop, crtc.data());
                double worst = 0;
                std::size_t worst_at = 0;
                for (std::size_t j = 0; j < size; ++j) {
                    const double off = std::abs(crtc[j] - Formula(desktop[j], setting));
                    if (off > worst) worst = off, worst_at = j;
                }
                EXPECT_LE(worst, kTolerance) << shape.name << " at " << size << " entries, setting " << setting
                                             << ": entry " << worst_at << " is " << crtc[worst_at] << " for "
                                             << desktop[worst_at];
            }
        }
    }
}

// A desktop ramp of one level everywhere (a blanked screen) still moves as the settings say.
TEST(RampSampling, SingleLevelRampMovesByTheProgramsChange) {
    const std::vector<std::uint16_t> flat(1024, 30000);
    std::uint16_t sampled[256];
    SampleRamp(flat, sampled);
    std::uint16_t program[256];
    AdjustChannel(sampled, 50, program);
    std::vector<std::uint16_t> crtc(flat.size());
    CarryRamp(program, sampled, flat, crtc.data());
    for (std::uint16_t entry : crtc) ASSERT_EQ(entry, program[0]);
}

// Xwayland's outputs are the ones whose ramp is a fake; every other driver's names pass.
TEST(RampSampling, OnlyXwaylandsOutputsKeepARampThatNeverReachesTheScreen) {
    const struct {
        const char* name;
        bool reaches;
    } cases[] = {{"XWAYLAND0", false}, {"XWAYLAND12", false}, {"DUMMY0", true},   {"HDMI-1", true},
                 {"eDP-1", true},      {"VIRTUAL1", true},    {"XWAYLAN", true}, {"", true}};
    for (const auto& c : cases) EXPECT_EQ(RampReachesScreen(c.name), c.reaches) << '"' << c.name << '"';
}

}  // namespace
