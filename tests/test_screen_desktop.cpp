// Screen on SDL's dummy video driver against a desktop of the test's own, which writes down every
// call it gets and answers as each case says: the calls that take the mode, lose it and take it
// again, set the ramp and give everything back, asserted as whole sequences, and the frames of a
// screen SDL can't show going through the desktop's flip. Needs no display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/sdl/screen.h"
#include "platform/sdl/toolkit.h"

namespace {

using Calls = std::vector<std::string>;

std::string Flag(bool on) { return on ? "1" : "0"; }

class ScriptedDesktop : public WindowHost,
                        public InstanceClaim,
                        public DesktopRecord,
                        public FrameSink,
                        public BoxFocuser {
public:
    // The answers.
    bool claim = true;
    KeyboardFocus focus = KeyboardFocus::Here;
    bool mode_shown = true;
    bool gamma_ramp = true;
    PacedFlip* flip = nullptr;
    int depth = 0;
    std::string display_name = ":7";

    Calls calls;
    ScreenArea covered;
    // Whether SDL's video was still up at each step of the end, which must straddle SDL's own.
    bool toolkit_up_before_it_ends = false;
    bool toolkit_up_at_give_back = false;

    // What was called since the last Take, so that each step is asserted on its own calls.
    Calls Take() { return std::exchange(calls, {}); }

    bool HomeArea(ScreenArea&) override {
        calls.push_back("HomeArea");
        return false;
    }
    Status AttachWindow(const NativeWindow&) override {
        calls.push_back("AttachWindow");
        return Status{};
    }
    bool Claim() override {
        calls.push_back("Claim");
        return claim;
    }
    void Release() override { calls.push_back("Release"); }
    // Asked on every look at the window's state; the cases here never lose the window or the claim.
    bool Keep() override { return true; }
    bool WindowGone() override { return false; }
    void SeeLostConnection() override {}
    void WindowDestroyed() override {}
    void WillChangeMode(bool regain) override { calls.push_back("WillChangeMode(regain=" + Flag(regain) + ")"); }
    void CoverScreen(const ScreenArea& bounds, bool real_mode, int, int) override {
        calls.push_back("CoverScreen(real=" + Flag(real_mode) + ")");
        covered = bounds;
    }
    bool FollowMode() override {
        calls.push_back("FollowMode");
        return mode_shown;
    }
    void ModeTakenAway() override { calls.push_back("ModeTakenAway"); }
    void LeaveScreen() override { calls.push_back("LeaveMode"); }
    Status GiveModeBack() override {
        calls.push_back("GiveModeBack");
        return Status{};
    }
    KeyboardFocus Focus() override {
        calls.push_back("Focus");
        return focus;
    }
    bool FocusBox(const char*) override { return true; }
    bool WindowMonitor(MonitorPlace& place) override {
        place.area = ScreenArea{0, 0, 1024, 768};
        return true;
    }
    std::string DisplayName() override { return display_name; }
    std::string FlipRefusal() override { return {}; }
    PacedFlip* OpenPacedFlip(int, int, bool) override {
        calls.push_back("OpenPacedFlip");
        return flip;
    }
    int WindowDepth() override {
        calls.push_back("WindowDepth");
        return depth;
    }
    void BeforeToolkitEnds() override {
        calls.push_back("BeforeToolkitEnds");
        toolkit_up_before_it_ends = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    }
    void GiveBackAll(bool mode_held) override {
        calls.push_back("GiveBackAll(mode_held=" + Flag(mode_held) + ")");
        toolkit_up_at_give_back = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    }
};

// The ramp source, writing down its calls in the desktop's list, under the names they had when the
// desktop set the ramp itself. Putting back what was never set changes nothing, and is not written
// down; a give-back may be scripted to fail, as when memory runs out.
class ScriptedRamps : public RampSource {
public:
    explicit ScriptedRamps(ScriptedDesktop& desktop) : desktop_(desktop) {}

    int refusals_to_come = 0;

