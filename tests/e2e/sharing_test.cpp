// Sharing the desktop, on a private Xorg with the dummy driver: the program started with its
// standard files closed, a second instance beside the first, the user changing the screen while the
// program waits or holds it, a monitor switched off under it, an end signal at the error report, a
// display that never answers, the largest backdrop the README allows, and no shared memory left
// after any end. Every wait is bounded.
// GoogleTest and the BMP writer before Xlib, whose macros (None, Bool) clash with their names.
#include <gtest/gtest.h>
#include "bmp_fixtures.h"
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop_state.h"
#include "process.h"
#include "program_on_xorg.h"
#include "shared_segments.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kWatcherName = "varnok-watcher";

// A shell script that runs the program with some of its standard files closed.
std::string WriteLauncher(const TempDir& directory, const std::string& program, const std::string& redirections) {
    const std::string path = directory.File("launch");
    std::ofstream(path) << "#!/bin/sh\nexec '" << program << "' " << redirections << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

class SharingOnXorg : public ProgramOnXorg {
protected:
    // Runs xrandr on the test's server, as a user at the desktop does.
    ::testing::AssertionResult Xrandr(const std::string& arguments) {
        const std::string command = "DISPLAY=" + server_->DisplayName() + " xrandr " + arguments + " 2>&1";
        const int status = std::system(command.c_str());
        if (status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "'xrandr " << arguments << "' failed (" << status << ")";
    }

    void SetUp() override {
        // A watcher whose program has gone comes to the test, not to init, and is reaped here.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ProgramOnXorg::SetUp();
    }

    void TearDown() override {
        if (second_ && HasFailure()) std::cout << "The second program's stderr:\n" << second_->Stderr() << "\n";
        second_.reset();
        ProgramOnXorg::TearDown();
    }

    // Presses Insert until the program's ramp is on the CRTC.
    ::testing::AssertionResult Tinted() { return Tinted(*program_); }
    ::testing::AssertionResult Tinted(ChildProcess& program) {
        const bool tinted = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(probe_->PrimaryGamma() == desktop_ramp_) || !program.Running();
        }, 200ms);
        if (!tinted || !program.Running())
            return ::testing::AssertionFailure() << "the program never set a ramp of its own: " << program.Stderr();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<ChildProcess> StartAnother() {
        return std::make_unique<ChildProcess>(VARNOK_BIN, "/", server_->DisplayName(), second_output_.Path());
    }

    // A dialog titled as the program is shown: its error report.
    bool ReportShown() {
        for (const auto& window : probe_->WindowsTitled(kTitle))
            if (window.viewable && window.dialog) return true;
        return false;
    }
    ::testing::AssertionResult ShowingItsReport() {
        if (WaitUntil(kLimit, [&] { return ReportShown() || !program_->Running(); }) && program_->Running())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no error report shown: " << Ended();
    }

    // No window titled as the program is shown, and no process of the program's group runs.
    ::testing::AssertionResult NothingLeftOf(const ChildProcess& program) {
        const bool gone = WaitUntil(kLimit, [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            bool shown = false;
            for (const auto& window : probe_->WindowsTitled(kTitle)) shown = shown || window.viewable;
            return !shown && LiveProcessesOf(program.Pid()).empty();
        });
        if (gone) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << LiveProcessesOf(program.Pid()).size()
                                             << " processes of the program still run, or its windows show";
    }

    TempDir second_output_;
    std::unique_ptr<ChildProcess> second_;
};

// Closed standard files: the program's watcher and report work as with them open.
struct ClosedFiles {
    const char* name;
    const char* redirections;
    // Without a backdrop beside it the program fails after taking the screen and shows its report;
    // with one it is tinted and killed outright.
    bool with_backdrop;
};

void PrintTo(const ClosedFiles& files, std::ostream* out) { *out << files.name; }

class ClosedStandardFiles : public SharingOnXorg, public ::testing::WithParamInterface<ClosedFiles> {};

TEST_P(ClosedStandardFiles, WatcherAndReportStillWork) {
    TempDir install;
    std::string program = VARNOK_BIN;
    if (!GetParam().with_backdrop) {
        CopyExecutable(VARNOK_BIN, install.File("varnok"));
        program = install.File("varnok");
    }
    Start(WriteLauncher(install, program, GetParam().redirections));
    if (GetParam().with_backdrop) {
        TitledWindow window;
        ASSERT_TRUE(FullScreenShown(window));
        ASSERT_TRUE(Tinted());
        program_->Signal(SIGKILL);
    } else {
        ASSERT_TRUE(ShowingItsReport());
        program_->Signal(SIGTERM);
    }
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the signal";
    if (GetParam().with_backdrop)
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << DescribeWaitStatus(*status);
    else
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    EXPECT_TRUE(DesktopIsBack()) << "after the program";
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardFiles,
                         ::testing::Values(ClosedFiles{"input_and_output_killed", "<&- >&-", true},
                                           ClosedFiles{"all_three_at_the_report", "<&- >&- 2>&-", false}),
                         [](const ::testing::TestParamInfo<ClosedFiles>& info) { return std::string(info.param.name); });

// Two instances on one display: the one that asks second is refused the exclusive mode, as a
// display adapter refuses a second exclusive owner, and ends with status 1 having changed nothing;
// the one that holds the screen goes on untouched, and after both the desktop is as found.
struct TwoInstances {
    const char* name;
    // The second starts once the first holds the screen with its ramp, or both start at once.
    bool second_after_first;
    // How the one left holding the screen ends: SIGTERM (its orderly end), or SIGKILL (its watcher).
    int end_signal;
};

void PrintTo(const TwoInstances& instances, std::ostream* out) { *out << instances.name; }

class SecondInstance : public SharingOnXorg, public ::testing::WithParamInterface<TwoInstances> {};

TEST_P(SecondInstance, IsRefusedAndTheFirstGoesOnUntouched) {
    Start();
    if (GetParam().second_after_first) {
        TitledWindow window;
        ASSERT_TRUE(FullScreenShown(window));
        ASSERT_TRUE(Tinted());
    }
    second_ = StartAnother();
    // Whichever asked first holds the screen; the other ends with the refusal.
    ChildProcess* refused = nullptr;
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        for (ChildProcess* program : {program_.get(), second_.get()})
            if (std::regex_search(program->Stderr(), std::regex("0x88760245"))) refused = program;
        return refused != nullptr;
    })) << "neither program was refused the screen";
    ChildProcess& holder = refused == second_.get() ? *program_ : *second_;
    if (GetParam().second_after_first) {
        EXPECT_EQ(refused, second_.get()) << "the first lost the screen to the second";
    }
    EXPECT_TRUE(std::regex_search(refused->Stderr(), std::regex("another Varnok already holds display")))
        << refused->Stderr();
    if (!GetParam().second_after_first) {
        ASSERT_TRUE(Tinted(holder));
    }
    // Presses sent before the ramp moved may still be on their way.
    std::this_thread::sleep_for(kSteady);
    const CrtcRamp holders_ramp = probe_->PrimaryGamma();

    // The report's box may wait for an answer; an end signal ends it with its failure's status.
    refused->Signal(SIGTERM);
    auto status = refused->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the refused program still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    // Still at its mode, with its ramp, and shown: nothing was taken from it.
    std::this_thread::sleep_for(kSteady);
    ASSERT_TRUE(holder.Running()) << "the holder ended: " << DescribeWaitStatus(*holder.WaitForExit(0ms)) << " " << holder.Stderr() << "\nthe refused: " << refused->Stderr();
    EXPECT_TRUE(IsProgramMode(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
    EXPECT_TRUE(probe_->PrimaryGamma() == holders_ramp) << FirstDifference(probe_->PrimaryGamma(), holders_ramp);
    EXPECT_TRUE(MainWindow() && MainWindow()->width == kWidth) << "the holder's window is not shown full screen";

    holder.Signal(GetParam().end_signal);
    status = holder.WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the signal";
    EXPECT_TRUE(DesktopIsBack()) << "after both";
}

INSTANTIATE_TEST_SUITE_P(Instances, SecondInstance,
                         ::testing::Values(TwoInstances{"second_while_the_first_holds", true, SIGTERM},
                                           TwoInstances{"both_at_once_then_killed", false, SIGKILL}),
                         [](const ::testing::TestParamInfo<TwoInstances>& info) { return std::string(info.param.name); });

std::string Octal(unsigned value) {
    std::ostringstream text;
    text << "0" << std::oct << value;
    return text.str();
}

// Killed outright at any point of its start, the program leaves none of its shared memory behind:
// its paced flip's pixmaps are marked for removal before the server has seen them, and its watcher
// removes one a kill caught between making and marking. The kills fall at steps over the first
// 400 ms, and again just after its first segment shows up, when the server has not attached the
// segments yet.
TEST_F(SharingOnXorg, KilledAtAnyPointOfItsStartLeavesNoSharedMemory) {
    struct Kill {
        // After this long from the start, or this long after its first segment shows up.
        std::chrono::microseconds after;
        bool after_first_segment;
    };
    std::vector<Kill> kills;
    for (int step = 0; step < 16; ++step) kills.push_back({std::chrono::milliseconds(25 * step), false});
    for (int step = 0; step < 10; ++step) kills.push_back({std::chrono::microseconds(200 * step), true});

    std::vector<std::string> left;
    for (const Kill& kill : kills) {
        Start();
        const pid_t pid = program_->Pid();
        if (kill.after_first_segment) {
            const bool made = WaitUntil(kLimit, [&] { return !SegmentsMadeBy(pid).empty() || !program_->Running(); },
                                        std::chrono::milliseconds(0));
            ASSERT_TRUE(made && program_->Running()) << "the program made no shared memory: " << Ended();
        }
        std::this_thread::sleep_for(kill.after);
        program_->Signal(SIGKILL);
        ASSERT_TRUE(program_->WaitForExit(kLimit)) << "the program still runs after SIGKILL";
        // Its watcher puts the desktop back for the next one, then ends.
        WaitUntil(kLimit, [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return LiveProcessesOf(pid).empty();
        });
        program_.reset();
        // The server lets go of a dead client's segments once it has seen the connection close.
        std::vector<Segment> remaining;
        WaitUntil(2s, [&] {
            remaining = SegmentsMadeBy(pid);
            return remaining.empty();
        });
        for (const Segment& segment : remaining) {
            left.push_back("segment " + std::to_string(segment.id) + " of " + std::to_string(segment.bytes) +
                           " bytes, mode " + Octal(segment.mode) + ", " +
                           std::to_string(segment.attached) + " attached, killed " +
                           std::to_string(kill.after.count()) + " us after " +
                           (kill.after_first_segment ? "its first segment" : "its start"));
            // Not left on the machine for good by the test either.
            shmctl(segment.id, IPC_RMID, nullptr);
        }
    }
    std::string all;
    for (const std::string& one : left) all += "\n  " + one;
    EXPECT_TRUE(left.empty()) << left.size() << " segments outlived the program:" << all;
}

// After an orderly end the watcher goes without looking at shared memory, so the program's own mark
// for removal is all that sees to its paced flip's segments: after a click and after SIGTERM, none
// is left.
struct OrderlyEnd {
    const char* name;
    // 0: a click.
    int signal_number;
};

void PrintTo(const OrderlyEnd& end, std::ostream* out) { *out << end.name; }

class EndedInOrder : public SharingOnXorg, public ::testing::WithParamInterface<OrderlyEnd> {};

TEST_P(EndedInOrder, LeavesNoSharedMemory) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    const pid_t pid = program_->Pid();
    ASSERT_FALSE(SegmentsMadeBy(pid).empty()) << "the program shows its frames without shared memory";

    if (GetParam().signal_number == 0)
        probe_->Click(kWidth / 2, kHeight / 2);
    else
        program_->Signal(GetParam().signal_number);
    ExpectOrderlyEnd(GetParam().name);
    // The server lets go of the segments once it has seen the connection close.
    std::vector<Segment> left;
    WaitUntil(2s, [&] {
        left = SegmentsMadeBy(pid);
        return left.empty();
    });
    for (const Segment& segment : left) {
        ADD_FAILURE() << Describe(segment) << " outlived the program";
        // Not left on the machine for good by the test either.
        shmctl(segment.id, IPC_RMID, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedInOrder,
                         ::testing::Values(OrderlyEnd{"click", 0}, OrderlyEnd{"SIGTERM", SIGTERM}),
                         [](const ::testing::TestParamInfo<OrderlyEnd>& info) { return std::string(info.param.name); });

// Another client destroys the program's window (as xdotool windowclose does): the program ends as
// at a close request, with status 0 and the desktop given back by its own hand, never with an X
// error; whether frames go through the paced flip or SDL's window surface, or the screen is lost.
struct WindowDestroyed {
    const char* name;
    const char* vsync;
    bool screen_lost_first;
};

void PrintTo(const WindowDestroyed& destroyed, std::ostream* out) { *out << destroyed.name; }

class WindowDestroyedByAnotherClient : public SharingOnXorg, public ::testing::WithParamInterface<WindowDestroyed> {};

TEST_P(WindowDestroyedByAnotherClient, EndsAsAtACloseRequest) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, {std::string("VARNOK_VSYNC=") + GetParam().vsync}));
    ASSERT_TRUE(Tinted());
    if (GetParam().screen_lost_first) {
        probe_->FocusWindow(probe_->CreateOtherWindow());
        ASSERT_TRUE(DesktopIsBack()) << "while the screen is away";
    }
    Display* other = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, window.id);
    XSync(other, False);
    XCloseDisplay(other);

    ExpectOrderlyEnd("its window was destroyed");
    const std::string errors = program_->Stderr();
    EXPECT_EQ(errors.find("X Error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("without giving the display back"), std::string::npos)
        << "the watcher gave the desktop back, not the program: " << errors;
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowDestroyedByAnotherClient,
                         ::testing::Values(WindowDestroyed{"paced_flip", "1", false},
                                           WindowDestroyed{"window_surface", "0", false},
                                           WindowDestroyed{"screen_lost", "1", true}),
                         [](const ::testing::TestParamInfo<WindowDestroyed>& info) { return std::string(info.param.name); });

// Another client takes the one-instance claim away from the program while it holds the screen:
// takes the selection for a window of its own and goes, or destroys the window that owns it. A
// second program started after that is still refused, and the first goes on untouched.
class ClaimTakenAway : public SharingOnXorg, public ::testing::WithParamInterface<bool> {};

TEST_P(ClaimTakenAway, ASecondInstanceIsStillRefused) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    ASSERT_TRUE(Tinted());
    std::this_thread::sleep_for(kSteady);
    const CrtcRamp holders_ramp = probe_->PrimaryGamma();

    Display* other = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(other, nullptr);
    const Atom claim = XInternAtom(other, ("_VARNOK_EXCLUSIVE_S" + std::to_string(DefaultScreen(other))).c_str(), False);
    const Window owner = XGetSelectionOwner(other, claim);
    ASSERT_NE(owner, 0UL) << "the program holds no claim";
    if (GetParam()) {
        XDestroyWindow(other, owner);
    } else {
        const Window thief = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(other, claim, thief, CurrentTime);
    }
    XSync(other, False);
    XCloseDisplay(other);
    // Long enough for the program to see it.
    std::this_thread::sleep_for(kSteady);

    second_ = StartAnother();
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        return std::regex_search(second_->Stderr(), std::regex("error -2005532091 \\(0x88760245\\)")) || !second_->Running();
    })) << "the second program still runs unrefused";
    EXPECT_TRUE(std::regex_search(second_->Stderr(), std::regex("error -2005532091 \\(0x88760245\\)")))
        << second_->Stderr();
    second_->Signal(SIGTERM);
    auto status = second_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the refused program still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);

    std::this_thread::sleep_for(kSteady);
    ASSERT_TRUE(program_->Running()) << Ended();
    EXPECT_TRUE(IsProgramMode(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
    EXPECT_TRUE(probe_->PrimaryGamma() == holders_ramp) << FirstDifference(probe_->PrimaryGamma(), holders_ramp);
    probe_->Click(kWidth / 2, kHeight / 2);
    ExpectOrderlyEnd("the click");
}

INSTANTIATE_TEST_SUITE_P(Ways, ClaimTakenAway, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "owner_window_destroyed" : "selection_taken");
                         });

