// The desktop around the program on a private Xorg with the dummy driver: what the user sees of the
// program's window while the screen is lost and what that wait costs; and on two monitors, the
// program's picture and ramp on the monitor it takes (the primary), staying together when another
// client moves that monitor or the window.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "crtc_probe.h"
#include "desktop_state.h"
#include "program_on_xorg.h"

namespace {

using namespace std::chrono_literals;

// A wait for the screen that spins takes a whole core; one that blocks on the window system's
// events takes next to nothing. The bound lies far from both.
constexpr double kWaitingCoreShare = 0.25;
// A pixel counts as black up to this much in any channel.
constexpr int kBlackTolerance = 16;

int NonBlackPixels(const RgbImage& image) {
    int found = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const Rgb c = image.At(x, y);
            found += c.r > kBlackTolerance || c.g > kBlackTolerance || c.b > kBlackTolerance;
        }
    return found;
}

class WaitForTheScreen : public ProgramOnXorg {};

// Without a window manager the window stays mapped where it was when the mode goes back; while the
// program waits it shows black there, never the last frame read at the desktop's stride, and the
// wait blocks instead of spinning. The screen still comes back at once when the window has the
// focus again.
TEST_F(WaitForTheScreen, ShowsBlackAndIdlesUntilTheScreenComesBack) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    for (int i = 0; i < 5; ++i) probe_->PressKey(XK_Insert);
    probe_->FocusWindow(probe_->CreateOtherWindow());
    ASSERT_TRUE(DesktopIsBack()) << "while the screen is away";
    std::this_thread::sleep_for(kSteady);

    last_screen_ = probe_->GrabScreen();
    const RgbImage area = probe_->Grab(0, 0, kWidth, kHeight);
    EXPECT_EQ(NonBlackPixels(area), 0) << "the lost window shows something other than black";

    const auto before = CpuSeconds(program_->Pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const auto after = CpuSeconds(program_->Pid());
    ASSERT_TRUE(before && after) << Ended();
    const double share = (*after - *before) / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "The program used " << share * 100 << " % of a core while it waited for the screen\n";
    RecordProperty("core_share_while_lost_percent", std::to_string(share * 100));
    EXPECT_LT(share, kWaitingCoreShare) << "the wait for the screen keeps a core busy";

    probe_->FocusWindow(window.id);
    ASSERT_TRUE(FullScreenShown(window)) << "after the screen came back";
    ASSERT_TRUE(FramesShown(screen)) << "after the screen came back";
    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

// Two outputs side by side, DUMMY0 at the origin and DUMMY1 right of it, each CRTC with a ramp of
// its own; the program runs on the server as a child of the test.
class ProgramOnTwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_TWO_MONITORS_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        ASSERT_NO_THROW(crtcs_ = std::make_unique<CrtcProbe>(server_->DisplayName()));
        first_ = crtcs_->Output("DUMMY0");
        second_ = crtcs_->Output("DUMMY1");
        first_ramp_ = DesktopRamp(256);
        second_ramp_ = first_ramp_;
        std::swap(second_ramp_.red, second_ramp_.blue);
        crtcs_->SetGamma(first_.crtc, first_ramp_);
        crtcs_->SetGamma(second_.crtc, second_ramp_);
    }
    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
    }

    ::testing::AssertionResult Xrandr(const std::string& arguments) {
        const std::string command = "DISPLAY=" + server_->DisplayName() + " xrandr " + arguments + " 2>&1";
        if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "'xrandr " << arguments << "' failed";
    }

    // Starts the program and waits until the output holds its mode and, pressing Insert, its CRTC
    // a ramp of the program's.
    ::testing::AssertionResult Holds(const OutputCrtc& output, const CrtcRamp& desktop_ramp) {
        program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", server_->DisplayName(), output_.Path());
        OutputCrtc now;
        const bool moded = WaitUntil(kLimit, [&] {
            now = crtcs_->Output(output.output);
            return (now.width == kWidth && now.height == kHeight) || !program_->Running();
        });
        if (!program_->Running()) return ::testing::AssertionFailure() << "the program ended: " << program_->Stderr();
        if (!moded) return ::testing::AssertionFailure() << output.output << " stays at " << Describe(now);
        const bool tinted = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(crtcs_->Gamma(output.crtc) == desktop_ramp) || !program_->Running();
        }, 200ms);
        if (!tinted || !program_->Running())
            return ::testing::AssertionFailure() << "no ramp of the program's on " << Describe(now);
        return ::testing::AssertionSuccess();
    }

    // The program's window lies over exactly this output.
    ::testing::AssertionResult WindowOver(const OutputCrtc& output) {
        TitledWindow found;
        const bool over = WaitUntil(kLimit, [&] {
            for (const TitledWindow& window : probe_->WindowsTitled(kTitle)) {
                if (!window.viewable || window.dialog) continue;
                found = window;
                return window.x == output.x && window.y == output.y && window.width == output.width &&
                       window.height == output.height;
            }
            return false;
        });
        if (over) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window is at " << found.x << "," << found.y << " " << found.width
                                             << " x " << found.height << ", not over " << Describe(output);
    }

    // A key press moves this CRTC's ramp and leaves the other's.
    ::testing::AssertionResult KeysReach(const OutputCrtc& output, const OutputCrtc& other) {
        const CrtcRamp before = crtcs_->Gamma(output.crtc);
        const CrtcRamp others = crtcs_->Gamma(other.crtc);
        const bool moved = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(crtcs_->Gamma(output.crtc) == before);
        }, 200ms);
        if (!moved) return ::testing::AssertionFailure() << "the keys no longer move the ramp of " << Describe(output);
        std::this_thread::sleep_for(kSteady);
        if (!(crtcs_->Gamma(other.crtc) == others))
            return ::testing::AssertionFailure() << "the keys moved the ramp of " << Describe(other);
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<CrtcProbe> crtcs_;
    OutputCrtc first_, second_;
    CrtcRamp first_ramp_, second_ramp_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
};

