// The hold on the screen alone, on a scripted toolkit and scripted desktop parts with a scripted
// clock: the paced flip asked for only at the real mode and shown only while the screen is held,
// the looks at the desktop no more often than every 50 ms, a desktop with its host alone, and a
// full screen the toolkit refuses. Pure C++: no toolkit, no display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/screen_hold.h"

namespace {

using Calls = std::vector<std::string>;

// Every part and the toolkit write down their calls in one list, in the order made.
struct Log {
    Calls calls;
    Calls Take() { return std::exchange(calls, {}); }
};

class ScriptedToolkit : public HoldToolkit {
public:
    explicit ScriptedToolkit(Log& log) : log_(log) {}
    bool real_mode = false;
    bool refuse_full_screen = false;
    bool hidden = false;
    std::uint64_t now = 1000;

    bool HasWindow() const override { return true; }
    void ShowWindow() override { log_.calls.push_back("toolkit: show"); }
    Status EnterFullScreen(int, int, bool& real, ScreenArea& bounds) override {
        log_.calls.push_back("toolkit: full screen");
        if (refuse_full_screen) return Status{DDERR_UNSUPPORTEDMODE, "refused"};
        real = real_mode;
        bounds = ScreenArea{0, 0, 640, 480};
        return Status{};
    }
    void LeaveFullScreen() override { log_.calls.push_back("toolkit: leave full screen"); }
    bool Hidden() const override { return hidden; }
    void TakeInputFocus() override { log_.calls.push_back("toolkit: focus"); }
    std::uint64_t Milliseconds() const override { return now; }
    void ForgetFlip() override {}
    void DestroyWindow() override { log_.calls.push_back("toolkit: destroy"); }
    void Stop() override { log_.calls.push_back("toolkit: stop"); }

private:
    Log& log_;
};

class ScriptedHost : public WindowHost {
public:
    explicit ScriptedHost(Log& log) : log_(log) {}
    KeyboardFocus focus = KeyboardFocus::Here;

    bool HomeArea(ScreenArea&) override { return false; }
    Status AttachWindow(const NativeWindow&) override { return Status{}; }
    void CoverScreen(const ScreenArea&, bool real_mode, int, int) override {
        log_.calls.push_back(std::string("host: cover, real ") + (real_mode ? "yes" : "no"));
    }
    void LeaveScreen() override { log_.calls.push_back("host: leave"); }
    bool WindowGone() override {
        log_.calls.push_back("host: gone?");
        return false;
    }
    void SeeLostConnection() override {}
    KeyboardFocus Focus() override {
        log_.calls.push_back("host: focus?");
        return focus;
    }
    bool WindowMonitor(MonitorPlace&) override { return false; }
    std::string DisplayName() override { return ":3"; }
    int WindowDepth() override { return 24; }
    void BeforeToolkitEnds() override { log_.calls.push_back("host: before the end"); }
    void WindowDestroyed() override { log_.calls.push_back("host: window destroyed"); }
    void GiveBackAll(bool mode_held) override {
        log_.calls.push_back(std::string("host: give back, mode held ") + (mode_held ? "yes" : "no"));
    }

private:
    Log& log_;
};

class ScriptedFrames : public FrameSink {
public:
    explicit ScriptedFrames(Log& log) : log_(log) {}
    PacedFlip* OpenPacedFlip(int, int, bool paced) override {
        log_.calls.push_back(std::string("frames: open, paced ") + (paced ? "yes" : "no"));
        return &flip_;
    }
    std::string FlipRefusal() override { return {}; }

private:
    struct Flip : PacedFlip {
        int Width() const override { return 640; }
        int Height() const override { return 480; }
        PixelView Back() override { return PixelView{}; }
        bool Present(bool) override { return true; }
    };
    Log& log_;
    Flip flip_;
};

class ScriptedRecord : public DesktopRecord {
public:
    explicit ScriptedRecord(Log& log) : log_(log) {}
    void WillChangeMode(bool regain) override { log_.calls.push_back(std::string("record: will change, regain ") + (regain ? "yes" : "no")); }
    bool FollowMode() override {
        log_.calls.push_back("record: follow");
        return true;
    }
    void ModeTakenAway() override { log_.calls.push_back("record: taken away"); }
    Status GiveModeBack() override {
        log_.calls.push_back("record: give back");
        return Status{};
    }

private:
    Log& log_;
};

class ScriptedRamps : public RampSource {
public:
    explicit ScriptedRamps(Log& log) : log_(log) {}
    std::string_view Name() const override { return "scripted"; }
    void Record() override { log_.calls.push_back("ramps: record"); }
    bool Choose(const MonitorPlace&) override {
        log_.calls.push_back("ramps: choose");
        return true;
    }
    std::size_t Size() const override { return 256; }
    Status Read(FullRamp&) override { return Status{}; }
    bool Recorded(FullRamp&) const override { return false; }
    Status Write(const FullRamp&) override { return Status{}; }
    Status Restore() override { return Status{}; }
    std::optional<std::chrono::milliseconds> ResendInterval() const override { return std::nullopt; }

private:
    Log& log_;
};

class ScriptedMonitorHost : public ScriptedHost {
public:
    using ScriptedHost::ScriptedHost;
    bool WindowMonitor(MonitorPlace&) override { return true; }
};

class Hold : public testing::Test {
protected:
    // Shown, exclusive and at the mode, as the program takes the screen.
    void Take(ScreenHold& hold) {
        hold.Show();
        ASSERT_FALSE(hold.SetExclusive(true).Failed());
        ASSERT_FALSE(hold.TakeMode(640, 480, 24).Failed());
    }

