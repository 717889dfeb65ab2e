// The program on a compositor of our own whose output has a real gamma ramp through wlroots' gamma
// control: line 4 green, every ramp set follows the settings from the identity ramp at the output's
// size, the ramp given back (the control let go) however the program ends and while another
// window has the keyboard, and a compositor that lacks what the program needs named in the report;
// no frame drawn into a buffer the compositor still holds; and on an output whose gamma control
// answers failed, line 4 red and the frames back after each regain within a bound.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Before any header that brings Xlib's, whose None would clash with the fixtures' names.
#include "test_compositor.h"
#include "program_on_wayland.h"

using namespace std::chrono_literals;

namespace {

RgbImage ToRgb(const BmpImage& image) {
    RgbImage rgb(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t c = image.At(x, y);
            rgb.Set(x, y, Rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
        }
    return rgb;
}

// The output as it shows now; nothing before its first frame.
RgbImage Shown(TestCompositor& compositor) {
    try {
        return ToRgb(compositor.Screenshot());
    } catch (const CompositorError&) {
        return RgbImage{};
    }
}

GammaEntry Expected(std::size_t size, int red, int green, int blue) {
    GammaEntry entry;
    entry.red = ProgramChannel(size, red);
    entry.green = ProgramChannel(size, green);
    entry.blue = ProgramChannel(size, blue);
    return entry;
}

std::string Describe(const GammaEntry& entry) {
    if (entry.reset) return "the reset";
    std::string text = "a ramp of " + std::to_string(entry.Size()) + " entries:";
    for (const auto* channel : {&entry.red, &entry.green, &entry.blue})
        text += " " + (channel->empty() ? std::string("-") : std::to_string((*channel)[1]));
    return text + " at entry 1";
}

// Whether every entry of seen lies within off levels of wanted's.
bool Within(const GammaEntry& seen, const GammaEntry& wanted, int off) {
    if (seen.reset != wanted.reset || seen.Size() != wanted.Size()) return false;
    const std::vector<std::uint16_t>* a[3] = {&seen.red, &seen.green, &seen.blue};
    const std::vector<std::uint16_t>* b[3] = {&wanted.red, &wanted.green, &wanted.blue};
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < a[c]->size(); ++i)
            if (std::abs(int{(*a[c])[i]} - int{(*b[c])[i]}) > off) return false;
    return true;
}

// The last entry of the compositor's log becomes the one wanted (within the limit), every entry
// within off levels of it: where the output has other than the program's 256 entries, each is
// carried from the two nearest of the program's, rounded, which may stand one level off the
// formula's own rounding.
::testing::AssertionResult LastEntryBecomes(const TestCompositor& compositor, const GammaEntry& wanted, int off = 0) {
    GammaEntry last;
    const bool became = WaitUntil(
        [&] {
            const auto log = compositor.GammaLog();
            if (log.empty()) return false;
            last = log.back();
            return Within(last, wanted, off);
        },
        kLimit);
    if (became) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the output's last ramp is " << Describe(last) << ", not " << Describe(wanted);
}

GammaEntry Reset() {
    GammaEntry reset;
    reset.reset = true;
    return reset;
}

enum class End { Click, Term, Kill };

struct GammaCase {
    const char* name;
    int size;
    End end;
};

class ProgramWithGamma : public ::testing::TestWithParam<GammaCase> {};

}  // namespace

