// The shared fixture of the end-to-end suites that look at the program's screen: the server, the
// program, the bounded waits for its mode and frames, and the frame-rate line read off the screen.
#include "program_on_xorg.h"

#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "desktop_state.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The picture is loaded on the first call and kept for the rest of the process. FramesShown asks
// for it at every sampled point, so it must not be loaded anew each time.
const RgbImage& Backdrop() {
    static const RgbImage backdrop = LoadBmp(BACKDROP_BMP);
    return backdrop;
}

ReferenceFont& LineFont() {
    static ReferenceFont font;
    return font;
}

std::string RateLine(int count) {
    return "Frame rate: " + std::to_string(count) + " per second";
}

// The list is built once and holds 32772 texts: the checking text, three counts put first, and the
// counts 0 to 32767. 1000, 100 and 10 therefore appear twice, and a match on either copy gives the
// same text.
const std::vector<std::string>& RateCandidates() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all{kStillChecking, RateLine(1000), RateLine(100), RateLine(10)};
        for (int count = 0; count <= 32767; ++count) all.push_back(RateLine(count));
        return all;
    }();
    return texts;
}

// The whole text must match, so "Frame rate: 60 per second" gives 60 while kStillChecking, with
// its capital R, gives -1. The pattern admits a minus sign, so a count of -1 can't be told from no
// match.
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

// Row 0 of the band lands on row top of the copy, so top plus the band's height must stay within
// the base picture. RateLineShown puts 22 rows at 70, which fills rows 70 to 91 of 480.
RgbImage WithBand(const RgbImage& base, const RgbImage& band, int top) {
    RgbImage combined = base;
    for (int y = 0; y < band.Height(); ++y)
        for (int x = 0; x < band.Width(); ++x) combined.Set(x, top + y, band.At(x, y));
    return combined;
}

void ProgramOnXorg::StartServer(const std::vector<std::string>& extra_arguments, std::size_t gamma_size,
                                const std::string& config) {
    ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
    ASSERT_NO_THROW(server_ = std::make_unique<XServer>(config, extra_arguments));
    ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
    ScreenMode desktop = probe_->CurrentMode();
    ASSERT_TRUE(IsDesktop(desktop)) << "the test server starts at " << Describe(desktop);
    // The ramp's size is read before anything is written, because DesktopRamp builds the test's
    // ramp for exactly that many entries.
    const std::size_t size = probe_->PrimaryGamma().red.size();
    ASSERT_EQ(size, gamma_size) << "the dummy driver's CRTC ramp has another size";
    desktop_ramp_ = DesktopRamp(size);
    probe_->SetPrimaryGamma(desktop_ramp_);
    // DesktopIsBack later compares with this ramp exactly, so it must read back unchanged now;
    // otherwise a rounding by the server would look like the program's doing.
    ASSERT_EQ(probe_->PrimaryGamma(), desktop_ramp_);
}

void ProgramOnXorg::TearDown() {
    if (HasFailure() && !last_screen_.Empty()) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a slash, which would make the path point into a
        // folder: "Shows/red" becomes "Shows_red".
        for (char& c : name)
            if (c == '/') c = '_';
        std::string path = "varnok-e2e-" + name + ".bmp";
        SaveBmp(last_screen_, path);
        std::cout << "The last screen seen is in " << std::filesystem::absolute(path) << "\n";
    }
    if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
    // The order matters: the program goes while its server still runs, and the probe closes its
    // connection before the server is taken away.
    program_.reset();
    probe_.reset();
    server_.reset();
}

void ProgramOnXorg::Start(const std::string& program, const std::string& working_dir,
                          const std::vector<std::string>& environment) {
    // The new process is made before the assignment destroys the previous ChildProcess, and both
    // use the same output folder. A test that starts the program again should first wait for the
    // earlier run to end, as RunUnder does.
    program_ = std::make_unique<ChildProcess>(program, working_dir, server_->DisplayName(), output_.Path(), environment);
}

RgbImage ProgramOnXorg::Screen() {
    last_screen_ = probe_->GrabScreen();
    return last_screen_;
}

std::string ProgramOnXorg::Ended() {
    // A limit of zero only looks and doesn't wait, so this can be called while the program still
    // runs.
    auto status = program_->WaitForExit(0ms);
    return status ? "the program ended early (" + DescribeWaitStatus(*status) + "), stderr:\n" + program_->Stderr()
                  : "the program is still running";
}

std::optional<TitledWindow> ProgramOnXorg::MainWindow() {
    for (const auto& window : probe_->WindowsTitled(kTitle))
        if (window.viewable && !window.dialog) return window;
    return std::nullopt;
}

