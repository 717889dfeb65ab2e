// The program paced by the display's vertical blank, on a private Xorg whose fake vertical blank
// ticks at 75 Hz rather than the dummy driver's usual 60, so that a rate fixed in the program can't
// pass: the frame-rate line shows the display's rate, before and after a loss of the screen, the
// program and the server each use little of a core, and VARNOK_VSYNC=0 gives the unpaced loop back;
// where the server shares no memory for the paced flip, the clock keeps the mode's rate instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_state.h"
#include "program_on_xorg.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRefreshHz = 75;
// A window of 1000 ms holds one vertical blank more or less than the rate, as its edges fall.
constexpr int kPacedLowest = kRefreshHz - 1;
constexpr int kPacedHighest = kRefreshHz + 1;
// The unpaced loop shows many hundreds a second, and still well over this in the sanitized build
// with another test beside it; a loop paced at 75 Hz can't come near.
constexpr int kUnpacedLowest = 150;
constexpr int kLargestCount = 32767;
// How many renewals of the line are read, and how far apart: longer than the line's window, so
// that each reading is a renewal of its own even when the count stays the same.
constexpr int kRenewalsRead = 3;
constexpr int kMissedBlanks = 2;
constexpr auto kRenewalGap = 1100ms;
// A busy loop takes a whole core, and its server most of another; waiting for the vertical blank
// leaves each of them far below this share of a core.
constexpr double kMostCoreShare = 0.25;
constexpr auto kCpuWindow = 3s;

class PacedOnXorg : public ProgramOnXorg {
protected:
    void SetUp() override { StartServer({"-fakescreenfps", std::to_string(kRefreshHz)}); }

    // Waits until the frame-rate line shows a count, lets one more renewal pass (the second that
    // one counted may hold the start or the screen's return), then reads the next renewals: their
    // median must be a count from lowest to highest, and none may fall more than kMissedBlanks
    // below (a frame that misses its blank while the machine is busy costs one).
    ::testing::AssertionResult RatesShownWithin(int lowest, int highest) {
        LineMatch read;
        bool counted = WaitUntil(kLimit, [&] {
            read = RateLineShown();
            return RateOf(read.text) >= 0 || !program_->Running();
        });
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        if (!counted) return ::testing::AssertionFailure() << "line 5 shows no frame rate: " << DescribeMatch(read);
        std::this_thread::sleep_for(kRenewalGap);
        std::string seen;
        std::vector<int> rates;
        bool all_read = true;
        for (int renewal = 0; renewal < kRenewalsRead; ++renewal) {
            std::this_thread::sleep_for(kRenewalGap);
            read = RateLineShown();
            const int rate = RateOf(read.text);
            const bool well_read = read.score >= kReadScore && rate >= 0;
            seen += renewal ? ", " : "";
            seen += well_read ? std::to_string(rate) : DescribeMatch(read);
            all_read = all_read && well_read;
            rates.push_back(rate);
        }
        RecordProperty("rates_read", seen);
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        std::sort(rates.begin(), rates.end());
        const int median = rates[rates.size() / 2];
        if (all_read && median >= lowest && median <= highest && rates.front() >= lowest - kMissedBlanks &&
            rates.back() <= highest)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "line 5 showed " << seen << " per second over " << kRenewalsRead
                                             << " renewals, not " << lowest << " to " << highest;
    }
};

TEST_F(PacedOnXorg, FrameRateLineShowsTheDisplaysRefreshRate) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    EXPECT_TRUE(RatesShownWithin(kPacedLowest, kPacedHighest));
}

TEST_F(PacedOnXorg, ProgramAndServerEachUseAtMostAQuarterOfACore) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    // Nothing of the test's own touches the server while the time is counted.
    const pid_t pids[2] = {program_->Pid(), server_->Pid()};
    const char* const names[2] = {"the program", "the X server"};
    std::optional<double> before[2] = {CpuSeconds(pids[0]), CpuSeconds(pids[1])};
    const auto start = Clock::now();
    std::this_thread::sleep_for(kCpuWindow);
    std::optional<double> after[2] = {CpuSeconds(pids[0]), CpuSeconds(pids[1])};
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(program_->Running()) << Ended();

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(before[i] && after[i]) << "no CPU time can be read for " << names[i] << " (pid " << pids[i] << ")";
        const double share = (*after[i] - *before[i]) / elapsed;
        std::ostringstream used;
        used << std::fixed << std::setprecision(1) << share * 100 << " % of a core over " << elapsed << " s";
        RecordProperty(i ? "server_cpu" : "program_cpu", used.str());
        EXPECT_LE(share, kMostCoreShare) << names[i] << " used " << used.str() << ", more than "
                                         << kMostCoreShare * 100 << " %";
    }
}

TEST_F(PacedOnXorg, WithVsyncTurnedOffTheLoopRunsUnpaced) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, {"VARNOK_VSYNC=0"}));
    EXPECT_TRUE(RatesShownWithin(kUnpacedLowest, kLargestCount));
}

// The pace must come back with the screen: the window unmapped and mapped again, or the focus
// taken by another window and given back.
class PacedThroughALoss : public PacedOnXorg, public ::testing::WithParamInterface<const char*> {};

TEST_P(PacedThroughALoss, RefreshRateAgainAfterTheScreenComesBack) {
    const std::string way = GetParam();
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    ASSERT_TRUE(LostAndRegained(way, window, screen));
    EXPECT_TRUE(RatesShownWithin(kPacedLowest, kPacedHighest)) << "after the screen came back";

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Ways, PacedThroughALoss, ::testing::Values("unmapped", "focus_elsewhere"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A server that shares no memory with the program (a remote one, say) can't take the paced flip:
// the frames go through SDL's window surface, which waits for nothing, and the program keeps the
// refresh rate of its mode by the clock instead of running flat out. The mode refreshes at 75 Hz
// here, not the usual 60, so that a rate fixed in the program can't pass.
class UnsharedOnXorg : public PacedOnXorg {
protected:
    void SetUp() override {
        std::string config = ReadWholeFile(XORG_CONF);
        const std::string usual = R"(Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync)";
        const std::size_t at = config.find(usual);
        ASSERT_NE(at, std::string::npos) << "the usual configuration has another 640 x 480 mode";
        // 31.5 MHz over 840 x 500 pixels a frame: 75 frames a second.
        config.replace(at, usual.size(), R"(Modeline "640x480" 31.50 640 656 720 840 480 481 484 500 -hsync -vsync)");
        const std::string path = files_.File("xorg-75hz.conf");
        std::ofstream(path) << config;
        StartServer({"-extension", "MIT-SHM"}, 256, path);
    }
    TempDir files_;
};

TEST_F(UnsharedOnXorg, FramesKeepTheModesRefreshRateByTheClock) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    EXPECT_NE(program_->Stderr().find("frames are shown unpaced"), std::string::npos) << program_->Stderr();
    EXPECT_TRUE(RatesShownWithin(kPacedLowest, kPacedHighest));
}

TEST_F(UnsharedOnXorg, WithVsyncTurnedOffTheLoopRunsUnpaced) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, {"VARNOK_VSYNC=0"}));
    EXPECT_TRUE(RatesShownWithin(kUnpacedLowest, kLargestCount));
}

}  // namespace
