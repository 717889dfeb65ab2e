// The program on X screens other than the usual 24-bit one: a 10-bit screen (depth 30, 1024 gamma
// entries a channel) and a 16-bit one (64 entries). Each must run as at depth 24: the picture
// shown, the status line green, the desktop's own ramp held bit for bit at settings 0 however
// uneven, the keys' ramp followed on every entry, the screen lost and taken back, and the desktop's
// ramp back after the click. At depth 30, where only the Present chain shows the picture, also
// unpaced, and then not held to the vertical blank.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_state.h"
#include "present_watch.h"
#include "program_on_xorg.h"

namespace {

struct ScreenKind {
    const char* name;
    int depth;
    std::size_t gamma_size;
};

// A desktop ramp that no interpolation between 256 samples rebuilds: a curve with an odd/even
// ripple of 700 levels in every channel.
CrtcRamp RippledRamp(std::size_t size) {
    CrtcRamp ramp;
    for (std::size_t j = 0; j < size; ++j) {
        const double x = static_cast<double>(j) / static_cast<double>(size - 1);
        const double ripple = (j % 2) ? 700 : -700;
        auto level = [&](double v) { return static_cast<unsigned short>(std::lround(std::clamp(v + ripple, 0.0, 65535.0))); };
        ramp.red.push_back(level(2000 + 61000 * std::pow(x, 0.6)));
        ramp.green.push_back(level(1500 + 62000 * x));
        ramp.blue.push_back(level(1000 + 63000 * std::pow(x, 1.8)));
    }
    return ramp;
}

// The largest distance of an entry from the one wanted, over the three channels.
int LargestOff(const CrtcRamp& seen, const CrtcRamp& wanted) {
    if (seen.red.size() != wanted.red.size()) return 65535;
    int worst = 0;
    for (std::size_t j = 0; j < seen.red.size(); ++j)
        for (auto channel : {&CrtcRamp::red, &CrtcRamp::green, &CrtcRamp::blue})
            worst = std::max(worst, std::abs(static_cast<int>((seen.*channel)[j]) - (wanted.*channel)[j]));
    return worst;
}

class ProgramOnScreen : public ProgramOnXorg, public ::testing::WithParamInterface<ScreenKind> {
protected:
    void SetUp() override {
        StartServer({"-depth", std::to_string(GetParam().depth)}, GetParam().gamma_size);
        if (HasFatalFailure()) return;
        desktop_ramp_ = RippledRamp(GetParam().gamma_size);
        probe_->SetPrimaryGamma(desktop_ramp_);
    }

    // Waits until every entry of the CRTC's ramp lies within a thousandth of full scale of the
    // formula applied to the desktop's own entry for these settings.
    ::testing::AssertionResult RampFollows(int red, int green, int blue) {
        const CrtcRamp wanted = ProgramRamp(desktop_ramp_, red, green, blue);
        int off = 0;
        WaitUntil(kLimit, [&] {
            off = LargestOff(probe_->PrimaryGamma(), wanted);
            return off <= 65 || !program_->Running();
        });
        if (off <= 65) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "an entry of the CRTC's ramp is " << off << " levels off the formula for "
                                             << red << ", " << green << ", " << blue;
    }
};

TEST_P(ProgramOnScreen, RunsAsOnTheUsualScreen) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    // Settings 0: the desktop's own ramp, ripple and all, for as long as the program runs.
    for (int reading = 0; reading < 5; ++reading) {
        const CrtcRamp held = probe_->PrimaryGamma();
        ASSERT_EQ(held, desktop_ramp_) << "at settings 0: " << FirstDifference(held, desktop_ramp_);
    }
    for (int i = 0; i < 30; ++i) probe_->PressKey(XK_Insert);
    for (int i = 0; i < 45; ++i) probe_->PressKey(XK_Next);
    EXPECT_TRUE(RampFollows(30, 0, -45));

    // A frame drawn as the screen goes is shown where SDL can't show this window's pixels.
    for (const char* way : {"focus_elsewhere", "unmapped"}) {
        ASSERT_TRUE(LostAndRegained(way, window, screen)) << way;
        EXPECT_TRUE(RampFollows(30, 0, -45)) << "after the screen came back, " << way;
    }

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Depths, ProgramOnScreen,
                         ::testing::Values(ScreenKind{"TenBit", 30, 1024}, ScreenKind{"SixteenBit", 16, 64}),
                         [](const ::testing::TestParamInfo<ScreenKind>& info) { return std::string(info.param.name); });

