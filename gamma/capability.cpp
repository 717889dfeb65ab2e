// Form1's gamma capability test and the saved ramp: asked once at start-up, and the base of every
// ramp the program sets afterwards.
#include "app/errors.h"
#include "app/form1.h"

#include <memory>
#include <utility>

void Form1::CheckForGammaSupport() {
    DDCAPS hardware;
    DDCAPS emulation;
    Check(dd->GetCaps(hardware, emulation));
    // Only the hardware can change the ramp of the primary surface; emulation can't.
    bGammaSupported = (hardware.lCaps2 & DDCAPS2_PRIMARYGAMMA) != 0;
}

void Form1::CreateGamma() {
    if (!bGammaSupported) return;
    std::shared_ptr<DirectDrawGammaControl> control;
    Check(ddsPrimary->GetDirectDrawGammaControl(control));
    GammaControl = std::move(control);
    Check(GammaControl->GetGammaRamp(0, SavedRamp));
}