::testing::AssertionResult ProgramOnXorg::FullScreenShown(TitledWindow& window) {
    ScreenMode mode;
    std::optional<TitledWindow> found;
    Window steady_window = 0;
    Clock::time_point steady_since;
    bool steady = WaitUntil(kLimit, [&] {
        mode = probe_->CurrentMode();
        found = MainWindow();
        // A program that has ended stops the wait at once. The wait then returns true without a
        // steady screen, which is why Running is asked again before steady is looked at.
        if (!program_->Running()) return true;
        if (!IsProgramMode(mode) || !found) {
            // Forgetting the window restarts the hold even if the same window comes back. If it is
            // lost at 1.2 s and seen again at 1.3 s, the wait succeeds at 1.6 s at the earliest.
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

// (A black screen before the first frame looks like ink on the dark ground of the fourth line, so
// the backdrop must be seen too.) What the lines say is for the picture's own test to judge.
::testing::AssertionResult ProgramOnXorg::FramesShown(RgbImage& screen) {
    int ink = 0;
    int backdrop_seen = 0;
    int sampled = 0;
    WaitUntil(kLimit, [&] {
        screen = Screen();
        // The size is checked before any pixel is read, since the sampling below runs to kWidth
        // and kHeight.
        if (screen.Width() != kWidth || screen.Height() != kHeight || !program_->Running()) return true;
        backdrop_seen = sampled = 0;
        // Every fourth pixel of every fourth row below the text is sampled: 97 rows of 160 points
        // make 15520, of which 14744 must match the backdrop.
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

::testing::AssertionResult ProgramOnXorg::StartedAndShowing(TitledWindow& window, RgbImage& screen,
                                                            const std::vector<std::string>& environment) {
    Start(VARNOK_BIN, "/", environment);
    ::testing::AssertionResult shown = FullScreenShown(window);
    // A failure keeps its own message, and frames are waited for only once the window holds the
    // screen.
    return shown ? FramesShown(screen) : shown;
}

::testing::AssertionResult ProgramOnXorg::LostAndRegained(const std::string& way, TitledWindow& window,
                                                          RgbImage& screen) {
    if (way == "unmapped")
        probe_->Unmap(window.id);
    else
        probe_->FocusWindow(probe_->CreateOtherWindow());
    if (::testing::AssertionResult back = DesktopIsBack(); !back) return back << " while the screen is away";
    // The desktop also comes back when the program ends, so DesktopIsBack alone doesn't show that
    // the program survived losing the screen.
    if (!program_->Running()) return ::testing::AssertionFailure() << Ended();

    if (way == "unmapped")
        probe_->Map(window.id);
    else
        probe_->FocusWindow(window.id);
    ::testing::AssertionResult shown = FullScreenShown(window);
    if (shown) shown = FramesShown(screen);
    return shown ? shown : shown << " after the screen came back";
}

LineMatch ProgramOnXorg::RateLineShown() {
    const RgbImage band = probe_->Grab(0, kLineY[4], kWidth, kRateBandHeight);
    // The band goes back to its place on a full-size backdrop, so the line is read at the same
    // coordinates as on a whole screen.
    return RecogniseLine(LineFont(), WithBand(Backdrop(), band, kLineY[4]), Backdrop(), status_ink_, kTextX, kLineY[4],
                         RateCandidates());
}

::testing::AssertionResult ProgramOnXorg::DesktopIsBack() {
    ScreenMode mode;
    CrtcRamp ramp;
    WaitUntil(kLimit, [&] {
        mode = probe_->CurrentMode();
        ramp = probe_->PrimaryGamma();
        // Mode and ramp must both be right in the same look. Whether the program runs is not
        // asked, so this serves while it is away as well as after its end.
        return IsDesktop(mode) && ramp == desktop_ramp_;
    });
    if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
    if (!(ramp == desktop_ramp_))
        return ::testing::AssertionFailure() << "the desktop's ramp is not back: " << FirstDifference(ramp, desktop_ramp_);
    return ::testing::AssertionSuccess();
}

void ProgramOnXorg::ExpectDesktopBack() {
    EXPECT_TRUE(DesktopIsBack()) << "after the program";
    EXPECT_FALSE(MainWindow()) << "the program's window is still shown";
}

void ProgramOnXorg::ExpectOrderlyEnd(const char* after) {
    auto status = program_->WaitForExit(kLimit);
    // Without a status the function returns here, so the lines below can read it.
    ASSERT_TRUE(status) << "the program still runs " << kLimit.count() << " s after " << after;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    ExpectDesktopBack();
}
