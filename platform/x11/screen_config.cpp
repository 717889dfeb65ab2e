// Records and restores the desktop's XRandR configuration on a connection of the layer's own, so
// the screen comes back as the user had it whatever SDL's own clean-up managed.
#include "platform/x11/screen_config.h"

#include "platform/x11/xlib.h"

#include "platform/x11/owned.h"

#include <algorithm>

void ScreenConfig::Record(_XDisplay* display) {
    display_ = display;
    if (!display_) return;
    root_ = RootWindow(display_, DefaultScreen(display_));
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

unsigned long ScreenConfig::CrtcShowing(int x, int y, int width, int height) {
    if (!display_) return 0;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return 0;
    unsigned long found = 0;
    for (int i = 0; i < resources->ncrtc && !found; ++i) {
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
        if (!info) continue;
        if (info->mode != None && info->x == x && info->y == y && static_cast<int>(info->width) == width &&
            static_cast<int>(info->height) == height)
            found = resources->crtcs[i];
    }
    return found;
}

bool ScreenConfig::CrtcArea(unsigned long crtc, int& x, int& y, int& width, int& height) {
    if (!display_) return false;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return false;
    const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), crtc));
    if (!info || info->mode == None) return false;
    x = info->x;
    y = info->y;
    width = static_cast<int>(info->width);
    height = static_cast<int>(info->height);
    return true;
}

bool ScreenConfig::HomeArea(int& x, int& y, int& width, int& height) {
    if (!display_) return false;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return false;
    const RROutput primary = XRRGetOutputPrimary(display_, root_);
    const OutputInfoPtr output(primary ? XRRGetOutputInfo(display_, resources.get(), primary) : nullptr);
    if (output && output->crtc && CrtcArea(output->crtc, x, y, width, height)) return true;
    for (int i = 0; i < resources->ncrtc; ++i)
        if (CrtcArea(resources->crtcs[i], x, y, width, height) && x == 0 && y == 0) return true;
    return false;
}

std::vector<ScreenConfig::Crtc> ScreenConfig::ReadCrtcs() {
    std::vector<Crtc> crtcs;
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return crtcs;
    for (int i = 0; i < resources->ncrtc; ++i) {
        const CrtcInfoPtr info(XRRGetCrtcInfo(display_, resources.get(), resources->crtcs[i]));
        if (!info) continue;
        Crtc crtc;
        crtc.id = resources->crtcs[i];
        crtc.mode = info->mode;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.rotation = info->rotation;
        crtc.outputs.assign(info->outputs, info->outputs + info->noutput);
        crtcs.push_back(crtc);
    }
    return crtcs;
}

static bool SameCrtc(const ScreenConfig::Crtc& a, const ScreenConfig::Crtc& b) {
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

bool ScreenConfig::ReadNow(std::vector<Crtc>& crtcs, int& width, int& height) {
    crtcs = ReadCrtcs();
    // The root window's attributes are a round trip, so they hold the size the server has now.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, root_, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool ScreenConfig::Differs(const std::vector<Crtc>& crtcs, int width, int height) const {
    if (crtcs.size() != desktop_.size()) return true;
    for (size_t i = 0; i < crtcs.size(); ++i)
        if (!SameCrtc(crtcs[i], desktop_[i])) return true;
    return width != width_ || height != height_;
}

Status ScreenConfig::Restore() {
    if (!display_) return Status{};
    const Status refused{DDERR_GENERIC, "could not give the desktop its display mode back"};
    std::vector<Crtc> now;
    int width = 0, height = 0;
    if (!ReadNow(now, width, height)) return refused;
    if (!Differs(now, width, height)) return Status{};
    const ScreenResourcesPtr resources(XRRGetScreenResourcesCurrent(display_, root_));
    if (!resources) return refused;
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
            XRRSetCrtcConfig(display_, resources.get(), crtc.id, CurrentTime, crtc.x, crtc.y, crtc.mode, crtc.rotation,
                             outputs.empty() ? nullptr : outputs.data(), static_cast<int>(outputs.size()));
        if (status != RRSetConfigSuccess) ok = false;
    }
    XRRSetScreenSize(display_, root_, width_, height_, width_mm_, height_mm_);
    XUngrabServer(display_);
    XSync(display_, False);
    return ok ? Status{} : refused;
}

void ScreenConfig::Forget() {
    display_ = nullptr;
    desktop_.clear();
}