// While the program waits with the screen lost, the user changes the desktop; the program then
// takes the screen again and ends. What comes back is what the user left, not what the program
// found at its start.
struct ChangeWhileAway {
    const char* name;
    const char* xrandr;
    // The desktop's mode the user leaves.
    int width;
    int height;
    int end_signal;
};

void PrintTo(const ChangeWhileAway& change, std::ostream* out) { *out << change.name; }

class UserChangesWhileAway : public SharingOnXorg, public ::testing::WithParamInterface<ChangeWhileAway> {};

TEST_P(UserChangesWhileAway, TheUsersChangeStandsAfterTheEnd) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    ASSERT_TRUE(Tinted());
    std::this_thread::sleep_for(kSteady);
    const CrtcRamp programs_ramp = probe_->PrimaryGamma();
    probe_->FocusWindow(probe_->CreateOtherWindow());
    ASSERT_TRUE(DesktopIsBack()) << "while the screen is away";
    // The user acts once the program has settled into its wait.
    std::this_thread::sleep_for(kSteady);

    ASSERT_TRUE(Xrandr(GetParam().xrandr));
    const CrtcRamp users_ramp = probe_->PrimaryGamma();
    const auto users_mode = [&](const ScreenMode& mode) {
        return mode.crtc_width == GetParam().width && mode.crtc_height == GetParam().height &&
               mode.screen_width == GetParam().width && mode.screen_height == GetParam().height;
    };
    ASSERT_TRUE(users_mode(probe_->CurrentMode())) << Describe(probe_->CurrentMode());

    probe_->FocusWindow(window.id);
    ASSERT_TRUE(FullScreenShown(window)) << "after the screen came back";
    // The program's ramp is on the CRTC again, computed from the ramp it saved at its start.
    ASSERT_TRUE(WaitUntil(kLimit, [&] { return probe_->PrimaryGamma() == programs_ramp; }))
        << FirstDifference(probe_->PrimaryGamma(), programs_ramp);

    program_->Signal(GetParam().end_signal);
    ASSERT_TRUE(program_->WaitForExit(kLimit)) << "the program still runs after the signal";
    ScreenMode mode;
    CrtcRamp ramp;
    WaitUntil(kLimit, [&] {
        mode = probe_->CurrentMode();
        ramp = probe_->PrimaryGamma();
        return users_mode(mode) && ramp == users_ramp;
    });
    EXPECT_TRUE(users_mode(mode)) << "the screen is at " << Describe(mode);
    EXPECT_TRUE(ramp == users_ramp) << "the user's ramp is not back: " << FirstDifference(ramp, users_ramp);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UserChangesWhileAway,
    ::testing::Values(ChangeWhileAway{"gamma_then_SIGTERM", "--output DUMMY0 --gamma 1:0.6:1", 1024, 768, SIGTERM},
                      ChangeWhileAway{"gamma_then_SIGKILL", "--output DUMMY0 --gamma 1:0.6:1", 1024, 768, SIGKILL},
                      ChangeWhileAway{"mode_then_SIGTERM", "-s 800x600", 800, 600, SIGTERM},
                      ChangeWhileAway{"mode_then_SIGKILL", "-s 800x600", 800, 600, SIGKILL}),
    [](const ::testing::TestParamInfo<ChangeWhileAway>& info) { return std::string(info.param.name); });

