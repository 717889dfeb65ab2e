// Finding the program's error box on the root window and giving it the keyboard focus, with
// nothing but plain requests on the layer's own connection.
#include "platform/x11/box_focus.h"

#include <string>

#include "platform/x11/xlib.h"

#include "platform/x11/owned.h"

namespace {

bool WindowManagerRuns(Display* display) {
    const std::string selection = "WM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

// The property's bytes as they are, whatever their type: SDL writes the title as UTF8_STRING,
// which XFetchName does not read, and no locale conversion is wanted on this thread.
std::string PropertyText(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display, window, property, 0, 256, False, AnyPropertyType, &type, &format,
                                       &items, &after, &data);
    const XFreePtr<unsigned char> owned(data);
    if (got != Success || !data || format != 8) return std::string();
    return std::string(reinterpret_cast<const char*>(data), items);
}

bool IsDialog(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16,
                                       False, XA_ATOM, &type, &format, &items, &after, &data);
    const XFreePtr<unsigned char> owned(data);
    if (got != Success || !data || format != 32) return false;
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    const Atom* types = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i)
        if (types[i] == dialog) return true;
    return false;
}

// The topmost viewable child of the root that is the owner's box; None while there is none.
Window ShownBox(Display* display, Window owner, const char* title) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    const int queried = XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    const XFreePtr<Window> owned_children(children);
    if (!queried) return None;
    const Atom wm_name = XA_WM_NAME;
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (unsigned i = count; i-- > 0;) {
        const Window window = children[i];
        if (window == owner) continue;
        if (PropertyText(display, window, net_wm_name) != title && PropertyText(display, window, wm_name) != title)
            continue;
        Window transient_for = None;
        if (!(XGetTransientForHint(display, window, &transient_for) && transient_for == owner) &&
            !IsDialog(display, window))
            continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) return window;
    }
    return None;
}

}  // namespace

bool FocusShownBox(_XDisplay* display, unsigned long owner, const char* title) {
    if (WindowManagerRuns(display)) return true;
    const Window box = ShownBox(display, owner, title);
    if (box == None) return false;
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    if (focus == box) return true;
    // The box is a child of the root: when it goes, the focus goes back to the root, where the
    // program's end leaves it anyway. A box unmapped meanwhile makes this a BadMatch, which the
    // connection's error policy counts, and the next look finds no box.
    XSetInputFocus(display, box, RevertToParent, CurrentTime);
    XGetInputFocus(display, &focus, &revert_to);
    return focus == box;
}
