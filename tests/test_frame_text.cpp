// The pure parts of a frame against worked values: the decimal text of a 16-bit number, the lines
// that no behaviour test can reach yet, and the frame-rate counter's wrapping arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "display/frame.h"

namespace {

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

TEST(DecimalText, PlainDigitsWithALeadingMinus) {
    const struct {
        std::int16_t value;
        const char* text;
    } cases[] = {{0, "0"}, {-99, "-99"}, {99, "99"}, {-1, "-1"}, {-32768, "-32768"}, {32767, "32767"}};
    for (const auto& c : cases) EXPECT_EQ(DecimalText(c.value), c.text) << c.value;
}

TEST(FrameLines, GammaLineAndRateTextOfBothKinds) {
    EXPECT_EQ(GammaLine(false), "Gamma Correction not possible - No Hardware");
    EXPECT_EQ(GammaLine(true), "Gamma Correction possible");
    EXPECT_EQ(FrameRateText(-32768), "Frame rate: -32768 per second");
    EXPECT_EQ(FrameRateText(0), "Frame rate: 0 per second");
}

TEST(NextFrameCount, WrapsFromLargestToSmallest) {
    const struct {
        std::int16_t count;
        std::int16_t next;
    } cases[] = {{0, 1}, {-1, 0}, {32766, 32767}, {32767, -32768}, {-32768, -32767}};
    for (const auto& c : cases) EXPECT_EQ(NextFrameCount(c.count), c.next) << c.count;
}

TEST(FrameRateWindowEnds, SignedComparisonWithA32BitWrappingEnd) {
    const struct {
        std::int32_t tick;
        std::int32_t last_tick;
        bool ends;
    } cases[] = {
        {999, 0, false},
        {1000, 0, true},
        {1500, 500, true},
        {1499, 500, false},
        // The end passes the largest tick and wraps negative: any non-negative tick is past it.
        {0, kMax32 - 10, true},
        {kMax32, kMax32 - 10, true},
        {kMin32 + 989, kMax32 - 10, true},
        {kMin32 + 988, kMax32 - 10, false},
        {kMax32, kMax32 - 999, true},
        {kMin32, kMax32 - 999, true},
        // A tick that reads negative stays below a positive end.
        {-100, 5, false},
        {kMin32, 0, false},
        // Before the wrap the end is still positive and must be reached.
        {kMax32 - 1, kMax32 - 1000, false},
        {kMax32, kMax32 - 1000, true},
        // Negative ticks compare as signed numbers.
        {-1, -1000, false},
        {0, -1000, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameRateWindowEnds(c.tick, c.last_tick), c.ends) << "tick " << c.tick << ", last " << c.last_tick;
}

}  // namespace
