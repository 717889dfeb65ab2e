// Form1's start-up sequence, main loop, orderly end and window handlers.
#include "app/form1.h"

#include <cstdlib>
#include <new>
#include <string>

#include "app/errors.h"
#include "gamma/keys.h"

template <typename Work>
void Form1::HandlerBoundary(const char* doing, Work&& work) {
    const char* const outer = doing_;
    doing_ = doing;
    try {
        work();
        doing_ = outer;
    } catch (const PlatformError& error) {
        window_.ReportError(error.Number(), error.what());
        window_.EndProcess(1);
    } catch (const std::bad_alloc&) {
        // What failed to allocate has been let go of on the way here, so the report has room.
        window_.ReportError(DDERR_OUTOFMEMORY, std::string("there was not enough memory while ") + doing_);
        window_.EndProcess(1);
    }
}

void Form1::Click() {
    HandlerBoundary("giving the display back", [&] { EndIt(); });
}

// The modifiers don't matter: Shift+Insert steps red like Insert.
void Form1::KeyDown(std::int16_t key_code, std::int16_t) {
    HandlerBoundary("changing a channel", [&] { StepChannelSetting(key_code, intRed, intGreen, intBlue); });
}

void Form1::Load() {
    HandlerBoundary("starting", [&] { Init(); });
}

void Form1::Paint() {
    HandlerBoundary("drawing a frame", [&] { blt(); });
}

DirectX7& Form1::DX() {
    if (!dx) Check(platform_.CreateDirectX7(dx));
    return *dx;
}

StdFont& Form1::FntText() {
    if (!fntText) Check(platform_.CreateStdFont(fntText));
    return *fntText;
}

void Form1::Init() {
    Check(DX().DirectDrawCreate("", dd));
    Check(window_.Show());
    HWND hwnd = 0;
    Check(window_.NativeHandle(hwnd));

    Check(dd->SetCooperativeLevel(hwnd, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWMODEX));
    Check(dd->SetDisplayMode(640, 480, 24, 0, 0));
    ddsdPrimary.lFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    ddsdPrimary.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    ddsdPrimary.lBackBufferCount = 1;
    Check(dd->CreateSurface(ddsdPrimary, ddsPrimary));
    DDSCAPS2 back_buffer_caps;
    back_buffer_caps.lCaps = DDSCAPS_BACKBUFFER;
    Check(ddsPrimary->GetAttachedSurface(back_buffer_caps, ddsBack));
    Check(ddsBack->GetSurfaceDesc(ddsdBack));
    InitSurfaces();
    CheckForGammaSupport();
    if (bGammaSupported) CreateGamma();

    Check(FntText().SetSize(12));
    Check(FntText().SetName("Verdana"));
    Check(ddsBack->SetFont(fntText));
    Check(ddsBack->SetFontTransparency(true));

    bInit = true;
    bRunning = true;
    strFrameRate = "Frame Rate: Still Checking";

    doing_ = "showing frames";
    // A busy loop by design: the frame's own waits set the pace.
    while (bRunning) {
        blt();
        if (bGammaSupported) UpdateGamma(intRed, intGreen, intBlue);
        window_.PumpEvents();
    }
}

void Form1::EndIt() {
    Check(dd->RestoreDisplayMode());
    HWND hwnd = 0;
    Check(window_.NativeHandle(hwnd));
    Check(dd->SetCooperativeLevel(hwnd, DDSCL_NORMAL));
    window_.EndProcess(0);
    // The compiler can't see through the virtual call that the process has ended.
    std::abort();
}
