// Xlib calls on the program's window: the icon property, its place on the screen, the focus.
#include "platform/x11/window.h"

#include "platform/x11/xlib.h"

#include "platform/x11/owned.h"

void InternAtom(_XDisplay* display, const char* name) {
    // The last argument is only_if_exists: with False the server creates an atom it does not have
    // yet. Atoms belong to the server, not to this call, so the returned value can be dropped.
    XInternAtom(display, name, False);
    XFlush(display);
}

void SetWindowIcons(_XDisplay* display, unsigned long window, const std::vector<IconPixels>& images) {
    // _NET_WM_ICON is width, height, then the ARGB pixels, for each image; CARDINALs are longs on the
    // client side whatever the server's word size.
    std::vector<long> data;
    for (const IconPixels& image : images) {
        data.push_back(image.width);
        data.push_back(image.height);
        for (std::uint32_t pixel : image.argb) data.push_back(static_cast<long>(pixel));
    }
    const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    // Format 32 makes Xlib read the data as an array of longs, and the count is in elements, not
    // bytes: a single 32 x 32 image gives 2 + 1024 = 1026. PropModeReplace drops any icons set
    // earlier.
    XChangeProperty(display, window, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(display);
}

void SetBlackBackground(_XDisplay* display, unsigned long window) {
    // This repaints nothing by itself: the server uses the new background only when it next clears
    // or exposes part of the window.
    XSetWindowBackground(display, window, BlackPixel(display, DefaultScreen(display)));
    XFlush(display);
}

void PlaceWindow(_XDisplay* display, unsigned long window, int x, int y, int width, int height) {
    // Both sizes must be above zero: X refuses a zero with BadValue, and the cast would turn a
    // negative one into a huge unsigned size.
    XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRaiseWindow(display, window);
    XSync(display, False);
}

bool WindowArea(_XDisplay* display, unsigned long window, int& x, int& y, int& width, int& height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, which may be a window manager's
    // frame, so the window's own corner is translated to root coordinates. Width and height are
    // written only once both calls have succeeded.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

void SyncConnection(_XDisplay* display) { XSync(display, False); }

int WindowDepth(_XDisplay* display, unsigned long window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) ? attributes.depth : 0;
}

KeyboardFocus FocusOf(_XDisplay* display, unsigned long window) {
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    const Window root = DefaultRootWindow(display);
    if (focus == None || focus == PointerRoot || focus == root) return KeyboardFocus::Nowhere;
    // Climbs from the focused window through its parents. A focus on a child of the window reaches
    // the window and is Here; a focus on the frame around it goes from the frame to the root
    // without meeting it and is Elsewhere.
    for (Window at = focus; at != None && at != root;) {
        if (at == window) return KeyboardFocus::Here;
        Window parent = None, root_return = None;
        Window* children = nullptr;
        unsigned count = 0;
        const int queried = XQueryTree(display, at, &root_return, &parent, &children, &count);
        // Takes over the list XQueryTree allocated before the early return below, so it is freed
        // on every way out.
        const XFreePtr<Window> owned_children(children);
        // The query fails when the window it asks about has been destroyed since the focus was
        // read.
        if (!queried) return KeyboardFocus::Elsewhere;
        at = parent;
    }
    return KeyboardFocus::Elsewhere;
}
