// The ends the program cannot see to itself, on a private Xorg with the dummy driver: killed,
// crashed, or its X connection cut, the desktop's mode and ramp still come back through its watcher;
// after an orderly end the watcher goes without touching anything; a segment of shared memory a kill
// left unmarked goes with the watcher, and only the program's; and with the X server gone the
// program ends promptly with its error report. Every wait is bounded.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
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
#include "process.h"
#include "program_faults.h"
#include "shared_segments.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;
// The program must be gone this soon after its X server.
constexpr auto kServerGoneLimit = 2s;
const char* const kWatcherName = "varnok-watcher";

long Milliseconds(Clock::duration duration) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// What the test does to end the program behind its back.
// A signal to the program alone, the same to its whole process group (as a terminal's Ctrl-\ sends
// it), or its X connection cut.
enum class Way { Signal, GroupSignal, ConnectionCut };
struct AbruptEnd {
    const char* name;
    Way way;
    int signal_number;
};

class WatcherOnXorg : public ::testing::Test {
protected:
    void SetUp() override {
        // A watcher whose program has gone comes to the test, not to init: it can then be reaped
        // here, and held stopped without the kernel waking it (a stopped process left alone in an
        // orphaned process group is sent SIGCONT).
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
        // The crashes here are sent on purpose: in a build with AddressSanitizer, they must kill
        // the program as they would without it, not be caught and reported as its faults.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer_options ? sanitizer_options : "") + ":handle_segv=0:handle_abort=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        ASSERT_TRUE(IsDesktop(probe_->CurrentMode())) << "the test server starts at " << Describe(probe_->CurrentMode());
        desktop_ramp_ = DesktopRamp(probe_->PrimaryGamma().red.size());
        probe_->SetPrimaryGamma(desktop_ramp_);
        ASSERT_EQ(probe_->PrimaryGamma(), desktop_ramp_);
    }

    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
        probe_.reset();
        server_.reset();
    }

    void Start(const std::string& program = VARNOK_BIN, const std::vector<std::string>& environment = {}) {
        program_ = std::make_unique<ChildProcess>(program, "/", server_->DisplayName(), output_.Path(), environment);
    }

    std::string Ended() {
        auto status = program_->WaitForExit(0ms);
        return status ? "the program ended early (" + DescribeWaitStatus(*status) + "), stderr:\n" + program_->Stderr()
                      : "the program is still running";
    }

    // Starts the program and waits until it holds the screen at its own mode with a ramp of its
    // own (red one step up), so that what comes back after is not merely what was there.
    ::testing::AssertionResult StartedWithItsOwnRamp() {
        Start();
        if (!WaitUntil(kLimit, [&] { return IsProgramMode(probe_->CurrentMode()) || !program_->Running(); }) ||
            !program_->Running())
            return ::testing::AssertionFailure() << "the program did not take the screen: " << Ended();
        // The keys reach the window once it has the focus; press until the ramp moves.
        bool tinted = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(probe_->PrimaryGamma() == desktop_ramp_) || !program_->Running();
        }, 200ms);
        if (!tinted || !program_->Running())
            return ::testing::AssertionFailure() << "the program never set a ramp of its own: " << Ended();
        return ::testing::AssertionSuccess();
    }

    // The one watcher of the running program.
    ::testing::AssertionResult WatcherRunning(pid_t& watcher) {
        const std::vector<pid_t> found = LiveProcessesOf(program_->Pid(), kWatcherName);
        if (found.size() != 1)
            return ::testing::AssertionFailure() << found.size() << " processes named " << kWatcherName << " run";
        watcher = found.front();
        return ::testing::AssertionSuccess();
    }

    // Once the program has been waited for: its watcher ends, and is reaped here.
    ::testing::AssertionResult NoWatcherLeft() {
        if (!program_->WaitForExit(0ms)) return ::testing::AssertionFailure() << "the program still runs";
        if (WaitUntil(kLimit, [&] {
                while (waitpid(-program_->Pid(), nullptr, WNOHANG) > 0) {
                }
                return LiveProcessesOf(program_->Pid(), kWatcherName).empty();
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a watcher still runs " << kLimit.count() << " s after the program";
    }

    // Waits, polling often, until the desktop's mode and its own ramp bit for bit are back; says how
    // long that took from since.
    ::testing::AssertionResult DesktopBack(Clock::time_point since, long& took_ms) {
        ScreenMode mode;
        CrtcRamp ramp;
        WaitUntil(kLimit, [&] {
            mode = probe_->CurrentMode();
            ramp = probe_->PrimaryGamma();
            return IsDesktop(mode) && ramp == desktop_ramp_;
        }, 2ms);
        took_ms = Milliseconds(Clock::now() - since);
        if (!IsDesktop(mode)) return ::testing::AssertionFailure() << "the screen is at " << Describe(mode);
        if (!(ramp == desktop_ramp_))
            return ::testing::AssertionFailure() << "the desktop's ramp is not back: " << FirstDifference(ramp, desktop_ramp_);
        return ::testing::AssertionSuccess();
    }

    // Starts a copy of the program in install, where no backdrop lies beside it: it fails after
    // taking the screen and waits in its error report's message box.
    ::testing::AssertionResult ShowingItsErrorReport(const TempDir& install) {
        CopyExecutable(VARNOK_BIN, install.File("varnok"));
        Start(install.File("varnok"));
        const bool shown = WaitUntil(kLimit, [&] {
            for (const auto& window : probe_->WindowsTitled("Varnok"))
                if (window.viewable && window.dialog) return true;
            return !program_->Running();
        });
        if (!shown || !program_->Running())
            return ::testing::AssertionFailure() << "no error report shown: " << Ended();
        return ::testing::AssertionSuccess();
    }

    // Closes the program's X connection from another client, as xkill does.
    void CutTheProgramsConnection() {
        std::optional<TitledWindow> window;
        for (const auto& titled : probe_->WindowsTitled("Varnok"))
            if (titled.viewable && !titled.dialog) window = titled;
        ASSERT_TRUE(window) << "the program's window is not shown";
        Display* display = XOpenDisplay(server_->DisplayName().c_str());
        ASSERT_NE(display, nullptr);
        XKillClient(display, window->id);
        XSync(display, False);
        XCloseDisplay(display);
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    CrtcRamp desktop_ramp_;
};

class WatcherAfterAbruptEnd : public WatcherOnXorg, public ::testing::WithParamInterface<AbruptEnd> {};

TEST_P(WatcherAfterAbruptEnd, PutsTheDesktopsModeAndRampBackAndGoes) {
    ASSERT_TRUE(StartedWithItsOwnRamp());
    pid_t watcher = 0;
    ASSERT_TRUE(WatcherRunning(watcher));

    const Clock::time_point ended_at = Clock::now();
    if (GetParam().way == Way::Signal)
        program_->Signal(GetParam().signal_number);
    else if (GetParam().way == Way::GroupSignal)
        kill(-program_->Pid(), GetParam().signal_number);
    else
        CutTheProgramsConnection();
    long took_ms = 0;
    EXPECT_TRUE(DesktopBack(ended_at, took_ms)) << "after the program's end";
    RecordProperty("desktop_back_ms", static_cast<int>(took_ms));
    std::cout << GetParam().name << ": the desktop was back " << took_ms << " ms after the end\n";

    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs";
    if (GetParam().way != Way::ConnectionCut) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal_number)
            << DescribeWaitStatus(*status);
    } else {
        // A cut connection is an error like any other: reported, and a failure status.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeWaitStatus(*status);
        EXPECT_TRUE(std::regex_search(program_->Stderr(), std::regex("varnok: error -?[0-9]+ .*lost the connection")))
            << program_->Stderr();
    }
    EXPECT_TRUE(NoWatcherLeft());
}

INSTANTIATE_TEST_SUITE_P(Ends, WatcherAfterAbruptEnd,
                         ::testing::Values(AbruptEnd{"SIGKILL", Way::Signal, SIGKILL},
                                           AbruptEnd{"SIGSEGV", Way::Signal, SIGSEGV},
                                           AbruptEnd{"SIGABRT", Way::Signal, SIGABRT},
                                           AbruptEnd{"SIGQUIT_to_the_group", Way::GroupSignal, SIGQUIT},
                                           AbruptEnd{"connection_cut", Way::ConnectionCut, 0}),
                         [](const ::testing::TestParamInfo<AbruptEnd>& info) { return std::string(info.param.name); });

// A kill between making a segment for the frames and marking it for removal leaves the segment to
// nobody but the watcher: the program is stopped right after its first shmat, then killed, and the
// watcher removes that segment. It removes only its program's: one of the test's own, made and left
// unmarked alike, stays.
TEST_F(WatcherOnXorg, RemovesTheSegmentItsProgramLeftUnmarkedAndNoOther) {
    // The test's own segment, of the frames' size, removed when the test ends.
    struct OwnSegment {
        int id = shmget(IPC_PRIVATE, kFrameSegmentBytes, IPC_CREAT | 0600);
        ~OwnSegment() { shmctl(id, IPC_RMID, nullptr); }
    } others;
    ASSERT_GE(others.id, 0) << "the test could not make a segment of its own";
    Start(VARNOK_BIN, FaultsArmed("VARNOK_FAULT_STOP_AFTER_SHMAT=1"));
    const pid_t pid = program_->Pid();
    WaitUntil(kLimit, [&] {
        for (const ProcessEntry& process : LiveProcesses())
            if (process.pid == pid) return process.state == 'T';
        return true;
    });
    const std::vector<Segment> made = SegmentsMadeBy(pid);
    const bool unmarked = made.size() == 1 && !made.front().Marked();
    ASSERT_TRUE(program_->Running()) << Ended();
    ASSERT_TRUE(unmarked) << "the program did not stop with one unmarked segment of its own: " << made.size()
                          << " made" << (made.empty() ? std::string() : ", the first " + Describe(made.front()));

    program_->Signal(SIGKILL);
    ASSERT_TRUE(program_->WaitForExit(kLimit)) << "the program still runs after SIGKILL";
    EXPECT_TRUE(NoWatcherLeft());
    const std::vector<Segment> left = SegmentsMadeBy(pid);
    for (const Segment& segment : left) {
        ADD_FAILURE() << Describe(segment) << " outlived the program and its watcher";
        shmctl(segment.id, IPC_RMID, nullptr);
    }
    shmid_ds info{};
    // Attached nowhere, it would be gone at once had it been marked.
    EXPECT_EQ(shmctl(others.id, IPC_STAT, &info), 0) << "the test's own segment was removed";
}

// After a click the program has given the desktop back itself, and its watcher must leave the
// desktop alone. It is held stopped across the end so that the user can change the desktop's ramp
// before it sees the program go: it must then end and leave that ramp as the user set it.
TEST_F(WatcherOnXorg, AfterAClickGoesWithoutTouchingTheDesktop) {
    ASSERT_TRUE(StartedWithItsOwnRamp());
    pid_t watcher = 0;
    ASSERT_TRUE(WatcherRunning(watcher));
    kill(watcher, SIGSTOP);

    probe_->Click(320, 240);
    // A watcher that does not answer does not hold the program up.
    auto status = program_->WaitForExit(kLimit);
    if (!status) kill(watcher, SIGCONT);
    ASSERT_TRUE(status) << "the program still runs after the click, its watcher stopped";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    long took_ms = 0;
    EXPECT_TRUE(DesktopBack(Clock::now(), took_ms)) << "after the click";

    CrtcRamp users_ramp = desktop_ramp_;
    std::reverse(users_ramp.green.begin(), users_ramp.green.end());
    probe_->SetPrimaryGamma(users_ramp);
    kill(watcher, SIGCONT);
    EXPECT_TRUE(NoWatcherLeft());
    // Whatever it sent before it went has been handled by now: the server reads a client to its end.
    const CrtcRamp after = probe_->PrimaryGamma();
    EXPECT_TRUE(after == users_ramp) << "the user's ramp did not stay: " << FirstDifference(after, users_ramp);
    EXPECT_TRUE(IsDesktop(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
}

// The X server goes away while the program runs, waits for the screen, or shows its error report:
// the program ends within two seconds with its report on stderr and a failure status, and its
// watcher ends too.
// The error report's box runs a loop of its own; an end signal there must not wait for the user's
// answer with the screen still taken. The program ends with its failure's status at once, and the
// watcher gives the desktop its mode back.
TEST_F(WatcherOnXorg, EndSignalDuringTheErrorReportEndsAtOnceWithTheDesktopBack) {
    TempDir install;
    ASSERT_TRUE(ShowingItsErrorReport(install));
    ASSERT_TRUE(IsProgramMode(probe_->CurrentMode())) << "the box shows at " << Describe(probe_->CurrentMode());

    const Clock::time_point signalled_at = Clock::now();
    program_->Signal(SIGTERM);
    auto status = program_->WaitForExit(kServerGoneLimit);
    ASSERT_TRUE(status) << "the program still waits for the box to be answered";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    long took_ms = 0;
    EXPECT_TRUE(DesktopBack(signalled_at, took_ms)) << "after the signal";
    std::cout << "SIGTERM during the error report: the desktop was back " << took_ms << " ms after it\n";
    EXPECT_TRUE(NoWatcherLeft());
}

class ServerGone : public WatcherOnXorg, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerGone, ProgramEndsWithItsReportAndFailure) {
    const std::string state = GetParam();
    TempDir install;
    if (state == "showing_its_error_report") {
        ASSERT_TRUE(ShowingItsErrorReport(install));
    } else {
        ASSERT_TRUE(StartedWithItsOwnRamp());
        if (state == "waiting_for_the_screen") {
            for (const auto& window : probe_->WindowsTitled("Varnok"))
                if (window.viewable && !window.dialog) probe_->Unmap(window.id);
            ASSERT_TRUE(WaitUntil(kLimit, [&] { return IsDesktop(probe_->CurrentMode()); }));
            ASSERT_TRUE(program_->Running()) << Ended();
        }
    }
    pid_t watcher = 0;
    ASSERT_TRUE(WatcherRunning(watcher));

    probe_.reset();
    const Clock::time_point killed_at = Clock::now();
    server_->Kill();
    auto status = program_->WaitForExit(kServerGoneLimit);
    const long took_ms = Milliseconds(Clock::now() - killed_at);
    RecordProperty("program_gone_ms", static_cast<int>(took_ms));
    std::cout << state << ": the program ended " << took_ms << " ms after its X server\n";
    ASSERT_TRUE(status) << "the program still runs " << took_ms << " ms after its X server was killed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << DescribeWaitStatus(*status);
    const std::string report = program_->Stderr();
    EXPECT_TRUE(std::regex_search(
        report, std::regex("varnok: error -?[0-9]+ \\(0x[0-9A-F]{8}\\): lost the connection to the X server")))
        << report;
    EXPECT_TRUE(NoWatcherLeft());
}

INSTANTIATE_TEST_SUITE_P(States, ServerGone,
                         ::testing::Values("running", "waiting_for_the_screen", "showing_its_error_report"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
