// What the desktop without a gamma ramp answers when asked for one.
#include "platform/desktop/no_desktop.h"

Status NoDesktop::ReadGammaRamp(DDGAMMARAMP&) {
    return Status{DDERR_GENERIC, "could not read the gamma ramp of the screen"};
}

Status NoDesktop::WriteGammaRamp(const DDGAMMARAMP&) {
    return Status{DDERR_GENERIC, "the screen has no gamma ramp to set"};
}
