// The boundary between the toolkit (SDL: the window, its events, full screen, surfaces) and the
// desktop system it runs on, in parts, for what the toolkit does not do: the window's host, the
// one-instance claim, the desktop's record and its give-back, the frames shown by the desktop
// system itself, the error box's focus, and the hardware gamma ramp (ramp_source.h). One desktop
// system per folder (x11/, wayland/) and NoDesktop for those the layer knows nothing of; a part a
// system does not have is null.
// No toolkit or desktop-system type appears here.
#pragma once

#include "platform/desktop/box_focuser.h"
#include "platform/desktop/desktop_record.h"
#include "platform/desktop/frame_sink.h"
#include "platform/desktop/instance_claim.h"
#include "platform/desktop/ramp_source.h"
#include "platform/desktop/window_host.h"

// The parts of one desktop system; only the host is never null. They live as long as the system.
struct DesktopParts {
    WindowHost* host = nullptr;
    InstanceClaim* claim = nullptr;
    DesktopRecord* record = nullptr;
    FrameSink* frames = nullptr;
    BoxFocuser* box = nullptr;
};

// A desktop system the layer runs on, as the layer puts it together.
class DesktopSystem {
public:
    virtual ~DesktopSystem() = default;
    // Its parts, as they stand once the toolkit has started on it.
    virtual DesktopParts Parts() = 0;
};