// Another program changes the mode while this one holds the screen: a loss. The other's mode
// stays while the program waits, with the desktop's own ramp; the program takes its mode back
// once its window has gone away and come back, and its end leaves the other's mode.
TEST_F(SharingOnXorg, ModeChangedByAnotherProgramIsALossAndItsModeStands) {
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen));
    ASSERT_TRUE(Tinted());

    ASSERT_TRUE(Xrandr("-s 800x600"));
    std::this_thread::sleep_for(kSteady);
    CrtcRamp ramp;
    ScreenMode mode;
    WaitUntil(kLimit, [&] {
        ramp = probe_->PrimaryGamma();
        return ramp == desktop_ramp_;
    });
    EXPECT_TRUE(ramp == desktop_ramp_) << "the program's ramp stays: " << FirstDifference(ramp, desktop_ramp_);
    // Long enough for a program that took its mode back at once to have done so.
    std::this_thread::sleep_for(kSteady);
    mode = probe_->CurrentMode();
    EXPECT_TRUE(mode.crtc_width == 800 && mode.screen_width == 800) << Describe(mode);
    ASSERT_TRUE(program_->Running()) << Ended();

    probe_->FocusWindow(probe_->CreateOtherWindow());
    std::this_thread::sleep_for(kSteady);
    probe_->FocusWindow(window.id);
    ASSERT_TRUE(FullScreenShown(window)) << "after the focus came back";
    ASSERT_TRUE(FramesShown(screen)) << "after the focus came back";

    probe_->Click(320, 240);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the click";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    WaitUntil(kLimit, [&] {
        mode = probe_->CurrentMode();
        ramp = probe_->PrimaryGamma();
        return mode.crtc_width == 800 && mode.screen_width == 800 && ramp == desktop_ramp_;
    });
    EXPECT_TRUE(mode.crtc_width == 800 && mode.crtc_height == 600 && mode.screen_width == 800) << Describe(mode);
    EXPECT_TRUE(ramp == desktop_ramp_) << FirstDifference(ramp, desktop_ramp_);
}