    std::string_view Name() const override { return "scripted ramps"; }
    void Record() override {}
    bool Choose(const MonitorPlace&) override {
        desktop_.calls.push_back("FindGammaRamp");
        return desktop_.gamma_ramp;
    }
    std::size_t Size() const override { return 256; }
    Status Read(FullRamp&) override {
        desktop_.calls.push_back("ReadGammaRamp");
        return Status{};
    }
    bool Recorded(FullRamp&) const override { return false; }
    Status Write(const FullRamp&) override {
        desktop_.calls.push_back("WriteGammaRamp");
        set_ = true;
        return Status{};
    }
    Status Restore() override {
        if (!set_) return Status{};
        desktop_.calls.push_back("GiveGammaBack");
        if (refusals_to_come > 0) {
            --refusals_to_come;
            return Status{DDERR_OUTOFMEMORY, "could not give the desktop its gamma ramp back"};
        }
        set_ = false;
        return Status{};
    }
    std::optional<std::chrono::milliseconds> ResendInterval() const override { return std::nullopt; }

private:
    ScriptedDesktop& desktop_;
    bool set_ = false;
};

// How far a case has gone before the step it asserts.
enum class Stage { NoModeYet, Held, Hidden, FocusElsewhere, ScreenTaken, ModeGivenBack };

const Calls kTakeAgain{"WillChangeMode(regain=1)", "CoverScreen(real=0)", "FindGammaRamp"};
const Calls kLose{"LeaveMode", "GiveModeBack"};

class ScreenDesktop : public testing::Test {
protected:
    void SetUp() override {
        // The layer's own start, on a driver that needs no display; dummy offers one 1024 x 768
        // mode, so 640 x 480 is always the scaled full screen over the desktop's.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const Status started = StartToolkit(nullptr);
        ASSERT_FALSE(started.Failed()) << started.text;
        screen.emplace(DesktopParts{&desktop, &desktop, &desktop, &desktop, &desktop});
        screen->Open(started);
        ASSERT_FALSE(screen->OpenStatus().Failed()) << screen->OpenStatus().text;
        screen->UseRamps(&ramps);
        ASSERT_EQ(desktop.Take(), (Calls{"HomeArea", "AttachWindow"}));
    }
    // GiveBackAll has stopped SDL already, unless a case ended before making the Screen.
    void TearDown() override {
        screen.reset();
        SDL_Quit();
    }

    // As the program does it: the window first, then the exclusive level, then the mode.
    void Hold() {
        screen->Show();
        ASSERT_FALSE(screen->SetExclusive(true).Failed());
        ASSERT_FALSE(screen->TakeMode(mode_width, mode_height, 24).Failed());
        Deliver();
        ASSERT_TRUE(screen->HeldSinceLastAsked());
        desktop.Take();
    }

    // The window events SDL has queued, to Screen as the event pump hands them on.
    void Deliver() {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_WINDOWEVENT) screen->OnWindowEvent(event.window);
    }
    // An event dummy never sends itself (it has no keyboard focus to move).
    void Feed(Uint8 what) {
        SDL_WindowEvent event{};
        event.type = SDL_WINDOWEVENT;
        event.windowID = SDL_GetWindowID(screen->Window());
        event.event = what;
        screen->OnWindowEvent(event);
    }
    void Hide() {
        SDL_HideWindow(screen->Window());
        Deliver();
    }
    void Reveal() {
        SDL_ShowWindow(screen->Window());
        Deliver();
    }
    // Poll looks at the desktop at most every 50 ms; this waits that out so that it looks now.
    void PollLater() {
        SDL_Delay(60);
        screen->Poll();
    }
    // Each lost stage must have been a loss, or its case would assert nothing of a lost screen.
    void Reach(Stage stage) {
        if (stage == Stage::NoModeYet) {
            screen->Show();
            ASSERT_FALSE(screen->SetExclusive(true).Failed());
            desktop.Take();
            return;
        }
        Hold();
        Lose(stage);
    }
    // From the held mode.
    void Lose(Stage stage) {
        DoLose(stage);
        const Calls calls = desktop.Take();
        const bool lost = calls.size() >= 2 && Calls(calls.end() - 2, calls.end()) == kLose;
        ASSERT_EQ(lost, stage != Stage::Held) << testing::PrintToString(calls);
    }
    void DoLose(Stage stage) {
        switch (stage) {
            case Stage::Hidden:
                Hide();
                break;
            case Stage::FocusElsewhere:
                desktop.focus = KeyboardFocus::Elsewhere;
                Feed(SDL_WINDOWEVENT_FOCUS_LOST);
                break;
            case Stage::ScreenTaken:
                desktop.mode_shown = false;
                screen->Poll();
                break;
            case Stage::ModeGivenBack:
                EXPECT_FALSE(screen->GiveModeBack().Failed());
                break;
            default:
                break;
        }
    }

