// The claim on the screen as a selection owned by an input-only window of our own.
#include "platform/x11/selection_claim.h"

#include "platform/x11/xlib.h"

#include <string>

void SelectionClaim::Use(_XDisplay* display) {
    Forget();
    display_ = display;
}

void SelectionClaim::Forget() {
    display_ = nullptr;
    atom_ = 0;
    window_ = 0;
}

unsigned long SelectionClaim::Atom() {
    if (!atom_) {
        const std::string name = "_VARNOK_EXCLUSIVE_S" + std::to_string(DefaultScreen(display_));
        atom_ = XInternAtom(display_, name.c_str(), False);
    }
    return atom_;
}

unsigned long SelectionClaim::NewOwnerWindow() {
    XSetWindowAttributes attributes{};
    return XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                         &attributes);
}

bool SelectionClaim::Claim() {
    if (!display_ || window_) return true;
    const Window window = NewOwnerWindow();
    const ::Atom claim = Atom();
    // Asking and taking in one grab: of two programs that ask at once, only the first takes it.
    XGrabServer(display_);
    if (XGetSelectionOwner(display_, claim) == None) XSetSelectionOwner(display_, claim, window, CurrentTime);
    XUngrabServer(display_);
    if (XGetSelectionOwner(display_, claim) != window) {
        XDestroyWindow(display_, window);
        XFlush(display_);
        return false;
    }
    window_ = window;
    return true;
}

bool SelectionClaim::Keep() {
    if (!display_ || !window_) return true;
    const ::Atom claim = Atom();
    if (XGetSelectionOwner(display_, claim) == window_) return true;
    // The owner window may have gone with the claim (an error on our connection, counted).
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window_, &attributes)) window_ = NewOwnerWindow();
    XSetSelectionOwner(display_, claim, window_, CurrentTime);
    return XGetSelectionOwner(display_, claim) == window_;
}

void SelectionClaim::Release() {
    if (!display_ || !window_) return;
    XSetSelectionOwner(display_, Atom(), None, CurrentTime);
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
}
