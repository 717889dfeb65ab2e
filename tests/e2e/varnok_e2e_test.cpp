// The built program on a private Xorg with the dummy driver, seen from another client: the mode
// it takes and gives back, the picture it shows, and the ways it ends. Every wait is bounded.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_state.h"
#include "picture.h"
#include "process.h"
#include "program_on_xorg.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Rgb kBlack{0, 0, 0};
const char* const kGammaLine = "Gamma Correction possible";
const char* const kNoGammaLine = "Gamma Correction not possible - No Hardware";

// A line's fully covered pixels show the pure ink colour this often.
constexpr double kSolidShare = 0.9;

std::string ChannelLine(int line, int value) {
    static const char* const heads[3] = {"Insert/Delete = Alter red channel (Red = ",
                                         "Home/End = Alter green channel (Green = ",
                                         "PageUp/PageDown = Alter blue channel (Blue = "};
    return heads[line] + std::to_string(value) + ")";
}

// Every text a channel line can show, the one at start first.
std::vector<std::string> ChannelCandidates(int line) {
    std::vector<std::string> texts{ChannelLine(line, 0), ChannelLine(line, 1), ChannelLine(line, -1)};
    for (int value = -99; value <= 99; ++value)
        if (value < -1 || value > 1) texts.push_back(ChannelLine(line, value));
    return texts;
}

::testing::AssertionResult InkIsPure(const LineMatch& match) {
    if (match.solid_pixels >= 20 && match.solid_in_ink >= kSolidShare * match.solid_pixels)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the text's colour is off: " << DescribeMatch(match);
}

class VarnokOnXorg : public ProgramOnXorg {
protected:
    // Waits until the first three lines show these settings; says what they read otherwise.
    ::testing::AssertionResult ChannelLinesShow(const int (&settings)[3]) {
        std::string lines;
        bool shown = WaitUntil(kLimit, [&] {
            RgbImage screen = Screen();
            lines.clear();
            bool all = true;
            for (int line = 0; line < 3; ++line) {
                LineMatch read =
                    RecogniseLine(LineFont(), screen, Backdrop(), kBlack, kTextX, kLineY[line], ChannelCandidates(line));
                lines += " \"" + read.text + "\"";
                all = all && read.text == ChannelLine(line, settings[line]);
            }
            return all || !program_->Running();
        });
        if (shown && program_->Running()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the channel lines read" << lines;
    }

    // The CRTC comes to hold the ramp the program computes for these settings (within the limit).
    ::testing::AssertionResult RampSetFor(int red, int green, int blue) {
        const CrtcRamp wanted = ProgramRamp(desktop_ramp_, red, green, blue);
        CrtcRamp ramp;
        WaitUntil(kLimit, [&] {
            ramp = probe_->PrimaryGamma();
            return ramp == wanted || !program_->Running();
        });
        if (ramp == wanted) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the CRTC does not hold the ramp for " << red << ", " << green << ", "
                                             << blue << ": " << FirstDifference(ramp, wanted);
    }

    // Moves the red channel off 0 and waits for its ramp, so that what comes back after is not
    // merely what was there.
    void TintRed(int presses) {
        for (int i = 0; i < presses; ++i) probe_->PressKey(XK_Insert);
        ASSERT_TRUE(RampSetFor(presses, 0, 0));
    }
};

TEST_F(VarnokOnXorg, StartTakesTheScreenAt640x480WithAnUndecoratedWindowOverIt) {
    Start();
    TitledWindow window;
    ASSERT_TRUE(FullScreenShown(window));
    ScreenMode mode = probe_->CurrentMode();
    EXPECT_TRUE(IsProgramMode(mode)) << Describe(mode);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, kWidth);
    EXPECT_EQ(window.height, kHeight);
    EXPECT_TRUE(window.undecorated) << "the window asks the window manager for decorations";
    EXPECT_TRUE(program_->Running()) << Ended();
}

