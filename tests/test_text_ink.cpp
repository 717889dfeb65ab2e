// Text blended from its ink runs: every coverage value against the exact per-channel formula, lines
// clipped at every edge of the target, and a real rendered line against SDL's own blit; and the
// font lookup begun early in a process of its own, which must not stop a program that ends before
// its first font, and whose crash is the lookup's failure, not the program's.
#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sdl/text.h"
#include "platform/unix/font_lookup.h"

namespace {

SDL_Surface* NewSurface(int width, int height, Uint32 format) {
    return SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format);
}

std::uint32_t& PixelAt(SDL_Surface* surface, int x, int y) {
    return reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(surface->pixels) + y * surface->pitch)[x];
}

// A backdrop that differs in every channel from pixel to pixel, with a marker in the unused byte.
void FillPattern(SDL_Surface* surface) {
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
            PixelAt(surface, x, y) = 0x5A000000u | static_cast<std::uint32_t>((x * 37 + y * 11) & 255) << 16 |
                                     static_cast<std::uint32_t>((x * 13 + y * 71) & 255) << 8 |
                                     static_cast<std::uint32_t>((x * 91 + y * 29) & 255);
}

std::uint32_t Channel(std::uint32_t pixel, int shift) { return (pixel >> shift) & 255; }

// The nearest integer to s * a / 255 + d * (255 - a) / 255 in each channel; the unused byte kept.
std::uint32_t Reference(std::uint32_t ink, std::uint32_t under) {
    const std::uint32_t a = ink >> 24;
    std::uint32_t out = under & 0xFF000000u;
    for (int shift : {0, 8, 16}) {
        const double exact = (Channel(ink, shift) * a + Channel(under, shift) * (255 - a)) / 255.0;
        out |= static_cast<std::uint32_t>(std::lround(exact)) << shift;
    }
    return out;
}

class TextInk : public ::testing::Test {
protected:
    void SetUp() override {
        // Every coverage 0..255 in two colours, with gaps of no ink between the runs.
        ink_ = NewSurface(256, 3, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(ink_, nullptr);
        for (int x = 0; x < 256; ++x) {
            PixelAt(ink_, x, 0) = static_cast<std::uint32_t>(x) << 24 | 0x00FF8001u;
            PixelAt(ink_, x, 1) = static_cast<std::uint32_t>(255 - x) << 24 | 0x0010E0C0u;
            PixelAt(ink_, x, 2) = (x % 5 == 0 ? 0u : 200u) << 24 | 0x00000000u;
        }
        CollectInk(ink_, line_);
    }
    void TearDown() override { SDL_FreeSurface(ink_); }

    SDL_Surface* ink_ = nullptr;
    TtfFont::Line line_;
};

TEST_F(TextInk, BlendsEveryCoverageExactlyAndClipsAtEveryEdge) {
    const struct {
        const char* where;
        int x, y;
    } places[] = {
        {"inside", 20, 4},   {"past the left edge", -100, 4}, {"past the right edge", 200, 4},
        {"above the top", 10, -2}, {"below the bottom", 10, 8},     {"wholly outside", 400, 40},
    };
    for (const auto& place : places) {
        SDL_Surface* target = NewSurface(320, 10, SDL_PIXELFORMAT_XRGB8888);
        SDL_Surface* before = NewSurface(320, 10, SDL_PIXELFORMAT_XRGB8888);
        FillPattern(target);
        FillPattern(before);
        BlendInk(line_, target, place.x, place.y);
        int wrong = 0;
        for (int y = 0; y < target->h; ++y) {
            for (int x = 0; x < target->w; ++x) {
                const int ix = x - place.x, iy = y - place.y;
                const bool covered = ix >= 0 && ix < ink_->w && iy >= 0 && iy < ink_->h;
                const std::uint32_t under = PixelAt(before, x, y);
                const std::uint32_t expected = covered ? Reference(PixelAt(ink_, ix, iy), under) : under;
                if (PixelAt(target, x, y) != expected && ++wrong <= 3)
                    ADD_FAILURE() << place.where << ": pixel " << x << "," << y << " is " << std::hex
                                  << PixelAt(target, x, y) << ", expected " << expected;
            }
        }
        EXPECT_EQ(wrong, 0) << place.where;
        SDL_FreeSurface(target);
        SDL_FreeSurface(before);
    }
}

// The font's own rendering through Draw looks as SDL's blit of the same line makes it (SDL rounds
// by shifting instead of dividing by 255, so a channel may differ by a few steps).
class TextDraw : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(TTF_Init(), 0);
        ASSERT_FALSE(font_.SetSize(12).Failed());
        ASSERT_FALSE(font_.SetName("Verdana").Failed());
        ASSERT_FALSE(font_.Open().Failed());
    }
    TtfFont font_;
};

