// The real layer's pieces that need no display: key numbers, the event pump's translation of
// SDL events, and when the flip waits for the vertical blank and for how long. Loading bitmap files has its own table test (test_bitmaps.cpp).
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/present_chain.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace {

struct KeyCase {
    SDL_Keycode key;
    std::int16_t virtual_key;
};

TEST(VirtualKeys, NavigationLettersDigitsAndFunctionKeys) {
    const KeyCase cases[] = {
        {SDLK_INSERT, 45}, {SDLK_DELETE, 46}, {SDLK_HOME, 36},   {SDLK_END, 35},      {SDLK_PAGEUP, 33},
        {SDLK_PAGEDOWN, 34}, {SDLK_a, 0x41}, {SDLK_z, 0x5A},    {SDLK_0, 0x30},      {SDLK_9, 0x39},
        {SDLK_F1, 0x70},   {SDLK_F12, 0x7B}, {SDLK_ESCAPE, 0x1B}, {SDLK_LEFT, 0x25}, {SDLK_DOWN, 0x28},
        {SDLK_KP_0, 0x60}, {SDLK_KP_9, 0x69}, {SDLK_RETURN, 0x0D}, {SDLK_LSHIFT, 0x10}, {SDLK_MINUS, 0xBD},
        // No virtual-key number: not reported at all.
        {SDLK_AUDIOPLAY, 0}, {SDLK_KP_HEXADECIMAL, 0},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(VirtualKeyOf(c.key), c.virtual_key) << SDL_GetKeyName(c.key);
}

TEST(VirtualKeys, ModifierState) {
    EXPECT_EQ(ShiftStateOf(KMOD_NONE), 0);
    EXPECT_EQ(ShiftStateOf(KMOD_LSHIFT), SHIFT_MASK);
    EXPECT_EQ(ShiftStateOf(KMOD_RCTRL | KMOD_LALT), CTRL_MASK | ALT_MASK);
    EXPECT_EQ(ShiftStateOf(KMOD_NUM | KMOD_CAPS), 0);
}

// Records what the window system dispatches.
struct Recorder : WindowEvents {
    std::vector<std::string> seen;
    void Load() override { seen.push_back("Load"); }
    void Paint() override { seen.push_back("Paint"); }
    void Click() override { seen.push_back("Click"); }
    void KeyDown(std::int16_t key, std::int16_t shift) override {
        seen.push_back("KeyDown(" + std::to_string(key) + "," + std::to_string(shift) + ")");
    }
};

class Pump : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        window.RaiseLoad(recorder);
    }
    void TearDown() override { SDL_Quit(); }

    static void PushWindowEvent(Uint8 what) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = what;
        SDL_PushEvent(&event);
    }
    static void PushButton(Uint32 type, Uint8 button) {
        SDL_Event event{};
        event.type = type;
        event.button.button = button;
        SDL_PushEvent(&event);
    }
    static void PushKey(SDL_Keycode key, Uint16 modifiers, bool repeat) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = modifiers;
        event.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&event);
    }

    Screen screen;
    SdlWindowSystem window{screen};
    Recorder recorder;
};

TEST_F(Pump, DispatchesInOrderWithRepaintsCoalesced) {
    PushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
    PushKey(SDLK_INSERT, KMOD_LSHIFT, false);
    PushKey(SDLK_INSERT, KMOD_NONE, true);
    PushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
    PushKey(SDLK_AUDIOPLAY, KMOD_NONE, false);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    window.PumpEvents();
    // One repaint for two exposures; auto-repeat is a key-down like any other; only a left press
    // and its release make a click.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Load", "Paint", "KeyDown(45,1)", "KeyDown(45,0)", "Click"}));
}

TEST_F(Pump, CloseRequestsAndEndSignalsEndLikeAClick) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    window.PumpEvents();
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    window.PumpEvents();
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        raise(signal_number);
        window.PumpEvents();
    }
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Load", "Click", "Click", "Click", "Click", "Click"}));
}

TEST_F(Pump, NeverWaitsForAnEvent) {
    window.PumpEvents();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Load"}));
}

TEST(PacedFlip, VsyncVariableTurnsItOffOnlyWhenItSaysSo) {
    const struct {
        const char* value;
        bool paced;
    } cases[] = {
        {nullptr, true}, {"", true},    {"1", true},   {"yes", true},   {"on", true},  {"00", true},
        {"0", false},    {"off", false}, {"OFF", false}, {"no", false}, {"False", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PacedFlipWanted(c.value), c.paced) << (c.value ? c.value : "(unset)");
}

TEST(PacedFlip, WaitIsThreeRefreshPeriodsAtMost100Milliseconds) {
    using std::chrono::microseconds;
    // 0: no completion measured yet; 1 s: the server's fallback clock for a window on no CRTC.
    const struct {
        long long period_us;
        long long bound_us;
    } cases[] = {{0, 100000}, {-5, 100000}, {6944, 20832}, {13333, 39999}, {16667, 50001}, {33333, 99999},
                 {33334, 100000}, {1000000, 100000}};
    for (const auto& c : cases)
        EXPECT_EQ(FlipWaitBound(microseconds(c.period_us)).count(), c.bound_us) << c.period_us << " us a period";
}

}  // namespace
