// XRandR, window, picture and XTest queries that the end-to-end tests make on their server.
#include "x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Windows of other clients can vanish between listing and asking about them; such errors are
// expected and must not end the test process as Xlib's default handler would.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Scales the bits of pixel under mask to the range 0 to 255, whatever the width of the channel.
// With mask 0xF800 and pixel 0x8000, shift is 11, value 16 and top 31, so the result is (4080 +
// 15) / 31 = 132. The mask's bits must be adjacent, since top serves as the channel's largest
// value.
int ChannelOf(unsigned long pixel, unsigned long mask) {
    // The loop below looks for the lowest set bit and would never end on an empty mask.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long top = mask >> shift;
    // Adding half of top rounds to the nearest step instead of down; for an 8-bit channel the
    // value comes back unchanged.
    return static_cast<int>((value * 255 + top / 2) / top);
}

// The CRTC driving the primary output, or the first output's when none is primary; 0 for none.
RRCrtc PrimaryCrtcIn(Display* display, Window root, XRRScreenResources* resources) {
    // Zero when no output is marked primary, which turns off the filter in the loop: outputs
    // without a CRTC are then passed over until one has a CRTC. A primary output that drives
    // nothing gives 0, because the others are skipped.
    const RROutput output = XRRGetOutputPrimary(display, root);
    RRCrtc crtc = 0;
    for (int i = 0; i < resources->noutput && !crtc; ++i) {
        if (output && resources->outputs[i] != output) continue;
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info) {
            crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    return crtc;
}

}  // namespace

std::string Describe(const ScreenMode& mode) {
    return "CRTC " + std::to_string(mode.crtc_width) + "x" + std::to_string(mode.crtc_height) + ", screen " +
           std::to_string(mode.screen_width) + "x" + std::to_string(mode.screen_height);
}

CrtcRamp ReadCrtcRamp(Display* display, unsigned long crtc) {
    CrtcRamp ramp;
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display, crtc);
    if (!gamma) return ramp;
    // The vectors take copies, since XRRFreeGamma below releases the arrays that gamma points to.
    ramp.red.assign(gamma->red, gamma->red + gamma->size);
    ramp.green.assign(gamma->green, gamma->green + gamma->size);
    ramp.blue.assign(gamma->blue, gamma->blue + gamma->size);
    XRRFreeGamma(gamma);
    return ramp;
}

void WriteCrtcRamp(Display* display, unsigned long crtc, const CrtcRamp& ramp) {
    // The server fixes the length of a CRTC's ramp, so it is asked for rather than taken from the
    // argument. The empty ramp that ReadCrtcRamp returns on failure is therefore refused for a
    // CRTC that has ramp entries.
    const int size = XRRGetCrtcGammaSize(display, crtc);
    if (size != static_cast<int>(ramp.red.size()))
        throw std::runtime_error("CRTC " + std::to_string(crtc) + " has " + std::to_string(size) + " ramp entries, not " +
                                 std::to_string(ramp.red.size()));
    XRRCrtcGamma* gamma = XRRAllocGamma(size);
    std::copy(ramp.red.begin(), ramp.red.end(), gamma->red);
    std::copy(ramp.green.begin(), ramp.green.end(), gamma->green);
    std::copy(ramp.blue.begin(), ramp.blue.end(), gamma->blue);
    XRRSetCrtcGamma(display, crtc, gamma);
    XRRFreeGamma(gamma);
    // Waits until the server has handled the request, so that a reading made afterwards, even by
    // another client, finds the new ramp.
    XSync(display, False);
}

XProbe::XProbe(const std::string& display_name, bool need_randr) {
    display_ = XOpenDisplay(display_name.c_str());
    if (!display_) throw std::runtime_error("cannot connect to X display " + display_name);
    // Xlib keeps one handler for the whole process, so this covers other connections too and stays
    // in force after the probe is gone. Failed requests then show only in return values, which is
    // why the methods below test those.
    XSetErrorHandler(IgnoreXError);
    root_ = DefaultRootWindow(display_);
    int event_base, error_base, major, minor;
    // The result is kept because CurrentMode and PrimaryCrtc take another path without the
    // extension. The event and error bases are only there because the call demands them.
    randr_ = XRRQueryExtension(display_, &event_base, &error_base);
    if (!randr_ && need_randr) throw std::runtime_error("the X server has no RANDR extension");
    // Required whatever need_randr says: Click and PressKey have no other way to send input.
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
}

