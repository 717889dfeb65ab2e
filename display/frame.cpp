// One frame: recovery, the backdrop copy, the five lines, the flip and the frame-rate counter.
#include "display/frame.h"

#include "app/errors.h"
#include "app/form1.h"

std::string DecimalText(std::int16_t value) { return std::to_string(value); }

std::string RedLine(std::int16_t red) {
    return "Insert/Delete = Alter red channel (Red = " + DecimalText(red) + ")";
}

std::string GreenLine(std::int16_t green) {
    return "Home/End = Alter green channel (Green = " + DecimalText(green) + ")";
}

std::string BlueLine(std::int16_t blue) {
    return "PageUp/PageDown = Alter blue channel (Blue = " + DecimalText(blue) + ")";
}

std::string GammaLine(bool gamma_supported) {
    return gamma_supported ? "Gamma Correction possible" : "Gamma Correction not possible - No Hardware";
}

std::string FrameRateText(std::int16_t frames) { return "Frame rate: " + DecimalText(frames) + " per second"; }

// Counts through unsigned 16 bits so the step past the top wraps: 32767 becomes 32768 and is
// stored as -32768.
std::int16_t NextFrameCount(std::int16_t count) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(count) + 1u);
}

// The end is inclusive: with last_tick 5000, tick 5999 is still inside and 6000 closes the window.
// The unsigned sum avoids signed overflow, which would be undefined.
bool FrameRateWindowEnds(std::int32_t tick, std::int32_t last_tick) {
    const auto window_end = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_tick) + 1000u);
    return tick >= window_end;
}

void Form1::blt() {
    if (!bInit) return;
    RecoveryStep();

    // InitSurfaces gives the backdrop the back buffer's size, so this one rectangle covers both
    // surfaces whole.
    const RECT source{0, 0, ddsdBack.lWidth, ddsdBack.lHeight};
    // A copy that fails shows only in its result, which the frame does not look at.
    (void)ddsBack->BltFast(0, 0, ddsBackdrop, source, DDBLTFAST_WAIT);

    Check(ddsBack->SetForeColor(kBlack));
    Check(ddsBack->DrawText(10, 10, RedLine(intRed), false));
    Check(ddsBack->DrawText(10, 25, GreenLine(intGreen), false));
    Check(ddsBack->DrawText(10, 40, BlueLine(intBlue), false));
    // This colour holds for both remaining lines, so the frame rate is green or red along with the
    // gamma line.
    Check(ddsBack->SetForeColor(bGammaSupported ? kGreen : kRed));
    Check(ddsBack->DrawText(10, 55, GammaLine(bGammaSupported), false));
    Check(ddsBack->DrawText(10, 70, strFrameRate, false));
    Check(ddsPrimary->Flip(nullptr, DDFLIP_WAIT));

    intFrameCount = NextFrameCount(intFrameCount);
    std::int32_t tick = 0;
    Check(DX().TickCount(tick));
    if (!FrameRateWindowEnds(tick, lngLastTick)) return;
    // The count is shown undivided by the time elapsed: 61 frames over 1016 ms read as 61.
    strFrameRate = FrameRateText(intFrameCount);
    // Read afresh, so the next window starts from here, not from the tick that closed the last.
    Check(DX().TickCount(tick));
    intFrameCount = 0;
    lngLastTick = tick;
}
