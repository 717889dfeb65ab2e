// The built program on a private Xorg with openbox managing it, losing the screen and getting it
// back the ways a user makes that happen: iconify and restore from a taskbar, a window of the
// user's own taking the focus, and the window unmapped and mapped by another client. While it waits
// the desktop has its own mode and ramp; when the screen is back the program shows the backdrop
// read anew from its file and sets its own ramp again, and it keeps doing so a hundred times over
// without growing.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "desktop_state.h"
#include "desktop_user.h"
#include "picture.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;
const char* const kTitle = "Varnok";
const char* const kOpenbox = "/usr/bin/openbox";
const Rgb kGreenInk{0, 255, 0};
// Below the five lines of text the screen is the backdrop, give or take this much per channel, at
// this share of the points looked at.
constexpr int kTextBottom = 94;
constexpr int kBackdropTolerance = 8;
constexpr int kBackdropShare = 95;
// Where the fourth line is drawn, and how much of its ink shows a frame on screen.
constexpr int kGammaLineY = 55;
constexpr int kGammaLineHeight = 15;
constexpr int kGammaLineRight = 440;
constexpr int kInkSeen = 50;
// How often the desktop's mode and ramp are read while the program waits, to see them stay.
constexpr int kWaitReadings = 5;
// Resident size may move this much between the 10th and the 100th loss: a backdrop or a window
// surface lost per cycle would be over 1 MiB each time. Pictures of 1.2 MB come and go with each
// loss (the window's own at the size it has, a backdrop freed to the heap), so each end is the
// smallest size seen over ten cycles.
constexpr long kRssToleranceKib = 4096;

enum class Way { Iconified, OtherWindowFocused, Unmapped };

std::string Name(Way way) {
    switch (way) {
        case Way::Iconified: return "Iconified";
        case Way::OtherWindowFocused: return "OtherWindowFocused";
        case Way::Unmapped: return "Unmapped";
    }
    return "?";
}

// Every channel half way round from the built backdrop's, so that no point of one passes for the other.
RgbImage Shifted(const RgbImage& image) {
    RgbImage shifted(image.Width(), image.Height());
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const Rgb c = image.At(x, y);
            shifted.Set(x, y,
                        Rgb{static_cast<std::uint8_t>(c.r + 128), static_cast<std::uint8_t>(c.g + 128),
                            static_cast<std::uint8_t>(c.b + 128)});
        }
    return shifted;
}