    bool WindowShown() const { return !(SDL_GetWindowFlags(screen->Window()) & SDL_WINDOW_HIDDEN); }

    ScriptedDesktop desktop;
    ScriptedRamps ramps{desktop};
    std::optional<Screen> screen;
    // The mode the cases take; 640 x 480 is scaled on dummy, whose only mode is 1024 x 768.
    int mode_width = 640;
    int mode_height = 480;
};

TEST_F(ScreenDesktop, ShowAndTheExclusiveLevelClaimTheScreenAndTheNormalLevelReleasesIt) {
    screen->Show();
    EXPECT_EQ(desktop.Take(), (Calls{"Claim"}));
    EXPECT_TRUE(WindowShown());
    EXPECT_FALSE(screen->SetExclusive(true).Failed());
    EXPECT_EQ(desktop.Take(), (Calls{"Claim"}));
    EXPECT_TRUE(screen->Exclusive());
    EXPECT_FALSE(screen->SetExclusive(false).Failed());
    EXPECT_EQ(desktop.Take(), (Calls{"Release"}));
    EXPECT_FALSE(screen->Exclusive());
}

// Another program holds the screen: this one's window must not map over it, until the claim is had.
TEST_F(ScreenDesktop, ARefusedClaimLeavesTheWindowUnmappedUntilTheClaimIsHad) {
    desktop.claim = false;
    screen->Show();
    const Status refused = screen->SetExclusive(true);
    EXPECT_EQ(refused.code, DDERR_EXCLUSIVEMODEALREADYSET) << refused.text;
    EXPECT_FALSE(screen->Exclusive());
    EXPECT_FALSE(screen->HeldSinceLastAsked());
    Deliver();
    EXPECT_EQ(desktop.Take(), (Calls{"Claim", "Claim"}));
    EXPECT_FALSE(WindowShown());

    desktop.claim = true;
    EXPECT_FALSE(screen->SetExclusive(true).Failed());
    // The second claim is the deferred Show's own.
    EXPECT_EQ(desktop.Take(), (Calls{"Claim", "Claim"}));
    EXPECT_TRUE(WindowShown());
    EXPECT_TRUE(screen->Exclusive());
}

TEST_F(ScreenDesktop, TakingTheModeTellsTheDesktopFirstThenCoversTheWholeScreen) {
    screen->Show();
    ASSERT_FALSE(screen->SetExclusive(true).Failed());
    desktop.Take();
    const Status taken = screen->TakeMode(640, 480, 24);
    EXPECT_FALSE(taken.Failed()) << taken.text;
    EXPECT_EQ(desktop.Take(), (Calls{"WillChangeMode(regain=0)", "CoverScreen(real=0)"}));
    EXPECT_EQ(desktop.covered.x, 0);
    EXPECT_EQ(desktop.covered.y, 0);
    EXPECT_EQ(desktop.covered.width, 1024);
    EXPECT_EQ(desktop.covered.height, 768);
    EXPECT_EQ(screen->ModeWidth(), 640);
    EXPECT_EQ(screen->ModeHeight(), 480);
    Deliver();
    EXPECT_TRUE(screen->HeldSinceLastAsked());
    EXPECT_EQ(desktop.Take(), Calls{});
}

