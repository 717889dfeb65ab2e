// One program at a time holds a display's screen: the owner of a selection named for the screen,
// taken on the layer's own connection, so that the server gives it up when the connection closes,
// however the process ends.
#pragma once

struct _XDisplay;

class InstanceClaim {
public:
    // The connection the claim is taken on; it stays the caller's. Without one there is no claim
    // to take, and Claim is always true.
    void Use(_XDisplay* display);
    // True when this connection holds the claim (already, or now); false when another client does.
    bool Claim();
    // Another client can take the selection or destroy the window that owns it; while this one
    // holds the claim it takes it back, so that a program started later is still refused. True
    // when it holds the claim (or never took one).
    bool Keep();
    void Release();
    // Forgets the claim without a word to the server, as its connection is about to close.
    void Forget();

private:
    unsigned long Atom();
    unsigned long NewOwnerWindow();

    _XDisplay* display_ = nullptr;
    unsigned long atom_ = 0;
    // The window that owns the claim while this connection holds it.
    unsigned long window_ = 0;
};
