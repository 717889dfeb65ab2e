// What the end-to-end tests expect of the screen: the desktop's own gamma ramp that each test sets
// before the program starts, the ramp the program must compute from it, the two modes, and bounded
// polling for a state to come.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "x_probe.h"

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kProgramWidth = 640;
constexpr int kProgramHeight = 480;

// The CRTC and the whole screen both at the desktop's 1024 x 768, or at the program's 640 x 480.
bool IsDesktop(const ScreenMode& mode);
bool IsProgramMode(const ScreenMode& mode);

// A ramp of this size in which no channel is the identity, so that a program that set or put back
// the wrong thing shows.
CrtcRamp DesktopRamp(std::size_t size);

// The ramp the program must set for these channel settings, computed from the ramp it saved: each
// level moved by the setting's hundredths of the way to 0 or to 65535, to the nearest integer with
// ties to even.
CrtcRamp ProgramRamp(const CrtcRamp& saved, int red, int green, int blue);

// Where two ramps first differ, for failure messages; "none" when they are equal.
std::string FirstDifference(const CrtcRamp& seen, const CrtcRamp& wanted);

// Polls the condition, every step, until it holds or the limit has passed; whether it held.
template <class Condition>
bool WaitUntil(std::chrono::milliseconds limit, Condition condition,
               std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}
