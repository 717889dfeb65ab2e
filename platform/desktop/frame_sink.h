// Where the frames go when the desktop system shows them itself, paced by the display: a flip
// chain made for the window at its mode, and why it was refused. A desktop system whose frames the
// toolkit shows has a null sink.
#pragma once

#include <string>

#include "platform/common/pixels.h"

// A flip chain that shows each frame at the display's next vertical blank and waits for it.
class PacedFlip {
public:
    virtual ~PacedFlip() = default;
    // The size of the frames it shows.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Where to draw the next frame, in 32-bit XRGB; the same pixels until Present.
    virtual PixelView Back() = 0;
    // Shows what was drawn into Back(); with wait, returns once it is shown (true) or a bound has
    // passed (false).
    virtual bool Present(bool wait) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The paced flip for the window at the real mode of width x height, made at the first call
    // (where the desktop refuses, standard error says why once); null where there is none: nothing
    // to pace with, a refusal, or unpaced asked for where the toolkit can show the window's pixels
    // itself. Later calls give the same answer.
    virtual PacedFlip* OpenPacedFlip(int width, int height, bool paced) = 0;
    // Why the paced flip was refused, for a report; empty where it was not asked for or not refused.
    virtual std::string FlipRefusal() = 0;
};