TEST_P(ProgramWithGamma, FollowsTheSettingsFromTheIdentityRampAndGivesItBack) {
    const GammaCase& test = GetParam();
    TestCompositorOptions options;
    options.gamma_size = test.size;
    TestCompositor compositor(options);
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    ASSERT_TRUE(program.StatusLineIs(kGammaLine, kGreenInk));
    // At settings 0 the program sets the ramp it started from, bit for bit: the identity the
    // compositor keeps.
    EXPECT_TRUE(LastEntryBecomes(compositor, Expected(test.size, 0, 0, 0)));

    for (const char* key : {"Insert", "Insert", "End", "Prior", "Prior", "Prior"}) compositor.Key(key);
    EXPECT_TRUE(program.ChannelLineShows(0, 2));
    EXPECT_TRUE(program.ChannelLineShows(1, -1));
    EXPECT_TRUE(program.ChannelLineShows(2, 3));
    EXPECT_TRUE(LastEntryBecomes(compositor, Expected(test.size, 2, -1, 3), test.size == 256 ? 0 : 1));

    switch (test.end) {
        case End::Click:
            compositor.Click();
            EXPECT_TRUE(program.EndsWith(0));
            break;
        case End::Term:
            program.Process().Signal(SIGTERM);
            EXPECT_TRUE(program.EndsWith(0));
            break;
        case End::Kill:
            // Nothing of the program's puts the ramp back: the compositor does as the connection goes.
            program.Process().Signal(SIGKILL);
            EXPECT_TRUE(program.Process().WaitForExit(kLimit));
            break;
    }
    EXPECT_TRUE(LastEntryBecomes(compositor, Reset()));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramWithGamma,
                         ::testing::Values(GammaCase{"ClickAt256", 256, End::Click},
                                           GammaCase{"SigtermAt1024", 1024, End::Term},
                                           GammaCase{"KilledAt256", 256, End::Kill}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramWithGammaLoss, AnotherWindowTakingTheKeyboardGivesTheRampBackUntilItComesBack) {
    TestCompositor compositor;
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    ASSERT_TRUE(program.StatusLineIs(kGammaLine, kGreenInk));
    compositor.Key("Insert");
    ASSERT_TRUE(LastEntryBecomes(compositor, Expected(256, 1, 0, 0)));

    compositor.Deactivate();
    ASSERT_TRUE(LastEntryBecomes(compositor, Reset()));
    // While away the program sets nothing.
    const std::size_t away = compositor.GammaLog().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(compositor.GammaLog().size(), away) << "ramps were set while another window had the keyboard";
    EXPECT_TRUE(program.Process().Running()) << program.Process().Stderr();

    compositor.Activate();
    EXPECT_TRUE(LastEntryBecomes(compositor, Expected(256, 1, 0, 0)));
    compositor.Key("Insert");
    EXPECT_TRUE(LastEntryBecomes(compositor, Expected(256, 2, 0, 0)));
    compositor.Click();
    EXPECT_TRUE(program.EndsWith(0));
    EXPECT_TRUE(LastEntryBecomes(compositor, Reset()));
}

TEST(ProgramWithGammaLoss, AWideOutputShowsTheFrameLetterboxedAgainAfterALoss) {
    // On a 16:9 output the frames have a surface of their own; as a window, while another has the
    // keyboard, they go on the window's, and back again at the regain.
    TestCompositorOptions options;
    options.mode = "1280x720@60";
    TestCompositor compositor(options);
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    const auto letterboxed = [&] {
        int off = 255;
        const bool shown = WaitUntil(
            [&] {
                const RgbImage screen = program.Screen();
                off = screen.Width() == 1280 ? LetterboxOff(screen) : 255;
                return off <= 8;
            },
            kLimit);
        return shown ? ::testing::AssertionSuccess()
                     : ::testing::AssertionFailure() << "the frame is not letterboxed on the output (" << off << " off)";
    };
    ASSERT_TRUE(letterboxed());
    compositor.Deactivate();
    ASSERT_TRUE(LastEntryBecomes(compositor, Reset()));
    compositor.Activate();
    EXPECT_TRUE(LastEntryBecomes(compositor, Expected(256, 0, 0, 0)));
    EXPECT_TRUE(letterboxed());
    compositor.Click();
    EXPECT_TRUE(program.EndsWith(0));
}

class CompositorLacking : public ::testing::TestWithParam<const char*> {};

TEST_P(CompositorLacking, IsNamedInTheReport) {
    TestCompositorOptions options;
    options.extra_arguments = {"--hide", GetParam()};
    TestCompositor compositor(options);
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    EXPECT_TRUE(program.EndsWith(1));
    const std::string report = program.Process().Stderr();
    EXPECT_NE(report.find(std::string("the Wayland compositor offers no ") + GetParam()), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Globals, CompositorLacking, ::testing::Values("xdg_wm_base", "wl_shm", "wl_subcompositor"));

TEST(ProgramOnAnOutputOff, AFrameCallbackThatNeverComesCostsOneBoundAFrame) {
    TestCompositor compositor;
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    ASSERT_TRUE(program.StatusLineIs(kGammaLine, kGreenInk));
    // The output goes on showing what it is given, but asks for nothing: each frame waits three
    // refresh periods at 75 Hz, 40 ms.
    compositor.Command("frames off");
    int rate = 0;
    ASSERT_TRUE(program.RateShown(kGreenInk, rate));
    EXPECT_TRUE(rate >= 15 && rate <= 30) << "line 5 shows " << rate << " a second with no frame callbacks";
    compositor.Command("frames on");
    ASSERT_TRUE(program.RateShown(kGreenInk, rate));
    EXPECT_TRUE(rate >= 65 && rate <= 85) << "line 5 shows " << rate << " a second at 75 Hz";
    compositor.Click();
    EXPECT_TRUE(program.EndsWith(0));
}

TEST(ProgramWithHeldBuffers, DrawsNoFrameIntoABufferTheCompositorStillHolds) {
    TestCompositor compositor;
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    ASSERT_TRUE(program.StatusLineIs(kGammaLine, kGreenInk));
    // The two buffers the program shows its frames in, one after the other, are held on to. No
    // pictures are taken while they are: a screenshot keeps the compositor busy, and one that
    // answers no commit for a few frames' time has the flip draw into the buffer presented longest
    // ago regardless, a held one here (the layer's test checks that path).
    compositor.HoldBuffers(2);
    const auto frames_past = [&](unsigned long count) {
        const unsigned long from = compositor.Commits();
        return WaitUntil([&] { return compositor.Commits() >= from + count; }, kLimit);
    };
    ASSERT_TRUE(frames_past(4)) << "the program showed no frames";
    // Frames unlike the held ones: line 1 and the ramp change; then a good many frames more.
    for (int press = 0; press < 3; ++press) compositor.Key("Insert");
    ASSERT_TRUE(LastEntryBecomes(compositor, Expected(256, 3, 0, 0)));
    EXPECT_TRUE(frames_past(30)) << "the frames stopped while the compositor held two buffers";
    const HeldBuffers released = compositor.ReleaseBuffers();
    EXPECT_EQ(released.changed, 0) << "frames were drawn into a buffer before the compositor released it";
    EXPECT_EQ(released.held, 2) << "the frames went into fewer buffers than the two held";
    // Released, the frames go on.
    compositor.Key("Insert");
    EXPECT_TRUE(program.ChannelLineShows(0, 4));
    compositor.Click();
    EXPECT_TRUE(program.EndsWith(0));
}

// How soon the program shows what a compositor that refuses gamma answered: it waits up to a second
// for the answer each time it asks for the output's gamma control (as it starts, and at each regain),
// and takes a tenth of one or so for the rest; the margin is wide, for a loaded machine and a
// sanitized build.
constexpr std::chrono::milliseconds kAnswerWait{1000};
constexpr std::chrono::milliseconds kRefusalShown = kAnswerWait + std::chrono::milliseconds{1500};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The frames the compositor has been shown come no more: none for a fifth of a second.
bool FramesStop(TestCompositor& compositor) {
    unsigned long last = ~0ul;
    return WaitUntil(
        [&] {
            const unsigned long now = compositor.Commits();
            const bool still = now == last;
            last = now;
            return still;
        },
        kLimit, 200ms);
}

TEST(ProgramOnARefusingCompositor, ShowsLine4RedAndItsFramesAgainAfterEachRegainWithinABound) {
    TestCompositorOptions options;
    // An output without gamma: wlroots answers each request for its gamma control with failed.
    options.gamma_size = 0;
    TestCompositor compositor(options);
    const auto started = std::chrono::steady_clock::now();
    ProgramOnWayland program([&] { return Shown(compositor); }, compositor.Environment());
    ASSERT_TRUE(program.StatusLineIs(kNoGammaLine, kRedInk));
    EXPECT_LE(Since(started).count(), kRefusalShown.count()) << "ms until line 4 was red";

    for (int regain = 1; regain <= 3; ++regain) {
        SCOPED_TRACE("regain " + std::to_string(regain));
        compositor.Deactivate();
        // Away, the program shows no frames (the output keeps the last one).
        ASSERT_TRUE(FramesStop(compositor)) << "the frames go on while another window has the keyboard";
        const unsigned long away = compositor.Commits();
        compositor.Activate();
        const auto regained = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] { return compositor.Commits() >= away + 10; }, kLimit, 5ms))
            << "the frames did not come back";
        EXPECT_LE(Since(regained).count(), kRefusalShown.count()) << "ms until the frames came back";
        EXPECT_TRUE(program.StatusLineIs(kNoGammaLine, kRedInk));
    }
    // No ramp was set on the refusing output (wlroots may still commit its reset).
    for (const GammaEntry& entry : compositor.GammaLog()) EXPECT_TRUE(entry.reset) << Describe(entry);
    compositor.Click();
    EXPECT_TRUE(program.EndsWith(0));
}
