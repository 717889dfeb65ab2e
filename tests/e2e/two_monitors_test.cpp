// Two outputs side by side on a private Xorg with the dummy driver, each with its own CRTC and
// ramp: the layer's gamma goes to the CRTC showing most of a window, and the program, however it
// ends, gives back only the ramp it changed; another client's ramp on the other CRTC stays.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include "platform/x11/xlib.h"
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "crtc_probe.h"
#include "desktop_state.h"
#include "platform/x11/connection.h"
#include "crtc_ramps.h"
#include "platform/x11/window.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;
const char* const kFirst = "DUMMY0";
const char* const kSecond = "DUMMY1";

class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        // A watcher whose program was killed comes to the test, which can then wait for it to end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_TWO_MONITORS_CONF));
        ASSERT_NO_THROW(crtcs_ = std::make_unique<CrtcProbe>(server_->DisplayName()));
        first_ = crtcs_->Output(kFirst);
        second_ = crtcs_->Output(kSecond);
        ASSERT_EQ(Describe(first_), Describe(OutputCrtc{kFirst, first_.crtc, 0, 0, 1024, 768}));
        ASSERT_EQ(Describe(second_), Describe(OutputCrtc{kSecond, second_.crtc, 1024, 0, 1024, 768}));
        ASSERT_NE(first_.crtc, second_.crtc);
        // Each desktop ramp its own, so that a ramp put back on the wrong CRTC shows.
        first_ramp_ = DesktopRamp(256);
        second_ramp_ = first_ramp_;
        std::swap(second_ramp_.red, second_ramp_.blue);
        crtcs_->SetGamma(first_.crtc, first_ramp_);
        crtcs_->SetGamma(second_.crtc, second_ramp_);
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<CrtcProbe> crtcs_;
    OutputCrtc first_, second_;
    CrtcRamp first_ramp_, second_ramp_;
};

struct Placement {
    const char* name;
    int x, y, width, height;
    // kFirst or kSecond: the output that shows the larger part of the window.
    const char* output;
};

void PrintTo(const Placement& place, std::ostream* out) { *out << place.name; }

class WindowOnTwoMonitors : public TwoMonitors, public ::testing::WithParamInterface<Placement> {};

// A window of its own, placed as the case says (no window manager moves it), found as the layer
// finds the program's window, and the layer's ramp set there: it lands on that output's CRTC alone.
TEST_P(WindowOnTwoMonitors, GetsTheCrtcShowingMostOfItAndOnlyThatOneChanges) {
    const Placement& place = GetParam();
    Display* display = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(display, nullptr);
    FilterErrorsOf(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), place.x, place.y,
                                              static_cast<unsigned>(place.width), static_cast<unsigned>(place.height), 0,
                                              0, 0);
    XMapRaised(display, window);
    XSync(display, False);

    CrtcRamps gamma;
    gamma.Open(display);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(WindowArea(display, window, x, y, width, height));
    const OutputCrtc& wanted = std::string(place.output) == kFirst ? first_ : second_;
    const OutputCrtc& other = std::string(place.output) == kFirst ? second_ : first_;
    EXPECT_EQ(gamma.ChooseCrtc(x, y, width, height), wanted.crtc)
        << "wanted " << Describe(wanted) << ", not " << Describe(other);

    std::uint16_t dim[256];
    for (int i = 0; i < 256; ++i) dim[i] = static_cast<std::uint16_t>(i * 100);
    ASSERT_EQ(gamma.WriteRamp(dim, dim, dim).text, "");
    XSync(display, False);
    EXPECT_EQ(crtcs_->Gamma(wanted.crtc).green[255], 25500) << Describe(wanted);
    const CrtcRamp other_desktop = &other == &first_ ? first_ramp_ : second_ramp_;
    const CrtcRamp other_now = crtcs_->Gamma(other.crtc);
    EXPECT_TRUE(other_now == other_desktop) << Describe(other) << " was changed: " << FirstDifference(other_now, other_desktop);
    gamma.Close();
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowOnTwoMonitors,
    ::testing::Values(Placement{"over_the_first", 100, 100, 640, 480, kFirst},
                      Placement{"over_the_second", 1200, 100, 640, 480, kSecond},
                      // 124 columns on the first, 516 on the second, and the other way round.
                      Placement{"straddling_mostly_on_the_second", 900, 100, 640, 480, kSecond},
                      Placement{"straddling_mostly_on_the_first", 600, 100, 640, 480, kFirst}),
    [](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// How the program ends: its own orderly end, or killed, when its watcher gives the desktop back.
struct End {
    const char* name;
    bool click;
};

void PrintTo(const End& end, std::ostream* out) { *out << end.name; }

class ProgramOnTwoMonitors : public TwoMonitors, public ::testing::WithParamInterface<End> {
protected:
    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
    }

    std::unique_ptr<ChildProcess> program_;
    TempDir output_;
};

// The program takes the first output at 640 x 480 and tints its ramp; meanwhile another client sets
// a ramp of its own on the second output's CRTC, which the program never touched. After the end the
// first output has the desktop's mode and ramp back, and the second still shows the other client's.
TEST_P(ProgramOnTwoMonitors, GivesBackOnlyTheRampItChanged) {
    ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
    XProbe input(server_->DisplayName());
    program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", server_->DisplayName(), output_.Path());
    OutputCrtc now;
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        now = crtcs_->Output(kFirst);
        return (now.width == 640 && now.height == 480) || !program_->Running();
    })) << "the first output stays at " << Describe(now);
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
    // The keys reach the window once it has the focus; press until the ramp moves.
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        input.PressKey(XK_Insert);
        return !(crtcs_->Gamma(first_.crtc) == first_ramp_) || !program_->Running();
    }, 200ms));
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
    EXPECT_TRUE(crtcs_->Gamma(second_.crtc) == second_ramp_) << "the program set a ramp on " << Describe(second_);

    CrtcRamp others = second_ramp_;
    std::reverse(others.green.begin(), others.green.end());
    crtcs_->SetGamma(second_.crtc, others);

    if (GetParam().click) {
        input.Click(320, 240);
    } else {
        program_->Signal(SIGKILL);
    }
    const auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs";
    if (GetParam().click) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    }
    // The watcher is the program's child; until it has ended it may still put something back.
    const pid_t group = program_->Pid();
    EXPECT_TRUE(WaitUntil(kLimit, [&] {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        for (const ProcessEntry& process : LiveProcesses())
            if (process.group == group) return false;
        return true;
    })) << "the program's watcher still runs";

    CrtcRamp first_now;
    EXPECT_TRUE(WaitUntil(kLimit, [&] {
        now = crtcs_->Output(kFirst);
        first_now = crtcs_->Gamma(first_.crtc);
        return now.width == 1024 && first_now == first_ramp_;
    })) << Describe(now) << "; the first ramp: " << FirstDifference(first_now, first_ramp_);
    const CrtcRamp second_now = crtcs_->Gamma(second_.crtc);
    EXPECT_TRUE(second_now == others) << "the other client's ramp did not stay: " << FirstDifference(second_now, others);
    EXPECT_EQ(Describe(crtcs_->Output(kSecond)), Describe(second_));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramOnTwoMonitors,
                         ::testing::Values(End{"click", true}, End{"SIGKILL", false}),
                         [](const ::testing::TestParamInfo<End>& info) { return std::string(info.param.name); });

}  // namespace
