// One program holds a display's exclusive mode at a time: the claim on a display, however the
// desktop system keeps it (an X selection, a lock file). A desktop system without one has a null
// claim, and every program gets the screen.
#pragma once

class InstanceClaim {
public:
    virtual ~InstanceClaim() = default;
    // True when this program holds the claim (already, or now); false when another one does.
    virtual bool Claim() = 0;
    // While the program holds it: takes it back where another client has taken it away, so that a
    // program started later is still refused. True when it holds the claim (or never took one).
    virtual bool Keep() = 0;
    // Lets the claim go.
    virtual void Release() = 0;
};
