// The program on Xwayland under sway, with DISPLAY alone: Xwayland's CRTC ramp reads back but never
// reaches the screen, so line 4 says gamma is not possible, the keys step the settings shown, and
// the ramp stays as others leave it, during the run and after any end, the watcher's included.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "desktop_state.h"
#include "process.h"
#include "program_on_xorg.h"
#include "sway_headless.h"

using namespace std::chrono_literals;

namespace {

const Rgb kBlack{0, 0, 0};
const char* const kGammaLine = "Gamma Correction possible";
const char* const kNoGammaLine = "Gamma Correction not possible - No Hardware";
const char* const kWatcherName = "varnok-watcher";
// Longer than the layer's resend of an unchanged ramp (half a second): a program that sets the
// ramp at all has set it again by then.
constexpr std::chrono::milliseconds kRampWatch{1200};

std::string RedLine(int value) { return "Insert/Delete = Alter red channel (Red = " + std::to_string(value) + ")"; }

// Another ramp than DesktopRamp's, as a user's own tool would leave it meanwhile.
CrtcRamp UsersRamp(std::size_t size) {
    CrtcRamp ramp = DesktopRamp(size);
    for (auto* channel : {&ramp.red, &ramp.green, &ramp.blue})
        for (auto& entry : *channel) entry = static_cast<unsigned short>(entry / 2);
    return ramp;
}

enum class End { Click, Kill };

}  // namespace

class ProgramOnXwayland : public ::testing::TestWithParam<End> {
protected:
    void SetUp() override {
        SwayOptions options;
        options.xwayland = true;
        ASSERT_NO_THROW(sway_ = std::make_unique<SwayHeadless>(options));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(sway_->XDisplay()));
        const std::size_t size = probe_->PrimaryGamma().red.size();
        ASSERT_GE(size, 2u) << "Xwayland's CRTC has no ramp to read";
        // Not the identity, so that a ramp computed from it or put back over it shows. The probe
        // stays connected, so that the ramp is never one whose client has gone.
        ramp_ = DesktopRamp(size);
        probe_->SetPrimaryGamma(ramp_);
        ASSERT_EQ(probe_->PrimaryGamma(), ramp_) << "Xwayland does not keep a ramp that a client sets";
    }

    void TearDown() override {
        if (HasFailure() && !last_screen_.Empty()) {
            SaveBmp(last_screen_, "varnok-xwayland-last-screen.bmp");
            std::cout << "The last screen seen is in varnok-xwayland-last-screen.bmp\n";
        }
        if (HasFailure() && program_) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
        probe_.reset();
        sway_.reset();
    }

    RgbImage Screen() { return last_screen_ = sway_->Screenshot(); }

    // The ramp stays as it is now for a while; says where it first moved otherwise.
    ::testing::AssertionResult RampStays(const CrtcRamp& wanted, const char* when) {
        CrtcRamp seen;
        const bool moved = WaitUntil(kRampWatch, [&] { return !((seen = probe_->PrimaryGamma()) == wanted); });
        if (!moved) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the CRTC's ramp changed " << when << ": " << FirstDifference(seen, wanted);
    }

    // Waits until the fourth line is drawn in either status colour, and reads it in the colour drawn.
    LineMatch StatusLine(Rgb& ink) {
        LineMatch read;
        WaitUntil(kLimit, [&] {
            const RgbImage screen = Screen();
            if (screen.Width() != kWidth || screen.Height() != kHeight || !program_->Running()) return !program_->Running();
            const int height = kLineY[4] - kLineY[3];
            const int red = InkPixels(screen, Backdrop(), kRedInk, 0, kLineY[3], kTextRight, height);
            const int green = InkPixels(screen, Backdrop(), kGreenInk, 0, kLineY[3], kTextRight, height);
            if (std::max(red, green) < kInkSeen) return false;
            ink = red >= green ? kRedInk : kGreenInk;
            read = RecogniseLine(LineFont(), screen, Backdrop(), ink, kTextX, kLineY[3], {kNoGammaLine, kGammaLine});
            return read.score >= kReadScore;
        });
        return read;
    }

    ::testing::AssertionResult RedLineShows(int value) {
        LineMatch read;
        const bool shown = WaitUntil(kLimit, [&] {
            read = RecogniseLine(LineFont(), Screen(), Backdrop(), kBlack, kTextX, kLineY[0],
                                 {RedLine(value), RedLine(0), RedLine(1), RedLine(-1), RedLine(2)});
            return (read.text == RedLine(value) && read.score >= kReadScore) || !program_->Running();
        });
        if (shown && program_->Running()) return ::testing::AssertionSuccess();
        if (!program_->Running()) return ::testing::AssertionFailure() << "the program ended: " << program_->Stderr();
        return ::testing::AssertionFailure() << "line 1 " << DescribeMatch(read);
    }

    std::unique_ptr<SwayHeadless> sway_;
    std::unique_ptr<XProbe> probe_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    CrtcRamp ramp_;
    RgbImage last_screen_;
};

TEST_P(ProgramOnXwayland, SaysGammaIsNotPossibleAndLeavesTheRampAlone) {
    // DISPLAY alone: the program meets Xwayland as it would any X server.
    program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", sway_->XDisplay(), output_.Path());
    Rgb ink;
    const LineMatch status = StatusLine(ink);
    ASSERT_TRUE(program_->Running()) << "the program ended: " << program_->Stderr();
    EXPECT_EQ(status.text, kNoGammaLine) << DescribeMatch(status);
    EXPECT_EQ(Describe(ink), Describe(kRedInk)) << "line 4's colour";
    EXPECT_TRUE(RampStays(ramp_, "while the program runs"));

    // The keys still step the settings shown, and move no ramp.
    sway_->Key("Insert");
    EXPECT_TRUE(RedLineShows(1));
    EXPECT_TRUE(RampStays(ramp_, "after a key"));

    if (GetParam() == End::Click) {
        sway_->Click(kWidth / 2, kHeight / 2);
        const auto status_at_end = program_->WaitForExit(kLimit);
        ASSERT_TRUE(status_at_end) << "the program still runs " << kLimit.count() << " s after the click";
        EXPECT_TRUE(WIFEXITED(*status_at_end) && WEXITSTATUS(*status_at_end) == 0) << DescribeWaitStatus(*status_at_end);
        EXPECT_TRUE(RampStays(ramp_, "after the program's end"));
    } else {
        // A ramp the user sets meanwhile is no ramp of the program's: not overwritten, and not
        // undone by the watcher after the program is killed.
        const CrtcRamp users = UsersRamp(ramp_.red.size());
        probe_->SetPrimaryGamma(users);
        EXPECT_TRUE(RampStays(users, "after the user set one"));
        const pid_t group = program_->Pid();
        ASSERT_EQ(LiveProcessesOf(group, kWatcherName).size(), 1u) << "the program's watcher is not running";
        program_->Signal(SIGKILL);
        ASSERT_TRUE(program_->WaitForExit(kLimit));
        EXPECT_TRUE(WaitUntil(kLimit, [&] {
            while (waitpid(-group, nullptr, WNOHANG) > 0) {
            }
            return LiveProcessesOf(group, kWatcherName).empty();
        })) << "the watcher still runs";
        EXPECT_TRUE(RampStays(users, "after the watcher"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramOnXwayland, ::testing::Values(End::Click, End::Kill),
                         [](const auto& info) { return info.param == End::Click ? "Click" : "Killed"; });