TEST_F(ScreenDesktop, AModeRefusedAsksNothingOfTheDesktop) {
    struct Case {
        int width, height, bits;
        std::int32_t code;
    };
    const Case cases[] = {
        {640, 480, 16, DDERR_UNSUPPORTEDMODE}, {640, 480, 32, DDERR_UNSUPPORTEDMODE},
        {640, 480, 8, DDERR_UNSUPPORTEDMODE},  {640, 480, 0, DDERR_UNSUPPORTEDMODE},
        {0, 480, 24, DDERR_INVALIDPARAMS},     {640, -1, 24, DDERR_INVALIDPARAMS},
    };
    screen->Show();
    ASSERT_FALSE(screen->SetExclusive(true).Failed());
    desktop.Take();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.bits));
        EXPECT_EQ(screen->TakeMode(c.width, c.height, c.bits).code, c.code);
        EXPECT_EQ(desktop.Take(), Calls{});
    }
    // Nothing was taken, so the end has no mode to give back.
    EXPECT_EQ(screen->ModeWidth(), 0);
    screen->GiveBackAll();
    EXPECT_EQ(desktop.Take(), (Calls{"BeforeToolkitEnds", "GiveBackAll(mode_held=0)"}));
}

// The loss must be reported even when the window is back before anybody asked.
TEST_F(ScreenDesktop, AHiddenWindowGivesTheModeBackAndTakesItAgainWhenShown) {
    Hold();
    Hide();
    EXPECT_EQ(desktop.Take(), kLose);
    Reveal();
    EXPECT_EQ(desktop.Take(), kTakeAgain);
    EXPECT_FALSE(screen->HeldSinceLastAsked());
    EXPECT_TRUE(screen->HeldSinceLastAsked());

    // A second round records the desktop afresh again: the user may have changed it meanwhile.
    Hide();
    EXPECT_FALSE(screen->HeldSinceLastAsked());
    Reveal();
    EXPECT_EQ(desktop.Take(), (Calls{"LeaveMode", "GiveModeBack", "WillChangeMode(regain=1)", "CoverScreen(real=0)",
                                     "FindGammaRamp"}));
    EXPECT_TRUE(screen->HeldSinceLastAsked());
}

// SDL reports the focus lost also when the window was merely unmapped and the focus went to the
// root; where the focus went decides whether the screen is lost.
TEST_F(ScreenDesktop, AFocusLostReportIsALossUnlessTheFocusWentToNobody) {
    struct Case {
        const char* name;
        KeyboardFocus now;
        Calls on_lost;
        bool held;
        Calls on_gained;
    };
    const Case cases[] = {
        {"Nowhere", KeyboardFocus::Nowhere, {"Focus"}, true, {}},
        {"Elsewhere", KeyboardFocus::Elsewhere, {"Focus", "LeaveMode", "GiveModeBack"}, false, kTakeAgain},
        {"Unknown", KeyboardFocus::Unknown, {"Focus", "LeaveMode", "GiveModeBack"}, false, kTakeAgain},
    };
    Hold();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.focus = c.now;
        Feed(SDL_WINDOWEVENT_FOCUS_LOST);
        EXPECT_EQ(desktop.Take(), c.on_lost);
        EXPECT_EQ(screen->HeldSinceLastAsked(), c.held);
        desktop.focus = KeyboardFocus::Here;
        Feed(SDL_WINDOWEVENT_FOCUS_GAINED);
        EXPECT_EQ(desktop.Take(), c.on_gained);
        EXPECT_TRUE(screen->HeldSinceLastAsked());
    }
}

