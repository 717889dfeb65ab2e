// The layer's CRTC gamma on a real Xorg with the dummy driver, without the program: which CRTC it
// picks, setting and putting back the desktop's ramp at full size, a refused set becoming a failure
// of the next set instead of ending the process, an unchanged ramp not sent on every pass, and a
// ramp that could not go back for want of memory still counted as the program's.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include "platform/x11/xlib.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/x11/connection.h"
#include "crtc_ramps.h"
#include "x_probe.h"
#include "x_server.h"

// This test program's own XRRAllocGamma, which the layer's calls reach before libXrandr's: it
// refuses while told to, as the library does when memory runs out.
namespace {
bool g_refuse_gamma_buffers = false;
}  // namespace

extern "C" XRRCrtcGamma* XRRAllocGamma(int size) {
    if (g_refuse_gamma_buffers) return nullptr;
    using Alloc = XRRCrtcGamma* (*)(int);
    static const auto real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "XRRAllocGamma"));
    return real(size);
}

namespace {

class CrtcGammaOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        desktop_ = probe_->PrimaryGamma();
        ASSERT_EQ(desktop_.red.size(), 256u);
        for (std::size_t i = 0; i < 256; ++i) desktop_.red[i] = static_cast<unsigned short>(65535 - i * 200);
        probe_->SetPrimaryGamma(desktop_);
        display_ = XOpenDisplay(server_->DisplayName().c_str());
        ASSERT_NE(display_, nullptr);
        FilterErrorsOf(display_);
        gamma_.Open(display_);
    }
    void TearDown() override {
        gamma_.Close();
        if (display_) XCloseDisplay(display_);
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    CrtcRamp desktop_;
    Display* display_ = nullptr;
    CrtcRamps gamma_;
};

