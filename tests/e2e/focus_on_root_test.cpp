// The keyboard focus going to the root window, without a window manager, on a private Xorg with
// the dummy driver: set there by a client, or left there when the window that had it goes away. It
// is no loss: the program keeps its mode and its ramp, and its keys still work.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>

#include "desktop_state.h"
#include "program_on_xorg.h"

namespace {

using namespace std::chrono_literals;

// Longer than the layer takes to see a loss of focus many times over.
constexpr auto kHeld = 1500ms;

class FocusOnTheRoot : public ProgramOnXorg, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        ProgramOnXorg::TearDown();
    }

    // Moves the focus off the program's window to the root, the way the case names.
    void MoveFocus(const std::string& way) {
        const Window root = DefaultRootWindow(display_);
        if (way == "to_the_root") {
            XSetInputFocus(display_, root, RevertToPointerRoot, CurrentTime);
        } else if (way == "to_pointer_root") {
            XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
        } else {
            // A window that takes the focus and goes, in one step as the program sees it, so that
            // what it sees is the focus falling back to the root.
            const Window passing = XCreateSimpleWindow(display_, root, 10, 10, 50, 50, 0, 0, 0);
            XMapRaised(display_, passing);
            XGrabServer(display_);
            XSetInputFocus(display_, passing, RevertToParent, CurrentTime);
            XDestroyWindow(display_, passing);
            XUngrabServer(display_);
        }
        XSync(display_, False);
    }

    Display* display_ = nullptr;
};

TEST_P(FocusOnTheRoot, IsNoLossTheModeAndRampStay) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    display_ = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(display_, nullptr);
    // The keys go to the window under the pointer while the focus is on the root.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), kWidth / 2, kHeight / 2, CurrentTime);
    Window focus = 0;
    int revert = 0;
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        XGetInputFocus(display_, &focus, &revert);
        return focus == window.id;
    })) << "the program's window never had the focus";
    probe_->PressKey(XK_Insert);
    const CrtcRamp tinted = ProgramRamp(desktop_ramp_, 1, 0, 0);
    ASSERT_TRUE(WaitUntil(kLimit, [&] { return probe_->PrimaryGamma() == tinted; }));

    MoveFocus(GetParam());
    XGetInputFocus(display_, &focus, &revert);
    EXPECT_TRUE(focus == DefaultRootWindow(display_) || focus == PointerRoot) << "the focus is on " << focus;
    ScreenMode mode;
    CrtcRamp ramp;
    const bool lost = WaitUntil(kHeld, [&] {
        mode = probe_->CurrentMode();
        ramp = probe_->PrimaryGamma();
        return !IsProgramMode(mode) || !(ramp == tinted) || !program_->Running();
    });
    ASSERT_TRUE(program_->Running()) << Ended();
    EXPECT_FALSE(lost) << "the program let the screen go: " << Describe(mode) << "; its ramp: "
                       << FirstDifference(ramp, tinted);

    probe_->PressKey(XK_Insert);
    const CrtcRamp further = ProgramRamp(desktop_ramp_, 2, 0, 0);
    EXPECT_TRUE(WaitUntil(kLimit, [&] { return probe_->PrimaryGamma() == further; }))
        << "a key no longer reaches the program: " << FirstDifference(probe_->PrimaryGamma(), further);

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Ways, FocusOnTheRoot,
                         ::testing::Values("to_the_root", "to_pointer_root", "its_window_gone"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
