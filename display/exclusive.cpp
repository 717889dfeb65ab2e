// The exclusive display's own procedures: the backdrop surface, the test of the exclusive mode and
// the wait and recovery at the head of every frame.
#include "app/errors.h"
#include "app/form1.h"

void Form1::InitSurfaces() {
    ddsBackdrop.reset();
    ddsdBackdrop.lFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    ddsdBackdrop.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    // The backdrop always takes the back buffer's size, whatever the bitmap's own size.
    ddsdBackdrop.lWidth = ddsdBack.lWidth;
    ddsdBackdrop.lHeight = ddsdBack.lHeight;
    const std::string path = window_.ProgramDirectory() + "/BackDrop.bmp";
    Check(dd->CreateSurfaceFromFile(path, ddsdBackdrop, ddsBackdrop));
}

bool Form1::ExModeActive() {
    std::int32_t result = 0;
    Check(dd->TestCooperativeLevel(result));
    return result == 0;
}

void Form1::RecoveryStep() {
    bRestore = false;
    // While the screen is away the frame waits here, serving the window, with no pause.
    while (!ExModeActive()) {
        // Marked before the pump, whose repaint may run a frame that must see it.
        surfaces_wait_restore_ = true;
        window_.PumpEvents();
        bRestore = true;
    }
    window_.PumpEvents();
    // A frame nested in this one by a repaint starts by clearing bRestore, so bRestore alone can't
    // tell whether the surfaces came back: the record below outlives the nesting, and whichever
    // frame gets here first restores before it draws.
    if (bRestore || surfaces_wait_restore_) {
        bRestore = false;
        Check(dd->RestoreAllSurfaces());
        InitSurfaces();
        surfaces_wait_restore_ = false;
    }
}
