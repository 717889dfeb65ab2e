// Where a picture goes on a target of another size: the largest rectangle of the picture's aspect
// that fits, centred, the rest left for black bars. Pure C++, so that the placing is one piece of
// arithmetic whatever draws the picture there.
#pragma once

// A rectangle on the target, in its pixels.
struct PlaceRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// Sides are positive. The side that limits the fit is the target's own; the other is scaled down
// to the whole pixel below and the margins split evenly, the odd pixel on the right or bottom.
PlaceRect LetterboxRect(int picture_width, int picture_height, int target_width, int target_height);