TEST_F(CrtcGammaOnXorg, SetsTheChosenCrtcAndPutsTheDesktopBack) {
    ASSERT_NE(gamma_.ChooseCrtc(0, 0, 640, 480), 0u);
    std::uint16_t red[256], green[256], blue[256];
    ASSERT_FALSE(gamma_.ReadRamp(red, green, blue).Failed());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(red[i], desktop_.red[i]) << i;

    for (int i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = static_cast<std::uint16_t>(i * 100);
    EXPECT_EQ(gamma_.WriteRamp(red, green, blue).text, "");
    XSync(display_, False);
    EXPECT_EQ(probe_->PrimaryGamma().green[255], 25500);

    EXPECT_FALSE(gamma_.RestoreDesktop().Failed());
    EXPECT_EQ(probe_->PrimaryGamma(), desktop_);
}

// Away from every CRTC's area the primary output's CRTC is the one.
TEST_F(CrtcGammaOnXorg, FallsBackToThePrimaryOutputsCrtc) {
    const unsigned long under = gamma_.ChooseCrtc(0, 0, 100, 100);
    ASSERT_NE(under, 0u);
    EXPECT_EQ(gamma_.ChooseCrtc(5000, 5000, 10, 10), under);
}

// A set the server refuses (here one of the wrong size, sent on the same connection) would end the
// process through Xlib's default handler; it must show as the next set's failure, once.
TEST_F(CrtcGammaOnXorg, RefusedSetFailsTheNextSetAndTheProcessGoesOn) {
    const unsigned long crtc = gamma_.ChooseCrtc(0, 0, 640, 480);
    ASSERT_NE(crtc, 0u);
    XRRCrtcGamma* wrong = XRRAllocGamma(17);
    XRRSetCrtcGamma(display_, crtc, wrong);
    XRRFreeGamma(wrong);
    XSync(display_, False);

    std::uint16_t ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint16_t>(i * 257);
    const std::string refused = gamma_.WriteRamp(ramp, ramp, ramp).text;
    EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
    EXPECT_EQ(gamma_.WriteRamp(ramp, ramp, ramp).text, "");
    XSync(display_, False);
    EXPECT_EQ(probe_->PrimaryGamma().red[255], 65535);
}

// A ramp of the program's: a straight line scaled by `top`, the same in every channel.
struct ProgramRamp {
    std::uint16_t entries[256];
    explicit ProgramRamp(int top) {
        for (int i = 0; i < 256; ++i) entries[i] = static_cast<std::uint16_t>(i * top / 255);
    }
    CrtcRamp AsCrtc() const {
        CrtcRamp ramp;
        ramp.red.assign(entries, entries + 256);
        ramp.green = ramp.blue = ramp.red;
        return ramp;
    }
};

// The main loop sets the ramp on every pass, mostly unchanged: the same ramp again sends nothing,
// and a changed one is sent at once.
TEST_F(CrtcGammaOnXorg, UnchangedRampSendsNothingAndAChangedOneGoesAtOnce) {
    ASSERT_NE(gamma_.ChooseCrtc(0, 0, 640, 480), 0u);
    const ProgramRamp dim(40000), bright(65535);
    ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    XSync(display_, False);
    const unsigned long next_request = XNextRequest(display_);
    for (int pass = 0; pass < 100; ++pass) ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    EXPECT_EQ(XNextRequest(display_), next_request);
    EXPECT_EQ(probe_->PrimaryGamma(), dim.AsCrtc());

    ASSERT_EQ(gamma_.WriteRamp(bright.entries, bright.entries, bright.entries).text, "");
    EXPECT_GT(XNextRequest(display_), next_request);
    XSync(display_, False);
    EXPECT_EQ(probe_->PrimaryGamma(), bright.AsCrtc());
}

// Another client's ramp does not stay: passes that keep setting the same ramp put it back within a
// second.
TEST_F(CrtcGammaOnXorg, AnotherClientsRampIsOverriddenWithinASecond) {
    ASSERT_NE(gamma_.ChooseCrtc(0, 0, 640, 480), 0u);
    const ProgramRamp dim(40000);
    ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    XSync(display_, False);
    probe_->SetPrimaryGamma(desktop_);
    const auto changed = std::chrono::steady_clock::now();
    bool back = false;
    while (!back && std::chrono::steady_clock::now() - changed < std::chrono::seconds(1)) {
        ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
        XSync(display_, False);
        back = probe_->PrimaryGamma() == dim.AsCrtc();
    }
    EXPECT_TRUE(back) << "the other client's ramp was still on the CRTC after a second";
}

// After the desktop's ramp has been put back (the mode lost, or given back), the first set sends the
// program's ramp again even though it is the one sent last.
TEST_F(CrtcGammaOnXorg, RampPutBackForTheDesktopIsSetAgainAtOnce) {
    ASSERT_NE(gamma_.ChooseCrtc(0, 0, 640, 480), 0u);
    const ProgramRamp dim(40000);
    ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    ASSERT_FALSE(gamma_.RestoreDesktop().Failed());
    EXPECT_EQ(probe_->PrimaryGamma(), desktop_);
    ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    XSync(display_, False);
    EXPECT_EQ(probe_->PrimaryGamma(), dim.AsCrtc());
}

// Memory running out just as the desktop's ramp is to go back: that is a failure, and the ramp
// still counts as the program's, so that a later give-back (or the watcher) puts it back.
TEST_F(CrtcGammaOnXorg, ARampThatCouldNotGoBackIsNotCountedAsBack) {
    ASSERT_NE(gamma_.ChooseCrtc(0, 0, 640, 480), 0u);
    const ProgramRamp dim(40000);
    ASSERT_EQ(gamma_.WriteRamp(dim.entries, dim.entries, dim.entries).text, "");
    XSync(display_, False);
    g_refuse_gamma_buffers = true;
    const Status refused = gamma_.RestoreDesktop();
    g_refuse_gamma_buffers = false;
    EXPECT_TRUE(refused.Failed());
    EXPECT_EQ(refused.code, DDERR_OUTOFMEMORY) << refused.text;
    EXPECT_EQ(probe_->PrimaryGamma(), dim.AsCrtc());
    EXPECT_FALSE(gamma_.RestoreDesktop().Failed());
    EXPECT_EQ(probe_->PrimaryGamma(), desktop_);
}

// A refusal's reason is the server's name for the error; where the error policy knows of none (a
// connection it does not count, or no refusal yet) it still says something a user can read.
TEST_F(CrtcGammaOnXorg, ARefusalAlwaysHasAReason) {
    Display* uncounted = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(uncounted, nullptr);
    for (Display* display : {display_, uncounted}) {
        const std::string reason = LastGammaRefusalOf(display);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reason.find_first_not_of(' '), 0u) << '"' << reason << '"';
    }
    XCloseDisplay(uncounted);
    XRRCrtcGamma* wrong = XRRAllocGamma(17);
    XRRSetCrtcGamma(display_, gamma_.ChooseCrtc(0, 0, 640, 480), wrong);
    XRRFreeGamma(wrong);
    XSync(display_, False);
    EXPECT_EQ(LastGammaRefusalOf(display_), "BadMatch (invalid parameter attributes)");
}

}  // namespace
