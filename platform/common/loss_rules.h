// When the program's hold on the screen counts as lost and when it is held again, from what the
// window system says of its window: hidden or minimised, the keyboard focus gone to another
// program's window, or the screen taken by another client that changed the mode under it. Pure
// C++: the holder (sdl/screen) feeds it what it sees and carries out each step it returns.
#pragma once

// Where the keyboard focus is: on the program's window (or inside it), on another program's
// window, on nobody (none, the root, whatever is under the pointer), or not known here.
enum class KeyboardFocus { Here, Elsewhere, Nowhere, Unknown };

class LossRules {
public:
    // The program has asked for a mode, or given it back; nothing is lost while none is wanted.
    void SetModeWanted(bool wanted) { mode_wanted_ = wanted; }
    bool ModeWanted() const { return mode_wanted_; }

    // The window system reports the keyboard focus taken, or lost, with where it is now. A loss
    // reported while the focus is on nobody is no loss: the window was merely unmapped, and the
    // focus went back to the root.
    void FocusGained();
    void FocusLostReported(KeyboardFocus now);
    // A look of the holder's own at the focus, for the changes the window system doesn't report;
    // true when it changed whether the focus counts as lost. Before the window has ever had the
    // focus, a focus elsewhere is still where the program was started from: no loss.
    bool FocusLooked(KeyboardFocus now);
    // A window shown again is the active one, as a window manager would make it; where the focus
    // it lost is not given back by anybody else, the holder takes it.
    bool RetakeFocusOnShow() const { return mode_wanted_ && focus_lost_; }

    // Another client changed the mode of the program's monitor, or switched it off. The screen is
    // taken again only after the window itself has gone away and come back, as a user does to ask
    // for it.
    void ScreenTaken() { screen_taken_ = true; }

    // hidden: the window is hidden or minimised.
    bool AwayByTheWindow(bool hidden) const { return hidden || focus_lost_; }
    bool Away(bool hidden) const { return AwayByTheWindow(hidden) || screen_taken_; }

    // What the holder does now: leave full screen (a loss, reported once), take it again, or stay.
    enum class Step { Stay, Leave, Enter };
    Step Follow(bool hidden, bool fullscreen);

    // Whether the exclusive mode is held right now; a loss counts once even if it ended already,
    // so that a loss and its end within one pump are still seen.
    bool HeldSinceLastAsked(bool exclusive, bool hidden, bool fullscreen);

private:
    bool mode_wanted_ = false;
    bool focus_lost_ = false;
    // The window has had the keyboard focus at least once.
    bool focus_seen_ = false;
    bool screen_taken_ = false;
    bool loss_unreported_ = false;
};
