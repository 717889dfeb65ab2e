// The error report's box as a user meets it, without a window manager and under openbox: the
// program in a folder of a long path with no backdrop beside it, its box wholly on the screen at
// the mode the screen has then, the whole path on standard error, and Return or Escape answering
// the box, after which the program ends with status 1 and the desktop has its mode and ramp back.
// A failure in a frame while the program's own ramp is set shows the box on the desktop's ramp.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "desktop_state.h"
#include "desktop_user.h"
#include "process.h"
#include "program_faults.h"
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

// A failure while the program's own ramp is on the CRTC: the channel keys have tinted the picture
// when its text runs out of memory in a frame. The box is read on the desktop's own colours, so the
// desktop's ramp is back while it is up, and answered, the program ends with the mode back too.
class FailureWhileTinted : public ProgramOnXorg {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ProgramOnXorg::SetUp();
    }
};

TEST_F(FailureWhileTinted, ShowsTheBoxOnTheDesktopsRamp) {
    TempDir trigger;
    const std::string out_of_memory = trigger.File("out-of-memory");
    TitledWindow window;
    RgbImage screen;
    ASSERT_TRUE(StartedAndShowing(window, screen, FaultsArmed("VARNOK_FAULT_TEXT_OUT_OF_MEMORY=" + out_of_memory)));
    ASSERT_TRUE(WaitUntil(kLimit, [&] {
        probe_->PressKey(XK_Insert);
        return !(probe_->PrimaryGamma() == desktop_ramp_) || !program_->Running();
    }, 200ms)) << "the program never set a ramp of its own";
    ASSERT_TRUE(program_->Running()) << Ended();

    // From now on no new line can be rendered: the next red setting's is one.
    std::ofstream{out_of_memory};
    probe_->PressKey(XK_Insert);
    std::optional<TitledWindow> box;
    WaitUntil(kLimit, [&] {
        for (const auto& shown : probe_->WindowsTitled(kTitle))
            if (shown.viewable && shown.dialog) box = shown;
        return box || !program_->Running();
    });
    ASSERT_TRUE(box && program_->Running()) << "no error report shown: " << Ended();
    const CrtcRamp ramp = probe_->PrimaryGamma();
    EXPECT_TRUE(ramp == desktop_ramp_) << "while the box is up, the desktop's ramp is not back: "
                                       << FirstDifference(ramp, desktop_ramp_);
    EXPECT_NE(program_->Stderr().find("(0x8007000E): could not render text: there is not enough memory to render it"),
              std::string::npos)
        << program_->Stderr();

    // The box takes the keyboard focus a moment after it shows: Return until it is answered.
    WaitUntil(kLimit, [&] {
        probe_->PressKey(XK_Return);
        return !program_->Running();
    }, 200ms);
    auto status = program_->WaitForExit(kLimit);
    ASSERT_TRUE(status) << "Return left the box waiting for an answer";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    EXPECT_TRUE(DesktopIsBack()) << "after the box was answered";
}

}  // namespace
