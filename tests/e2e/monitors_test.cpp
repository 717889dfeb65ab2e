// The program on a desktop of two monitors (the dummy driver's second output right of the first):
// only the monitor it takes changes mode and ramp; the other keeps its mode, its place and its own
// ramp throughout, and a ramp the user sets on it meanwhile stays, after a click and after SIGKILL
// (when the watcher gives the desktop back) alike.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>

#include "desktop_state.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;

// One output's CRTC as the user sees it: its mode's size, its place, and its ramp.
struct Monitor {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    CrtcRamp ramp;
    bool operator==(const Monitor&) const = default;
};

std::string Describe(const Monitor& monitor) {
    return std::to_string(monitor.width) + "x" + std::to_string(monitor.height) + "+" + std::to_string(monitor.x) +
           "+" + std::to_string(monitor.y);
}

// A ramp of the test's own for each monitor, none the identity, none the other's.
CrtcRamp TintedRamp(double power, unsigned short floor) {
    CrtcRamp ramp;
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        ramp.red.push_back(static_cast<unsigned short>(std::lround(floor + (65535.0 - floor) * std::pow(x, power))));
        ramp.green.push_back(static_cast<unsigned short>(std::lround(floor + (60000.0 - floor) * x)));
        ramp.blue.push_back(static_cast<unsigned short>(std::lround((65535.0 - floor) * std::pow(x, 1 / power))));
    }
    return ramp;
}

// The test's own look at the two outputs through XRandR.
class Monitors {
public:
    explicit Monitors(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
        if (!display_) throw std::runtime_error("cannot open " + display_name);
    }
    ~Monitors() { XCloseDisplay(display_); }

    Monitor Read(const char* output_name) {
        Monitor monitor;
        const RRCrtc crtc = CrtcOf(output_name);
        if (!crtc) return monitor;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
        XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, crtc);
        if (info) {
            monitor = Monitor{static_cast<int>(info->width), static_cast<int>(info->height), info->x, info->y, {}};
            XRRFreeCrtcInfo(info);
        }
        XRRFreeScreenResources(resources);
        if (XRRCrtcGamma* gamma = XRRGetCrtcGamma(display_, crtc)) {
            monitor.ramp.red.assign(gamma->red, gamma->red + gamma->size);
            monitor.ramp.green.assign(gamma->green, gamma->green + gamma->size);
            monitor.ramp.blue.assign(gamma->blue, gamma->blue + gamma->size);
            XRRFreeGamma(gamma);
        }
        return monitor;
    }

    void SetRamp(const char* output_name, const CrtcRamp& ramp) {
        XRRCrtcGamma* gamma = XRRAllocGamma(static_cast<int>(ramp.red.size()));
        std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
        std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
        std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
        XRRSetCrtcGamma(display_, CrtcOf(output_name), gamma);
        XRRFreeGamma(gamma);
        XSync(display_, False);
    }

private:
    RRCrtc CrtcOf(const char* output_name) {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
        RRCrtc crtc = 0;
        for (int i = 0; i < resources->noutput && !crtc; ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
            if (output && std::string(output->name) == output_name) crtc = output->crtc;
            if (output) XRRFreeOutputInfo(output);
        }
        XRRFreeScreenResources(resources);
        return crtc;
    }

    Display* display_;
};

enum class End { Click, Kill };

class ProgramBesideAnotherMonitor : public ::testing::TestWithParam<End> {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(TWO_MONITORS_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        monitors_ = std::make_unique<Monitors>(server_->DisplayName());
        monitors_->SetRamp("DUMMY0", TintedRamp(0.7, 1500));
        monitors_->SetRamp("DUMMY1", TintedRamp(1.6, 800));
        taken_ = monitors_->Read("DUMMY0");
        other_ = monitors_->Read("DUMMY1");
        ASSERT_EQ(Describe(taken_), "1024x768+0+0");
        ASSERT_EQ(Describe(other_), "1024x768+1024+0");
    }

    // Waits until the monitor is as wanted; says what it is otherwise.
    ::testing::AssertionResult Becomes(const char* output, const Monitor& wanted) {
        Monitor seen;
        if (WaitUntil(kLimit, [&] { return (seen = monitors_->Read(output)) == wanted; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << output << " is at " << Describe(seen) << " with "
                                             << (seen.ramp == wanted.ramp ? "the ramp wanted"
                                                                          : FirstDifference(seen.ramp, wanted.ramp))
                                             << ", not " << Describe(wanted);
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<Monitors> monitors_;
    TempDir output_;
    Monitor taken_, other_;
};

TEST_P(ProgramBesideAnotherMonitor, OnlyTheMonitorItTakesChanges) {
    ChildProcess program(VARNOK_BIN, "/", server_->DisplayName(), output_.Path());
    Monitor seen;
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        seen = monitors_->Read("DUMMY0");
        return seen.width == 640 || !program.Running();
    })) << "the first monitor stays at " << Describe(seen);
    ASSERT_TRUE(program.Running()) << program.Stderr();

    for (int i = 0; i < 25; ++i) probe_->PressKey(XK_Insert);
    ASSERT_TRUE(WaitUntil(kLimit, [&] { return !(monitors_->Read("DUMMY0").ramp == taken_.ramp); }))
        << "the keys never changed the first monitor's ramp";
    EXPECT_EQ(monitors_->Read("DUMMY1"), other_) << "the other monitor changed while the program ran";

    // The user's own ramp on the other monitor, while the program runs, is the user's.
    Monitor user = other_;
    user.ramp = TintedRamp(2.2, 3000);
    monitors_->SetRamp("DUMMY1", user.ramp);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(Becomes("DUMMY1", user)) << "while the program runs";

    if (GetParam() == End::Click) {
        probe_->Click(320, 240);
        auto status = program.WaitForExit(kLimit);
        ASSERT_TRUE(status) << "the program still runs after the click";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    } else {
        program.Signal(SIGKILL);
        ASSERT_TRUE(program.WaitForExit(kLimit));
    }
    EXPECT_TRUE(Becomes("DUMMY0", taken_)) << "after the program";
    EXPECT_TRUE(Becomes("DUMMY1", user)) << "after the program";
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramBesideAnotherMonitor, ::testing::Values(End::Click, End::Kill),
                         [](const ::testing::TestParamInfo<End>& info) {
                             return std::string(info.param == End::Click ? "Click" : "Kill");
                         });

}  // namespace
