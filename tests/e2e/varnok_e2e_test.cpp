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
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;
// How long the program's mode and window must hold before the tests look at them.
constexpr auto kSteady = 300ms;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
const char* const kTitle = "Varnok";

const Rgb kBlack{0, 0, 0};
// The dummy driver's CRTCs have a hardware gamma ramp, so the two status lines are green there; on
// a display without one they are red.
const Rgb kGreenInk{0, 255, 0};
const Rgb kRedInk{255, 0, 0};
const char* const kGammaLine = "Gamma Correction possible";
const char* const kNoGammaLine = "Gamma Correction not possible - No Hardware";
const char* const kStillChecking = "Frame Rate: Still Checking";

constexpr int kTextX = 10;
constexpr int kLineY[5] = {10, 25, 40, 55, 70};
// Where the five lines may draw: left of this column and between these rows.
constexpr int kTextRight = 440;
constexpr int kTextTop = 6;
constexpr int kTextBottom = 94;

// A line is read when its ink overlaps the best candidate's this much, and its fully covered
// pixels show the pure ink colour this often.
constexpr double kReadScore = 0.8;
constexpr double kSolidShare = 0.9;
// A frame is on screen when the fourth line shows this many pixels of its ink.
constexpr int kInkSeen = 50;
// Away from the text the screen is the backdrop, give or take this much per channel.
constexpr int kBackdropTolerance = 8;

const RgbImage& Backdrop() {
    static const RgbImage backdrop = LoadBmp(BACKDROP_BMP);
    return backdrop;
}

ReferenceFont& Font() {
    static ReferenceFont font;
    return font;
}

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

std::string RateLine(int count) {
    return "Frame rate: " + std::to_string(count) + " per second";
}

// Every text the frame-rate line can show in a window of up to 32767 frames.
const std::vector<std::string>& RateCandidates() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all{kStillChecking, RateLine(1000), RateLine(100), RateLine(10)};
        for (int count = 0; count <= 32767; ++count) all.push_back(RateLine(count));
        return all;
    }();
    return texts;
}

// The count in a frame-rate text, or -1 for any other text.
int RateOf(const std::string& text) {
    std::smatch found;
    static const std::regex rate("Frame rate: (-?[0-9]+) per second");
    return std::regex_match(text, found, rate) ? std::stoi(found[1]) : -1;
}

std::string DescribeMatch(const LineMatch& match) {
    std::ostringstream text;
    text << "read \"" << match.text << "\" (overlap " << match.score << ", offset " << match.dx << "," << match.dy
         << ", " << match.solid_in_ink << " of " << match.solid_pixels << " solid pixels in ink)";
    return text.str();
}

::testing::AssertionResult InkIsPure(const LineMatch& match) {
    if (match.solid_pixels >= 20 && match.solid_in_ink >= kSolidShare * match.solid_pixels)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the text's colour is off: " << DescribeMatch(match);
}

// The backdrop with one band of rows taken from the screen, so that a line can be read from a
// small grab.
RgbImage WithBand(const RgbImage& base, const RgbImage& band, int top) {
    RgbImage combined = base;
    for (int y = 0; y < band.Height(); ++y)
        for (int x = 0; x < band.Width(); ++x) combined.Set(x, top + y, band.At(x, y));
    return combined;
}

class VarnokOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        ScreenMode desktop = probe_->CurrentMode();
        ASSERT_TRUE(IsDesktop(desktop)) << "the test server starts at " << Describe(desktop);
        const std::size_t size = probe_->PrimaryGamma().red.size();
        ASSERT_EQ(size, 256u) << "the dummy driver's CRTC ramp has another size";
        desktop_ramp_ = DesktopRamp(size);
        probe_->SetPrimaryGamma(desktop_ramp_);
        ASSERT_EQ(probe_->PrimaryGamma(), desktop_ramp_);
    }

    void TearDown() override {
        if (HasFailure() && !last_screen_.Empty()) {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : name)
                if (c == '/') c = '_';
            std::string path = "varnok-e2e-" + name + ".bmp";
            SaveBmp(last_screen_, path);
            std::cout << "The last screen seen is in " << std::filesystem::absolute(path) << "\n";
        }
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
        probe_.reset();
        server_.reset();
    }

    // Runs a program file, the built one unless told, from a working directory without a backdrop
    // unless told: the program must find its backdrop beside its own file.
    void Start(const std::string& program = VARNOK_BIN, const std::string& working_dir = "/") {
        program_ = std::make_unique<ChildProcess>(program, working_dir, server_->DisplayName(), output_.Path());
    }

    RgbImage Screen() {
        last_screen_ = probe_->GrabScreen();
        return last_screen_;
    }

    std::string Ended() {
        auto status = program_->WaitForExit(0ms);
        return status ? "the program ended early (" + DescribeWaitStatus(*status) + "), stderr:\n" + program_->Stderr()
                      : "the program is still running";
    }

    // The program's own window: titled, not a dialog.
    std::optional<TitledWindow> MainWindow() {
        for (const auto& window : probe_->WindowsTitled(kTitle))
            if (window.viewable && !window.dialog) return window;
        return std::nullopt;
    }

    // Waits until the screen is in the program's mode and its window is shown, and both have
    // stayed so for a moment: a window system may switch modes or make windows more than once
    // on the way.
    ::testing::AssertionResult FullScreenShown(TitledWindow& window) {
        ScreenMode mode;
        std::optional<TitledWindow> found;
        Window steady_window = 0;
        Clock::time_point steady_since;
        bool steady = WaitUntil(kLimit, [&] {
            mode = probe_->CurrentMode();
            found = MainWindow();
            if (!program_->Running()) return true;
            if (!IsProgramMode(mode) || !found) {
                steady_window = 0;
                return false;
            }
            if (found->id != steady_window) {
                steady_window = found->id;
                steady_since = Clock::now();
            }
            return Clock::now() - steady_since >= kSteady;
        });
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        if (!found) return ::testing::AssertionFailure() << "no window titled \"" << kTitle << "\" is shown";
        if (!IsProgramMode(mode)) return ::testing::AssertionFailure() << "the screen stays at " << Describe(mode);
        if (!steady) return ::testing::AssertionFailure() << "the screen's mode or the window keeps changing";
        window = *found;
        return ::testing::AssertionSuccess();
    }

    // Waits until frames are on screen: the backdrop shows away from the text, and ink of the
    // status lines' colour shows where the fourth line goes. (A black screen before the first frame
    // looks like ink on the dark ground there, so the backdrop must be seen too.) What the lines
    // say is for the picture's own test to judge.
    ::testing::AssertionResult FramesShown(RgbImage& screen) {
        int ink = 0;
        int backdrop_seen = 0;
        int sampled = 0;
        WaitUntil(kLimit, [&] {
            screen = Screen();
            if (screen.Width() != kWidth || screen.Height() != kHeight || !program_->Running()) return true;
            backdrop_seen = sampled = 0;
            for (int y = kTextBottom; y < kHeight; y += 4)
                for (int x = 0; x < kWidth; x += 4, ++sampled)
                    backdrop_seen += Distance(screen.At(x, y), Backdrop().At(x, y)) <= kBackdropTolerance;
            ink = InkPixels(screen, Backdrop(), status_ink_, 0, kLineY[3], kTextRight, kLineY[4] - kLineY[3]);
            return ink >= kInkSeen && backdrop_seen >= sampled * 95 / 100;
        });
        if (!program_->Running()) return ::testing::AssertionFailure() << Ended();
        if (screen.Width() != kWidth || screen.Height() != kHeight)
            return ::testing::AssertionFailure() << "the screen is " << screen.Width() << "x" << screen.Height();
        if (backdrop_seen < sampled * 95 / 100)
            return ::testing::AssertionFailure() << "the backdrop shows in only " << backdrop_seen << " of " << sampled
                                                 << " points away from the text";
        if (ink < kInkSeen)
            return ::testing::AssertionFailure() << "no frame shows the fourth line: " << ink << " pixels of its ink";
        return ::testing::AssertionSuccess();
    }

    // Starts the built program and waits until it holds the screen and shows frames.
    ::testing::AssertionResult StartedAndShowing(TitledWindow& window, RgbImage& screen) {
        Start();
        ::testing::AssertionResult shown = FullScreenShown(window);
        return shown ? FramesShown(screen) : shown;
    }

    // Waits until the first three lines show these settings; says what they read otherwise.
    ::testing::AssertionResult ChannelLinesShow(const int (&settings)[3]) {
        std::string lines;
        bool shown = WaitUntil(kLimit, [&] {
            RgbImage screen = Screen();
            lines.clear();
            bool all = true;
            for (int line = 0; line < 3; ++line) {
                LineMatch read =
                    RecogniseLine(Font(), screen, Backdrop(), kBlack, kTextX, kLineY[line], ChannelCandidates(line));
                lines += " \"" + read.text + "\"";
                all = all && read.text == ChannelLine(line, settings[line]);
            }
            return all || !program_->Running();
        });
        if (shown && program_->Running()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the channel lines read" << lines;
    }

    // The desktop's mode and its own gamma ramp, bit for bit, come back (within the limit).
    ::testing::AssertionResult DesktopIsBack() {
        ScreenMode mode;
        CrtcRamp ramp;
        WaitUntil(kLimit, [&] {
            mode = probe_->CurrentMode();
            ramp = probe_->PrimaryGamma();
            return IsDesktop(mode) && ramp == desktop_ramp_;
        });
        if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!(ramp == desktop_ramp_))
            return ::testing::AssertionFailure() << "the desktop's ramp is not back: " << FirstDifference(ramp, desktop_ramp_);
        return ::testing::AssertionSuccess();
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

    // After the program has ended the desktop's mode and ramp come back.
    void ExpectDesktopBack() {
        EXPECT_TRUE(DesktopIsBack()) << "after the program";
        EXPECT_FALSE(MainWindow()) << "the program's window is still shown";
    }

    // After what the test did, the program ends with status 0 and the desktop has its mode back.
    void ExpectOrderlyEnd(const char* after) {
        auto status = program_->WaitForExit(kLimit);
        ASSERT_TRUE(status) << "the program still runs " << kLimit.count() << " s after " << after;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
        ExpectDesktopBack();
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    RgbImage last_screen_;
    CrtcRamp desktop_ramp_;
    Rgb status_ink_ = kGreenInk;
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
        LineMatch read = RecogniseLine(Font(), screen, Backdrop(), kBlack, kTextX, kLineY[line], ChannelCandidates(line));
        EXPECT_EQ(read.text, ChannelLine(line, 0)) << "line " << line + 1 << ": " << DescribeMatch(read);
        EXPECT_GE(read.score, kReadScore) << "line " << line + 1 << ": " << DescribeMatch(read);
        EXPECT_TRUE(InkIsPure(read)) << "line " << line + 1;
    }
    LineMatch gamma = RecogniseLine(Font(), screen, Backdrop(), kGreenInk, kTextX, kLineY[3],
                                    {kGammaLine, kNoGammaLine});
    EXPECT_EQ(gamma.text, kGammaLine) << DescribeMatch(gamma);
    EXPECT_GE(gamma.score, kReadScore) << DescribeMatch(gamma);
    EXPECT_TRUE(InkIsPure(gamma)) << "line 4";
    LineMatch rate = RecogniseLine(Font(), screen, Backdrop(), kGreenInk, kTextX, kLineY[4], RateCandidates());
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
    const int band_height = 22;
    std::vector<Seen> changes;
    auto until = Clock::now() + 3500ms;
    while (Clock::now() < until && program_->Running()) {
        RgbImage band = probe_->Grab(0, band_top, kWidth, band_height);
        if (changes.empty() || !(band == changes.back().band)) changes.push_back({Clock::now(), band});
        std::this_thread::sleep_for(30ms);
    }
    ASSERT_TRUE(program_->Running()) << Ended();

    int last_rate = -1;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        RgbImage shown = WithBand(Backdrop(), changes[i].band, band_top);
        LineMatch read = RecogniseLine(Font(), shown, Backdrop(), kGreenInk, kTextX, kLineY[4], RateCandidates());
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
    LineMatch gamma = RecogniseLine(Font(), screen, Backdrop(), kGreenInk, kTextX, kLineY[3], {kGammaLine, kNoGammaLine});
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

    if (way == "unmapped")
        probe_->Unmap(window.id);
    else
        probe_->FocusWindow(probe_->CreateOtherWindow());
    EXPECT_TRUE(DesktopIsBack()) << "while the screen is away";
    ASSERT_TRUE(program_->Running()) << Ended();

    if (way == "unmapped")
        probe_->Map(window.id);
    else
        probe_->FocusWindow(window.id);
    ASSERT_TRUE(FullScreenShown(window));
    ASSERT_TRUE(FramesShown(screen));
    // The program's ramp again, computed from the ramp it saved at start.
    EXPECT_TRUE(RampSetFor(2, 0, 0)) << "after the screen came back";

    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Ways, VarnokLosesTheScreen, ::testing::Values("unmapped", "focus_elsewhere"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(VarnokOnXorg, BackdropOfAnotherSizeIsStretchedOverTheWholeScreen) {
    // Four quadrants of distinct colours in a 320 x 200 file.
    const Rgb top_left{40, 160, 220}, top_right{230, 200, 40}, bottom_left{60, 180, 90}, bottom_right{150, 60, 170};
    RgbImage small(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            small.Set(x, y, y < 100 ? (x < 160 ? top_left : top_right) : (x < 160 ? bottom_left : bottom_right));
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    SaveBmp(small, install.File("BackDrop.bmp"));
    Start(install.File("varnok"));
    TitledWindow window;
    ASSERT_TRUE(FullScreenShown(window));

    // The corners, the middle, and points where a tiled or unscaled picture would differ.
    struct Sample {
        int x, y;
        Rgb colour;
    };
    const std::vector<Sample> samples{
        {1, 1, top_left},       {638, 1, top_right},       {1, 478, bottom_left},      {638, 478, bottom_right},
        {300, 220, top_left},   {340, 220, top_right},     {300, 260, bottom_left},    {340, 260, bottom_right},
        {200, 150, top_left},   {600, 120, top_right},     {100, 400, bottom_left},    {500, 400, bottom_right},
    };
    std::string wrong;
    WaitUntil(kLimit, [&] {
        RgbImage screen = Screen();
        wrong.clear();
        if (screen.Width() != kWidth || screen.Height() != kHeight) return !program_->Running();
        for (const auto& sample : samples)
            if (Distance(screen.At(sample.x, sample.y), sample.colour) > 12)
                wrong += " (" + std::to_string(sample.x) + ", " + std::to_string(sample.y) + ") is " +
                         Describe(screen.At(sample.x, sample.y)) + " not " + Describe(sample.colour) + ";";
        return wrong.empty() || !program_->Running();
    });
    ASSERT_TRUE(program_->Running()) << Ended();
    EXPECT_TRUE(wrong.empty()) << "the picture does not fill the screen:" << wrong;
}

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
    LineMatch gamma = RecogniseLine(Font(), screen, Backdrop(), kRedInk, kTextX, kLineY[3], {kGammaLine, kNoGammaLine});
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
