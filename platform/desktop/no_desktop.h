// The desktop for toolkits and systems the layer has no desktop code for (SDL's offscreen and
// dummy drivers): no claim, no monitor it can tell, no paced flip, nothing to give back.
#pragma once

#include "platform/desktop/desktop.h"

class NoDesktop : public Desktop {
public:
    bool HomeArea(ScreenArea&) override { return false; }
    Status AttachWindow(const NativeWindow&) override { return Status{}; }
    bool Claim() override { return true; }
    void Release() override {}
    void KeepClaim() override {}
    void WillChangeMode(bool) override {}
    void CoverScreen(const ScreenArea&, bool, int, int) override {}
    bool FollowMode() override { return true; }
    void ModeTakenAway() override {}
    void LeaveMode() override {}
    Status GiveModeBack() override { return Status{}; }
    bool WindowGone() override { return false; }
    void SeeLostConnection() override {}
    KeyboardFocus Focus() override { return KeyboardFocus::Unknown; }
    bool FocusBox(const char*) override { return true; }
    bool WindowMonitor(MonitorPlace&) override { return false; }
    std::string DisplayName() override { return {}; }
    PacedFlip* OpenPacedFlip(int, int, bool) override { return nullptr; }
    std::string FlipRefusal() override { return {}; }
    int WindowDepth() override { return 0; }
    void BeforeToolkitEnds() override {}
    void WindowDestroyed() override {}
    void GiveBackAll(bool) override {}
};