TEST_F(TextDraw, TransparentLineMatchesSdlsBlit) {
    TtfFont& font = font_;
    const std::string text = "Home/End = Alter green channel (Green = -99)";
    const SDL_Color green{0, 255, 0, 255};

    SDL_Surface* drawn = NewSurface(400, 40, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* blitted = NewSurface(400, 40, SDL_PIXELFORMAT_XRGB8888);
    FillPattern(drawn);
    FillPattern(blitted);
    int advance = 0;
    ASSERT_FALSE(font.Draw(drawn, 10, 5, text, green, true, SDL_Color{}, advance).Failed());
    // Twice: the second draw comes from the cache.
    FillPattern(drawn);
    ASSERT_FALSE(font.Draw(drawn, 10, 5, text, green, true, SDL_Color{}, advance).Failed());
    EXPECT_GT(advance, 100);

    std::string file;
    int index = 0;
    ASSERT_FALSE(MatchFontFile("Verdana", file, index).Failed());
    TTF_Font* same = TTF_OpenFontIndexDPI(file.c_str(), 12, index, 96, 96);
    ASSERT_NE(same, nullptr);
    SDL_Surface* line = TTF_RenderUTF8_Blended(same, text.c_str(), green);
    ASSERT_NE(line, nullptr);
    SDL_Rect place{10, 5, line->w, line->h};
    ASSERT_EQ(SDL_BlitSurface(line, nullptr, blitted, &place), 0);

    int worst = 0, inked = 0;
    for (int y = 0; y < drawn->h; ++y)
        for (int x = 0; x < drawn->w; ++x)
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>(Channel(PixelAt(drawn, x, y), shift));
                const int b = static_cast<int>(Channel(PixelAt(blitted, x, y), shift));
                worst = std::max(worst, std::abs(a - b));
                inked += shift == 8 && Channel(PixelAt(drawn, x, y), 8) == 255;
            }
    EXPECT_LE(worst, 4);
    EXPECT_GT(inked, 50);
    SDL_FreeSurface(line);
    TTF_CloseFont(same);
    SDL_FreeSurface(drawn);
    SDL_FreeSurface(blitted);
}

// A target of another pixel layout goes through SDL, the line made again from the font since the
// cache keeps only its ink.
TEST_F(TextDraw, CachedLineStillDrawsOnATargetOfAnotherLayout) {
    TtfFont& font = font_;
    SDL_Surface* xrgb = NewSurface(300, 30, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* rgb24 = SDL_CreateRGBSurfaceWithFormat(0, 300, 30, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(rgb24, nullptr);
    int advance = 0;
    const SDL_Color red{255, 0, 0, 255};
    ASSERT_FALSE(font.Draw(xrgb, 0, 0, "Gamma Correction possible", red, true, SDL_Color{}, advance).Failed());
    const int width = advance;
    ASSERT_FALSE(font.Draw(rgb24, 0, 0, "Gamma Correction possible", red, true, SDL_Color{}, advance).Failed());
    EXPECT_EQ(advance, width);
    int red_pixels = 0;
    for (int y = 0; y < rgb24->h; ++y)
        for (int x = 0; x < rgb24->w; ++x) {
            const auto* p = static_cast<const unsigned char*>(rgb24->pixels) + y * rgb24->pitch + x * 3;
            red_pixels += p[0] == 255 && p[1] == 0 && p[2] == 0;
        }
    EXPECT_GT(red_pixels, 30);
    SDL_FreeSurface(xrgb);
    SDL_FreeSurface(rgb24);
}

// A program may end (a failed start-up, say) while the lookup begun at start-up has not been waited
// for; that ends it normally, not through std::terminate.
TEST(FontLookup, ExitBeforeTheFirstFontEndsNormally) {
    EXPECT_EXIT(
        {
            PrepareFontLookup();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The lookup's process, by the name it gives itself; 0 until it has.
pid_t LookupProcessOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        pid_t ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent && name == "(varnok-fonts)") return std::stoi(pid);
    }
    return 0;
}

// Fontconfig crashes where it runs out of memory; in its own process that ends only the lookup,
// and the match says so in the program's words.
TEST(FontLookup, ACrashOfTheLookupIsItsFailure) {
    // Run afresh, so that the lookup is forked from a process of one thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PrepareFontLookup();
            pid_t lookup = 0;
            for (int tries = 0; tries < 500 && !(lookup = LookupProcessOf(getpid())); ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (lookup) kill(lookup, SIGSEGV);
            std::string file;
            int index = 0;
            const Status status = MatchFontFile("Verdana", file, index);
            std::fprintf(stderr, "%s\n", status.text.c_str());
            std::fflush(stderr);
            // Nothing at exit: the leak checker of a sanitized build would see fontconfig's caches.
            _exit(lookup && status.code == DDERR_GENERIC ? 3 : 0);
        },
        ::testing::ExitedWithCode(3),
        "could not look up the font \"Verdana\": fontconfig failed: it crashed \\(Segmentation fault\\)");
}

}  // namespace
