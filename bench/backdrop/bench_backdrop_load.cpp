// How long the backdrop's load path takes and how much SDL allocates on it: the program's own
// backdrop, a picture at the 64 MiB pixel bound, and files the header check refuses. Each figure
// is printed beside its limit (the 2 s a user waits at most for start-up or its error report, and
// the 64 MiB bound on what a refused file may cost); nothing here fails on a figure.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "bmp_fixtures.h"
#include "platform/sdl/bitmap.h"

namespace {

constexpr double kStartLimitSeconds = 2.0;
constexpr double kRefusedLimitBytes = 64.0 * 1024 * 1024;

// Allocations while a load runs: what SDL was asked for, and the most that SDL and operator new
// (the layer's buffer for the file) held at once.
std::size_t asked = 0;
std::size_t live = 0;
std::size_t peak = 0;

void Took(void* block) {
    if (!block) return;
    live += malloc_usable_size(block);
    if (live > peak) peak = live;
}
void Gave(void* block) {
    if (block) live -= malloc_usable_size(block);
}
void* Malloc(std::size_t size) {
    asked += size;
    void* block = std::malloc(size);
    Took(block);
    return block;
}
void* Calloc(std::size_t count, std::size_t size) {
    asked += count * size;
    void* block = std::calloc(count, size);
    Took(block);
    return block;
}
void* Realloc(void* block, std::size_t size) {
    asked += size;
    Gave(block);
    void* moved = std::realloc(block, size);
    Took(moved);
    return moved;
}
void Free(void* block) {
    Gave(block);
    std::free(block);
}

std::string Scratch(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/varnok-bench-" + name + ".bmp";
}

void Load(benchmark::State& state, const std::string& path, bool refused) {
    std::size_t most_asked = 0;
    std::size_t most_held = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        asked = 0;
        peak = live;
        const std::size_t before = live;
        SurfacePtr surface;
        const Status status = LoadBitmapFile(path, 640, 480, SDL_PIXELFORMAT_XRGB8888, surface);
        if (status.Failed() != refused) state.SkipWithError(status.Failed() ? status.text.c_str() : "loaded");
        surface.reset();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        most_asked = std::max(most_asked, asked);
        most_held = std::max(most_held, peak - before);
    }
    state.counters["sdl_asked_MiB"] = most_asked / 1048576.0;
    state.counters["held_MiB"] = most_held / 1048576.0;
    state.counters["held_of_limit"] = refused ? most_held / kRefusedLimitBytes : 0;
    state.counters["time_of_limit"] = seconds / static_cast<double>(state.iterations()) / kStartLimitSeconds;
}

void Register(const std::string& name, const std::vector<std::uint8_t>& bytes, bool refused) {
    const std::string path = Scratch(name);
    WriteBytes(path, bytes);
    benchmark::RegisterBenchmark(("Load/" + name).c_str(), [path, refused](benchmark::State& state) {
        Load(state, path, refused);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    SDL_SetMemoryFunctions(Malloc, Calloc, Realloc, Free);
    BmpImage screen(640, 480);
    BmpImage bound(4096, 4096);
    for (BmpImage* image : {&screen, &bound})
        for (std::size_t i = 0; i < image->rgb.size(); ++i) image->rgb[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    Register("640x480x24-at-the-screen-size", EncodeBmp(screen), false);
    Register("320x240x8-stretched", EncodeBmp(BmpImage(320, 240), {.bits = 8}), false);
    Register("4096x4096x24-at-the-pixel-bound", EncodeBmp(bound), false);
    for (const char* name : {"int32-max-x-int32-max", "os2-65535-x-65535", "headers-only-at-the-size-bound", "pixels-cut",
                             "png-renamed"})
        Register(name, BmpFixtureNamed(name).bytes, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// operator new through the same count as SDL's allocations.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    Took(block);
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Free(block); }