// Resident size in KiB from /proc, or -1 when the process is gone.
long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class VarnokUnderOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
        ASSERT_EQ(access(kOpenbox, X_OK), 0) << kOpenbox << " is missing; install the openbox package";
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        ASSERT_NO_THROW(user_ = std::make_unique<DesktopUser>(server_->DisplayName()));
        ASSERT_TRUE(IsDesktop(probe_->CurrentMode())) << "the test server starts at " << Describe(probe_->CurrentMode());
        desktop_ramp_ = DesktopRamp(probe_->PrimaryGamma().red.size());
        probe_->SetPrimaryGamma(desktop_ramp_);

        // The program must meet a window manager that already manages the screen.
        window_manager_ = std::make_unique<ChildProcess>(kOpenbox, "/", server_->DisplayName(), wm_output_.Path());
        ASSERT_TRUE(WaitUntil(kLimit, [&] { return user_->WindowManagerRunning() || !window_manager_->Running(); }));
        ASSERT_TRUE(window_manager_->Running()) << "openbox ended: " << window_manager_->Stderr();

        backdrops_[0] = LoadBmp(BACKDROP_BMP);
        backdrops_[1] = Shifted(backdrops_[0]);
        CopyExecutable(VARNOK_BIN, install_.File("varnok"));
        PutBackdrop(0);
    }

    void TearDown() override {
        if (HasFailure()) {
            if (!last_screen_.Empty()) {
                std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
                for (char& c : name)
                    if (c == '/') c = '_';
                const std::string path = "varnok-e2e-loss-" + name + ".bmp";
                SaveBmp(last_screen_, path);
                std::cout << "The last screen seen is in " << std::filesystem::absolute(path) << "\n";
            }
            if (program_) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
            if (window_manager_) std::cout << "openbox's stderr:\n" << window_manager_->Stderr() << "\n";
        }
        program_.reset();
        window_manager_.reset();
        user_.reset();
        probe_.reset();
        server_.reset();
    }

    // The program's file gets one of the two pictures as its backdrop, whole at once.
    void PutBackdrop(int which) {
        const std::string next = install_.File("BackDrop.bmp.next");
        SaveBmp(backdrops_[which], next);
        std::filesystem::rename(next, install_.File("BackDrop.bmp"));
        shown_ = which;
    }

    std::string Ended() {
        auto status = program_->WaitForExit(0ms);
        return status ? "the program ended (" + DescribeWaitStatus(*status) + "), stderr:\n" + program_->Stderr()
                      : "the program is still running";
    }

    std::optional<TitledWindow> ProgramWindow() {
        for (const auto& window : probe_->WindowsTitled(kTitle))
            if (window.viewable && !window.dialog) return window;
        return std::nullopt;
    }

    // The program holds the screen: 640 x 480, its window shown, frames on the backdrop now in its
    // file with the text over it, and the ramp for its settings in the CRTC.
    ::testing::AssertionResult Holding() {
        const CrtcRamp wanted = ProgramRamp(desktop_ramp_, red_, 0, 0);
        ScreenMode mode;
        CrtcRamp ramp;
        bool window = false;
        int backdrop_seen = 0, sampled = 0, ink = 0;
        WaitUntil(kLimit, [&] {
            if (!program_->Running()) return true;
            mode = probe_->CurrentMode();
            window = ProgramWindow().has_value();
            ramp = probe_->PrimaryGamma();
            if (!IsProgramMode(mode) || !window || !(ramp == wanted)) return false;
            last_screen_ = probe_->GrabScreen();
            if (last_screen_.Width() != kProgramWidth || last_screen_.Height() != kProgramHeight) return false;
            const RgbImage& backdrop = backdrops_[shown_];
            backdrop_seen = sampled = 0;
            for (int y = kTextBottom; y < kProgramHeight; y += 4)
                for (int x = 0; x < kProgramWidth; x += 4, ++sampled)
                    backdrop_seen += Distance(last_screen_.At(x, y), backdrop.At(x, y)) <= kBackdropTolerance;
            ink = InkPixels(last_screen_, backdrop, kGreenInk, 0, kGammaLineY, kGammaLineRight, kGammaLineHeight);
            return backdrop_seen * 100 >= sampled * kBackdropShare && ink >= kInkSeen;
        });
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        if (!IsProgramMode(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!window) return ::testing::AssertionFailure() << "the program's window is not shown";
        if (!(ramp == wanted))
            return ::testing::AssertionFailure() << "the CRTC does not hold the program's ramp: "
                                                 << FirstDifference(ramp, wanted);
        if (backdrop_seen * 100 < sampled * kBackdropShare)
            return ::testing::AssertionFailure() << "backdrop " << shown_ << " shows at only " << backdrop_seen
                                                 << " of " << sampled << " points below the text";
        if (ink < kInkSeen) return ::testing::AssertionFailure() << "no text over the backdrop: " << ink << " pixels";
        return ::testing::AssertionSuccess();
    }

    // While the program waits for the screen, the desktop has its own mode and ramp, bit for bit,
    // and keeps them.
    ::testing::AssertionResult WaitingWithTheDesktopBack() {
        ScreenMode mode;
        CrtcRamp ramp;
        auto desktop = [&] {
            mode = probe_->CurrentMode();
            ramp = probe_->PrimaryGamma();
            return IsDesktop(mode) && ramp == desktop_ramp_;
        };
        bool back = WaitUntil(kLimit, [&] { return desktop() || !program_->Running(); });
        for (int i = 0; back && i < kWaitReadings; ++i) {
            std::this_thread::sleep_for(20ms);
            back = desktop();
        }
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!(ramp == desktop_ramp_))
            return ::testing::AssertionFailure() << "the desktop's ramp is not back: "
                                                 << FirstDifference(ramp, desktop_ramp_);
        return ::testing::AssertionSuccess();
    }

    void Start() {
        program_ = std::make_unique<ChildProcess>(install_.File("varnok"), "/", server_->DisplayName(), output_.Path());
        ASSERT_TRUE(Holding()) << "after the start";
        auto window = ProgramWindow();
        ASSERT_TRUE(window);
        window_ = window->id;
        // Off 0, so that a ramp seen after a return is the program's and not merely the desktop's.
        for (int i = 0; i < 2; ++i) probe_->PressKey(XK_Insert);
        red_ = 2;
        ASSERT_TRUE(Holding()) << "after the keys";
    }

    void TakeAway(Way way) {
        switch (way) {
            case Way::Iconified:
                user_->Iconify(window_);
                break;
            case Way::OtherWindowFocused:
                // The window manager only activates a window once it manages it.
                if (!other_window_) {
                    other_window_ = user_->OpenOtherWindow();
                    WaitUntil(kLimit, [&] { return user_->Viewable(other_window_); });
                }
                user_->Activate(other_window_);
                break;
            case Way::Unmapped:
                user_->Unmap(window_);
                break;
        }
    }

    void GiveBack(Way way) {
        if (way == Way::Unmapped)
            user_->Map(window_);
        else
            user_->Activate(window_);
    }

    // One loss and return, with the other picture put in the file while the screen is away.
    ::testing::AssertionResult LoseAndRegain(Way way) {
        TakeAway(way);
        ::testing::AssertionResult waiting = WaitingWithTheDesktopBack();
        if (!waiting)
            return waiting << " while the program waits (" << Name(way) << "; the active window is "
                           << user_->ActiveWindow() << ", the program's " << window_ << ", the other "
                           << other_window_ << ")";
        PutBackdrop(1 - shown_);
        GiveBack(way);
        ::testing::AssertionResult holding = Holding();
        if (!holding) return holding << " after the screen came back (" << Name(way) << ")";
        return ::testing::AssertionSuccess();
    }

    void ExpectClickEndsCleanly() {
        probe_->Click(kProgramWidth / 2, kProgramHeight / 2);
        auto status = program_->WaitForExit(kLimit);
        ASSERT_TRUE(status) << "the program still runs " << kLimit.count() << " s after the click";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
        EXPECT_TRUE(DesktopLeftAsFound()) << "after the program";
    }

    // After the end: the desktop's mode and ramp and no window of the program.
    ::testing::AssertionResult DesktopLeftAsFound() {
        ScreenMode mode;
        CrtcRamp ramp;
        WaitUntil(kLimit, [&] {
            mode = probe_->CurrentMode();
            ramp = probe_->PrimaryGamma();
            return IsDesktop(mode) && ramp == desktop_ramp_ && !ProgramWindow();
        });
        if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!(ramp == desktop_ramp_))
            return ::testing::AssertionFailure() << "the desktop's ramp: " << FirstDifference(ramp, desktop_ramp_);
        if (ProgramWindow()) return ::testing::AssertionFailure() << "the program's window is still shown";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<DesktopUser> user_;
    TempDir wm_output_;
    std::unique_ptr<ChildProcess> window_manager_;
    TempDir install_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    RgbImage backdrops_[2];
    int shown_ = 0;
    int red_ = 0;
    Window window_ = 0;
    Window other_window_ = 0;
    CrtcRamp desktop_ramp_;
    RgbImage last_screen_;
};