// An end signal while the error report's box waits for an answer: the box goes with the program,
// and so does every other process it started and every window it showed, whether its watcher is
// there to put the desktop back or has gone. Killed outright, the program can't take the box away
// itself: the box's process must end with it of its own accord.
struct SignalAtTheReport {
    const char* name;
    int end_signal;
    bool watcher_gone;
};

void PrintTo(const SignalAtTheReport& end, std::ostream* out) { *out << end.name; }

class EndSignalAtTheReport : public SharingOnXorg, public ::testing::WithParamInterface<SignalAtTheReport> {};

TEST_P(EndSignalAtTheReport, LeavesNoBoxNoWindowAndNoProcess) {
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    Start(install.File("varnok"));
    ASSERT_TRUE(ShowingItsReport());
    if (GetParam().watcher_gone) {
        for (pid_t watcher : LiveProcessesOf(program_->Pid(), kWatcherName)) kill(watcher, SIGKILL);
        ASSERT_TRUE(WaitUntil(kLimit, [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return LiveProcessesOf(program_->Pid(), kWatcherName).empty();
        }));
    }
    program_->Signal(GetParam().end_signal);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still waits for the box to be answered";
    if (GetParam().end_signal == SIGKILL)
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << DescribeWaitStatus(*status);
    else
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    EXPECT_TRUE(NothingLeftOf(*program_));
    EXPECT_TRUE(DesktopIsBack()) << "after the program";
}