// The primary monitor is the one the program takes, wherever it stands; the other keeps its mode
// and its ramp.
TEST_F(ProgramOnTwoMonitors, TakesThePrimaryMonitor) {
    ASSERT_TRUE(Xrandr("--output DUMMY1 --primary"));
    ASSERT_TRUE(Holds(second_, second_ramp_));
    EXPECT_TRUE(WindowOver(crtcs_->Output("DUMMY1")));
    EXPECT_EQ(Describe(crtcs_->Output("DUMMY0")), Describe(first_)) << "the other monitor's mode changed";
    EXPECT_TRUE(crtcs_->Gamma(first_.crtc) == first_ramp_) << "the other monitor's ramp changed";
    program_->Signal(SIGTERM);
    ASSERT_TRUE(program_->WaitForExit(kLimit)) << "the program still runs after SIGTERM";
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return crtcs_->Gamma(second_.crtc) == second_ramp_; }))
        << "the primary's ramp is not back";
}

// Another client moves things under the program while it holds DUMMY0: the outputs swap places
// (DUMMY1 to the origin, DUMMY0 right of the program's mode), or the window itself is moved or
// resized. The picture goes back over DUMMY0, whose ramp the keys go on setting; DUMMY1's stays.
struct Mover {
    const char* name;
    // An xrandr command, or xdotool's on the program's window (its id appended).
    const char* xrandr;
    const char* xdotool;
};

void PrintTo(const Mover& mover, std::ostream* out) { *out << mover.name; }

class MovedUnderTheProgram : public ProgramOnTwoMonitors, public ::testing::WithParamInterface<Mover> {};

TEST_P(MovedUnderTheProgram, PictureAndRampStayTogether) {
    ASSERT_TRUE(Holds(first_, first_ramp_));
    ASSERT_TRUE(WindowOver(crtcs_->Output("DUMMY0")));
    std::this_thread::sleep_for(kSteady);
    if (GetParam().xrandr) {
        ASSERT_TRUE(Xrandr(GetParam().xrandr));
    } else {
        Window id = 0;
        for (const TitledWindow& window : probe_->WindowsTitled(kTitle))
            if (window.viewable && !window.dialog) id = window.id;
        ASSERT_NE(id, 0u);
        const std::string command = "DISPLAY=" + server_->DisplayName() + " xdotool " + GetParam().xdotool + " " +
                                    std::to_string(id) + " " + (std::string(GetParam().name) == "window_moved" ? "100 50" : "300 200");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const OutputCrtc first_now = crtcs_->Output("DUMMY0");
    ASSERT_EQ(first_now.width, kWidth) << "the program's monitor left its mode: " << Describe(first_now);
    EXPECT_TRUE(WindowOver(first_now)) << "after " << GetParam().name;
    EXPECT_TRUE(KeysReach(first_now, crtcs_->Output("DUMMY1")));
    EXPECT_TRUE(crtcs_->Gamma(second_.crtc) == second_ramp_) << "the ramp of the monitor away from the program moved";
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
    program_->Signal(SIGTERM);
    ASSERT_TRUE(program_->WaitForExit(kLimit)) << "the program still runs after SIGTERM";
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return crtcs_->Gamma(first_.crtc) == first_ramp_; }))
        << "the program's ramp is not given back";
}

INSTANTIATE_TEST_SUITE_P(
    Movers, MovedUnderTheProgram,
    ::testing::Values(Mover{"outputs_swapped", "--output DUMMY1 --pos 0x0 --output DUMMY0 --pos 640x0", nullptr},
                      Mover{"window_moved", nullptr, "windowmove"},
                      Mover{"window_resized", nullptr, "windowsize"}),
    [](const ::testing::TestParamInfo<Mover>& info) { return std::string(info.param.name); });

}  // namespace
