// The ramp computation and the channel keys as pure functions: the worked values and their exact
// halves, the integer arithmetic against the floating-point steps over every level and setting, and
// the key table at its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "app/form1.h"
#include "app/window_system.h"
#include "gamma/keys.h"
#include "gamma/ramp.h"

namespace {

// The new entry for a saved entry and a setting, as UpdateGamma computes each of the 768.
std::uint16_t NewEntry(std::uint16_t saved, std::int16_t setting) {
    if (setting == 0) return saved;
    return Form1::LevelToEntry(AdjustedLevel(Form1::EntryToLevel(saved), setting));
}

// The steps written out in double precision, rounded in the default mode (to nearest, ties to even).
std::int32_t FloatingPointLevel(std::int32_t v, int s) {
    if (s < 0) {
        const std::int32_t product = (100 + s) * v;
        const double quotient = product / 100.0;
        return static_cast<std::int32_t>(std::nearbyint(quotient));
    }
    const std::int32_t product = (100 - s) * (65535 - v);
    const double quotient = product / 100.0;
    const double result = 65535.0 - quotient;
    return static_cast<std::int32_t>(std::nearbyint(result));
}

TEST(RampComputation, WorkedValuesIncludingTheExactHalves) {
    const std::int16_t settings[] = {-99, -50, -1, 0, 1, 50, 99};
    const struct {
        std::uint16_t saved;
        std::uint16_t expected[7];
    } rows[] = {
        {0, {0, 0, 0, 0, 655, 32768, 64880}},
        {1, {0, 0, 1, 1, 656, 32768, 64880}},
        {3, {0, 2, 3, 3, 658, 32769, 64880}},
        {32768, {328, 16384, 32440, 32768, 33096, 49152, 65207}},
        {65534, {655, 32767, 64879, 65534, 65534, 65534, 65535}},
        {65535, {655, 32768, 64880, 65535, 65535, 65535, 65535}},
    };
    for (const auto& row : rows)
        for (int column = 0; column < 7; ++column)
            EXPECT_EQ(NewEntry(row.saved, settings[column]), row.expected[column])
                << "saved " << row.saved << " at " << settings[column];
}

// Every level at every setting: the integer result equals the floating-point steps, stays within
// 0..65535, and never falls as the level rises, so a saved ramp that never decreases gives a computed
// ramp that never decreases either.
TEST(RampComputation, IntegerArithmeticMatchesTheFloatingPointStepsEverywhere) {
    int mismatches = 0;
    for (int s = -99; s <= 99; ++s) {
        std::int32_t previous = -1;
        for (std::int32_t v = 0; v <= 65535; ++v) {
            const std::int32_t n = AdjustedLevel(v, static_cast<std::int16_t>(s));
            const std::int32_t reference = s == 0 ? v : FloatingPointLevel(v, s);
            if (n != reference || n < 0 || n > 65535 || n < previous) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "level " << v << " at " << s << ": " << n << ", floating point " << reference;
            }
            previous = n;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The channel loop UpdateGamma runs against the entry-by-entry reference: every level, as 256 saved
// ramps of 256 entries, at every setting, bit for bit.
TEST(RampComputation, ChannelLoopMatchesTheReferenceForEveryLevelAndSetting) {
    int mismatches = 0;
    std::uint16_t saved[256], adjusted[256];
    for (int s = -99; s <= 99; ++s) {
        for (int block = 0; block < 256; ++block) {
            // Levels in a shuffled order, so that neighbouring entries are not neighbouring levels.
            for (int i = 0; i < 256; ++i) saved[i] = static_cast<std::uint16_t>(block * 256 + ((i * 167) & 255));
            AdjustChannel(saved, static_cast<std::int16_t>(s), adjusted);
            for (int i = 0; i < 256; ++i) {
                const std::uint16_t expected = NewEntry(saved[i], static_cast<std::int16_t>(s));
                if (adjusted[i] != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "level " << saved[i] << " at " << s << ": " << adjusted[i] << ", reference " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(RampComputation, LimitsOfTheRange) {
    for (int s = -99; s <= -1; ++s) EXPECT_EQ(NewEntry(0, static_cast<std::int16_t>(s)), 0) << s;
    for (int s = 1; s <= 99; ++s) EXPECT_EQ(NewEntry(65535, static_cast<std::int16_t>(s)), 65535) << s;
    for (std::int32_t v = 0; v <= 65535; ++v) {
        ASSERT_LE(NewEntry(static_cast<std::uint16_t>(v), -99), 655) << v;
        ASSERT_GE(NewEntry(static_cast<std::uint16_t>(v), 99), 64880) << v;
    }
}

TEST(RampComputation, EntriesAndLevelsAreTheSameNumber) {
    for (std::int32_t v : {0, 1, 255, 32767, 32768, 65534, 65535}) {
        EXPECT_EQ(Form1::EntryToLevel(static_cast<std::uint16_t>(v)), v);
        EXPECT_EQ(Form1::LevelToEntry(v), static_cast<std::uint16_t>(v));
    }
}

struct Settings {
    std::int16_t red, green, blue;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "(" << s.red << "," << s.green << "," << s.blue << ")";
}

TEST(ChannelKeys, EachKeyStepsItsChannelAndStopsAtTheLimits) {
    const struct {
        const char* name;
        std::int16_t key;
        Settings before;
        Settings after;
    } cases[] = {
        {"Insert raises red", VK_INSERT, {0, 0, 0}, {1, 0, 0}},
        {"Delete lowers red", VK_DELETE, {0, 5, 5}, {-1, 5, 5}},
        {"Home raises green", VK_HOME, {7, -3, 2}, {7, -2, 2}},
        {"End lowers green", VK_END, {0, 0, 0}, {0, -1, 0}},
        {"Page Up raises blue", VK_PRIOR, {0, 0, 98}, {0, 0, 99}},
        {"Page Down lowers blue", VK_NEXT, {0, 0, -98}, {0, 0, -99}},
        {"red from 98 to 99", VK_INSERT, {98, 0, 0}, {99, 0, 0}},
        {"red stays at 99", VK_INSERT, {99, 0, 0}, {99, 0, 0}},
        {"red from -98 to -99", VK_DELETE, {-98, 0, 0}, {-99, 0, 0}},
        {"red stays at -99", VK_DELETE, {-99, 0, 0}, {-99, 0, 0}},
        {"green stays at 99", VK_HOME, {0, 99, 0}, {0, 99, 0}},
        {"green stays at -99", VK_END, {0, -99, 0}, {0, -99, 0}},
        {"blue stays at 99", VK_PRIOR, {0, 0, 99}, {0, 0, 99}},
        {"blue stays at -99", VK_NEXT, {0, 0, -99}, {0, 0, -99}},
        {"lowering from 99", VK_NEXT, {0, 0, 99}, {0, 0, 98}},
        {"raising from -99", VK_HOME, {0, -99, 0}, {0, -98, 0}},
        {"Escape", 0x1B, {3, 4, 5}, {3, 4, 5}},
        {"Left arrow", 0x25, {3, 4, 5}, {3, 4, 5}},
        {"Up arrow", 0x26, {3, 4, 5}, {3, 4, 5}},
        {"letter A", 'A', {3, 4, 5}, {3, 4, 5}},
        {"digit 0", '0', {3, 4, 5}, {3, 4, 5}},
        {"Shift alone", 0x10, {3, 4, 5}, {3, 4, 5}},
        {"numeric keypad 0", 0x60, {3, 4, 5}, {3, 4, 5}},
        {"code 0", 0, {3, 4, 5}, {3, 4, 5}},
        {"negative code", -1, {3, 4, 5}, {3, 4, 5}},
    };
    for (const auto& c : cases) {
        Settings s = c.before;
        StepChannelSetting(c.key, s.red, s.green, s.blue);
        EXPECT_EQ(s, c.after) << c.name;
    }
}

TEST(ChannelKeys, HeldKeyStepsUpToTheLimitAndStays) {
    Settings s{0, 0, 0};
    for (int press = 0; press < 99; ++press) StepChannelSetting(VK_INSERT, s.red, s.green, s.blue);
    EXPECT_EQ(s.red, 99);
    StepChannelSetting(VK_INSERT, s.red, s.green, s.blue);
    EXPECT_EQ(s.red, 99);
    for (int press = 0; press < 198; ++press) StepChannelSetting(VK_DELETE, s.red, s.green, s.blue);
    EXPECT_EQ(s.red, -99);
    EXPECT_EQ(s, (Settings{-99, 0, 0}));
}

}  // namespace
