// The one way into Xlib and its extensions for the layer's X11 code. Xlib defines Status and Bool
// as macros for int, which would break the program's own Status: they are taken away here, once
// every X header the layer uses has been read, so X11 code returns the program's Status like the
// rest of the layer. Use int where Xlib's own declarations say Status or Bool.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xpresent.h>
#include <X11/extensions/Xrandr.h>

#undef Status
#undef Bool
