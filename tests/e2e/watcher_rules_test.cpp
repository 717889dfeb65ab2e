// The watcher's own rules on a private Xorg with the dummy driver: a program killed before it said
// it would change anything leaves a watcher that touches nothing and says nothing; a watcher that
// is not ready in time is sent away and the program takes the screen unwatched, without waiting
// longer. Every wait is bounded.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include "platform/x11/xlib.h"
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "crtc_probe.h"
#include "desktop_state.h"
#include "platform/x11/watcher.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;
// A watcher not ready this long after the program first wants to change the screen is sent away.
constexpr auto kReadyLimit = 3s;
// What the program's start-up takes beyond that on this server, with room to spare.
constexpr auto kStartUp = 3s;
const char* const kWatcherName = "varnok-watcher";

class WatcherRules : public ::testing::Test {
protected:
    void SetUp() override {
        // A watcher whose program has gone comes to the test, which then waits for it to end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(XORG_CONF));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        ASSERT_NO_THROW(crtcs_ = std::make_unique<CrtcProbe>(server_->DisplayName()));
        ASSERT_TRUE(IsDesktop(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
        desktop_ramp_ = DesktopRamp(256);
        probe_->SetPrimaryGamma(desktop_ramp_);
    }

    // Until no process of the group is left, reaping those that come to the test.
    ::testing::AssertionResult GroupEnds(pid_t group) {
        if (WaitUntil(kLimit, [&] {
                while (waitpid(-group, nullptr, WNOHANG) > 0) {
                }
                for (const ProcessEntry& process : LiveProcesses())
                    if (process.group == group) return false;
                return true;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a process of the program's, its watcher, still runs";
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    std::unique_ptr<CrtcProbe> crtcs_;
    CrtcRamp desktop_ramp_;
};

// A program of the test's own that starts the watcher as the layer does and then says nothing to
// it. It writes 'R' to ready once the watcher has recorded the desktop (the watcher's first byte,
// looked at without taking it), 'N' if that does not come, and then waits to be ended.
[[noreturn]] void WatchedAndSilent(const std::string& display, const std::string& stderr_path, int ready) {
    setpgid(0, 0);
    setenv("DISPLAY", display.c_str(), 1);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    // The watcher's socket is the lowest descriptor free when it starts.
    const int socket_fd = dup(0);
    close(socket_fd);
    DesktopWatcher watcher;
    watcher.Start();
    struct stat info {};
    char said = 'N';
    pollfd waiting{socket_fd, POLLIN, 0};
    unsigned char first = 0;
    if (fstat(socket_fd, &info) == 0 && S_ISSOCK(info.st_mode) && poll(&waiting, 1, 5000) == 1 &&
        recv(socket_fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && first == 'R')
        said = 'R';
    if (write(ready, &said, 1) != 1) _exit(1);
    for (;;) pause();
}

// The user changes the mode and the ramp after the watcher recorded the desktop; the program is then
// killed before it said it would change anything. Its watcher ends, the user's mode and ramp stay,
// and it writes nothing.
TEST_F(WatcherRules, KilledBeforeAnyChangeItsWatcherTouchesNothingAndSaysNothing) {
    TempDir files;
    const std::string stderr_path = files.File("stderr.txt");
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) WatchedAndSilent(server_->DisplayName(), stderr_path, ready[1]);
    close(ready[1]);
    setpgid(program, program);
    pollfd waiting{ready[0], POLLIN, 0};
    char said = 0;
    const bool answered = poll(&waiting, 1, 10000) == 1 && read(ready[0], &said, 1) == 1;
    close(ready[0]);
    if (!answered || said != 'R') kill(-program, SIGKILL);
    ASSERT_TRUE(answered) << "the program of the test never said whether its watcher is ready";
    ASSERT_EQ(said, 'R') << "the watcher never said it had recorded the desktop";

    crtcs_->SetMode("DUMMY0", kProgramWidth, kProgramHeight);
    CrtcRamp users_ramp = desktop_ramp_;
    std::reverse(users_ramp.green.begin(), users_ramp.green.end());
    probe_->SetPrimaryGamma(users_ramp);

    kill(program, SIGKILL);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    EXPECT_TRUE(GroupEnds(program));
    const OutputCrtc output = crtcs_->Output("DUMMY0");
    EXPECT_EQ(output.width, kProgramWidth) << Describe(output);
    EXPECT_EQ(output.height, kProgramHeight) << Describe(output);
    const CrtcRamp ramp = probe_->PrimaryGamma();
    EXPECT_TRUE(ramp == users_ramp) << "the user's ramp did not stay: " << FirstDifference(ramp, users_ramp);
    EXPECT_EQ(ReadWholeFile(stderr_path), "");
}

// The watcher is held stopped before it can record anything: the server is grabbed while the program
// starts, so that neither gets past connecting, and the watcher is stopped before the grab ends. The
// program sends it away after the ready limit and takes the screen, and the watcher, let go on,
// ends without touching the program's mode or ramp.
TEST_F(WatcherRules, NotReadyInTimeIsSentAwayAndTheProgramTakesTheScreenUnwatched) {
    ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
    TempDir output;
    Display* grabbing = XOpenDisplay(server_->DisplayName().c_str());
    ASSERT_NE(grabbing, nullptr);
    XGrabServer(grabbing);
    XSync(grabbing, False);
    ChildProcess program(VARNOK_BIN, "/", server_->DisplayName(), output.Path());
    std::optional<pid_t> watcher;
    WaitUntil(kLimit, [&] {
        for (const ProcessEntry& process : LiveProcesses())
            if (process.parent == program.Pid() && process.name == kWatcherName) watcher = process.pid;
        return watcher.has_value() || !program.Running();
    }, 1ms);
    if (watcher) kill(*watcher, SIGSTOP);
    const bool stopped = watcher && WaitUntil(kLimit, [&] {
        for (const ProcessEntry& process : LiveProcesses())
            if (process.pid == *watcher) return process.state == 'T';
        return false;
    }, 1ms);
    XUngrabServer(grabbing);
    XCloseDisplay(grabbing);
    const Clock::time_point let_go = Clock::now();
    ASSERT_TRUE(watcher) << "no watcher started: " << program.Stderr();
    ASSERT_TRUE(stopped) << "the watcher could not be stopped";

    std::optional<TitledWindow> window;
    const bool taken = WaitUntil(kReadyLimit + kStartUp, [&] {
        window.reset();
        for (const auto& titled : probe_->WindowsTitled("Varnok"))
            if (titled.viewable && !titled.dialog) window = titled;
        return (window && IsProgramMode(probe_->CurrentMode())) || !program.Running();
    });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - let_go);
    std::cout << "the program took the screen " << took.count() << " ms after the grab ended\n";
    kill(*watcher, SIGCONT);
    ASSERT_TRUE(program.Running()) << program.Stderr();
    ASSERT_TRUE(taken) << "the program did not take the screen within " << (kReadyLimit + kStartUp).count()
                       << " s; it is at " << Describe(probe_->CurrentMode());
    // Its keys still work and its ramp is set, though nobody watches.
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        probe_->PressKey(XK_Insert);
        return !(probe_->PrimaryGamma() == desktop_ramp_) || !program.Running();
    }, 200ms));
    // A press sent just before the change was seen may still be on its way: the ramp to keep is
    // the one that has stopped moving.
    CrtcRamp programs_ramp = probe_->PrimaryGamma();
    WaitUntil(kLimit, [&] {
        std::this_thread::sleep_for(300ms);
        const CrtcRamp now = probe_->PrimaryGamma();
        const bool steady = now == programs_ramp;
        programs_ramp = now;
        return steady;
    });

    // Sent away, the watcher ends once it runs again, and leaves the program's screen alone.
    EXPECT_TRUE(WaitUntil(kLimit, [&] {
        for (const ProcessEntry& process : LiveProcesses())
            if (process.pid == *watcher) return false;
        return true;
    })) << "the watcher still runs after it was sent away";
    EXPECT_TRUE(program.Running()) << program.Stderr();
    EXPECT_TRUE(IsProgramMode(probe_->CurrentMode())) << Describe(probe_->CurrentMode());
    EXPECT_TRUE(probe_->PrimaryGamma() == programs_ramp) << FirstDifference(probe_->PrimaryGamma(), programs_ramp);

    // The program still gives the desktop back itself.
    probe_->Click(kProgramWidth / 2, kProgramHeight / 2);
    const auto status = program.WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the program still runs after the click";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
    EXPECT_TRUE(WaitUntil(kLimit, [&] {
        return IsDesktop(probe_->CurrentMode()) && probe_->PrimaryGamma() == desktop_ramp_;
    })) << "the desktop is not back after the click";
}

}  // namespace