    Log log;
    ScriptedToolkit toolkit{log};
    ScriptedHost host{log};
    ScriptedFrames frames{log};
    ScriptedRecord record{log};
};

// The paced flip serves the window only at the real mode, and the frames go there only while the
// screen is held: a loss sends them back to the toolkit until the regain.
TEST_F(Hold, ThePacedFlipIsAskedForAtTheRealModeAndShowsOnlyWhileTheScreenIsHeld) {
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real mode" : "scaled");
        toolkit.real_mode = real;
        toolkit.hidden = false;
        ScreenHold hold(DesktopParts{&host, nullptr, &record, &frames}, toolkit);
        hold.SetPacing(false);
        Take(hold);
        Calls taken{"toolkit: show", "record: will change, regain no", "toolkit: full screen",
                    std::string("host: cover, real ") + (real ? "yes" : "no")};
        if (real) taken.push_back("frames: open, paced no");
        EXPECT_EQ(log.Take(), taken);
        EXPECT_EQ(hold.FlipShows(), real);

        toolkit.hidden = true;
        hold.WindowChanged();
        EXPECT_FALSE(hold.FlipShows());
        toolkit.hidden = false;
        hold.WindowChanged();
        EXPECT_EQ(hold.FlipShows(), real);
        log.Take();
    }
}

// Each look at the desktop costs round trips: the pump asks at most every 50 ms, and while the
// screen is lost the pump may wait until the next look.
TEST_F(Hold, TheDesktopIsLookedAtNoMoreOftenThanEvery50Ms) {
    ScreenHold hold(DesktopParts{&host, nullptr, &record, &frames}, toolkit);
    Take(hold);
    log.Take();
    const Calls look{"host: gone?", "host: focus?", "record: follow"};
    hold.Poll();
    EXPECT_EQ(log.Take(), look);
    toolkit.now += 49;
    hold.Poll();
    EXPECT_EQ(log.Take(), Calls{});
    toolkit.now += 1;
    hold.Poll();
    EXPECT_EQ(log.Take(), look);
    EXPECT_EQ(hold.IdleWaitMilliseconds(), 0u);

    host.focus = KeyboardFocus::Elsewhere;
    toolkit.now += 50;
    hold.Poll();
    EXPECT_FALSE(hold.HeldSinceLastAsked());
    toolkit.now += 20;
    EXPECT_EQ(hold.IdleWaitMilliseconds(), 30u);
}