XProbe::~XProbe() {
    // Closing the connection also makes the server destroy the windows created over it, such as
    // those from CreateOtherWindow.
    XCloseDisplay(display_);
}

ScreenMode XProbe::CurrentMode() {
    ScreenMode mode;
    Window unused_root;
    int x, y;
    unsigned width, height, border, depth;
    // Asks the server each time; the size that Xlib stores when it connects would not follow a
    // later mode switch.
    XGetGeometry(display_, root_, &unused_root, &x, &y, &width, &height, &border, &depth);
    mode.screen_width = static_cast<int>(width);
    mode.screen_height = static_cast<int>(height);
    if (!randr_) {
        mode.crtc_width = mode.screen_width;
        mode.crtc_height = mode.screen_height;
        return mode;
    }

    // The "Current" variant returns the configuration the server already knows, without probing
    // the outputs again, which can be slow.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    // The screen size is already filled in here; only the CRTC fields stay 0 x 0.
    if (!resources) return mode;
    const RRCrtc crtc = PrimaryCrtcIn(display_, root_, resources);
    if (crtc) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, crtc);
        if (info) {
            // The mode itself, not the CRTC's rotated box: the tests care what mode is set.
            for (int i = 0; i < resources->nmode; ++i) {
                // A CRTC that is switched off has mode 0, matches no entry and leaves 0 x 0. A
                // 640x480 mode turned by 90 degrees still reads 640x480 here, while the CRTC's own
                // box would be 480x640.
                if (resources->modes[i].id == info->mode) {
                    mode.crtc_width = static_cast<int>(resources->modes[i].width);
                    mode.crtc_height = static_cast<int>(resources->modes[i].height);
                }
            }
            XRRFreeCrtcInfo(info);
        }
    }
    XRRFreeScreenResources(resources);
    return mode;
}

// Throws at each missing step instead of returning 0, so the two gamma methods pass on only a real
// CRTC id.
unsigned long XProbe::PrimaryCrtc() {
    if (!randr_) throw std::runtime_error("the X server has no RANDR extension, so no CRTC gamma");
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) throw std::runtime_error("the X server lists no screen resources");
    const RRCrtc crtc = PrimaryCrtcIn(display_, root_, resources);
    // Freed before the check, so that the throw below does not leak it; crtc is a plain id and
    // stays valid.
    XRRFreeScreenResources(resources);
    if (!crtc) throw std::runtime_error("the primary output has no CRTC");
    return crtc;
}

// The CRTC is looked up again on each call, so a change of primary output is followed.
CrtcRamp XProbe::PrimaryGamma() { return ReadCrtcRamp(display_, PrimaryCrtc()); }

void XProbe::SetPrimaryGamma(const CrtcRamp& ramp) { WriteCrtcRamp(display_, PrimaryCrtc(), ramp); }

// Returns an empty string when the property is missing, has another type or is not made of 8-bit
// items.
std::string XProbe::NetWmName(Window window) {
    Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string name;
    // The length counts 32-bit units, so at most 4096 bytes of the title are read. Success alone
    // does not mean the property exists, hence the separate test of data.
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8 && format == 8) name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// Walks the tree depth first and tests the children of window, never window itself, so the root is
// not reported. It descends whether or not a child matched, which finds programs' windows inside a
// window manager's frames. A window that vanished ends only its own branch.
void XProbe::CollectTitled(Window window, const std::string& title, std::vector<TitledWindow>& found) {
    Window unused_root, unused_parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &unused_root, &unused_parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        Window child = children[i];
        char* wm_name = nullptr;
        bool titled = false;
        if (XFetchName(display_, child, &wm_name) && wm_name) {
            titled = title == wm_name;
            XFree(wm_name);
        }
        // The second property costs more round trips to the server, so it is read only when
        // WM_NAME did not match.
        if (!titled) titled = NetWmName(child) == title;
        XWindowAttributes attributes;
        // Fails when the window has gone since it was listed; no entry is made then.
        if (titled && XGetWindowAttributes(display_, child, &attributes)) {
            TitledWindow entry;
            entry.id = child;
            Window unused_child;
            // The position in attributes is relative to the parent, which may be a frame.
            // Translating the window's own origin gives root coordinates: a borderless window at
            // (5, 20) in a borderless frame at (100, 100) yields (105, 120).
            XTranslateCoordinates(display_, child, root_, 0, 0, &entry.x, &entry.y, &unused_child);
            entry.width = attributes.width;
            entry.height = attributes.height;
            // IsViewable also needs every ancestor to be mapped, so a mapped window in an unmapped
            // frame does not count.
            entry.viewable = attributes.map_state == IsViewable;

            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
            if (XGetWindowProperty(display_, child, motif, 0, 5, False, AnyPropertyType, &type, &format, &items,
                                   &after, &data) == Success &&
                data) {
                // flags, functions, decorations, input mode, status; bit 1 of flags: decorations given.
                const long* hints = reinterpret_cast<const long*>(data);
                // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit Linux, hence the
                // cast to long. The item count is tested before hints[2] is read. Flags 2 with
                // decorations 0 sets the field; flags 0 does not, whatever decorations holds.
                entry.undecorated = format == 32 && items >= 3 && (hints[0] & 2) && hints[2] == 0;
                XFree(data);
            }
            Atom window_type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
            Atom dialog_type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
            // The pointer may still hold the block freed above; a failed call must not leave it
            // looking like new data.
            data = nullptr;
            if (XGetWindowProperty(display_, child, window_type, 0, 32, False, XA_ATOM, &type, &format, &items,
                                   &after, &data) == Success &&
                data) {
                const Atom* types = reinterpret_cast<const Atom*>(data);
                // The property may list several types in order of preference; a dialog type at any
                // place is enough.
                for (unsigned long t = 0; t < items; ++t) entry.dialog = entry.dialog || types[t] == dialog_type;
                XFree(data);
            }
            Window owner = 0;
            // Any owner other than the root counts, whichever client it belongs to.
            if (XGetTransientForHint(display_, child, &owner) && owner && owner != root_) entry.dialog = true;
            found.push_back(entry);
        }
        CollectTitled(child, title, found);
    }
    // Freed only after the loop, which reads the list between the recursive calls.
    if (children) XFree(children);
}

