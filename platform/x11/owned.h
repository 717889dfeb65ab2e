// Xlib's and XRandR's replies owned the C++ way: each frees itself with the call Xlib asks for when
// it goes, so no path of the X11 code frees one by hand. Include after xlib.h.
#pragma once

#include <memory>

#include "platform/x11/xlib.h"

template <class T, void (*Free)(T*)>
struct XReplyFree {
    void operator()(T* reply) const {
        if (reply) Free(reply);
    }
};

using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, XReplyFree<XRRScreenResources, XRRFreeScreenResources>>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, XReplyFree<XRRCrtcInfo, XRRFreeCrtcInfo>>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, XReplyFree<XRROutputInfo, XRRFreeOutputInfo>>;
using GammaPtr = std::unique_ptr<XRRCrtcGamma, XReplyFree<XRRCrtcGamma, XRRFreeGamma>>;

// What Xlib hands out to be freed with XFree.
struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};
template <class T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;
