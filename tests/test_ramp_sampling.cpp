// Carrying the program's 256-entry ramp to CRTC ramps of other sizes and back: one to one at 256,
// the 256 entries exactly back from larger ramps, and order and ends kept at every size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/ramp_sampling.h"

namespace {

// A curve with flat runs and a steep end, the kind a user's desktop ramp may be.
void Curve(std::uint16_t entries[256]) {
    for (int i = 0; i < 256; ++i)
        entries[i] = static_cast<std::uint16_t>(i < 40 ? 1000 : std::lround(65535.0 * std::pow(i / 255.0, 2.2)));
}

TEST(RampSampling, At256EntriesBothWaysAreOneToOne) {
    std::uint16_t entries[256];
    Curve(entries);
    std::vector<std::uint16_t> crtc(256);
    SpreadRamp(entries, crtc.data(), crtc.size());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(crtc[i], entries[i]) << i;
    std::uint16_t back[256];
    SampleRamp(crtc, back);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(back[i], entries[i]) << i;
}

// Larger CRTCs give the 256 entries back bit for bit; every size keeps the ends and never makes a
// rising ramp fall.
TEST(RampSampling, OtherSizesKeepTheEntriesTheEndsAndTheOrder) {
    std::uint16_t entries[256];
    Curve(entries);
    for (std::size_t size : {2u, 16u, 255u, 257u, 1024u, 4096u, 65536u}) {
        std::vector<std::uint16_t> crtc(size);
        SpreadRamp(entries, crtc.data(), crtc.size());
        EXPECT_EQ(crtc.front(), entries[0]) << size;
        EXPECT_EQ(crtc.back(), entries[255]) << size;
        for (std::size_t j = 1; j < size; ++j) ASSERT_GE(crtc[j], crtc[j - 1]) << size << " at " << j;

        std::uint16_t back[256];
        SampleRamp(crtc, back);
        EXPECT_EQ(back[0], entries[0]) << size;
        EXPECT_EQ(back[255], entries[255]) << size;
        for (int i = 1; i < 256; ++i) ASSERT_GE(back[i], back[i - 1]) << size << " at " << i;
        if (size >= 256) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(back[i], entries[i]) << size << " at " << i;
        }
    }
}

// A falling ramp (an inverted desktop) is carried as faithfully as a rising one.
TEST(RampSampling, FallingRampsInterpolateBetweenTheirEntries) {
    std::uint16_t entries[256];
    for (int i = 0; i < 256; ++i) entries[i] = static_cast<std::uint16_t>(65535 - i * 257);
    std::vector<std::uint16_t> crtc(1024);
    SpreadRamp(entries, crtc.data(), crtc.size());
    for (std::size_t j = 1; j < crtc.size(); ++j) ASSERT_LE(crtc[j], crtc[j - 1]) << j;
    // Halfway between two knots lies halfway between their entries.
    const std::vector<std::uint16_t> two = {65535, 0};
    std::uint16_t sampled[256];
    SampleRamp(two, sampled);
    EXPECT_EQ(sampled[0], 65535);
    EXPECT_EQ(sampled[255], 0);
    EXPECT_NEAR(sampled[128], 65535 - 128 * 257, 1);
}

}  // namespace