std::vector<TitledWindow> XProbe::WindowsTitled(const std::string& title) {
    std::vector<TitledWindow> found;
    CollectTitled(root_, title, found);
    return found;
}

// The area must lie within the screen. Otherwise the server answers with an error, IgnoreXError
// swallows it, XGetImage returns null and the throw below reports it; GrabScreen relies on that
// throw.
RgbImage XProbe::Grab(int x, int y, int width, int height) {
    XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage of the root window failed");
    RgbImage picture(width, height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // XGetPixel deals with the image's byte order and pixel size, and the masks come with
            // the image, so 16-bit and 24-bit screens take the same path.
            unsigned long pixel = XGetPixel(image, column, row);
            picture.Set(column, row,
                        Rgb{static_cast<std::uint8_t>(ChannelOf(pixel, image->red_mask)),
                            static_cast<std::uint8_t>(ChannelOf(pixel, image->green_mask)),
                            static_cast<std::uint8_t>(ChannelOf(pixel, image->blue_mask))});
        }
    }
    XDestroyImage(image);
    return picture;
}

RgbImage XProbe::GrabScreen() {
    // The screen may change size between asking its size and grabbing it; ask again then.
    for (int attempt = 0;; ++attempt) {
        ScreenMode mode = CurrentMode();
        try {
            return Grab(0, 0, mode.screen_width, mode.screen_height);
        } catch (const std::runtime_error&) {
            // Attempts 0, 1 and 2 are made; the third failure goes to the caller.
            if (attempt == 2) throw;
        }
    }
}

// The motion has to come first, because the button events take effect wherever the pointer is.
// XTest reads the last argument as a delay, and CurrentTime is 0, so nothing is held back. XSync
// waits for the server, not for the program under test to react.
void XProbe::Click(int x, int y, unsigned button) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

// Sends the bare key without modifiers, so a keysym that needs Shift arrives as the key's
// unshifted one.
void XProbe::PressKey(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) throw std::runtime_error("no key in the server's keymap carries keysym " + std::to_string(keysym));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void XProbe::FocusWindow(Window window) {
    // Focusing a window that is not viewable is an error, which IgnoreXError swallows: the focus
    // then stays where it was and the caller is not told.
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

void XProbe::RequestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the message to the client that created the window.
    // That client decides what to do, so the window may still exist when this returns.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void XProbe::Unmap(Window window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
}

void XProbe::Map(Window window) {
    XMapRaised(display_, window);
    // Waits for the server only. A window manager that intercepts the request may show the window
    // later, so a test has to look for it to become viewable.
    XSync(display_, False);
}

Window XProbe::CreateOtherWindow() {
    Window window = XCreateSimpleWindow(display_, root_, 700, 500, 200, 150, 0, 0, 0xFFFFFF);
    XStoreName(display_, window, "another program");
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
}
