// Form1: the program's one window. It owns the whole program state, from process start to process
// end, and every procedure of the program works on it. The procedures are defined in the folder of
// their subsystem: app/ (start-up, main loop, end, handlers), display/ (exclusive display, frame),
// gamma/ (capability, saved ramp, ramp computation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/window_system.h"
#include "display/platform.h"

class Form1 : public WindowEvents {
public:
    Form1(WindowSystem& window, Platform& platform) : window_(window), platform_(platform) {}

    // The window's handlers. Each is a boundary: an error that reaches it is reported and ends the
    // process.
    void Click() override;
    void KeyDown(std::int16_t key_code, std::int16_t shift) override;
    void Load() override;
    void Paint() override;

    // The program state, in its declared order, each at its start value.
    bool bInit = false;
    std::shared_ptr<DirectX7> dx;
    std::shared_ptr<DirectDraw7> dd;
    std::shared_ptr<DirectDrawSurface7> ddsBackdrop;
    std::shared_ptr<DirectDrawSurface7> ddsPrimary;
    std::shared_ptr<DirectDrawSurface7> ddsBack;
    DDSURFACEDESC2 ddsdPrimary;
    DDSURFACEDESC2 ddsdBackdrop;
    DDSURFACEDESC2 ddsdBack;
    bool bRunning = false;
    bool bRestore = false;
    std::shared_ptr<StdFont> fntText;
    std::shared_ptr<DirectDrawGammaControl> GammaControl;
    DDGAMMARAMP GammaRamp;
    DDGAMMARAMP SavedRamp;
    bool bGammaSupported = false;
    std::int16_t intRed = 0;
    std::int16_t intGreen = 0;
    std::int16_t intBlue = 0;
    std::int16_t intFrameCount = 0;
    std::int32_t lngLastTick = 0;
    std::string strFrameRate;

    // The window's procedures.
    void CheckForGammaSupport();
    void CreateGamma();
    void Init();
    void InitSurfaces();
    void blt();
    [[noreturn]] void EndIt();
    // Computes the ramp from SavedRamp and the three settings and sets it; never fails to its caller.
    void UpdateGamma(const std::int16_t& red, const std::int16_t& green, const std::int16_t& blue);
    bool ExModeActive();
    // A ramp entry as a level (0..65535), and a level back as the entry holding it.
    static std::uint16_t LevelToEntry(std::int32_t level);
    static std::int32_t EntryToLevel(std::uint16_t entry);

private:
    // The head of every frame: waits while the exclusive mode is lost, then restores the surfaces.
    void RecoveryStep();
    // The root object and the font object are created on their first use.
    DirectX7& DX();
    StdFont& FntText();
    // Runs one handler's work; an error that reaches here is reported and ends the process. Memory
    // that runs out anywhere below is reported as one more error, saying what the handler was doing.
    template <typename Work>
    void HandlerBoundary(const char* doing, Work&& work);

    // Some frame found the exclusive mode lost and the surfaces have not been restored since; only
    // a completed restore (RestoreAllSurfaces and InitSurfaces) clears it.
    bool surfaces_wait_restore_ = false;
    // What the innermost running handler is doing, in words for an out-of-memory report.
    const char* doing_ = "starting";

    WindowSystem& window_;
    Platform& platform_;
};
