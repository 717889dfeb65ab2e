// The user's requests to the window manager, made as EWMH and ICCCM say a pager or taskbar makes
// them, and the window manager's answers read back from the window properties it keeps.
#include "desktop_user.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace {

// The program's windows can vanish while the user acts on them; that must not end the test process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

DesktopUser::DesktopUser(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot connect to X display " + display_name);
    XSetErrorHandler(IgnoreXError);
    root_ = DefaultRootWindow(display_);
}

DesktopUser::~DesktopUser() { XCloseDisplay(display_); }

Window DesktopUser::RootWindowProperty(Window window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && items == 1) value = *reinterpret_cast<Window*>(data);
        XFree(data);
    }
    return value;
}

bool DesktopUser::WindowManagerRunning() {
    const Atom selection = XInternAtom(display_, ("WM_S" + std::to_string(DefaultScreen(display_))).c_str(), False);
    if (XGetSelectionOwner(display_, selection) == None) return false;
    const Window check = RootWindowProperty(root_, "_NET_SUPPORTING_WM_CHECK");
    if (check == 0 || RootWindowProperty(check, "_NET_SUPPORTING_WM_CHECK") != check) return false;

    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    if (!asking_) asking_ = XCreateSimpleWindow(display_, root_, 0, 0, 10, 10, 0, 0, 0);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool answered = XGetWindowProperty(display_, asking_, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                             &items, &after, &data) == Success &&
                          type == XA_CARDINAL && items == 4;
    if (data) XFree(data);
    if (answered) return true;
    // A request made while its start goes on is lost as a map is: the next look asks again.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = asking_;
    event.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return false;
}

void DesktopUser::Iconify(Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
}

void DesktopUser::Activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source 2: a pager or taskbar, that is the user's own request, which no focus-stealing rule holds back.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

Window DesktopUser::ActiveWindow() { return RootWindowProperty(root_, "_NET_ACTIVE_WINDOW"); }

bool DesktopUser::Iconic(Window window) {
    const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        iconic = format == 32 && items >= 1 && *reinterpret_cast<long*>(data) == IconicState;
        XFree(data);
    }
    return iconic;
}

bool DesktopUser::Viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

Window DesktopUser::OpenOtherWindow() {
    Window window = XCreateSimpleWindow(display_, root_, 40, 40, 240, 160, 0, 0, 0xFFFFFF);
    XStoreName(display_, window, "another program");
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
}

void DesktopUser::Unmap(Window window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
}

void DesktopUser::Map(Window window) {
    XMapWindow(display_, window);
    XSync(display_, False);
}
