// The desktop as the user leaves it, on a private Xorg with the dummy driver: what the user changes
// while the program is away (its screen lost) stands after any end, and what the user changes on
// the other monitors while the program holds its own stands too; only the program's own monitor
// gets its mode and ramp back. Each case compares the whole desktop, every output and the screen's
// size in pixels and millimetres, read on a fresh connection, before and after the end.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_state.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;
constexpr auto kSteady = 300ms;
const char* const kOneMonitor = XORG_CONF;
const char* const kTwoMonitors = XORG_TWO_MONITORS_CONF;
const char* const kOutputs[] = {"DUMMY0", "DUMMY1"};

struct OutputState {
    std::string name;
    bool on = false;
    int x = 0, y = 0, width = 0, height = 0;
    CrtcRamp ramp;
    bool operator==(const OutputState&) const = default;
};

struct DesktopSnapshot {
    int width = 0, height = 0, width_mm = 0, height_mm = 0;
    std::vector<OutputState> outputs;
    bool operator==(const DesktopSnapshot&) const = default;
    OutputState& Output(const std::string& name) {
        for (OutputState& output : outputs)
            if (output.name == name) return output;
        throw std::runtime_error("no output " + name + " in the snapshot");
    }
};

std::string Describe(const OutputState& output) {
    if (!output.on) return output.name + " off";
    return output.name + " " + std::to_string(output.width) + "x" + std::to_string(output.height) + "+" +
           std::to_string(output.x) + "+" + std::to_string(output.y);
}

// What differs between two snapshots, in words; empty when they are the same.
std::string Differences(const DesktopSnapshot& seen, const DesktopSnapshot& wanted) {
    std::string differences;
    const auto add = [&](const std::string& text) { differences += (differences.empty() ? "" : "; ") + text; };
    if (seen.width != wanted.width || seen.height != wanted.height)
        add("the screen is " + std::to_string(seen.width) + "x" + std::to_string(seen.height) + ", not " +
            std::to_string(wanted.width) + "x" + std::to_string(wanted.height));
    if (seen.width_mm != wanted.width_mm || seen.height_mm != wanted.height_mm)
        add("the screen is " + std::to_string(seen.width_mm) + "x" + std::to_string(seen.height_mm) + " mm, not " +
            std::to_string(wanted.width_mm) + "x" + std::to_string(wanted.height_mm));
    for (std::size_t i = 0; i < std::min(seen.outputs.size(), wanted.outputs.size()); ++i) {
        const OutputState& a = seen.outputs[i];
        const OutputState& b = wanted.outputs[i];
        if (Describe(a) != Describe(b)) add(Describe(a) + ", not " + Describe(b));
        if (!(a.ramp == b.ramp)) add(a.name + "'s ramp differs: " + FirstDifference(a.ramp, b.ramp));
    }
    return differences;
}

class DesktopAsLeft : public ::testing::Test {
protected:
    void SetUp() override {
        // The watcher of a program that has gone comes to the test, which waits for it to end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(std::filesystem::exists(VARNOK_BIN)) << "the program is not built: " << VARNOK_BIN;
    }
    void TearDown() override {
        if (program_ && HasFailure()) std::cout << "The program's stderr:\n" << program_->Stderr() << "\n";
        program_.reset();
        probe_.reset();
        server_.reset();
    }

    // A server of this configuration, each output's CRTC with a desktop ramp of its own, so that a
    // ramp put back on the wrong CRTC shows.
    void StartServer(const char* config) {
        ASSERT_NO_THROW(server_ = std::make_unique<XServer>(config));
        ASSERT_NO_THROW(probe_ = std::make_unique<XProbe>(server_->DisplayName()));
        Display* display = probe_connection();
        CrtcRamp ramp = DesktopRamp(256);
        for (const OutputState& output : Snapshot().outputs) {
            if (!output.on) continue;
            WriteCrtcRamp(display, CrtcOf(display, output.name), ramp);
            std::swap(ramp.red, ramp.blue);
        }
        XCloseDisplay(display);
    }

    Display* probe_connection() {
        Display* display = XOpenDisplay(server_->DisplayName().c_str());
        if (!display) throw std::runtime_error("cannot connect to " + server_->DisplayName());
        return display;
    }

    static unsigned long CrtcOf(Display* display, const std::string& name) {
        unsigned long crtc = 0;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
        for (int i = 0; resources && i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (info && name == info->name) crtc = info->crtc;
            if (info) XRRFreeOutputInfo(info);
        }
        if (resources) XRRFreeScreenResources(resources);
        return crtc;
    }