class VarnokLosesTheScreenToTheUser : public VarnokUnderOpenbox, public ::testing::WithParamInterface<Way> {};

TEST_P(VarnokLosesTheScreenToTheUser, WaitsOnTheDesktopThenShowsTheNewBackdropAndItsRamp) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(LoseAndRegain(GetParam()));
    // And once more, back to the first picture.
    EXPECT_TRUE(LoseAndRegain(GetParam()));
    ExpectClickEndsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Ways, VarnokLosesTheScreenToTheUser,
                         ::testing::Values(Way::Iconified, Way::OtherWindowFocused, Way::Unmapped),
                         [](const ::testing::TestParamInfo<Way>& info) { return Name(info.param); });

// A hundred losses, taking turns among the three ways: every one waits and comes back as above,
// resident size stays flat between the 10th and the 100th, and a click still ends the program.
// A window manager that never maps the window (stopped here, as a hung one would be) leaves the
// toolkit waiting for the map for good; an end signal still ends the program at once, as at a
// click, with nothing of the desktop's changed.
TEST_F(VarnokUnderOpenbox, AnEndSignalEndsItWhileTheWindowManagerNeverMapsItsWindow) {
    ASSERT_EQ(kill(window_manager_->Pid(), SIGSTOP), 0);
    program_ = std::make_unique<ChildProcess>(install_.File("varnok"), "/", server_->DisplayName(), output_.Path());
    // Long enough for the program to come to its window and wait there.
    std::this_thread::sleep_for(1500ms);
    const bool waiting = program_->Running() && !ProgramWindow().has_value();
    program_->Signal(SIGTERM);
    const auto status = program_->WaitForExit(kLimit);
    kill(window_manager_->Pid(), SIGCONT);
    ASSERT_TRUE(waiting) << "the program did not wait for its window: " << Ended();
    ASSERT_TRUE(status) << "SIGTERM left it waiting for the window manager";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    EXPECT_TRUE(IsDesktop(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
    EXPECT_TRUE(probe_->PrimaryGamma() == desktop_ramp_);
}

TEST_F(VarnokUnderOpenbox, AHundredLossesLeaveItRunningAtTheSameSize) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Way ways[3] = {Way::Iconified, Way::OtherWindowFocused, Way::Unmapped};
    long after_10 = LONG_MAX, after_100 = LONG_MAX;
    for (int cycle = 1; cycle <= 100; ++cycle) {
        ASSERT_TRUE(LoseAndRegain(ways[cycle % 3])) << "in cycle " << cycle;
        if (cycle >= 10 && cycle < 20) after_10 = std::min(after_10, ResidentKib(program_->Pid()));
        if (cycle > 90) after_100 = std::min(after_100, ResidentKib(program_->Pid()));
    }
    std::cout << "Resident size after cycle 10: " << after_10 << " KiB, after cycle 100: " << after_100 << " KiB\n";
    RecordProperty("rss_kib_after_cycle_10", std::to_string(after_10));
    RecordProperty("rss_kib_after_cycle_100", std::to_string(after_100));
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LE(after_100 - after_10, kRssToleranceKib)
        << "resident size grew from " << after_10 << " KiB to " << after_100 << " KiB";
#else
    // AddressSanitizer holds freed memory back (its quarantine, up to 256 MiB), so the size says
    // nothing about leaks in that build; the plain build makes the comparison.
    std::cout << "Built with AddressSanitizer: the sizes are not compared\n";
#endif
    ExpectClickEndsCleanly();
}

// A second program started while the first holds the screen is refused, as before; under a window
// manager its error box would take the focus, and with it the first one's screen. It shows no
// window at all: it reports on standard error and ends with status 1 at once, and the first goes
// on at its mode with its ramp.
TEST_F(VarnokUnderOpenbox, ARefusedSecondShowsNothingAndTheFirstGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const CrtcRamp holders_ramp = probe_->PrimaryGamma();
    TempDir second_output;
    ChildProcess second(install_.File("varnok"), "/", server_->DisplayName(), second_output.Path());
    int windows_seen = 0;
    const auto status = [&]() -> std::optional<int> {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto ended = second.WaitForExit(0ms)) return ended;
            int shown = 0;
            for (const TitledWindow& window : probe_->WindowsTitled(kTitle)) shown += window.viewable;
            windows_seen = std::max(windows_seen, shown);
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(status) << "the refused program still runs " << kLimit.count() << " s on: " << second.Stderr();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    EXPECT_NE(second.Stderr().find("0x88760245"), std::string::npos) << second.Stderr();
    EXPECT_LE(windows_seen, 1) << "a window of the refused program's showed";
    EXPECT_TRUE(Holding()) << "the first after the second";
    EXPECT_TRUE(probe_->PrimaryGamma() == holders_ramp) << FirstDifference(probe_->PrimaryGamma(), holders_ramp);
    ExpectClickEndsCleanly();
}

}  // namespace
