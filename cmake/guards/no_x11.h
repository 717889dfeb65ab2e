// Forced into the layer's files outside platform/x11: Xlib's declarations of these names meet the
// poison and stop the build, so an X header included elsewhere fails at once.
#pragma once
#pragma GCC poison XOpenDisplay XCloseDisplay XSync XFlush
