// The layer's paced flip on a real Xorg with the dummy driver, without the program: frames drawn into
// the chain's pixmaps show on the window, a waited flip takes one vertical blank at the server's own
// rate, no wait outlives its bound when nothing will be shown, and windows it can't serve are refused.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include "platform/x11/xlib.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/x11/connection.h"
#include "platform/x11/crtc_gamma.h"
#include "platform/x11/present_chain.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class PresentChainOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF, kRateArguments));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        display_ = XOpenDisplay(server_->DisplayName().c_str());
        ASSERT_NE(display_, nullptr);
        // The layer's connection filters its errors; so does the test's, or a refusal would end it.
        FilterErrorsOf(display_);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    void TearDown() override {
        chain_.Close();
        if (display_) XCloseDisplay(display_);
    }

    // Fills what the next frame is drawn into with one colour and flips it, waiting.
    bool FlipColour(std::uint32_t xrgb) {
        const PixelView back = chain_.Back();
        if (!back.pixels) return false;
        for (int y = 0; y < back.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(back.pixels) + y * back.pitch);
            std::fill(row, row + back.width, xrgb);
        }
        return chain_.Present(true);
    }

    // 75 Hz rather than the server's default 60, so that no rate assumed anywhere can pass.
    static inline const std::vector<std::string> kRateArguments{"-fakescreenfps", "75"};
    static constexpr auto kPeriod = std::chrono::microseconds(1000000 / 75);

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    Display* display_ = nullptr;
    Window window_ = 0;
    PresentChain chain_;
};

TEST_F(PresentChainOnXorg, FramesDrawnIntoThePixmapsShowOnTheWindow) {
    ASSERT_EQ(chain_.Open(display_, window_, kWidth, kHeight).text, "");
    // The same pixmap until it is presented, and another one after.
    const PixelView first = chain_.Back();
    ASSERT_NE(first.pixels, nullptr);
    EXPECT_EQ(chain_.Back().pixels, first.pixels);
    EXPECT_EQ(first.width, kWidth);
    EXPECT_EQ(first.height, kHeight);
    const std::uint32_t colours[] = {0x00C81E32, 0x00148CFA, 0x0032FA64, 0x00FAFAFA};
    for (std::uint32_t colour : colours) {
        ASSERT_TRUE(FlipColour(colour)) << "no completion came within the bound";
        const Rgb seen = probe_->Grab(kWidth / 2, kHeight / 2, 1, 1).At(0, 0);
        const Rgb wanted{static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                         static_cast<std::uint8_t>(colour)};
        EXPECT_EQ(Distance(seen, wanted), 0) << "the window shows " << Describe(seen) << " after a flip of "
                                             << Describe(wanted);
    }
}

TEST_F(PresentChainOnXorg, WaitedFlipTakesOneVerticalBlankAtTheServersRate) {
    ASSERT_EQ(chain_.Open(display_, window_, kWidth, kHeight).text, "");
    ASSERT_TRUE(FlipColour(0));
    constexpr int kFlips = 40;
    const auto start = Clock::now();
    for (int i = 0; i < kFlips; ++i) ASSERT_TRUE(FlipColour(static_cast<std::uint32_t>(i) * 0x010101)) << i;
    const auto took = Clock::now() - start;
    // At least a period for each, less one for the blank the first may have caught at its start.
    EXPECT_GE(took, (kFlips - 1) * kPeriod) << "the flips did not wait for the vertical blank";
    const auto period = chain_.RefreshPeriod();
    EXPECT_NEAR(static_cast<double>(period.count()), static_cast<double>(kPeriod.count()), kPeriod.count() * 0.05)
        << "the period measured from the completions";
    EXPECT_EQ(chain_.Timeouts(), 0u);
}

// An unmapped window is shown nothing, and a destroyed one is never completed; either way each flip
// returns within its bound and the chain keeps handing out pixmaps.
TEST_F(PresentChainOnXorg, NoWaitOutlivesItsBoundWhenNothingIsShown) {
    ASSERT_EQ(chain_.Open(display_, window_, kWidth, kHeight).text, "");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(FlipColour(0));
    const auto bound = FlipWaitBound(chain_.RefreshPeriod());
    auto flips_return_within_bound = [&](const char* what) {
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            FlipColour(0x00808080);
            // Two bounds: one for a pixmap to come back, one for the completion.
            EXPECT_LE(Clock::now() - start, 2 * bound + 50ms) << "flip " << i << " " << what;
        }
    };
    XUnmapWindow(display_, window_);
    XSync(display_, False);
    flips_return_within_bound("while the window is unmapped");
    XMapRaised(display_, window_);
    XSync(display_, False);
    EXPECT_TRUE(FlipColour(0x00404040)) << "no completion after the window came back";

    // The window goes from another connection, as when the window system's own goes first.
    Display* other = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, window_);
    XCloseDisplay(other);
    const unsigned long timeouts = chain_.Timeouts();
    flips_return_within_bound("after the window was destroyed");
    EXPECT_EQ(chain_.Timeouts(), timeouts + 5) << "a flip onto no window reported its frame shown";
}

// A window of another visual than the frame's (here 32-bit ARGB, as compositing offers) gets its
// frames converted, opaque; no window at all is refused, and the chain can be made after that.
TEST_F(PresentChainOnXorg, ConvertsForOtherVisualsAndRefusesNoWindow) {
    EXPECT_NE(chain_.Open(display_, 0, kWidth, kHeight).text, "");
    EXPECT_FALSE(chain_.Ready());
    EXPECT_EQ(chain_.Back().pixels, nullptr);
    EXPECT_FALSE(chain_.Present(true));

    XVisualInfo info;
    ASSERT_TRUE(XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info))
        << "the server offers no 32-bit visual";
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(display_, DefaultRootWindow(display_), info.visual, AllocNone);
    attributes.border_pixel = 0;
    const Window deep = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight, 0, 32, InputOutput,
                                      info.visual, CWColormap | CWBorderPixel, &attributes);
    XMapRaised(display_, deep);
    XSync(display_, False);
    ASSERT_EQ(chain_.Open(display_, deep, kWidth, kHeight).text, "");
    ASSERT_TRUE(FlipColour(0x00C81E32));
    XImage* image = XGetImage(display_, deep, kWidth / 2, kHeight / 2, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0), 0xFFC81E32ul) << "the pixel in the 32-bit window";
    XDestroyImage(image);
}

}  // namespace
