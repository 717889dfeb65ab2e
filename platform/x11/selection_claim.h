// One program at a time holds a display's screen: the owner of a selection named for the screen,
// taken on the layer's own connection, so that the server gives it up when the connection closes,
// however the process ends.
#pragma once

#include "platform/desktop/instance_claim.h"

struct _XDisplay;

class SelectionClaim : public InstanceClaim {
public:
    // The connection the claim is taken on; it stays the caller's. Without one there is no claim
    // to take, and Claim is always true.
    void Use(_XDisplay* display);
    bool Claim() override;
    // Another client can take the selection or destroy the window that owns it.
    bool Keep() override;
    void Release() override;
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
