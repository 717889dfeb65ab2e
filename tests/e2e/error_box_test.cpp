// The error report's box as a user meets it, without a window manager and under openbox: the
// program in a folder of a long path with no backdrop beside it, its box wholly on the screen at
// the mode the screen has then, the whole path on standard error, and Return or Escape answering
// the box, after which the program ends with status 1 and the desktop has its mode and ramp back.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "desktop_state.h"
#include "desktop_user.h"
#include "process.h"
#include "program_on_xorg.h"
#include "x_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kOpenbox = "/usr/bin/openbox";
// The program's folder is at least this long: a box laid out for its text in one line is then far
// wider than any screen the tests use.
constexpr std::size_t kLongPath = 120;

struct BoxCase {
    const char* name;
    bool window_manager;
    unsigned long key;
};

void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

std::string Describe(const TitledWindow& window) {
    std::ostringstream out;
    out << window.width << " x " << window.height << " at (" << window.x << ", " << window.y << ")";
    return out.str();
}

class ErrorBox : public ProgramOnXorg, public ::testing::WithParamInterface<BoxCase> {
protected:
    void SetUp() override {
        // The box's process and the watcher come to the test if the program goes first.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ProgramOnXorg::SetUp();
        if (HasFatalFailure() || !GetParam().window_manager) return;
        ASSERT_EQ(access(kOpenbox, X_OK), 0) << kOpenbox << " is missing; install the openbox package";
        ASSERT_NO_THROW(user_ = std::make_unique<DesktopUser>(server_->DisplayName()));
        window_manager_ = std::make_unique<ChildProcess>(kOpenbox, "/", server_->DisplayName(), wm_output_.Path());
        ASSERT_TRUE(WaitUntil(kLimit, [&] { return user_->WindowManagerRunning() || !window_manager_->Running(); }));
        ASSERT_TRUE(window_manager_->Running()) << "openbox ended: " << window_manager_->Stderr();
    }

    void TearDown() override {
        if (window_manager_ && HasFailure()) std::cout << "openbox's stderr:\n" << window_manager_->Stderr() << "\n";
        // Our connection and the window manager go while the server they are on still runs.
        window_manager_.reset();
        user_.reset();
        ProgramOnXorg::TearDown();
    }

    // The box once it is shown and has stayed where it is for a moment: a window manager may place
    // it more than once on the way.
    std::optional<TitledWindow> SteadyBox() {
        std::optional<TitledWindow> seen;
        Clock::time_point since;
        WaitUntil(kLimit, [&] {
            std::optional<TitledWindow> now;
            for (const auto& window : probe_->WindowsTitled(kTitle))
                if (window.viewable && window.dialog) now = window;
            if (!program_->Running()) return true;
            if (!now || !seen || now->id != seen->id || now->x != seen->x || now->y != seen->y ||
                now->width != seen->width || now->height != seen->height) {
                seen = now;
                since = Clock::now();
                return false;
            }
            return Clock::now() - since >= kSteady;
        });
        return program_->Running() ? seen : std::nullopt;
    }

    std::unique_ptr<DesktopUser> user_;
    TempDir wm_output_;
    std::unique_ptr<ChildProcess> window_manager_;
};

TEST_P(ErrorBox, FitsTheScreenAndItsKeyAnswersIt) {
    TempDir install;
    std::string folder = install.Path();
    while (folder.size() <= kLongPath) folder += "/a-folder-whose-name-is-long-enough-to-wrap";
    std::filesystem::create_directories(folder);
    CopyExecutable(VARNOK_BIN, folder + "/varnok");
    Start(folder + "/varnok");

    const std::optional<TitledWindow> box = SteadyBox();
    ASSERT_TRUE(box) << "no error report shown: " << Ended();
    const ScreenMode mode = probe_->CurrentMode();
    // The picture the user sees is the primary CRTC's, at the origin on the dummy driver.
    const int width = mode.crtc_width ? mode.crtc_width : mode.screen_width;
    const int height = mode.crtc_height ? mode.crtc_height : mode.screen_height;
    EXPECT_TRUE(box->x >= 0 && box->y >= 0 && box->x + box->width <= width && box->y + box->height <= height)
        << "the box is " << Describe(*box) << " on a screen at " << Describe(mode);

    probe_->PressKey(GetParam().key);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "the key left the box waiting for an answer";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    EXPECT_NE(program_->Stderr().find(folder + "/BackDrop.bmp"), std::string::npos)
        << "standard error does not hold the whole path " << folder << "/BackDrop.bmp";
    EXPECT_TRUE(DesktopIsBack()) << "after the box was answered";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ErrorBox,
                         ::testing::Values(BoxCase{"bare_return", false, XK_Return},
                                           BoxCase{"bare_escape", false, XK_Escape},
                                           BoxCase{"openbox_return", true, XK_Return},
                                           BoxCase{"openbox_escape", true, XK_Escape}),
                         [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
