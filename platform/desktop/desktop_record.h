// The desktop's configuration (its modes and where its monitors stand) recorded before the program
// changes it, followed while the program holds its mode, and given back. Only where the program
// changes a mode of its own (X11); elsewhere the record is a null part.
#pragma once

#include "display/platform.h"

class DesktopRecord {
public:
    virtual ~DesktopRecord() = default;
    // Said before the program changes the screen's mode. With regain, the program takes the screen
    // again after a loss: the desktop as it is now is recorded first, as the user may have changed
    // it meanwhile, and that is what is given back.
    virtual void WillChangeMode(bool regain) = 0;
    // Keeps the window over the output that shows the program's mode: where another client moved
    // the output or the window, or resized the window, the window goes back over the output. False
    // once that output no longer shows the mode (another client changed it, or switched the monitor
    // off); true while it does or when none is held.
    virtual bool FollowMode() = 0;
    // That has happened (the program's ramp has gone back already): what the other client set is
    // the desktop now.
    virtual void ModeTakenAway() = 0;
    // Puts back the desktop's configuration as last recorded; a failure if it could not be.
    virtual Status GiveModeBack() = 0;
};