// SDL says nothing of a focus that went before it reported having it; Poll's own look catches it,
// but a focus elsewhere before the window ever had it is where the program was started from.
TEST_F(ScreenDesktop, PollsLookAtTheFocusAndWhetherTheMonitorStillShowsTheMode) {
    Hold();
    desktop.focus = KeyboardFocus::Elsewhere;
    screen->Poll();
    EXPECT_EQ(desktop.Take(), (Calls{"Focus", "FollowMode"}));
    EXPECT_TRUE(screen->HeldSinceLastAsked());

    desktop.focus = KeyboardFocus::Here;
    PollLater();
    EXPECT_EQ(desktop.Take(), (Calls{"Focus", "FollowMode"}));

    desktop.focus = KeyboardFocus::Elsewhere;
    PollLater();
    EXPECT_EQ(desktop.Take(), (Calls{"Focus", "LeaveMode", "GiveModeBack"}));
    EXPECT_FALSE(screen->HeldSinceLastAsked());

    desktop.focus = KeyboardFocus::Here;
    PollLater();
    EXPECT_EQ(desktop.Take(), (Calls{"Focus", "WillChangeMode(regain=1)", "CoverScreen(real=0)", "FindGammaRamp",
                                     "FollowMode"}));
    EXPECT_TRUE(screen->HeldSinceLastAsked());
}

