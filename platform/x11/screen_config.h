// The desktop's screen configuration as XRandR reports it, recorded on the layer's own X connection
// before the program changes anything, and put back when the program lets the screen go; and the
// CRTC that shows the program's mode. Only what the program changed goes back: its CRTC, and the
// screen's size where the program's change made it so; other monitors stay as others left them.
//
// LIMITATIONS: only CRTC modes, positions, rotations and outputs and the screen size are kept;
// panning, transforms and output properties are not touched. Until told which CRTC the program's
// mode is on, every CRTC that differs from the record goes back. Needs XRandR 1.2 (the caller
// checks).
#pragma once

#include <optional>
#include <vector>

#include "display/platform.h"

struct _XDisplay;

class ScreenConfig {
public:
    // Records the configuration of the connection's screen as it is now; the connection stays the
    // caller's. Record again to replace what was recorded.
    void Record(_XDisplay* display);
    // The program's mode is now on this CRTC (0: on none, the picture scaled onto the desktop's
    // mode; nullopt: not known); the screen's size now is the one its change made. Kept over later
    // records, as a record made while the program holds its mode keeps the same CRTC.
    void Taken(std::optional<unsigned long> crtc);
    // To be said before the toolkit leaves the mode, which may set a screen size of its own: notes
    // whether the screen still has the size (and millimetres) the program's change made, and if
    // not, what the others made it.
    void Leaving();
    // Puts the recorded configuration back where it differs (only the program's CRTC, where it is
    // known); a failure if the server refused.
    Status Restore();
    void Forget();

    // The CRTC that shows exactly this area of the screen, 0 for none.
    unsigned long CrtcShowing(int x, int y, int width, int height);
    // Where a CRTC shows a mode now; false when it shows none (switched off) or can't be read.
    bool CrtcArea(unsigned long crtc, int& x, int& y, int& width, int& height);
    // The monitor the program takes: the primary output's CRTC, else the CRTC at the origin; false
    // when neither shows a mode.
    bool HomeArea(int& x, int& y, int& width, int& height);

    struct Crtc {
        unsigned long id = 0;
        unsigned long mode = 0;
        int x = 0;
        int y = 0;
        unsigned short rotation = 1;
        std::vector<unsigned long> outputs;
        // The area it covers, rotated.
        int width = 0;
        int height = 0;
    };

private:
    std::vector<Crtc> ReadCrtcs();
    // The screen as it is now, against the recorded desktop; false if the root can't be read.
    bool ReadNow(std::vector<Crtc>& crtcs, int& width, int& height);
    bool Differs(const std::vector<Crtc>& crtcs, int width, int height) const;
    // Brings Xlib's idea of the screen's size in millimetres up to date with the server's.
    void HearScreenChanges();
    Status RestoreTaken(const std::vector<Crtc>& now, int width, int height);
    // Under a grab, sets these CRTCs as recorded and the screen (now width × height) to the target
    // size: grown first where the CRTCs need room, at the target at the end where it differs, or
    // anyway.
    Status PutBack(const std::vector<const Crtc*>& back, int width, int height, int target_width, int target_height,
                   int width_mm, int height_mm, bool size_anyway);

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    int width_ = 0;
    int height_ = 0;
    int width_mm_ = 0;
    int height_mm_ = 0;
    std::vector<Crtc> desktop_;
    int screen_change_event_ = -1;

    // The program's CRTC, and the screen's size just after its change.
    std::optional<unsigned long> taken_;
    int taken_width_ = 0, taken_height_ = 0, taken_width_mm_ = 0, taken_height_mm_ = 0;
    // What Leaving found: whether the size and the millimetres are still the program's, and what
    // they were.
    bool leaving_noted_ = false;
    bool size_is_programs_ = true;
    bool mm_is_programs_ = true;
    int leaving_width_ = 0, leaving_height_ = 0, leaving_width_mm_ = 0, leaving_height_mm_ = 0;
};
