// The desktop for toolkits and systems the layer has no desktop code for (SDL's offscreen and
// dummy drivers): a host that knows nothing of the window's place, and no other part.
#pragma once

#include "platform/desktop/desktop.h"

class NoDesktop : public DesktopSystem, public WindowHost {
public:
    DesktopParts Parts() override { return DesktopParts{this}; }

    bool HomeArea(ScreenArea&) override { return false; }
    Status AttachWindow(const NativeWindow&) override { return Status{}; }
    void CoverScreen(const ScreenArea&, bool, int, int) override {}
    void LeaveScreen() override {}
    bool WindowGone() override { return false; }
    void SeeLostConnection() override {}
    KeyboardFocus Focus() override { return KeyboardFocus::Unknown; }
    bool WindowMonitor(MonitorPlace&) override { return false; }
    std::string DisplayName() override { return {}; }
    int WindowDepth() override { return 0; }
    void BeforeToolkitEnds() override {}
    void WindowDestroyed() override {}
    void GiveBackAll(bool) override {}
};
