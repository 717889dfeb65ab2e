// The built program with a bad or a good BackDrop.bmp beside it, on one private Xorg that the cases
// share: every bad file ends start-up with the error report naming the file, a failing status and
// the desktop back; a symbolic link to a good file shows its picture. Start-up times are printed.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bmp_fixtures.h"
#include "desktop_state.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above the 2 s a user may expect the report in: the test catches a hang, the printed figures
// say how fast it is.
constexpr auto kLimit = 10s;
// Serves as both the user and the group id when the program is run without root's rights.
constexpr uid_t kNobody = 65534;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The server and the probe are static and live for a whole suite, while the install directory, the
// output directory and the process are new for each test. GoogleTest runs the suite set-up for
// this class and for the parameterised one derived from it, so each of the two suites starts a
// server and stops it at its end.
class Backdrops : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An exception is kept as text instead of escaping here, so that SetUp fails each test
        // with the reason the server or the probe did not start.
        try {
            server_ = std::make_unique<XServer>(XORG_CONF);
            probe_ = std::make_unique<XProbe>(server_->DisplayName());
        } catch (const std::exception& error) {
            start_error_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        // The probe goes first because it was opened on this server's display.
        probe_.reset();
        server_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
        ASSERT_TRUE(server_ && probe_) << start_error_;
        // A case that left the screen in another mode would spoil the ones after it, so the next
        // test stops here with the mode it found.
        ASSERT_TRUE(IsDesktop(probe_->CurrentMode()))
            << "the shared server is not at its desktop mode: " << Describe(probe_->CurrentMode());
        // The ramp is built with as many entries as the CRTC's own and set anew for each test, so
        // DesktopIsBack compares against a known ramp and not against whatever an earlier case
        // left.
        desktop_ramp_ = DesktopRamp(probe_->PrimaryGamma().red.size());
        probe_->SetPrimaryGamma(desktop_ramp_);
        // Open to nobody, who runs the case that root could not.
        chmod(install_.Path().c_str(), 0755);
        // Each test runs its own copy, so that it can put its own BackDrop.bmp beside the
        // executable without touching the build directory or another case.
        CopyExecutable(VARNOK_BIN, install_.File("varnok"));
    }

    void TearDown() override {
        // The program is still unset when SetUp failed before Start, hence the check. Its stderr
        // has to be read before the reset below.
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
    }

    std::string BackdropPath() const { return install_.File("BackDrop.bmp"); }

    // Runs the installed copy, as nobody when asked: through setpriv, which keeps the output files
    // the test opened.
    void Start(bool as_nobody) {
        std::string program = install_.File("varnok");
        if (as_nobody) {
            const std::string wrapper = install_.File("varnok-as-nobody");
            WriteBytes(wrapper, {});
            std::ostringstream script;
            // With exec the shell is replaced by setpriv, and setpriv by the program, so the
            // process the test started is the program itself and its wait status is the program's
            // own, not a shell's.
            script << "#!/bin/sh\nexec setpriv --reuid=" << kNobody << " --regid=" << kNobody
                   << " --clear-groups " << program << "\n";
            const std::string text = script.str();
            WriteBytes(wrapper, std::vector<std::uint8_t>(text.begin(), text.end()));
            chmod(wrapper.c_str(), 0755);
            program = wrapper;
        }
        program_ = std::make_unique<ChildProcess>(program, "/", server_->DisplayName(), output_.Path());
    }

    // The report's box and the program's main window carry the same title, so the dialog flag
    // tells them apart: true finds the box, false the main window. Windows that exist but are not
    // viewable do not count.
    std::optional<TitledWindow> Titled(bool dialog) {
        for (const auto& window : probe_->WindowsTitled("Varnok"))
            if (window.viewable && window.dialog == dialog) return window;
        return std::nullopt;
    }

    ::testing::AssertionResult DesktopIsBack(std::chrono::milliseconds limit) {
        ScreenMode mode;
        bool ramp_back = false;
        // Mode and ramp are written on each try and keep the values of the last one, so after a
        // timeout the checks below can say which of the two is not back. Both must hold on the
        // same try.
        WaitUntil(limit, [&] {
            mode = probe_->CurrentMode();
            ramp_back = probe_->PrimaryGamma() == desktop_ramp_;
            return IsDesktop(mode) && ramp_back;
        });
        if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!ramp_back) return ::testing::AssertionFailure() << "the desktop's gamma ramp is not back";
        return ::testing::AssertionSuccess();
    }

    // The wait status after answering the report's box with Return, as a user would; the group is
    // killed if that does not end it.
    std::optional<int> AnswerTheReport() {
        // Where no box is up, no key is sent and the program simply gets the time limit to end by
        // itself.
        if (auto box = Titled(true)) {
            probe_->FocusWindow(box->id);
            probe_->PressKey(XK_Return);
        }
        auto status = program_->WaitForExit(kLimit);
        // The kill leaves the status empty, so a program that had to be killed fails the caller's
        // check and never passes for one that ended.
        if (!status) program_->KillGroup();
        return status;
    }

    static std::unique_ptr<XServer> server_;
    static std::unique_ptr<XProbe> probe_;
    static std::string start_error_;
    CrtcRamp desktop_ramp_;
    TempDir install_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
};

std::unique_ptr<XServer> Backdrops::server_;
std::unique_ptr<XProbe> Backdrops::probe_;
std::string Backdrops::start_error_;

