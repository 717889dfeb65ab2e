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
#include "program_on_wayland.h"
#include "sway_headless.h"

using namespace std::chrono_literals;

namespace {

const char* const kWatcherName = "varnok-watcher";
// Longer than the layer's resend of an unchanged ramp (half a second): a program that sets the
// ramp at all has set it again by then.
constexpr std::chrono::milliseconds kRampWatch{1200};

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
        program_.reset();
        probe_.reset();
        sway_.reset();
    }


    // The ramp stays as it is now for a while; says where it first moved otherwise.
    ::testing::AssertionResult RampStays(const CrtcRamp& wanted, const char* when) {
        CrtcRamp seen;
        const bool moved = WaitUntil(kRampWatch, [&] { return !((seen = probe_->PrimaryGamma()) == wanted); });
        if (!moved) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the CRTC's ramp changed " << when << ": " << FirstDifference(seen, wanted);
    }

    std::unique_ptr<SwayHeadless> sway_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<ProgramOnWayland> program_;
    CrtcRamp ramp_;
};

TEST_P(ProgramOnXwayland, SaysGammaIsNotPossibleAndLeavesTheRampAlone) {
    // DISPLAY alone: the program meets Xwayland as it would any X server.
    program_ = std::make_unique<ProgramOnWayland>([&] { return sway_->Screenshot(); }, std::vector<std::string>{},
                                                  sway_->XDisplay());
    ASSERT_TRUE(program_->StatusLineIs(kNoGammaLine, kRedInk));
    EXPECT_TRUE(RampStays(ramp_, "while the program runs"));

    // The keys still step the settings shown, and move no ramp.
    sway_->Key("Insert");
    EXPECT_TRUE(program_->ChannelLineShows(0, 1));
    EXPECT_TRUE(RampStays(ramp_, "after a key"));

    if (GetParam() == End::Click) {
        sway_->Click(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(program_->EndsWith(0));
        EXPECT_TRUE(RampStays(ramp_, "after the program's end"));
    } else {
        // A ramp the user sets meanwhile is no ramp of the program's: not overwritten, and not
        // undone by the watcher after the program is killed.
        const CrtcRamp users = UsersRamp(ramp_.red.size());
        probe_->SetPrimaryGamma(users);
        EXPECT_TRUE(RampStays(users, "after the user set one"));
        const pid_t group = program_->Process().Pid();
        ASSERT_EQ(LiveProcessesOf(group, kWatcherName).size(), 1u) << "the program's watcher is not running";
        program_->Process().Signal(SIGKILL);
        ASSERT_TRUE(program_->Process().WaitForExit(kLimit));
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
