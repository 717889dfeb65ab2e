// Where something stands on the desktop: an area in the desktop's own coordinates. Shared by the
// desktop system's boundary and the ramp sources, which choose a monitor by where the window is.
#pragma once

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
