// The real layer's pieces that need no display: key numbers, the event pump's translation of
// SDL events, when the flip waits for the vertical blank and for how long, and the frame's pixels
// in a window visual's own. Loading bitmap files has its own table test (test_bitmaps.cpp).
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/flip_pace.h"
#include "platform/common/pixel_layout.h"
#include "platform/desktop/no_desktop.h"
#include "platform/sdl/screen.h"
#include "platform/sdl/window_system.h"
#include "platform/unix/end_signals.h"

namespace {

struct KeyCase {
    SDL_Keycode key;
    std::int16_t virtual_key;
    Uint16 modifiers = KMOD_NONE;
};

TEST(VirtualKeys, NavigationLettersDigitsAndFunctionKeys) {
    const KeyCase cases[] = {
        {SDLK_INSERT, 45}, {SDLK_DELETE, 46}, {SDLK_HOME, 36},   {SDLK_END, 35},      {SDLK_PAGEUP, 33},
        {SDLK_PAGEDOWN, 34}, {SDLK_a, 0x41}, {SDLK_z, 0x5A},    {SDLK_0, 0x30},      {SDLK_9, 0x39},
        {SDLK_F1, 0x70},   {SDLK_F12, 0x7B}, {SDLK_ESCAPE, 0x1B}, {SDLK_LEFT, 0x25}, {SDLK_DOWN, 0x28},
        {SDLK_KP_0, 0x60, KMOD_NUM}, {SDLK_KP_9, 0x69, KMOD_NUM}, {SDLK_RETURN, 0x0D}, {SDLK_LSHIFT, 0x10}, {SDLK_MINUS, 0xBD},
        // No virtual-key number: not reported at all.
        {SDLK_AUDIOPLAY, 0}, {SDLK_KP_HEXADECIMAL, 0},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers), c.virtual_key) << SDL_GetKeyName(c.key);
}

// With NumLock off the keypad's marked keys are the main block's, whatever else is held; with it
// on they are digits and the decimal point, which step nothing.
TEST(VirtualKeys, KeypadFollowsNumLock) {
    const KeyCase cases[] = {
        {SDLK_KP_0, VK_INSERT},  {SDLK_KP_PERIOD, VK_DELETE}, {SDLK_KP_7, VK_HOME},
        {SDLK_KP_1, VK_END},     {SDLK_KP_9, VK_PRIOR},       {SDLK_KP_3, VK_NEXT},
        {SDLK_KP_8, 0x26},       {SDLK_KP_2, 0x28},           {SDLK_KP_4, 0x25},
        {SDLK_KP_6, 0x27},       {SDLK_KP_5, 0x0C},
        {SDLK_KP_0, VK_INSERT, KMOD_LSHIFT | KMOD_CAPS},      {SDLK_KP_9, VK_PRIOR, KMOD_RCTRL},
        {SDLK_KP_0, 0x60, KMOD_NUM}, {SDLK_KP_PERIOD, 0x6E, KMOD_NUM}, {SDLK_KP_7, 0x67, KMOD_NUM},
        {SDLK_KP_1, 0x61, KMOD_NUM}, {SDLK_KP_9, 0x69, KMOD_NUM},      {SDLK_KP_3, 0x63, KMOD_NUM},
        {SDLK_KP_0, 0x60, KMOD_NUM | KMOD_LSHIFT},
        // Keys NumLock does not touch are the same either way.
        {SDLK_KP_ENTER, 0x0D}, {SDLK_KP_PLUS, 0x6B}, {SDLK_KP_PLUS, 0x6B, KMOD_NUM}, {SDLK_INSERT, VK_INSERT, KMOD_NUM},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(VirtualKeyOf(c.key, c.modifiers), c.virtual_key)
            << SDL_GetKeyName(c.key) << " with modifiers " << c.modifiers;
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
        // As the layer does at its start: an end signal asks the pump to end the program.
        CatchEndSignals();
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

    NoDesktop desktop;
    Screen screen{desktop};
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

// The pump hands the key's modifiers to the key table: NumLock decides what a keypad key is.
TEST_F(Pump, KeypadKeysAreWhatNumLockMakesThem) {
    PushKey(SDLK_KP_0, KMOD_NONE, false);
    PushKey(SDLK_KP_0, KMOD_NUM, false);
    PushKey(SDLK_KP_PERIOD, KMOD_LSHIFT, false);
    window.PumpEvents();
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"Load", "KeyDown(45,0)", "KeyDown(96,0)", "KeyDown(46,1)"}));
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

