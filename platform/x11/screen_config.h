// The desktop's screen configuration as XRandR reports it, read on the layer's own X connection
// before the program changes anything, and put back when the program lets the screen go.
//
// LIMITATIONS: only CRTC modes, positions, rotations and outputs and the screen size are kept;
// panning, transforms and output properties are not touched. Without XRandR 1.2 nothing is recorded
// and nothing is put back.
#pragma once

#include <string>
#include <vector>

struct _XDisplay;

class XrandrScreen {
public:
    XrandrScreen() = default;
    XrandrScreen(const XrandrScreen&) = delete;
    XrandrScreen& operator=(const XrandrScreen&) = delete;
    ~XrandrScreen();

    // Connects to the display and records its configuration; false when XRandR 1.2 is missing.
    bool Open(const char* display_name);
    // Records the configuration the screen has now in place of the one recorded before.
    void Record();
    // Whether the screen differs from the recorded desktop configuration.
    bool Changed();
    // Puts the recorded configuration back where it differs; false if the server refused.
    bool Restore();
    void Close();

    // One program at a time holds the screen: the owner of a selection named for it, taken on this
    // connection, so that the server gives it up when the connection closes, however the process
    // ends. Claim is false when another client owns it; without a connection there is none to take.
    bool Claim();
    void Release();

    // The CRTC that shows exactly this area of the screen, 0 for none; and whether a CRTC still
    // shows a mode of this size (not so once another client has changed its mode or switched it off).
    unsigned long CrtcShowing(int x, int y, int width, int height);
    bool CrtcShows(unsigned long crtc, int width, int height);

    // The layer's own connection, or null.
    _XDisplay* Connection() const { return display_; }

    struct Crtc {
        unsigned long id = 0;
        unsigned long mode = 0;
        int x = 0;
        int y = 0;
        unsigned short rotation = 1;
        std::vector<unsigned long> outputs;
    };

private:
    std::vector<Crtc> ReadCrtcs();
    // The screen as it is now, against the recorded desktop; false if the root can't be read.
    bool ReadNow(std::vector<Crtc>& crtcs, int& width, int& height);
    bool Differs(const std::vector<Crtc>& crtcs, int width, int height) const;
    unsigned long ClaimAtom();

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    int width_ = 0;
    int height_ = 0;
    int width_mm_ = 0;
    int height_mm_ = 0;
    std::vector<Crtc> desktop_;
    unsigned long claim_atom_ = 0;
    // The window that owns the claim while this connection holds it.
    unsigned long claim_window_ = 0;
};