TEST_F(VarnokOnXorg, ShowsTheBackdropWithFiveLinesOfText) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    if (const char* keep = std::getenv("VARNOK_E2E_SCREENSHOT")) SaveBmp(screen, keep);

    for (int line = 0; line < 3; ++line) {
        LineMatch read = RecogniseLine(LineFont(), screen, Backdrop(), kBlack, kTextX, kLineY[line], ChannelCandidates(line));
        EXPECT_EQ(read.text, ChannelLine(line, 0)) << "line " << line + 1 << ": " << DescribeMatch(read);
        EXPECT_GE(read.score, kReadScore) << "line " << line + 1 << ": " << DescribeMatch(read);
        EXPECT_TRUE(InkIsPure(read)) << "line " << line + 1;
    }
    LineMatch gamma = RecogniseLine(LineFont(), screen, Backdrop(), kGreenInk, kTextX, kLineY[3],
                                    {kGammaLine, kNoGammaLine});
    EXPECT_EQ(gamma.text, kGammaLine) << DescribeMatch(gamma);
    EXPECT_GE(gamma.score, kReadScore) << DescribeMatch(gamma);
    EXPECT_TRUE(InkIsPure(gamma)) << "line 4";
    LineMatch rate = RecogniseLine(LineFont(), screen, Backdrop(), kGreenInk, kTextX, kLineY[4], RateCandidates());
    EXPECT_TRUE(rate.text == kStillChecking || RateOf(rate.text) >= 0) << DescribeMatch(rate);
    EXPECT_GE(rate.score, kReadScore) << DescribeMatch(rate);
    EXPECT_TRUE(InkIsPure(rate)) << "line 5";

    // Everywhere else the backdrop shows unchanged, and between the letters it shows through.
    int outside = 0, outside_off = 0, inside = 0, inside_backdrop = 0;
    std::string first_off;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            bool same = Distance(screen.At(x, y), Backdrop().At(x, y)) <= kBackdropTolerance;
            if (x < kTextRight && y >= kTextTop && y < kTextBottom) {
                ++inside;
                inside_backdrop += same;
                continue;
            }
            ++outside;
            if (!same && outside_off++ == 0)
                first_off = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Describe(screen.At(x, y)) +
                            ", the backdrop " + Describe(Backdrop().At(x, y));
        }
    }
    EXPECT_EQ(outside_off, 0) << outside_off << " of " << outside << " pixels away from the text differ from the "
                              << "backdrop; the first: " << first_off;
    EXPECT_GT(inside_backdrop, inside / 2) << "only " << inside_backdrop << " of " << inside
                                           << " pixels around the text show the backdrop";
}

TEST_F(VarnokOnXorg, FrameRateLineIsRenewedAboutOnceASecond) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    // Grab the line's rows often and keep each new picture of them with the time it appeared.
    struct Seen {
        Clock::time_point at;
        RgbImage band;
    };
    const int band_top = kLineY[4];
    std::vector<Seen> changes;
    auto until = Clock::now() + 3500ms;
    while (Clock::now() < until && program_->Running()) {
        RgbImage band = probe_->Grab(0, band_top, kWidth, kRateBandHeight);
        if (changes.empty() || !(band == changes.back().band)) changes.push_back({Clock::now(), band});
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(program_->Running()) << Ended();

    int last_rate = -1;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        RgbImage shown = WithBand(Backdrop(), changes[i].band, band_top);
        LineMatch read = RecogniseLine(LineFont(), shown, Backdrop(), kGreenInk, kTextX, kLineY[4], RateCandidates());
        EXPECT_GE(read.score, kReadScore) << "picture " << i << " of the line: " << DescribeMatch(read);
        EXPECT_TRUE(read.text == kStillChecking || RateOf(read.text) >= 0) << DescribeMatch(read);
        last_rate = RateOf(read.text);
        // The first renewal may come at the first frame; from then on each takes a second.
        if (i >= 2) {
            auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(changes[i].at - changes[i - 1].at);
            EXPECT_GE(gap.count(), 800) << "the line changed to \"" << read.text << "\" after only " << gap.count()
                                        << " ms";
        }
    }
    EXPECT_GE(changes.size(), 2u) << "the frame-rate line never changed in 3.5 s";
    // A busy loop draws more than one frame a second.
    EXPECT_GE(last_rate, 2) << "the line last read a rate of " << last_rate;
    RecordProperty("frames_per_second", last_rate);
}

TEST_F(VarnokOnXorg, ClickEndsWithStatusZeroAndGivesTheDesktopBack) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    TintRed(3);
    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

