// Xlib calls on the SDL window: the icon property and the window's place on the screen; and the
// process's handler for broken X connections.
#include "platform/x11/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

bool X11WindowOf(SDL_Window* sdl_window, _XDisplay*& display, unsigned long& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_window || !SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    window = info.info.x11.window;
    return true;
}

void InternAtom(_XDisplay* display, const char* name) {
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
    XChangeProperty(display, window, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(display);
}

void PlaceWindow(_XDisplay* display, unsigned long window, int x, int y, int width, int height) {
    XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRaiseWindow(display, window);
    XSync(display, False);
}

bool WindowArea(_XDisplay* display, unsigned long window, int& x, int& y, int& width, int& height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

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
    for (Window at = focus; at != None && at != root;) {
        if (at == window) return KeyboardFocus::Here;
        Window parent = None, root_return = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, at, &root_return, &parent, &children, &count)) return KeyboardFocus::Elsewhere;
        if (children) XFree(children);
        at = parent;
    }
    return KeyboardFocus::Elsewhere;
}

namespace {

int g_xrandr_opcode = -1;
XErrorHandler g_before_xrandr_filter = nullptr;

int IgnoreXrandrError(Display* display, XErrorEvent* event) {
    if (g_xrandr_opcode >= 0 && event->request_code == g_xrandr_opcode) return 0;
    return g_before_xrandr_filter ? g_before_xrandr_filter(display, event) : 0;
}

}  // namespace

void IgnoreXrandrErrors(_XDisplay* display) {
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "RANDR", &g_xrandr_opcode, &first_event, &first_error)) g_xrandr_opcode = -1;
    XErrorHandler previous = XSetErrorHandler(IgnoreXrandrError);
    if (previous != IgnoreXrandrError) g_before_xrandr_filter = previous;
}

namespace {

void (*g_lost)(const char* display_name) = nullptr;

int LostConnection(Display* display) {
    if (g_lost) g_lost(DisplayString(display));
    _exit(1);
}

}  // namespace

void OnLostXConnection(void (*lost)(const char* display_name)) {
    g_lost = lost;
    XSetIOErrorHandler(LostConnection);
}