INSTANTIATE_TEST_SUITE_P(Watcher, EndSignalAtTheReport,
                         ::testing::Values(SignalAtTheReport{"watched", SIGTERM, false},
                                           SignalAtTheReport{"its_watcher_gone", SIGTERM, true},
                                           SignalAtTheReport{"killed_outright", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<SignalAtTheReport>& info) {
                             return std::string(info.param.name);
                         });

// A display that accepts the connection and never answers: a listening Unix socket where an X
// server's would be, on a display number no server uses.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int number = 90; number < 200 && fd_ < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            std::filesystem::create_directories("/tmp/.X11-unix");
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
                fd_ = fd;
                path_ = path;
                name_ = ":" + std::to_string(number);
            } else {
                close(fd);
            }
        }
        if (fd_ < 0) throw std::runtime_error("no free display number for a silent display");
    }
    ~SilentDisplay() {
        close(fd_);
        std::filesystem::remove(path_);
    }
    const std::string& Name() const { return name_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string name_;
};

// Started on a display that never answers, the program can be ended by a signal within a second or
// two, and gives up by itself after a bounded time; either way with its report and status 1, and
// its watcher goes with it.
class DisplayNeverAnswers : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
    }
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_P(DisplayNeverAnswers, EndsWithItsReport) {
    SilentDisplay display;
    program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", display.Name(), output_.Path());
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program_->Running()) << "the program ended before the test could end it: " << program_->Stderr();
    const int end_signal = GetParam();
    // Without a signal the program must give up of itself, within a bound stated in its report.
    if (end_signal != 0) program_->Signal(end_signal);
    // The program's own bound is 20 s.
    auto status = program_->WaitForExit(end_signal != 0 ? 2s : 30s);
    ASSERT_TRUE(status) << "the program still runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    const std::string why = end_signal != 0 ? "ended by a signal" : "has not answered in [0-9]+ s";
    EXPECT_TRUE(std::regex_search(program_->Stderr(),
                                  std::regex("varnok: error -?[0-9]+ \\(0x[0-9A-F]{8}\\): could not open the display " +
                                             display.Name() + ": .*" + why)))
        << program_->Stderr();
    EXPECT_TRUE(WaitUntil(2s, [&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return LiveProcessesOf(program_->Pid()).empty();
    })) << "the watcher still runs after the program";
}

