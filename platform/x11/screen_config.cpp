// Records and restores the desktop's XRandR configuration on a connection of the layer's own, so
// the screen comes back as the user had it whatever SDL's own clean-up managed.
#include "platform/x11/screen_config.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

XrandrScreen::~XrandrScreen() { Close(); }

bool XrandrScreen::Open(const char* display_name) {
    Close();
    display_ = XOpenDisplay(display_name);
    if (!display_) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display_, &event_base, &error_base) || !XRRQueryVersion(display_, &major, &minor) ||
        major < 1 || (major == 1 && minor < 2)) {
        Close();
        return false;
    }
    root_ = RootWindow(display_, DefaultScreen(display_));
    Record();
    return true;
}

void XrandrScreen::Record() {
    if (!display_) return;
    // The root's attributes are a round trip, so they hold the size the server has now; the
    // millimetres are only known as Xlib last heard them.
    XWindowAttributes attributes;
    const int screen = DefaultScreen(display_);
    if (XGetWindowAttributes(display_, root_, &attributes)) {
        width_ = attributes.width;
        height_ = attributes.height;
    } else {
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
    }
    width_mm_ = DisplayWidthMM(display_, screen);
    height_mm_ = DisplayHeightMM(display_, screen);
    desktop_ = ReadCrtcs();
}

void XrandrScreen::Close() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    desktop_.clear();
    claim_atom_ = 0;
    claim_window_ = 0;
}

unsigned long XrandrScreen::ClaimAtom() {
    if (!claim_atom_) {
        const std::string name = "_VARNOK_EXCLUSIVE_S" + std::to_string(DefaultScreen(display_));
        claim_atom_ = XInternAtom(display_, name.c_str(), False);
    }
    return claim_atom_;
}

bool XrandrScreen::Claim() {
    if (!display_ || claim_window_) return true;
    XSetWindowAttributes attributes{};
    const Window window =
        XCreateWindow(display_, root_, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
    const Atom claim = ClaimAtom();
    // Asking and taking in one grab: of two programs that ask at once, only the first takes it.
    XGrabServer(display_);
    if (XGetSelectionOwner(display_, claim) == None) XSetSelectionOwner(display_, claim, window, CurrentTime);
    XUngrabServer(display_);
    if (XGetSelectionOwner(display_, claim) != window) {
        XDestroyWindow(display_, window);
        XFlush(display_);
        return false;
    }
    claim_window_ = window;
    return true;
}

unsigned long XrandrScreen::CrtcShowing(int x, int y, int width, int height) {
    if (!display_) return 0;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return 0;
    unsigned long found = 0;
    for (int i = 0; i < resources->ncrtc && !found; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, resources->crtcs[i]);
        if (!info) continue;
        if (info->mode != None && info->x == x && info->y == y && static_cast<int>(info->width) == width &&
            static_cast<int>(info->height) == height)
            found = resources->crtcs[i];
        XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(resources);
    return found;
}

bool XrandrScreen::CrtcShows(unsigned long crtc, int width, int height) {
    if (!display_) return true;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return true;
    XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, crtc);
    const bool shows = info && info->mode != None && static_cast<int>(info->width) == width &&
                       static_cast<int>(info->height) == height;
    if (info) XRRFreeCrtcInfo(info);
    XRRFreeScreenResources(resources);
    return shows;
}

void XrandrScreen::Release() {
    if (!display_ || !claim_window_) return;
    XSetSelectionOwner(display_, ClaimAtom(), None, CurrentTime);
    XDestroyWindow(display_, claim_window_);
    XSync(display_, False);
    claim_window_ = 0;
}

std::vector<XrandrScreen::Crtc> XrandrScreen::ReadCrtcs() {
    std::vector<Crtc> crtcs;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return crtcs;
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display_, resources, resources->crtcs[i]);
        if (!info) continue;
        Crtc crtc;
        crtc.id = resources->crtcs[i];
        crtc.mode = info->mode;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.rotation = info->rotation;
        crtc.outputs.assign(info->outputs, info->outputs + info->noutput);
        crtcs.push_back(crtc);
        XRRFreeCrtcInfo(info);
    }
    XRRFreeScreenResources(resources);
    return crtcs;
}

static bool SameCrtc(const XrandrScreen::Crtc& a, const XrandrScreen::Crtc& b) {
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

bool XrandrScreen::ReadNow(std::vector<Crtc>& crtcs, int& width, int& height) {
    crtcs = ReadCrtcs();
    // The root window's attributes are a round trip, so they hold the size the server has now.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool XrandrScreen::Differs(const std::vector<Crtc>& crtcs, int width, int height) const {
    if (crtcs.size() != desktop_.size()) return true;
    for (size_t i = 0; i < crtcs.size(); ++i)
        if (!SameCrtc(crtcs[i], desktop_[i])) return true;
    return width != width_ || height != height_;
}

bool XrandrScreen::Changed() {
    std::vector<Crtc> now;
    int width = 0, height = 0;
    return display_ && ReadNow(now, width, height) && Differs(now, width, height);
}

bool XrandrScreen::Restore() {
    if (!display_) return true;
    std::vector<Crtc> now;
    int width = 0, height = 0;
    if (!ReadNow(now, width, height)) return false;
    if (!Differs(now, width, height)) return true;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return false;
    XGrabServer(display_);
    bool ok = true;
    // A CRTC may only be set to a mode that fits the screen, so the screen first grows to hold both
    // the current and the desktop configuration, and shrinks to the desktop's size at the end.
    const int grow_width = std::max(width, width_);
    const int grow_height = std::max(height, height_);
    if (grow_width != width || grow_height != height)
        XRRSetScreenSize(display_, root_, grow_width, grow_height, width_mm_, height_mm_);
    for (const Crtc& crtc : desktop_) {
        auto current = std::find_if(now.begin(), now.end(), [&](const Crtc& c) { return c.id == crtc.id; });
        if (current != now.end() && SameCrtc(*current, crtc)) continue;
        std::vector<RROutput> outputs(crtc.outputs.begin(), crtc.outputs.end());
        const int status =
            XRRSetCrtcConfig(display_, resources, crtc.id, CurrentTime, crtc.x, crtc.y, crtc.mode, crtc.rotation,
                             outputs.empty() ? nullptr : outputs.data(), static_cast<int>(outputs.size()));
        if (status != RRSetConfigSuccess) ok = false;
    }
    XRRSetScreenSize(display_, root_, width_, height_, width_mm_, height_mm_);
    XRRFreeScreenResources(resources);
    XUngrabServer(display_);
    XSync(display_, False);
    return ok;
}
