// The bare SDL2 references the program is measured against, with the same window-surface hint:
// "loop SECONDS" copies the backdrop into the window surface and presents, as fast as it can, and
// prints the frames per second after a second of warm-up; "one-frame" presents one frame and waits
// for a click, for the start-up time and the peak memory.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const char* what) {
    std::fprintf(stderr, "bench_bare_sdl: %s: %s\n", what, SDL_GetError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool loop = argc > 1 && std::strcmp(argv[1], "loop") == 0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    if (!loop && !(argc > 1 && std::strcmp(argv[1], "one-frame") == 0)) {
        std::fprintf(stderr, "usage: bench_bare_sdl loop [SECONDS] | one-frame\n");
        return 2;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail("SDL_Init");

    char* base = SDL_GetBasePath();
    const std::string path = std::string(base ? base : "./") + "BackDrop.bmp";
    SDL_free(base);
    SDL_Surface* bitmap = SDL_LoadBMP(path.c_str());
    if (!bitmap) return Fail("SDL_LoadBMP");

    SDL_Window* window = SDL_CreateWindow("Varnok", 0, 0, 640, 480, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!window) return Fail("SDL_CreateWindow");
    SDL_DisplayMode mode{SDL_PIXELFORMAT_RGB888, 640, 480, 0, nullptr};
    if (SDL_SetWindowDisplayMode(window, &mode) != 0) return Fail("SDL_SetWindowDisplayMode");
    SDL_ShowWindow(window);
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) return Fail("SDL_SetWindowFullscreen");
    SDL_SetWindowPosition(window, 0, 0);

    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return Fail("SDL_GetWindowSurface");
    // Converted once, as any program that copies a picture every frame would.
    SDL_Surface* backdrop = SDL_ConvertSurface(bitmap, target->format, 0);
    if (!backdrop) return Fail("SDL_ConvertSurface");

    if (!loop) {
        SDL_BlitSurface(backdrop, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(window);
        SDL_Event event;
        while (SDL_WaitEvent(&event)) {
            if (event.type == SDL_MOUSEBUTTONUP || event.type == SDL_QUIT) break;
        }
    } else {
        const auto started = Clock::now();
        auto measure_start = started;
        long long frames = 0;
        bool measuring = false;
        for (;;) {
            target = SDL_GetWindowSurface(window);
            if (!target) return Fail("SDL_GetWindowSurface");
            SDL_BlitSurface(backdrop, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(window);
            ++frames;
            const auto now = Clock::now();
            if (!measuring && now - started >= std::chrono::seconds(1)) {
                measuring = true;
                measure_start = now;
                frames = 0;
            }
            if (measuring && now - measure_start >= std::chrono::duration<double>(seconds)) {
                const double elapsed = std::chrono::duration<double>(now - measure_start).count();
                std::printf("frames_per_second %.1f\n", static_cast<double>(frames) / elapsed);
                break;
            }
        }
    }
    SDL_FreeSurface(backdrop);
    SDL_FreeSurface(bitmap);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
