// The error box's keyboard focus where nobody else gives it (an X server without a window
// manager); a null part where the desktop system sees to it.
#pragma once

class BoxFocuser {
public:
    virtual ~BoxFocuser() = default;
    // The toolkit's message box, titled title, for the program's window: where nobody else gives
    // it the keyboard focus, it gets it once it shows. One look; true once nothing more is to be
    // done (the box has the focus, a window manager looks after it, or the desktop can't tell),
    // false while the box is not shown yet. Called from a thread of its own while the program's
    // main thread waits for the box, and only then: nothing else uses the desktop meanwhile.
    virtual bool FocusBox(const char* title) = 0;
};