// Where nothing waits for the display, each frame waits for the next tick of the refresh after the
// last one: the first goes at once, one soon after waits out the period, one that comes late goes
// at once and keeps the ticks' phase, and one a whole period late starts them anew.
TEST(PacedFlip, FramesNothingPacesGoAtTheRefreshRateByTheClock) {
    using std::chrono::microseconds;
    const RefreshTimer::Clock::time_point start{std::chrono::seconds(100)};
    const struct {
        int refresh_hz;
        std::vector<std::pair<microseconds, microseconds>> frames;  // shown at, waits
    } cases[] = {
        {60, {{microseconds(0), microseconds(0)},
              {microseconds(1000), microseconds(15666)},
              {microseconds(16666), microseconds(16667)},
              {microseconds(60000), microseconds(0)},
              {microseconds(61000), microseconds(5666)},
              {microseconds(200000), microseconds(0)},
              {microseconds(200001), microseconds(16665)}}},
        {0, {{microseconds(0), microseconds(0)}, {microseconds(0), microseconds(16666)}}},
        {75, {{microseconds(0), microseconds(0)}, {microseconds(5000), microseconds(8333)}}},
    };
    for (const auto& c : cases) {
        RefreshTimer timer;
        for (const auto& [at, waits] : c.frames) {
            const auto waited = std::chrono::duration_cast<microseconds>(timer.Wait(start + at, c.refresh_hz));
            EXPECT_EQ(waited.count(), waits.count()) << c.refresh_hz << " Hz, a frame at " << at.count() << " us";
        }
    }
}

// Every 8-bit value of each channel lands at its place, spread or narrowed to the channel's bits by
// v * (2^bits - 1) / 255 rounded; bits of the depth that no channel uses are set (opaque alpha).
TEST(PixelLayouts, EveryValueOfEveryChannelAtItsPlace) {
    const struct {
        const char* name;
        PixelLayout layout;
        std::uint32_t filler;
    } cases[] = {
        {"depth 30", {30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF}, 0},
        {"depth 24, BGR", {24, 32, 0x000000FF, 0x0000FF00, 0x00FF0000}, 0},
        {"depth 32, ARGB", {32, 32, 0x00FF0000, 0x0000FF00, 0x000000FF}, 0xFF000000},
        {"depth 16", {16, 16, 0xF800, 0x07E0, 0x001F}, 0},
        {"depth 15", {15, 16, 0x7C00, 0x03E0, 0x001F}, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.layout.Refusal(), "") << c.name;
        const PixelConverter converter(c.layout);
        const std::uint32_t masks[3] = {c.layout.red_mask, c.layout.green_mask, c.layout.blue_mask};
        for (int channel = 0; channel < 3; ++channel) {
            const int shift = __builtin_ctz(masks[channel]);
            const std::uint32_t top = masks[channel] >> shift;
            for (std::uint32_t v = 0; v < 256; ++v) {
                const std::uint32_t wanted = static_cast<std::uint32_t>(std::lround(v * top / 255.0)) << shift;
                const std::uint32_t pixel = converter.Pixel(v << (16 - 8 * channel));
                ASSERT_EQ(pixel, wanted | c.filler) << c.name << ", channel " << channel << ", value " << v;
            }
        }
    }
    EXPECT_TRUE((PixelLayout{24, 32, 0xFF0000, 0xFF00, 0xFF}.IsXrgb8888()));
    EXPECT_FALSE((PixelLayout{24, 32, 0xFF, 0xFF00, 0xFF0000}.IsXrgb8888()));
    EXPECT_FALSE((PixelLayout{32, 32, 0xFF0000, 0xFF00, 0xFF}.IsXrgb8888())) << "its alpha must be set";
}

