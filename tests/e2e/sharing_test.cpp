// Sharing the desktop, on a private Xorg with the dummy driver: the program started with its
// standard files closed, a second instance beside the first, the user changing the screen while the
// program waits or holds it, a monitor switched off under it, an end signal at the error report, a
// display that never answers, and the largest backdrop the README allows. Every wait is bounded.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_state.h"
#include "process.h"
#include "program_on_xorg.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kWatcherName = "varnok-watcher";

// The living processes of a process group, and of them those that carry this name.
std::vector<pid_t> LiveProcessesOf(pid_t group, const std::string& name = "") {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0, process_group = 0;
        rest >> state >> parent >> process_group;
        if (process_group == group && state != 'Z' &&
            (name.empty() || line.substr(open + 1, close - open - 1) == name))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A shell script that runs the program with some of its standard files closed.
std::string WriteLauncher(const TempDir& directory, const std::string& program, const std::string& redirections) {
    const std::string path = directory.File("launch");
    std::ofstream(path) << "#!/bin/sh\nexec '" << program << "' " << redirections << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

class SharingOnXorg : public ProgramOnXorg {
protected:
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
    ::testing::AssertionResult Tinted() {
        const bool tinted = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(probe_->PrimaryGamma() == desktop_ramp_) || !program_->Running();
        }, 200ms);
        if (!tinted || !program_->Running())
            return ::testing::AssertionFailure() << "the program never set a ramp of its own: " << Ended();
        return ::testing::AssertionSuccess();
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

}  // namespace