INSTANTIATE_TEST_SUITE_P(Ends, DisplayNeverAnswers, ::testing::Values(SIGTERM, SIGINT, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "by_itself");
                         });

// The largest backdrops the README allows, 16,777,216 pixels with a side longer than SDL's scalers
// take: they load and are stretched to fill the screen, the first half of the long side on one
// half of the screen and the second half on the other.
struct LongBackdrop {
    const char* name;
    int width;
    int height;
    // Where the screen shows the first half, and the second.
    int first_x, first_y, second_x, second_y;
};

void PrintTo(const LongBackdrop& backdrop, std::ostream* out) { *out << backdrop.name; }

class LongestBackdrop : public SharingOnXorg, public ::testing::WithParamInterface<LongBackdrop> {};

TEST_P(LongestBackdrop, LoadsAndIsStretched) {
    constexpr std::uint32_t kFirst = 0xC04020, kSecond = 0x2040C0;
    const LongBackdrop& shape = GetParam();
    TempDir install;
    CopyExecutable(VARNOK_BIN, install.File("varnok"));
    {
        BmpImage picture(shape.width, shape.height);
        for (int y = 0; y < shape.height; ++y)
            for (int x = 0; x < shape.width; ++x)
                picture.Set(x, y, (shape.width > shape.height ? x < shape.width / 2 : y < shape.height / 2) ? kFirst : kSecond);
        WriteBytes(install.File("BackDrop.bmp"), EncodeBmp(picture));
    }
    Start(install.File("varnok"));
    TitledWindow window;
    ASSERT_TRUE(FullScreenShown(window));
    const auto shows = [&](int x, int y, std::uint32_t colour) {
        const Rgb wanted{static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                         static_cast<std::uint8_t>(colour)};
        return Distance(Screen().At(x, y), wanted) <= kBackdropTolerance;
    };
    EXPECT_TRUE(WaitUntil(kLimit, [&] {
        return (shows(shape.first_x, shape.first_y, kFirst) && shows(shape.second_x, shape.second_y, kSecond)) ||
               !program_->Running() || ReportShown();
    }) && program_->Running() && !ReportShown())
        << "the backdrop is not shown stretched: " << Ended();
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongestBackdrop,
                         ::testing::Values(LongBackdrop{"wide_65536_by_256", 65536, 256, 100, 300, 540, 300},
                                           LongBackdrop{"tall_256_by_65536", 256, 65536, 540, 150, 540, 400}),
                         [](const ::testing::TestParamInfo<LongBackdrop>& info) { return std::string(info.param.name); });