// The parameter is the name of a BMP fixture, which supplies the file to place and the reason the
// report must give.
class BadBackdrop : public Backdrops, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadBackdrop, EndsStartUpWithTheReportNamingTheFileAndAFailingStatus) {
    const BmpFixture& fixture = BmpFixtureNamed(GetParam());
    PlaceBmpFixture(fixture, BackdropPath());
    // Root reads a file without read permission anyway.
    const bool as_nobody = fixture.placement == Placement::Unreadable && geteuid() == 0;

    // Taken before the launch, so the printed times include starting the process.
    const auto start = Clock::now();
    Start(as_nobody);
    long long report_ms = -1;
    long long box_ms = -1;
    // Each time is set once, on the first try that sees its event, and -1 means not seen yet. The
    // wait also stops when the program has ended, so that a crash does not use up the whole limit.
    WaitUntil(kLimit, [&] {
        if (report_ms < 0 && program_->Stderr().find(BackdropPath()) != std::string::npos) report_ms = MillisecondsSince(start);
        if (box_ms < 0 && Titled(true)) box_ms = MillisecondsSince(start);
        return (report_ms >= 0 && box_ms >= 0) || !program_->Running();
    });
    const auto answered = Clock::now();
    const auto status = AnswerTheReport();
    const long long end_ms = MillisecondsSince(answered);
    // Printed ahead of the checks, so a failing case shows its figures too; a -1 here is an event
    // that was not seen.
    std::cout << "BackDrop.bmp " << fixture.name << (as_nobody ? " (run as nobody)" : "") << ": report on stderr after "
              << report_ms << " ms, message box after " << box_ms << " ms, ended " << end_ms
              << " ms after the answer\n";

    // Without the report there is no line to examine further down, so this ends the test, while a
    // missing box is only noted and the remaining checks still run.
    ASSERT_GE(report_ms, 0) << "no report naming " << BackdropPath() << " within " << kLimit.count() << " s";
    EXPECT_GE(box_ms, 0) << "no message box titled \"Varnok\" within " << kLimit.count() << " s";
    ASSERT_TRUE(status) << "the program did not end after its report was answered";
    // Death by a signal is not accepted as a failing status: the program must exit by itself with
    // a code other than 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeWaitStatus(*status);

    // The report's line: the error's number, the file and the reason.
    std::string line;
    std::istringstream lines(program_->Stderr());
    // If several lines name the file, the last one is kept and checked.
    for (std::string candidate; std::getline(lines, candidate);)
        if (candidate.find(BackdropPath()) != std::string::npos) line = candidate;
    // The number may be negative: both "error 5" and "error -5" match.
    EXPECT_TRUE(std::regex_search(line, std::regex("error -?[0-9]+"))) << line;
    EXPECT_NE(line.find(fixture.reason), std::string::npos) << line;

    EXPECT_TRUE(DesktopIsBack(kLimit)) << "after the program";
    EXPECT_FALSE(Titled(false)) << "the program's window is still shown";
}

INSTANTIATE_TEST_SUITE_P(Files, BadBackdrop,
                         ::testing::Values("missing", "directory", "pixels-cut", "int32-max-x-int32-max", "unreadable",
                                           "png-renamed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "pixels-cut" becomes "pixels_cut".
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_F(Backdrops, SymbolicLinkToAGoodFileShowsItsPicture) {
    const BmpFixture& fixture = BmpFixtureNamed("symlink-to-rgb24");
    PlaceBmpFixture(fixture, BackdropPath());
    const BmpImage& picture = fixture.picture;
    Start(false);

    // The middle of each of the picture's pixels, stretched over the screen, below the text.
    std::string wrong;
    WaitUntil(kLimit, [&] {
        // Cleared on each try, so that only the mismatches of the last screen grabbed are
        // reported.
        wrong.clear();
        const RgbImage screen = probe_->GrabScreen();
        // Until the mode has changed the grab has another size, and the sample points below are
        // worked out for 640 x 480 only.
        if (screen.Width() != 640 || screen.Height() != 480) {
            wrong = "the screen is " + std::to_string(screen.Width()) + " x " + std::to_string(screen.Height());
            return !program_->Running();
        }
        for (int y = 0; y < picture.height; ++y) {
            // The centre of row y after stretching, in whole numbers: for a picture 4 rows high,
            // row 0 gives 1 * 480 / 8 = 60, which is skipped as lying above 100, and row 1 gives 3
            // * 480 / 8 = 180. Columns work the same way with 640.
            const int sy = (2 * y + 1) * 480 / (2 * picture.height);
            if (sy < 100) continue;
            for (int x = 0; x < picture.width; ++x) {
                const int sx = (2 * x + 1) * 640 / (2 * picture.width);
                const Rgb seen = screen.At(sx, sy);
                const std::uint32_t colour = picture.At(x, y);
                // The colour is packed as 0xRRGGBB and each cast keeps the low byte of the shifted
                // value: 0x28A0DC gives 40, 160, 220.
                const Rgb wanted{static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                 static_cast<std::uint8_t>(colour)};
                if (Distance(seen, wanted) > 8) wrong += " (" + std::to_string(sx) + ", " + std::to_string(sy) + ") is " + Describe(seen) + " not " + Describe(wanted) + ";";
            }
        }
        return wrong.empty() || !program_->Running();
    });
    // Checked first because the wait also ends when the program does; its stderr then says more
    // than a list of wrong pixels.
    ASSERT_TRUE(program_->Running()) << "the program ended: " << program_->Stderr();
    EXPECT_TRUE(wrong.empty()) << "the linked picture is not on screen:" << wrong;

    // The click is what ends the program here, and this time the exit code must be 0.
    probe_->Click(320, 240);
    const auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the click";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    EXPECT_TRUE(DesktopIsBack(kLimit));
}

}  // namespace