// On a 10-bit screen every colour of the picture is its 8-bit value spread to 10 bits,
// v * 1023 / 255 rounded: the backdrop's ramps hold every value of each channel.
class TenBitScreen : public ProgramOnXorg {
protected:
    void SetUp() override { StartServer({"-depth", "30"}, 1024); }
};

// Unpaced on request, frames still go through the Present chain, the one way to show depth 30,
// now as fast as they are drawn: the picture shows and line 5 reads far above the refresh rate.
TEST_F(TenBitScreen, UnpacedFramesGoThroughTheChain) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, {"VARNOK_VSYNC=0"}));
    int rate = -1;
    LineMatch line;
    WaitUntil(kLimit, [&] {
        line = RateLineShown();
        rate = line.score >= kReadScore ? RateOf(line.text) : -1;
        // The fake vertical blank ticks at 60 Hz; the first second's count may be cut short.
        return rate > 150 || !program_->Running();
    }, std::chrono::milliseconds(100));
    EXPECT_GT(rate, 150) << DescribeMatch(line);
    EXPECT_EQ(program_->Stderr().find("unpaced:"), std::string::npos) << program_->Stderr();

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

// The frames the server copies to the window, counted against its own count of vertical blanks
// (60 a second here): paced, no blank shows two and few go without one; unpaced, each is copied as
// it comes, several to a blank. Line 5 can't tell these apart: a loop that queues each frame for
// the next blank and draws on counts far above the blank's rate, while the server shows one frame
// a blank and skips the rest.
struct Pace {
    const char* name;
    std::vector<std::string> environment;
    double fewest_per_blank;
    double most_per_blank;
};

void PrintTo(const Pace& pace, std::ostream* out) { *out << pace.name; }

class TenBitPace : public TenBitScreen, public ::testing::WithParamInterface<Pace> {};

TEST_P(TenBitPace, FramesShownPerVerticalBlank) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, GetParam().environment));
    std::vector<std::uint64_t> mscs;
    ASSERT_NO_THROW(mscs = PresentWatch(server_->DisplayName(), window.id).CopiesFor(std::chrono::milliseconds(1500)));
    ASSERT_TRUE(program_->Running()) << Ended();
    ASSERT_GE(mscs.size(), 2u) << "the window shows no frames through Present";
    const auto [first, last] = std::minmax_element(mscs.begin(), mscs.end());
    const double per_blank = static_cast<double>(mscs.size()) / static_cast<double>(*last - *first + 1);
    RecordProperty("frames_per_blank", std::to_string(per_blank));
    EXPECT_GE(per_blank, GetParam().fewest_per_blank) << mscs.size() << " frames over blanks " << *first << " to " << *last;
    EXPECT_LE(per_blank, GetParam().most_per_blank) << mscs.size() << " frames over blanks " << *first << " to " << *last;

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Paces, TenBitPace,
                         ::testing::Values(Pace{"Paced", {}, 0.5, 1.0}, Pace{"Unpaced", {"VARNOK_VSYNC=0"}, 2.0, 1e9}),
                         [](const ::testing::TestParamInfo<Pace>& info) { return std::string(info.param.name); });

TEST_F(TenBitScreen, ShowsEveryColourExactly) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    Display* display = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(display, nullptr);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    auto ten_bits = [](int value) { return (value * 1023 * 2 + 255) / 510; };
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        return static_cast<int>((pixel & mask) >> shift);
    };
    int checked = 0, wrong = 0;
    std::string first_wrong;
    for (int y = kTextBottom; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 3, ++checked) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const Rgb want = Backdrop().At(x, y);
            const int seen[3] = {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                 channel(pixel, image->blue_mask)};
            const int wanted[3] = {ten_bits(want.r), ten_bits(want.g), ten_bits(want.b)};
            if (seen[0] == wanted[0] && seen[1] == wanted[1] && seen[2] == wanted[2]) continue;
            if (wrong++ == 0)
                first_wrong = "at " + std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(seen[0]) + "," +
                              std::to_string(seen[1]) + "," + std::to_string(seen[2]) + ") for " + Describe(want);
        }
    }
    // The status lines' green, at full intensity, is the full 10 bits.
    int full_green = 0;
    for (int y = kLineY[3]; y < kLineY[4]; ++y)
        for (int x = kTextX; x < kTextRight; ++x)
            if (XGetPixel(image, x, y) == image->green_mask) ++full_green;
    XDestroyImage(image);
    XCloseDisplay(display);
    EXPECT_EQ(wrong, 0) << wrong << " of " << checked << " backdrop pixels are not their colour in 10 bits, first "
                        << first_wrong;
    EXPECT_GE(full_green, kInkSeen) << "the fourth line shows no full green";

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

}  // namespace