TEST(PixelLayouts, RowsOfEitherWidthKeepTheirPitches) {
    const std::uint32_t frame[2][3] = {{0x00FFFFFF, 0x00000000, 0x00FF0000}, {0x0000FF00, 0x000000FF, 0x00808080}};
    const PixelConverter narrow(PixelLayout{16, 16, 0xF800, 0x07E0, 0x001F});
    std::uint16_t out16[2][4] = {};
    narrow.Convert(&frame[0][0], sizeof frame[0], &out16[0][0], sizeof out16[0], 3, 2);
    const std::uint16_t wanted16[2][4] = {{0xFFFF, 0x0000, 0xF800, 0}, {0x07E0, 0x001F, 0x8410, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out16[y][x], wanted16[y][x]) << x << "," << y;
    const PixelConverter deep(PixelLayout{30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF});
    std::uint32_t out30[2][3] = {};
    deep.Convert(&frame[0][0], sizeof frame[0], &out30[0][0], sizeof out30[0], 3, 2);
    EXPECT_EQ(out30[0][0], 0x3FFFFFFFu);
    EXPECT_EQ(out30[1][2], (514u << 20) | (514u << 10) | 514u);
}

// Rows go through vectors where the processor has them: every colour (with whatever the unused byte
// holds), through each path and at a row width that leaves a tail, must come out as the table of one
// pixel has it.
TEST(PixelLayouts, EveryPathGivesEveryColourAsTheTableDoes) {
    const struct {
        const char* name;
        PixelLayout layout;
    } layouts[] = {
        {"depth 30", {30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF}},
        {"depth 32, ABGR", {32, 32, 0x000000FF, 0x0000FF00, 0x00FF0000}},
        {"depth 16", {16, 16, 0xF800, 0x07E0, 0x001F}},
        {"depth 15", {15, 16, 0x7C00, 0x03E0, 0x001F}},
        {"12 bits a channel", {32, 32, 0xFFF00000, 0x000FFF00, 0x000000FF}},
    };
    constexpr std::size_t kColours = 1u << 24;
    constexpr int kRow = 4093;
    std::vector<std::uint32_t> frame(kColours);
    for (std::uint32_t colour = 0; colour < kColours; ++colour) frame[colour] = colour | ((colour * 37u) << 24);
    std::vector<std::uint32_t> out(kColours);
    std::vector<std::uint16_t> narrow(kColours);
    for (const auto& l : layouts) {
        const PixelConverter converter(l.layout);
        const bool wide = l.layout.bits_per_pixel == 32;
        for (const auto path : {PixelConverter::Path::Pixels, PixelConverter::Path::Sse2, PixelConverter::Path::Avx2}) {
            if (!PixelConverter::Offers(path)) continue;
            for (std::size_t start = 0; start < kColours; start += kRow) {
                const int width = static_cast<int>(std::min<std::size_t>(kRow, kColours - start));
                void* to = wide ? static_cast<void*>(out.data() + start) : static_cast<void*>(narrow.data() + start);
                converter.ConvertRow(path, frame.data() + start, to, width);
            }
            for (std::size_t i = 0; i < kColours; ++i) {
                const std::uint32_t got = wide ? out[i] : narrow[i];
                if (got != converter.Pixel(frame[i]))
                    FAIL() << l.name << ", path " << static_cast<int>(path) << ": colour " << std::hex << (frame[i] & 0xFFFFFF)
                           << " gave " << got << ", the table " << converter.Pixel(frame[i]);
            }
        }
    }
}

TEST(PixelLayouts, VisualsThatCantBeShownAreNamedByDepth) {
    const struct {
        PixelLayout layout;
        const char* says;
    } cases[] = {
        {{24, 24, 0xFF0000, 0xFF00, 0xFF}, "depth 24 keeps 24 bits a pixel"},
        {{8, 8, 0, 0, 0}, "depth 8 keeps 8 bits"},
        {{24, 32, 0xFF0000, 0xFF0000, 0xFF}, "no red, green and blue channels"},
        {{24, 32, 0xF0F000, 0xFF00, 0xFF}, "no red, green and blue channels"},
        {{16, 16, 0xF80000, 0x07E0, 0x001F}, "outside its 16 bits"},
    };
    for (const auto& c : cases) {
        const std::string refusal = c.layout.Refusal();
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
}

}  // namespace
