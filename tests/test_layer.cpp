// The real layer's pieces that need no display: key numbers, the event pump's translation of SDL
// events, and loading bitmap files of every kind a user may put beside the program.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bitmap.h"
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

// Bitmaps made here, byte by byte, as a user's files might be.
std::vector<unsigned char> Bmp24(int width, int height, std::uint32_t (*colour)(int x, int y)) {
    const int row = (width * 3 + 3) / 4 * 4;
    const int rows = height < 0 ? -height : height;
    std::vector<unsigned char> data(54 + static_cast<size_t>(row) * rows, 0);
    auto put32 = [&](size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, static_cast<std::uint32_t>(data.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    data[26] = 1;
    data[28] = 24;
    for (int r = 0; r < rows; ++r) {
        // Bottom-up files start with the bottom row.
        const int y = height > 0 ? rows - 1 - r : r;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            unsigned char* p = &data[54 + static_cast<size_t>(r) * row + x * 3];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    }
    return data;
}

// Red in the top half, blue in the bottom half.
std::uint32_t Halves(int, int y) { return y < 100 ? 0xFF0000 : 0x0000FF; }

class Bitmaps : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/varnok-bitmaps-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + directory + "'").c_str()); }

    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = directory + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static std::uint32_t Pixel(SDL_Surface* surface, int x, int y) {
        const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }

    std::string directory;
};

TEST_F(Bitmaps, AnyOrientationIsStretchedToTheSizeAskedFor) {
    for (int height : {200, -200}) {
        const std::string path = Write("BackDrop.bmp", Bmp24(320, height, Halves));
        SDL_Surface* surface = nullptr;
        const Status status = LoadBitmapFile(path, 640, 480, SDL_PIXELFORMAT_XRGB8888, surface);
        ASSERT_FALSE(status.Failed()) << status.text;
        EXPECT_EQ(surface->w, 640);
        EXPECT_EQ(surface->h, 480);
        EXPECT_EQ(Pixel(surface, 0, 0), 0xFF0000u) << height;
        EXPECT_EQ(Pixel(surface, 639, 100), 0xFF0000u) << height;
        EXPECT_EQ(Pixel(surface, 0, 479), 0x0000FFu) << height;
        EXPECT_EQ(Pixel(surface, 639, 400), 0x0000FFu) << height;
        SDL_FreeSurface(surface);
    }
}

struct BadFile {
    const char* name;
    std::vector<unsigned char> bytes;
    std::int32_t code;
    const char* reason;
};

TEST_F(Bitmaps, BadFilesAreRefusedWithTheirPathAndReason) {
    std::vector<unsigned char> truncated = Bmp24(64, 64, Halves);
    truncated.resize(54 + 100);
    std::vector<unsigned char> huge = Bmp24(1, 1, Halves);
    huge[18] = 0xA0, huge[19] = 0x86, huge[20] = 0x01;  // 100000 wide
    huge[22] = 0xA0, huge[23] = 0x86, huge[24] = 0x01;  // and high
    std::vector<unsigned char> negative_width = Bmp24(4, 4, Halves);
    negative_width[21] = 0xFF, negative_width[20] = 0xFF, negative_width[19] = 0xFF, negative_width[18] = 0xFC;
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    const BadFile cases[] = {
        {"empty", {}, DDERR_INVALIDDATA, "the file is empty"},
        {"png", png, DDERR_INVALIDDATA, "it is not a BMP file"},
        {"short header", {'B', 'M', 0, 0}, DDERR_INVALIDDATA, "too short"},
        {"huge", huge, DDERR_INVALIDDATA, "too large (100000 x 100000"},
        {"negative width", negative_width, DDERR_INVALIDDATA, "no pixels"},
        {"truncated pixels", truncated, DDERR_INVALIDDATA, "not a bitmap that can be read"},
    };
    for (const BadFile& c : cases) {
        const std::string path = Write("BackDrop.bmp", c.bytes);
        SDL_Surface* surface = nullptr;
        const Status status = LoadBitmapFile(path, 640, 480, SDL_PIXELFORMAT_XRGB8888, surface);
        EXPECT_EQ(status.code, c.code) << c.name;
        EXPECT_NE(status.text.find(path), std::string::npos) << c.name << ": " << status.text;
        EXPECT_NE(status.text.find(c.reason), std::string::npos) << c.name << ": " << status.text;
        EXPECT_EQ(surface, nullptr) << c.name;
    }
}

TEST_F(Bitmaps, MissingFilesAndDirectoriesAreRefused) {
    SDL_Surface* surface = nullptr;
    const std::string missing = directory + "/BackDrop.bmp";
    Status status = LoadBitmapFile(missing, 640, 480, SDL_PIXELFORMAT_XRGB8888, surface);
    EXPECT_EQ(status.code, DDERR_FILENOTFOUND);
    EXPECT_EQ(status.text, "could not load the backdrop '" + missing + "': the file does not exist");

    ASSERT_EQ(mkdir(missing.c_str(), 0755), 0);
    status = LoadBitmapFile(missing, 640, 480, SDL_PIXELFORMAT_XRGB8888, surface);
    EXPECT_EQ(status.code, DDERR_INVALIDDATA);
    EXPECT_NE(status.text.find("it is a directory"), std::string::npos) << status.text;
    EXPECT_EQ(surface, nullptr);
}

}  // namespace