    // The desktop as it is now, on a connection made for it, which hears the screen's size in
    // millimetres as the server has it now.
    DesktopSnapshot Snapshot() {
        Display* display = probe_connection();
        DesktopSnapshot snapshot;
        const int screen = DefaultScreen(display);
        snapshot.width = DisplayWidth(display, screen);
        snapshot.height = DisplayHeight(display, screen);
        snapshot.width_mm = DisplayWidthMM(display, screen);
        snapshot.height_mm = DisplayHeightMM(display, screen);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
        for (const char* name : kOutputs) {
            OutputState state;
            state.name = name;
            bool exists = false;
            for (int i = 0; resources && i < resources->noutput; ++i) {
                XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
                if (info && name == std::string(info->name) && info->connection == RR_Connected) {
                    exists = true;
                    if (info->crtc) {
                        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                            state.on = crtc->mode != None;
                            state.x = crtc->x;
                            state.y = crtc->y;
                            state.width = static_cast<int>(crtc->width);
                            state.height = static_cast<int>(crtc->height);
                            XRRFreeCrtcInfo(crtc);
                        }
                        if (state.on) state.ramp = ReadCrtcRamp(display, info->crtc);
                    }
                }
                if (info) XRRFreeOutputInfo(info);
            }
            if (exists) snapshot.outputs.push_back(state);
        }
        if (resources) XRRFreeScreenResources(resources);
        XCloseDisplay(display);
        return snapshot;
    }

    // Waits until the desktop is as wanted; the differences left when it does not come.
    std::string BecomesLike(const DesktopSnapshot& wanted) {
        std::string differences;
        WaitUntil(kLimit, [&] {
            differences = Differences(Snapshot(), wanted);
            return differences.empty();
        });
        return differences;
    }

    ::testing::AssertionResult Xrandr(const std::string& arguments) {
        const std::string command = "DISPLAY=" + server_->DisplayName() + " xrandr " + arguments + " 2>&1";
        const int status = std::system(command.c_str());
        if (status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "'xrandr " << arguments << "' failed (" << status << ")";
    }

    // Starts the program and waits until it holds DUMMY0 at its mode with its window shown, then
    // presses Insert twenty times once the first has moved the ramp.
    ::testing::AssertionResult TakenAndTinted(const DesktopSnapshot& found) {
        program_ = std::make_unique<ChildProcess>(VARNOK_BIN, "/", server_->DisplayName(), output_.Path());
        Window window = 0;
        const bool taken = WaitUntil(kLimit, [&] {
            if (!program_->Running()) return true;
            window = 0;
            for (const auto& titled : probe_->WindowsTitled("Varnok"))
                if (titled.viewable && !titled.dialog && titled.width == 640) window = titled.id;
            const OutputState first = Snapshot().Output("DUMMY0");
            return window && first.on && first.width == 640 && first.height == 480;
        });
        if (!taken || !program_->Running() || !window)
            return ::testing::AssertionFailure() << "the program did not take DUMMY0: " << program_->Stderr();
        window_ = window;
        const CrtcRamp desktops = found.outputs.front().ramp;
        const bool tinted = WaitUntil(kLimit, [&] {
            probe_->PressKey(XK_Insert);
            return !(Snapshot().Output("DUMMY0").ramp == desktops) || !program_->Running();
        }, 200ms);
        if (!tinted || !program_->Running())
            return ::testing::AssertionFailure() << "the program never set a ramp of its own: " << program_->Stderr();
        for (int press = 1; press < 20; ++press) {
            probe_->PressKey(XK_Insert);
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(kSteady);
        return ::testing::AssertionSuccess();
    }

    // Ends the program with the signal and waits until neither it nor its watcher runs.
    ::testing::AssertionResult Ended(int end_signal) {
        program_->Signal(end_signal);
        if (!program_->WaitForExit(kLimit)) return ::testing::AssertionFailure() << "the program still runs";
        const pid_t group = program_->Pid();
        const bool gone = WaitUntil(kLimit, [&] {
            while (waitpid(-group, nullptr, WNOHANG) > 0) {
            }
            for (const ProcessEntry& process : LiveProcesses())
                if (process.group == group) return false;
            return true;
        });
        if (!gone) return ::testing::AssertionFailure() << "the program's watcher still runs";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    TempDir output_;
    std::unique_ptr<ChildProcess> program_;
    Window window_ = 0;
};

struct End {
    const char* name;
    int signal;
};

// A change the user makes with xrandr, on a server with one monitor or two.
struct UserChange {
    const char* name;
    const char* config;
    const char* xrandr;
    // How the screen is lost first, where it is: another window focused, or the program's unmapped.
    bool unmap = false;
    // Run before the program starts, for a change that needs a desktop set up for it.
    const char* before = nullptr;
};

const End kTerm{"SIGTERM", SIGTERM};
const End kInt{"SIGINT", SIGINT};
const End kKill{"SIGKILL", SIGKILL};

std::string CaseName(const UserChange& change, const End& end) { return std::string(change.name) + "_" + end.name; }

// The program holds the screen, tinted, and loses it; the user then changes the desktop and the
// program is ended without taking the screen again. It had given everything back at the loss, so
// its end, and its watcher's, put back nothing: the desktop is as the user left it.
class EndWhileAway : public DesktopAsLeft, public ::testing::WithParamInterface<std::tuple<UserChange, End>> {};

TEST_P(EndWhileAway, LeavesWhatTheUserChanged) {
    const auto& [change, end] = GetParam();
    StartServer(change.config);
    const DesktopSnapshot found = Snapshot();
    ASSERT_TRUE(TakenAndTinted(found));
    if (change.unmap) {
        probe_->Unmap(window_);
    } else {
        probe_->FocusWindow(probe_->CreateOtherWindow());
    }
    const std::string not_back = BecomesLike(found);
    ASSERT_EQ(not_back, "") << "the desktop did not come back at the loss";
    // The user acts once the program has settled into its wait.
    std::this_thread::sleep_for(kSteady);
    ASSERT_TRUE(Xrandr(change.xrandr));
    std::this_thread::sleep_for(kSteady);
    const DesktopSnapshot left = Snapshot();
    ASSERT_NE(Differences(left, found), "") << "the change changed nothing";
    ASSERT_TRUE(program_->Running()) << program_->Stderr();

    ASSERT_TRUE(Ended(end.signal));
    // Long enough for anything still to come to have come.
    std::this_thread::sleep_for(2 * kSteady);
    EXPECT_EQ(Differences(Snapshot(), left), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EndWhileAway,
    ::testing::Combine(::testing::Values(UserChange{"mode_800x600", kOneMonitor, "-s 800x600"},
                                         UserChange{"ramp_on_DUMMY0", kOneMonitor, "--output DUMMY0 --gamma 1:0.6:1", true},
                                         UserChange{"DUMMY1_off", kTwoMonitors, "--output DUMMY1 --off"}),
                       ::testing::Values(kTerm, kInt, kKill)),
    [](const auto& info) { return CaseName(std::get<0>(info.param), std::get<1>(info.param)); });

// Two monitors, the program holding DUMMY0, tinted; the user changes the other monitor, or the
// screen's size in millimetres, and the program is ended. DUMMY0 gets its mode and ramp back; the
// rest is as the user left it, the screen grown where DUMMY0's mode needs more room.
class ChangeBesideIt : public DesktopAsLeft, public ::testing::WithParamInterface<std::tuple<UserChange, End>> {};

TEST_P(ChangeBesideIt, StandsAndOnlyItsMonitorComesBack) {
    const auto& [change, end] = GetParam();
    StartServer(change.config);
    if (change.before) {
        ASSERT_TRUE(Xrandr(change.before));
    }
    const DesktopSnapshot found = Snapshot();
    ASSERT_TRUE(TakenAndTinted(found));
    ASSERT_TRUE(Xrandr(change.xrandr));
    std::this_thread::sleep_for(kSteady);
    DesktopSnapshot wanted = Snapshot();
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
    const OutputState& first = wanted.Output("DUMMY0");
    ASSERT_TRUE(first.on && first.width == 640) << "the program lost its mode: " << Describe(first);

    ASSERT_TRUE(Ended(end.signal));
    wanted.Output("DUMMY0") = found.outputs.front();
    const int width = std::max(wanted.width, found.outputs.front().width);
    const int height = std::max(wanted.height, found.outputs.front().height);
    if (width != wanted.width || height != wanted.height) {
        // A screen that grows keeps the user's dots per millimetre.
        wanted.width_mm = static_cast<int>(std::lround(wanted.width_mm * static_cast<double>(width) / wanted.width));
        wanted.height_mm = static_cast<int>(std::lround(wanted.height_mm * static_cast<double>(height) / wanted.height));
        wanted.width = width;
        wanted.height = height;
    }
    EXPECT_EQ(BecomesLike(wanted), "");
    std::this_thread::sleep_for(2 * kSteady);
    EXPECT_EQ(Differences(Snapshot(), wanted), "");
}

const UserChange kOtherMode{"DUMMY1_800x600", kTwoMonitors, "--output DUMMY1 --mode 800x600"};
const UserChange kOtherOff{"DUMMY1_off", kTwoMonitors, "--output DUMMY1 --off"};
const UserChange kOtherOn{"DUMMY1_switched_on", kTwoMonitors, "--output DUMMY1 --auto --right-of DUMMY0", false,
                          "--output DUMMY1 --off"};
const UserChange kDpi{"dpi_200", kTwoMonitors, "--dpi 200"};
// At an orderly end the toolkit's own leaving puts DUMMY0 back before the program looks, so the
// millimetres are tried there beside a change that the program must leave.
const UserChange kDpiAndOtherMode{"dpi_200_and_DUMMY1_800x600", kTwoMonitors, "--dpi 200 --output DUMMY1 --mode 800x600"};

INSTANTIATE_TEST_SUITE_P(Changes, ChangeBesideIt,
                         ::testing::Values(std::make_tuple(kOtherMode, kTerm), std::make_tuple(kOtherMode, kKill),
                                           std::make_tuple(kOtherOff, kTerm), std::make_tuple(kOtherOff, kKill),
                                           std::make_tuple(kOtherOn, kTerm), std::make_tuple(kOtherOn, kKill),
                                           std::make_tuple(kDpiAndOtherMode, kTerm), std::make_tuple(kDpi, kKill)),
                         [](const auto& info) { return CaseName(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