// On a desktop without a session bus the program starts none: a dbus-launch found first on the
// path would note it was run.
TEST_F(VarnokOnXorg, StartsNoSessionBusOfItsOwn) {
    TempDir bin;
    const std::string ran = bin.File("dbus-launch-ran");
    {
        std::ofstream script(bin.File("dbus-launch"));
        script << "#!/bin/sh\ntouch '" << ran << "'\nexit 1\n";
    }
    std::filesystem::permissions(bin.File("dbus-launch"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    Start(VARNOK_BIN, "/", {"PATH=" + bin.Path() + ":" + (path ? path : "/usr/bin:/bin"), "XDG_RUNTIME_DIR=" + bin.Path()});
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(FullScreenShown(window));
    ASSERT_TRUE(FramesShown(screen));
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the program ran dbus-launch";
    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

TEST_F(VarnokOnXorg, CloseRequestFromTheDesktopEndsLikeAClick) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    TintRed(1);
    probe_->RequestClose(window.id);
    ExpectOrderlyEnd("the close request");
}

class VarnokSignalled : public VarnokOnXorg, public ::testing::WithParamInterface<int> {};

TEST_P(VarnokSignalled, EndsLikeAClick) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    TintRed(2);
    program_->Signal(GetParam());
    ExpectOrderlyEnd("the signal");
}

INSTANTIATE_TEST_SUITE_P(Signals, VarnokSignalled, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

// Keys sent through XTest step the three settings; the frame shows them and the CRTC, read by
// another client, holds the ramp computed from the desktop's one entry by entry. Stepping back to 0
// gives the desktop's entries back exactly.
TEST_F(VarnokOnXorg, ChannelKeysStepTheSettingsAndTheRampFollows) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    for (unsigned long key : {XK_Insert, XK_Insert, XK_Insert, XK_End, XK_End, XK_Next}) probe_->PressKey(key);
    ASSERT_TRUE(RampSetFor(3, -2, -1));
    EXPECT_TRUE(ChannelLinesShow({3, -2, -1}));
    screen = Screen();
    LineMatch gamma = RecogniseLine(LineFont(), screen, Backdrop(), kGreenInk, kTextX, kLineY[3], {kGammaLine, kNoGammaLine});
    EXPECT_EQ(gamma.text, kGammaLine) << DescribeMatch(gamma);
    EXPECT_TRUE(InkIsPure(gamma)) << "line 4";

    // A big step far from the start, then all the way back.
    for (int i = 0; i < 40; ++i) probe_->PressKey(XK_Prior);
    ASSERT_TRUE(RampSetFor(3, -2, 39));
    for (unsigned long key : {XK_Delete, XK_Delete, XK_Delete, XK_Home, XK_Home}) probe_->PressKey(key);
    for (int i = 0; i < 39; ++i) probe_->PressKey(XK_Next);
    ASSERT_TRUE(RampSetFor(0, 0, 0));
    EXPECT_TRUE(program_->Running()) << Ended();

    TintRed(1);
    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

// The keypad's Ins, Del, Home, End, PgUp and PgDn step the settings as the main keys do while
// NumLock is off; with NumLock on they are digits and step nothing.
TEST_F(VarnokOnXorg, KeypadStepsAsTheMainKeysWithNumLockOff) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    const unsigned long keypad[] = {XK_KP_Insert, XK_KP_Insert, XK_KP_Insert, XK_KP_Delete, XK_KP_Home,
                                    XK_KP_Home,   XK_KP_End,    XK_KP_End,    XK_KP_End,    XK_KP_Prior,
                                    XK_KP_Prior,  XK_KP_Prior,  XK_KP_Prior,  XK_KP_Next};
    for (unsigned long key : keypad) probe_->PressKey(key);
    ASSERT_TRUE(RampSetFor(2, -1, 3)) << "with NumLock off";
    EXPECT_TRUE(ChannelLinesShow({2, -1, 3})) << "with NumLock off";

    probe_->PressKey(XK_Num_Lock);
    for (unsigned long key : keypad) probe_->PressKey(key);
    // A main key after them: once its step shows, the keypad's have been seen too.
    probe_->PressKey(XK_Insert);
    ASSERT_TRUE(RampSetFor(3, -1, 3)) << "with NumLock on";
    EXPECT_TRUE(ChannelLinesShow({3, -1, 3})) << "with NumLock on";

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

TEST_F(VarnokOnXorg, MissingBackdropIsReportedAndEndsWithFailure) {
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    // The working directory holds a backdrop; the program must not take it for its own.
    Start(install.File("varnok"), std::filesystem::path(BACKDROP_BMP).parent_path());

    std::optional<TitledWindow> box;
    ScreenMode mode_with_box;
    WaitUntil(kLimit, [&] {
        for (const auto& window : probe_->WindowsTitled(kTitle))
            if (window.viewable && window.dialog) box = window;
        mode_with_box = probe_->CurrentMode();
        return box || !program_->Running();
    });
    Screen();
    ASSERT_TRUE(box) << "no message box titled \"" << kTitle << "\" appeared; " << Ended();
    // Start-up failed after the screen was taken, and the report leaves it so until the end.
    EXPECT_TRUE(IsProgramMode(mode_with_box)) << "while the report shows the screen is at "
                                              << Describe(mode_with_box);
    EXPECT_TRUE(MainWindow()) << "the program's window is not shown while the report is";

    // Answer the box as a user would, with its default button; signals only if that fails.
    std::string answered_by = "Return";
    probe_->FocusWindow(box->id);
    probe_->PressKey(XK_Return);
    auto status = program_->WaitForExit(3s);
    if (!status) {
        answered_by = "Escape";
        probe_->FocusWindow(box->id);
        probe_->PressKey(XK_Escape);
        status = program_->WaitForExit(3s);
    }
    if (!status) {
        answered_by = "SIGTERM";
        program_->Signal(SIGTERM);
        status = program_->WaitForExit(3s);
    }
    if (!status) {
        answered_by = "SIGKILL";
        program_->KillGroup();
        status = program_->WaitForExit(0ms);
    }
    RecordProperty("message_box_answered_by", answered_by);
    EXPECT_EQ(answered_by, "Return") << "the message box did not take its answer from the keyboard";
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeWaitStatus(*status);

    // The report on stderr names the file and gives the error's number.
    std::string report = program_->Stderr();
    std::string path = install.File("BackDrop.bmp");
    std::string report_line;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.find(path) != std::string::npos) report_line = line;
    ASSERT_FALSE(report_line.empty()) << "stderr does not name " << path << ":\n" << report;
    std::string without_path = report_line;
    without_path.erase(without_path.find(path), path.size());
    EXPECT_TRUE(std::regex_search(without_path, std::regex("[0-9]+"))) << "no number in: " << report_line;

    ExpectDesktopBack();
}

// Every way a user takes the screen away without a window manager: the desktop has its own mode
// and ramp while the program waits, and when the screen comes back the program takes 640 x 480
// again, its frames show once more and its ramp is set again.
class VarnokLosesTheScreen : public VarnokOnXorg, public ::testing::WithParamInterface<const char*> {};

TEST_P(VarnokLosesTheScreen, WaitsWithTheDesktopBackThenRetakesTheScreen) {
    const std::string way = GetParam();
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));

    TintRed(2);

    ASSERT_TRUE(LostAndRegained(way, window, screen));
    // The program's ramp again, computed from the ramp it saved at start.
    EXPECT_TRUE(RampSetFor(2, 0, 0)) << "after the screen came back";

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Ways, VarnokLosesTheScreen, ::testing::Values("unmapped", "focus_elsewhere"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A display without XRandR has no hardware ramp: the status lines are red, and the keys still
// step the settings shown.
class VarnokWithoutHardwareGamma : public VarnokOnXorg {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XServer::XvfbWithoutRandr{kWidth, kHeight}));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName(), false));
        status_ink_ = kRedInk;
    }
};

