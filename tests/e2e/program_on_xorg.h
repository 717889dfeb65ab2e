// The built program on a private Xorg with the dummy driver, as the end-to-end suites that look at
// its screen share it: where the five lines are drawn, reading the frame-rate line, and a fixture
// that starts the server and the program and waits (bounded) until the program holds the screen.
// Built into each test that uses it, beside the program's path and backdrop that test is told.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

inline constexpr std::chrono::seconds kLimit{10};
// How long the program's mode and window must hold before the tests look at them.
inline constexpr std::chrono::milliseconds kSteady{300};
inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
inline constexpr const char* kTitle = "Varnok";

// The dummy driver's CRTCs have a hardware gamma ramp, so the two status lines are green there; on
// a display without one they are red.
inline constexpr Rgb kGreenInk{0, 255, 0};
inline constexpr Rgb kRedInk{255, 0, 0};
inline constexpr const char* kStillChecking = "Frame Rate: Still Checking";

inline constexpr int kTextX = 10;
inline constexpr int kLineY[5] = {10, 25, 40, 55, 70};
// Where the five lines may draw: left of this column and between these rows.
inline constexpr int kTextRight = 440;
inline constexpr int kTextTop = 6;
inline constexpr int kTextBottom = 94;
// Rows of the screen that hold the frame-rate line, grabbed alone when only it is read.
inline constexpr int kRateBandHeight = 22;

// A line is read when its ink overlaps the best candidate's this much.
inline constexpr double kReadScore = 0.8;
// A frame is on screen when the fourth line shows this many pixels of its ink.
inline constexpr int kInkSeen = 50;
// Away from the text the screen is the backdrop, give or take this much per channel.
inline constexpr int kBackdropTolerance = 8;

// The built backdrop, and the font the lines are read with (not Font, which Xlib takes).
const RgbImage& Backdrop();
ReferenceFont& LineFont();

std::string RateLine(int count);
// Every text the frame-rate line can show in a window of up to 32767 frames.
const std::vector<std::string>& RateCandidates();
// The count in a frame-rate text, or -1 for any other text.
int RateOf(const std::string& text);
std::string DescribeMatch(const LineMatch& match);
// The backdrop with one band of rows taken from the screen, so that a line can be read from a
// small grab.
RgbImage WithBand(const RgbImage& base, const RgbImage& band, int top);

class ProgramOnXorg : public ::testing::Test {
protected:
    // A server with no arguments beyond the usual; a suite that wants others calls StartServer.
    void SetUp() override { StartServer({}); }
    // Keeps the last screen seen and the program's stderr when the test has failed.
    void TearDown() override;

    // Starts Xorg with these extra arguments, whose CRTC must have this many gamma entries, and
    // sets the desktop's own ramp (DesktopRamp) on that CRTC.
    // config: the server's configuration file, the usual one unless said.
    void StartServer(const std::vector<std::string>& extra_arguments, std::size_t gamma_size = 256,
                     const std::string& config = XORG_CONF);

    // Runs a program file, the built one unless told, from a working directory without a backdrop
    // unless told: the program must find its backdrop beside its own file. environment holds
    // "NAME=value" entries set for it.
    void Start(const std::string& program = VARNOK_BIN, const std::string& working_dir = "/",
               const std::vector<std::string>& environment = {});

    RgbImage Screen();
    // Why the program is not there to look at: its end, or that it still runs.
    std::string Ended();
    // The program's own window: titled, not a dialog.
    std::optional<TitledWindow> MainWindow();

    // Waits until the screen is in the program's mode and its window is shown, and both have
    // stayed so for a moment: a window system may switch modes or make windows more than once
    // on the way.
    ::testing::AssertionResult FullScreenShown(TitledWindow& window);
    // Waits until frames are on screen: the backdrop shows away from the text, and ink of the
    // status lines' colour shows where the fourth line goes.
    ::testing::AssertionResult FramesShown(RgbImage& screen);
    // Starts the built program (with this environment) and waits until it holds the screen and
    // shows frames.
    ::testing::AssertionResult StartedAndShowing(TitledWindow& window, RgbImage& screen,
                                                 const std::vector<std::string>& environment = {});

    // Takes the screen away as a user does without a window manager, the window unmapped
    // ("unmapped") or the focus given to a window of the test's own ("focus_elsewhere"), waits for
    // the desktop's mode and ramp, then gives the screen back the same way and waits until the
    // program holds it again and shows frames.
    ::testing::AssertionResult LostAndRegained(const std::string& way, TitledWindow& window, RgbImage& screen);

    // The frame-rate line as it shows now, read from a grab of its rows alone.
    LineMatch RateLineShown();

    // The desktop's mode and its own gamma ramp, bit for bit, come back (within the limit).
    ::testing::AssertionResult DesktopIsBack();
    // After the program has ended the desktop's mode and ramp come back.
    void ExpectDesktopBack();
    // After what the test did, the program ends with status 0 and the desktop has its mode back.
    void ExpectOrderlyEnd(const char* after);

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    RgbImage last_screen_;
    CrtcRamp desktop_ramp_;
    Rgb status_ink_ = kGreenInk;
};
