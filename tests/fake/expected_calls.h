// The call sequences that behaviour tests expect to find in the fake's log: start-up, one frame and
// the orderly end, written once so that each test states only what differs.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/fake/fake_platform.h"

namespace expected {

using Calls = std::vector<std::string>;

inline Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Calls Repeat(const Calls& part, int times) {
    Calls all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline std::string BackdropLoad(const std::string& directory = FakePlatform::kDefaultDirectory, int width = 640,
                                int height = 480) {
    return "dd.CreateSurfaceFromFile(" + directory + "/BackDrop.bmp,flags=0x7,caps=0x40,w=" +
           std::to_string(width) + ",h=" + std::to_string(height) + ")";
}

// Load up to the main loop, for a back buffer of the given size, on a display without gamma.
inline Calls StartUp(const std::string& directory = FakePlatform::kDefaultDirectory, int width = 640,
                     int height = 480) {
    return {
        "event.Load",
        "platform.CreateDirectX7()",
        "dx.DirectDrawCreate(\"\")",
        "ws.Show()",
        "ws.NativeHandle()",
        "dd.SetCooperativeLevel(0x1234,0x51)",
        "dd.SetDisplayMode(640,480,24,0,0)",
        "dd.CreateSurface(flags=0x21,caps=0x218,back=1)",
        "primary.GetAttachedSurface(caps=0x4)",
        "back.GetSurfaceDesc()",
        "ws.ProgramDirectory()",
        BackdropLoad(directory, width, height),
        "dd.GetCaps()",
        "platform.CreateStdFont()",
        "font.SetSize(12)",
        "font.SetName(Verdana)",
        "back.SetFont(font)",
        "back.SetFontTransparency(true)",
    };
}

// Start-up on a display whose hardware can set the ramp: the gamma control is taken and the ramp read.
inline Calls GammaStartUp() {
    Calls calls = StartUp();
    const auto caps = std::find(calls.begin(), calls.end(), "dd.GetCaps()");
    calls.insert(caps + 1, {"primary.GetDirectDrawGammaControl()", "gamma.GetGammaRamp(0x0)"});
    return calls;
}

// What one frame shows and copies.
struct Picture {
    std::int16_t red = 0;
    std::int16_t green = 0;
    std::int16_t blue = 0;
    std::string rate = "Frame Rate: Still Checking";
    std::string backdrop = "backdrop";
    bool gamma = false;
    int width = 640;
    int height = 480;
};

// A frame after its recovery step, up to and including its first tick reading.
inline Calls Drawing(const Picture& picture = {}) {
    return {
        "back.BltFast(0,0," + picture.backdrop + ",0,0," + std::to_string(picture.width) + "," +
            std::to_string(picture.height) + ",0x10)",
        "back.SetForeColor(0x000000)",
        "back.DrawText(10,10,Insert/Delete = Alter red channel (Red = " + std::to_string(picture.red) + "),false)",
        "back.DrawText(10,25,Home/End = Alter green channel (Green = " + std::to_string(picture.green) + "),false)",
        "back.DrawText(10,40,PageUp/PageDown = Alter blue channel (Blue = " + std::to_string(picture.blue) +
            "),false)",
        picture.gamma ? "back.SetForeColor(0x00FF00)" : "back.SetForeColor(0x0000FF)",
        picture.gamma ? "back.DrawText(10,55,Gamma Correction possible,false)"
                      : "back.DrawText(10,55,Gamma Correction not possible - No Hardware,false)",
        "back.DrawText(10,70," + picture.rate + ",false)",
        "primary.Flip(null,0x1)",
        "dx.TickCount()",
    };
}

// The recovery step of a frame while the exclusive mode is held.
inline Calls HeldRecovery() { return {"dd.TestCooperativeLevel()", "ws.Pump()"}; }

// A whole frame, with the mode held and the frame-rate window still open.
inline Calls Frame(const Picture& picture = {}) { return Join({HeldRecovery(), Drawing(picture)}); }

// One pass of the main loop with gamma: the frame, the ramp set, the pump.
inline Calls GammaPass(Picture picture = {}) {
    picture.gamma = true;
    return Join({Frame(picture), {"gamma.SetGammaRamp(0x0)", "ws.Pump()"}});
}

// A Click dispatched from some pump, and everything that follows it.
inline Calls ClickEnd() {
    return {"event.Click", "dd.RestoreDisplayMode()", "ws.NativeHandle()", "dd.SetCooperativeLevel(0x1234,0x8)",
            "ws.EndProcess(0)"};
}

// The calls up to and including the n-th call of the operation; the whole list if it has fewer.
inline Calls UpTo(const Calls& calls, const std::string& operation, int call = 1) {
    Calls head;
    int seen = 0;
    for (const std::string& entry : calls) {
        head.push_back(entry);
        if (entry.rfind(operation + "(", 0) == 0 && ++seen == call) break;
    }
    return head;
}

// An error that reached a handler: the report, then the end of the process with that status.
inline Calls Reported(std::int32_t code, const std::string& text, int status) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
    return {"ws.ReportError(" + std::string(number) + "," + text + ")", "ws.EndProcess(" + std::to_string(status) + ")"};
}

}  // namespace expected