TEST_F(VarnokWithoutHardwareGamma, SaysSoInRedAndTheKeysStillStep) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    LineMatch gamma = RecogniseLine(LineFont(), screen, Backdrop(), kRedInk, kTextX, kLineY[3], {kGammaLine, kNoGammaLine});
    EXPECT_EQ(gamma.text, kNoGammaLine) << DescribeMatch(gamma);
    EXPECT_TRUE(InkIsPure(gamma)) << "line 4";

    for (unsigned long key : {XK_Insert, XK_Insert, XK_Home, XK_Next, XK_Next, XK_Next}) probe_->PressKey(key);
    EXPECT_TRUE(ChannelLinesShow({2, 1, -3}));

    probe_->Click(kWidth / 2, kHeight / 2);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the click";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
}

// Started where no display can be reached (from a text console, or with DISPLAY naming nothing):
// SDL would fall back to a driver that shows nothing, and the program would spin on unseen.
TEST(VarnokWithoutADisplay, SaysSoAndEndsWithFailure) {
    TempDir output;
    ChildProcess program(VARNOK_BIN, "/", "", output.Path());
    auto status = program.WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs with no display to show on";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeWaitStatus(*status);
    EXPECT_TRUE(std::regex_search(program.Stderr(), std::regex("varnok: error -?[0-9]+ .*could not open the display")))
        << program.Stderr();
}

}  // namespace
