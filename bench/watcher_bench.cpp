// How soon the desktop comes back after the program is killed outright (its watcher's work, seen
// from another client), and how soon the program ends after its X server is killed. Each figure is
// printed with its ratio to its limit; nothing here fails on a figure. Needs root, Xorg and the
// dummy driver, as the end-to-end tests do.
#include <benchmark/benchmark.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop_state.h"
#include "process.h"
#include "x_probe.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The goals: the desktop back within a second of a kill, the program gone within two seconds of
// its server.
constexpr double kDesktopBackLimitMs = 1000.0;
constexpr double kProgramGoneLimitMs = 2000.0;
constexpr auto kWaitLimit = 10s;

template <class Condition>
void WaitOrThrow(const char* what, Condition condition) {
    const auto deadline = Clock::now() + kWaitLimit;
    while (!condition()) {
        if (Clock::now() >= deadline) throw std::runtime_error(std::string("timed out waiting until ") + what);
        std::this_thread::sleep_for(1ms);
    }
}

bool AtMode(XProbe& probe, int width, int height) {
    const ScreenMode mode = probe.CurrentMode();
    return mode.crtc_width == width && mode.crtc_height == height && mode.screen_width == width &&
           mode.screen_height == height;
}

// Starts the program and waits until it holds the screen with a ramp of its own.
std::unique_ptr<ChildProcess> StartTinted(XServer& server, XProbe& probe, const TempDir& output,
                                          const CrtcRamp& desktop) {
    auto program = std::make_unique<ChildProcess>(VARNOK_BIN, "/", server.DisplayName(), output.Path());
    WaitOrThrow("the program takes the screen", [&] { return AtMode(probe, 640, 480) || !program->Running(); });
    auto last_press = Clock::now() - 1s;
    WaitOrThrow("the program sets its ramp", [&] {
        if (Clock::now() - last_press >= 200ms) {
            probe.PressKey(XK_Insert);
            last_press = Clock::now();
        }
        return !(probe.PrimaryGamma() == desktop) || !program->Running();
    });
    if (!program->Running()) throw std::runtime_error("the program ended early:\n" + program->Stderr());
    return program;
}

void ReportAgainst(benchmark::State& state, double sum_ms, double worst_ms, double limit_ms) {
    const double mean_ms = sum_ms / static_cast<double>(state.iterations());
    state.counters["mean_ms"] = mean_ms;
    state.counters["worst_ms"] = worst_ms;
    state.counters["limit_ms"] = limit_ms;
    state.counters["worst_to_limit"] = worst_ms / limit_ms;
}

// SIGKILL to the program, then the desktop's mode and ramp read from another client as fast as it
// can until both are back.
void BM_KillToDesktopBack(benchmark::State& state) {
    XServer server(XORG_CONF);
    XProbe probe(server.DisplayName());
    const CrtcRamp desktop = DesktopRamp(probe.PrimaryGamma().red.size());
    probe.SetPrimaryGamma(desktop);
    TempDir output;
    double sum_ms = 0, worst_ms = 0;
    for (auto _ : state) {
        auto program = StartTinted(server, probe, output, desktop);
        const auto killed = Clock::now();
        program->Signal(SIGKILL);
        while (!(AtMode(probe, 1024, 768) && probe.PrimaryGamma() == desktop)) {
            if (Clock::now() - killed > kWaitLimit) {
                state.SkipWithError("the desktop did not come back");
                return;
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
        state.SetIterationTime(ms / 1000.0);
        sum_ms += ms;
        worst_ms = std::max(worst_ms, ms);
        program.reset();
    }
    ReportAgainst(state, sum_ms, worst_ms, kDesktopBackLimitMs);
}
BENCHMARK(BM_KillToDesktopBack)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// SIGKILL to the X server, then the program's end watched as closely as waitpid allows.
void BM_ServerGoneToProgramEnd(benchmark::State& state) {
    double sum_ms = 0, worst_ms = 0;
    for (auto _ : state) {
        auto server = std::make_unique<XServer>(XORG_CONF);
        auto probe = std::make_unique<XProbe>(server->DisplayName());
        const CrtcRamp desktop = probe->PrimaryGamma();
        TempDir output;
        auto program = StartTinted(*server, *probe, output, desktop);
        probe.reset();
        const auto killed = Clock::now();
        server->Kill();
        while (!program->WaitForExit(0ms)) {
            if (Clock::now() - killed > kWaitLimit) {
                state.SkipWithError("the program did not end");
                return;
            }
            std::this_thread::sleep_for(100us);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
        state.SetIterationTime(ms / 1000.0);
        sum_ms += ms;
        worst_ms = std::max(worst_ms, ms);
    }
    ReportAgainst(state, sum_ms, worst_ms, kProgramGoneLimitMs);
}
BENCHMARK(BM_ServerGoneToProgramEnd)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