// The other client's change stands until the user asks for the screen again, as they would: the
// window hidden and shown, or the focus gone to another window and back. Nothing less will do.
TEST_F(ScreenDesktop, AScreenTakenByAnotherClientIsTakenAgainOnlyWhenTheUserAsksForIt) {
    struct Case {
        const char* name;
        bool by_the_focus;
        Calls on_asking;
    };
    const Case cases[] = {
        {"hidden and shown", false, kTakeAgain},
        {"focus elsewhere and back", true, {"Focus", "WillChangeMode(regain=1)", "CoverScreen(real=0)", "FindGammaRamp"}},
    };
    Hold();
    screen->Poll();
    EXPECT_EQ(desktop.Take(), (Calls{"Focus", "FollowMode"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.mode_shown = false;
        PollLater();
        EXPECT_EQ(desktop.Take(), (Calls{"Focus", "FollowMode", "ModeTakenAway", "LeaveMode", "GiveModeBack"}));
        EXPECT_FALSE(screen->HeldSinceLastAsked());

        // The monitor shows a mode again, the focus is here and SDL says so, the focus went to
        // nobody and the window is repainted: none of that is the user asking.
        desktop.mode_shown = true;
        PollLater();
        Feed(SDL_WINDOWEVENT_FOCUS_GAINED);
        desktop.focus = KeyboardFocus::Nowhere;
        Feed(SDL_WINDOWEVENT_FOCUS_LOST);
        desktop.focus = KeyboardFocus::Here;
        Feed(SDL_WINDOWEVENT_EXPOSED);
        EXPECT_EQ(desktop.Take(), (Calls{"Focus", "Focus"}));
        EXPECT_FALSE(screen->HeldSinceLastAsked());

        if (c.by_the_focus) {
            desktop.focus = KeyboardFocus::Elsewhere;
            Feed(SDL_WINDOWEVENT_FOCUS_LOST);
            desktop.focus = KeyboardFocus::Here;
            Feed(SDL_WINDOWEVENT_FOCUS_GAINED);
        } else {
            Hide();
            Reveal();
        }
        EXPECT_EQ(desktop.Take(), c.on_asking);
        EXPECT_TRUE(screen->HeldSinceLastAsked());
        PollLater();
        EXPECT_EQ(desktop.Take(), (Calls{"Focus", "FollowMode"}));
    }
}

// Once the program has given the mode back, nothing of the window's takes it again.
TEST_F(ScreenDesktop, TheModeGivenBackByTheProgramStaysGivenBack) {
    Hold();
    EXPECT_FALSE(screen->GiveModeBack().Failed());
    EXPECT_EQ(desktop.Take(), kLose);
    Hide();
    Reveal();
    Feed(SDL_WINDOWEVENT_FOCUS_GAINED);
    PollLater();
    EXPECT_EQ(desktop.Take(), Calls{});
}

struct RampCase {
    const char* name;
    Stage stage;
    std::int32_t code;
    Calls calls;
};

// Named, so that a failing case says which.
void PrintTo(const RampCase& c, std::ostream* out) { *out << c.name; }

class RampWhile : public ScreenDesktop, public testing::WithParamInterface<RampCase> {};

// While the screen is lost the desktop has its own ramp on it, and the program's must not land there.
TEST_P(RampWhile, SettingTheRampReachesTheDesktopOnlyWhileTheModeIsHeld) {
    Reach(GetParam().stage);
    const DDGAMMARAMP ramp{};
    const Status set = screen->WriteGammaRamp(ramp);
    EXPECT_EQ(set.code, GetParam().code) << set.text;
    EXPECT_EQ(desktop.Take(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenDesktop, RampWhile,
    testing::Values(RampCase{"NoModeYet", Stage::NoModeYet, DDERR_NOEXCLUSIVEMODE, {}},
                    RampCase{"Held", Stage::Held, 0, {"WriteGammaRamp"}},
                    RampCase{"Hidden", Stage::Hidden, DDERR_NOEXCLUSIVEMODE, {}},
                    RampCase{"FocusElsewhere", Stage::FocusElsewhere, DDERR_NOEXCLUSIVEMODE, {}},
                    RampCase{"ScreenTaken", Stage::ScreenTaken, DDERR_NOEXCLUSIVEMODE, {}},
                    RampCase{"ModeGivenBack", Stage::ModeGivenBack, DDERR_NOEXCLUSIVEMODE, {}}),
    [](const testing::TestParamInfo<RampCase>& info) { return std::string(info.param.name); });

struct RampBackCase {
    const char* name;
    Stage stage;
    Calls calls;
};

void PrintTo(const RampBackCase& c, std::ostream* out) { *out << c.name; }

class RampBackAt : public ScreenDesktop, public testing::WithParamInterface<RampBackCase> {};

// The program's ramp goes back before the desktop is told the screen is left, so that what the
// desktop records or gives back then is the desktop's own ramp.
TEST_P(RampBackAt, TheProgramsRampGoesBackBeforeTheDesktopHearsOfTheLoss) {
    Hold();
    ASSERT_FALSE(screen->WriteGammaRamp(DDGAMMARAMP{}).Failed());
    EXPECT_EQ(desktop.Take(), Calls{"WriteGammaRamp"});
    DoLose(GetParam().stage);
    EXPECT_EQ(desktop.Take(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenDesktop, RampBackAt,
    testing::Values(RampBackCase{"Hidden", Stage::Hidden, {"GiveGammaBack", "LeaveMode", "GiveModeBack"}},
                    RampBackCase{"FocusElsewhere", Stage::FocusElsewhere, {"Focus", "GiveGammaBack", "LeaveMode", "GiveModeBack"}},
                    RampBackCase{"ScreenTaken",
                                 Stage::ScreenTaken,
                                 {"Focus", "FollowMode", "GiveGammaBack", "ModeTakenAway", "LeaveMode", "GiveModeBack"}},
                    RampBackCase{"ModeGivenBack", Stage::ModeGivenBack, {"GiveGammaBack", "LeaveMode", "GiveModeBack"}}),
    [](const testing::TestParamInfo<RampBackCase>& info) { return std::string(info.param.name); });

// A ramp that could not go back at the loss (memory short) is still the program's: the end tries
// again, before the toolkit lets go.
TEST_F(ScreenDesktop, ARampThatCouldNotGoBackAtALossIsGivenBackAtTheEnd) {
    Hold();
    ASSERT_FALSE(screen->WriteGammaRamp(DDGAMMARAMP{}).Failed());
    ramps.refusals_to_come = 1;
    Hide();
    EXPECT_EQ(desktop.Take(), (Calls{"WriteGammaRamp", "GiveGammaBack", "LeaveMode", "GiveModeBack"}));
    screen->GiveBackAll();
    EXPECT_EQ(desktop.Take(), (Calls{"GiveGammaBack", "BeforeToolkitEnds", "GiveBackAll(mode_held=0)"}));
    screen->GiveBackAll();
    EXPECT_EQ(desktop.Take(), Calls{});
}

// Another program holds the display: the refusal names it as the desktop calls it, and where it
// has no name, says so in words instead of leaving a gap.
TEST_F(ScreenDesktop, ARefusedClaimNamesTheDisplayWhereItHasAName) {
    struct Case {
        const char* display_name;
        const char* text;
    };
    const Case cases[] = {
        {":7", "could not take the screen: another Varnok already holds display :7 exclusively; only one can hold it "
               "at a time"},
        {"", "could not take the screen: another Varnok already holds this display exclusively; only one can hold it "
             "at a time"},
    };
    // Whatever the environment says, the desktop's name is the one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    desktop.claim = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display_name);
        desktop.display_name = c.display_name;
        const Status refused = screen->SetExclusive(true);
        EXPECT_EQ(refused.code, DDERR_EXCLUSIVEMODEALREADYSET);
        EXPECT_EQ(refused.text, c.text);
    }
}

struct EndCase {
    const char* name;
    Stage stage;
    bool mode_held;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class EndWhile : public ScreenDesktop, public testing::WithParamInterface<EndCase> {};

// The desktop's configuration goes back only after SDL has let go of the window (SDL puts back its
// own idea of the desktop's mode as it leaves full screen), and only where the program holds the
// mode then: lost or given back, the desktop went back already.
TEST_P(EndWhile, GivingBackAllStraddlesSdlsEndOnceAndOnlyOnce) {
    const EndCase& c = GetParam();
    Reach(c.stage);
    screen->GiveBackAll();
    EXPECT_EQ(desktop.Take(), (Calls{"BeforeToolkitEnds", "GiveBackAll(mode_held=" + Flag(c.mode_held) + ")"}));
    EXPECT_TRUE(desktop.toolkit_up_before_it_ends);
    EXPECT_FALSE(desktop.toolkit_up_at_give_back);
    EXPECT_EQ(screen->Window(), nullptr);
    // With the window gone there is no screen under it to ask the desktop about.
    EXPECT_FALSE(screen->FindGammaRamp());
    screen->GiveBackAll();
    screen.reset();
    EXPECT_EQ(desktop.Take(), Calls{});
}

INSTANTIATE_TEST_SUITE_P(ScreenDesktop, EndWhile,
                         testing::Values(EndCase{"NoModeYet", Stage::NoModeYet, false},
                                         EndCase{"Held", Stage::Held, true},
                                         EndCase{"Hidden", Stage::Hidden, false},
                                         EndCase{"ScreenTaken", Stage::ScreenTaken, false},
                                         EndCase{"ModeGivenBack", Stage::ModeGivenBack, false}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A program that ends without giving back (an exception, a return from main) is given back by the
// Screen's end, once.
TEST_F(ScreenDesktop, TheScreensEndGivesBackAllWhenNobodyDid) {
    Hold();
    screen.reset();
    EXPECT_EQ(desktop.Take(), (Calls{"BeforeToolkitEnds", "GiveBackAll(mode_held=1)"}));
    EXPECT_FALSE(desktop.toolkit_up_at_give_back);
}

// SDL names no pixel format for a 10-bit screen's pixels, so it has no window surface there and
// the desktop's paced flip shows every frame. Dummy always has one; here SDL is refused any
// allocation of a picture's size, which only the window surface's pixels ask for, and the desktop
// offers a flip of the test's own, at dummy's one mode, the real mode.
class TenBitScreen : public ScreenDesktop {
protected:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    // Two frames in memory, and a count of those presented.
    class CountingFlip : public PacedFlip {
    public:
        int Width() const override { return kWidth; }
        int Height() const override { return kHeight; }
        PixelView Back() override { return PixelView{frames_[back_].data(), kWidth * 4, kWidth, kHeight}; }
        bool Present(bool) override {
            ++presented;
            back_ ^= 1;
            return true;
        }
        int presented = 0;

    private:
        std::vector<std::uint32_t> frames_[2]{std::vector<std::uint32_t>(kWidth * kHeight),
                                              std::vector<std::uint32_t>(kWidth * kHeight)};
        int back_ = 0;
    };

    void SetUp() override {
        SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
        ASSERT_EQ(SDL_SetMemoryFunctions(Malloc, Calloc, Realloc, Free), 0);
        desktop.flip = &flip;
        desktop.depth = 30;
        mode_width = kWidth;
        mode_height = kHeight;
        ScreenDesktop::SetUp();
    }
    // SDL's last frees go to the same free either way.
    void TearDown() override {
        ScreenDesktop::TearDown();
        SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_);
    }

    // A frame as the back buffer's own pixels hold it, drawn away from the flip.
    struct Picture {
        std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight, 0x204060);
        SurfacePtr surface{SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kWidth, kHeight, 32, kWidth * 4,
                                                              SDL_PIXELFORMAT_XRGB8888)};
    };

    CountingFlip flip;

private:
    static constexpr std::size_t kRefused = 1 << 20;
    static inline SDL_malloc_func malloc_ = nullptr;
    static inline SDL_calloc_func calloc_ = nullptr;
    static inline SDL_realloc_func realloc_ = nullptr;
    static inline SDL_free_func free_ = nullptr;
    static void* Malloc(std::size_t size) { return size >= kRefused ? nullptr : malloc_(size); }
    static void* Calloc(std::size_t count, std::size_t size) {
        return size && count >= kRefused / size ? nullptr : calloc_(count, size);
    }
    static void* Realloc(void* memory, std::size_t size) { return size >= kRefused ? nullptr : realloc_(memory, size); }
    static void Free(void* memory) { free_(memory); }
};

struct TenBitLossCase {
    const char* name;
    Stage stage;
};

void PrintTo(const TenBitLossCase& c, std::ostream* out) { *out << c.name; }

class TenBitLoss : public TenBitScreen, public testing::WithParamInterface<TenBitLossCase> {
protected:
    // As the user asks for the screen again after each kind of loss.
    void Regain() {
        switch (GetParam().stage) {
            case Stage::FocusElsewhere:
                desktop.focus = KeyboardFocus::Here;
                Feed(SDL_WINDOWEVENT_FOCUS_GAINED);
                break;
            case Stage::ScreenTaken:
                desktop.mode_shown = true;
                Hide();
                Reveal();
                break;
            default:
                Reveal();
                break;
        }
    }
};

// The frame drawn in the pump that saw the screen go can't be shown on the lost window, nor is it
// seen: it is let go without an error, and after the regain the flip shows frames again.
TEST_P(TenBitLoss, TheFrameDrawnAsTheScreenGoesIsLetGoAndTheFlipShowsTheNextOnesOnceItIsBack) {
    Hold();
    SDL_Surface* back = screen->DirectTarget(kWidth, kHeight);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixels, flip.Back().pixels);
    EXPECT_FALSE(screen->PresentDirect(true).Failed());
    EXPECT_EQ(flip.presented, 1);

    // Drawn into the flip's frame; the screen goes before the flip, which then finds no target
    // to show it on directly and hands the back buffer's own pixels to Present.
    ASSERT_NE(screen->DirectTarget(kWidth, kHeight), nullptr);
    Lose(GetParam().stage);
    EXPECT_EQ(screen->DirectTarget(kWidth, kHeight), nullptr);
    ASSERT_EQ(SDL_GetWindowSurface(screen->Window()), nullptr) << "SDL could show this window after all";
    const Picture picture;
    ASSERT_NE(picture.surface, nullptr) << SDL_GetError();
    const Status let_go = screen->Present(picture.surface.get());
    EXPECT_FALSE(let_go.Failed()) << let_go.text;
    EXPECT_EQ(flip.presented, 1);

    Regain();
    EXPECT_FALSE(screen->HeldSinceLastAsked());
    EXPECT_TRUE(screen->HeldSinceLastAsked());
    back = screen->DirectTarget(kWidth, kHeight);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->pixels, flip.Back().pixels);
    EXPECT_FALSE(screen->PresentDirect(true).Failed());
    EXPECT_EQ(flip.presented, 2);
}

INSTANTIATE_TEST_SUITE_P(ScreenDesktop, TenBitLoss,
                         testing::Values(TenBitLossCase{"Hidden", Stage::Hidden},
                                         TenBitLossCase{"FocusElsewhere", Stage::FocusElsewhere},
                                         TenBitLossCase{"ScreenTaken", Stage::ScreenTaken}),
                         [](const testing::TestParamInfo<TenBitLossCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