// The state of an output, by name, on the test's own connection: its CRTC's place and mode, or off.
struct OutputState {
    bool on = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const OutputState&) const = default;
};

std::string Describe(const OutputState& state) {
    if (!state.on) return "off";
    return std::to_string(state.width) + "x" + std::to_string(state.height) + "+" + std::to_string(state.x) + "+" +
           std::to_string(state.y);
}

void PrintTo(const OutputState& state, std::ostream* out) { *out << Describe(state); }

OutputState OutputNamed(Display* display, const std::string& name) {
    OutputState state;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources) return state;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!output) continue;
        if (name == output->name && output->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                state = OutputState{crtc->mode != None, crtc->x, crtc->y, static_cast<int>(crtc->width),
                                    static_cast<int>(crtc->height)};
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return state;
}

// Two monitors, the program on the first; the user switches that one off under it (as a pulled
// cable does; xrandr moves the second to the screen's origin then), and the program is ended. The
// end is its usual one, without an X error; the first monitor stays off and the second stays as
// the user's change left it.
class MonitorSwitchedOff : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_TWO_MONITORS_CONF));
        display_ = XOpenDisplay(server_->DisplayName().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
        if (display_) XCloseDisplay(display_);
        server_.reset();
    }

    std::unique_ptr<XServer> server_;
    Display* display_ = nullptr;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_P(MonitorSwitchedOff, EndsAsUsualAndLeavesItOff) {
    ASSERT_TRUE(OutputNamed(display_, "DUMMY1").on) << "the second monitor is off at the start";
    program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", server_->DisplayName(), output_.Path());
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        const OutputState first = OutputNamed(display_, "DUMMY0");
        return (first.on && first.width == kWidth && first.height == kHeight) || !program_->Running();
    })) << "the program did not take the first monitor";
    std::this_thread::sleep_for(kSteady);
    ASSERT_TRUE(program_->Running()) << program_->Stderr();

    const std::string off = "DISPLAY=" + server_->DisplayName() + " xrandr --output DUMMY0 --off";
    ASSERT_EQ(std::system(off.c_str()), 0);
    std::this_thread::sleep_for(kSteady);
    ASSERT_TRUE(program_->Running()) << "the program ended when its monitor went off: " << program_->Stderr();
    const OutputState second_found = OutputNamed(display_, "DUMMY1");
    ASSERT_TRUE(second_found.on) << "the second monitor went off too";

    program_->Signal(GetParam());
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the signal";
    if (GetParam() == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    } else {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam()) << DescribeWaitStatus(*status);
    }
    EXPECT_EQ(program_->Stderr().find("X Error"), std::string::npos) << program_->Stderr();
    // Long enough for the watcher, or anything else, to have turned it on again.
    std::this_thread::sleep_for(2 * kSteady);
    OutputState first = OutputNamed(display_, "DUMMY0");
    OutputState second = OutputNamed(display_, "DUMMY1");
    EXPECT_FALSE(first.on) << "the first monitor is on again: " << Describe(first);
    EXPECT_EQ(second, second_found) << Describe(second) << ", not " << Describe(second_found);
}

INSTANTIATE_TEST_SUITE_P(Ends, MonitorSwitchedOff, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGKILL");
                         });

}  // namespace