// A desktop system with its host alone: no claim to hold (the window shows at once and the
// exclusive level is always had), nothing recorded or followed, no paced flip, and nobody but the
// desktop itself to focus the error box.
TEST_F(Hold, AHostAloneTakesLosesAndRegainsTheScreenWithNoOtherPart) {
    ScreenHold hold(DesktopParts{&host}, toolkit);
    toolkit.real_mode = true;
    Take(hold);
    EXPECT_EQ(log.Take(), (Calls{"toolkit: show", "toolkit: full screen", "host: cover, real yes"}));
    EXPECT_EQ(hold.Flip(), nullptr);
    EXPECT_TRUE(hold.FocusBox("Varnok"));
    hold.Poll();
    EXPECT_EQ(log.Take(), (Calls{"host: gone?", "host: focus?"}));

    host.focus = KeyboardFocus::Elsewhere;
    hold.FocusLostReported();
    EXPECT_EQ(log.Take(), (Calls{"host: focus?", "host: leave", "toolkit: leave full screen"}));
    host.focus = KeyboardFocus::Here;
    hold.FocusGained();
    EXPECT_EQ(log.Take(), (Calls{"toolkit: full screen", "host: cover, real yes"}));
    EXPECT_FALSE(hold.GiveModeBack().Failed());
    EXPECT_EQ(log.Take(), (Calls{"host: leave", "toolkit: leave full screen"}));
}

// A full screen the toolkit refuses is the take's failure and leaves the screen lost; the next
// change of the window's state tries again, and the desktop is given back once whatever happened.
TEST_F(Hold, AFullScreenRefusedIsTriedAgainAtTheNextChangeOfTheWindow) {
    ScreenHold hold(DesktopParts{&host, nullptr, &record, &frames}, toolkit);
    toolkit.refuse_full_screen = true;
    hold.Show();
    ASSERT_FALSE(hold.SetExclusive(true).Failed());
    EXPECT_EQ(hold.TakeMode(640, 480, 24).code, DDERR_UNSUPPORTEDMODE);
    EXPECT_FALSE(hold.HeldSinceLastAsked());
    log.Take();

    toolkit.refuse_full_screen = false;
    hold.WindowChanged();
    EXPECT_EQ(log.Take(), (Calls{"record: will change, regain yes", "toolkit: full screen", "host: cover, real no"}));
    EXPECT_TRUE(hold.HeldSinceLastAsked());

    hold.GiveBackAll();
    hold.GiveBackAll();
    EXPECT_EQ(log.Take(), (Calls{"host: before the end", "toolkit: leave full screen", "toolkit: destroy",
                                 "host: window destroyed", "toolkit: stop", "host: give back, mode held yes"}));
}

// At a regain the desktop's ramps are recorded again before the mode changes (setting a mode may
// reset a monitor's ramp), and the window's monitor is chosen on that record once it is covered.
TEST_F(Hold, ARegainRecordsTheRampsBeforeTheModeChangesAndChoosesTheMonitorAfter) {
    ScriptedMonitorHost monitor_host{log};
    ScriptedRamps ramps{log};
    ScreenHold hold(DesktopParts{&monitor_host, nullptr, &record, &frames}, toolkit);
    hold.UseRamps(&ramps);
    Take(hold);
    log.Take();
    toolkit.hidden = true;
    hold.WindowChanged();
    log.Take();
    toolkit.hidden = false;
    hold.WindowChanged();
    EXPECT_EQ(log.Take(), (Calls{"record: will change, regain yes", "ramps: record", "toolkit: full screen",
                                 "host: cover, real no", "ramps: choose"}));
}

}  // namespace
