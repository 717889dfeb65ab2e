// The flip that waits for the vertical blank on X: a chain of two shared-memory pixmaps, each shown on
// the window with the Present extension at the next vertical blank, and drawn into again only once
// the server has let go of it.
//
// A window whose visual keeps other pixels than the frame's 32-bit XRGB (10 bits a channel at depth
// 30, 16 bits a pixel, another channel order) gets pixmaps of its own depth, and the frame is drawn
// into a picture of its own and converted into one as it is presented.
//
// LIMITATIONS: only on a server on the same machine (MIT-SHM pixmaps), and only visuals of 16 or 32
// bits a pixel; elsewhere Open refuses and the caller presents through SDL, unpaced. Every wait
// is bounded (three refresh periods, at most 100 ms): a present the server never completes (the
// window unmapped, the CRTC off, the event lost) costs one bound, and a pixmap the server never
// gives back is drawn into anyway after one bound, which can only tear that frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "display/platform.h"
#include "platform/common/flip_pace.h"
#include "platform/common/pixel_layout.h"
#include "platform/desktop/desktop.h"

struct _XDisplay;

// Whether the window's pixels are the frame's own 32-bit XRGB, which SDL's window surface can show.
bool WindowShowsXrgb(_XDisplay* display, unsigned long window);

class PresentChain : public PacedFlip {
public:
    PresentChain() = default;
    PresentChain(const PresentChain&) = delete;
    PresentChain& operator=(const PresentChain&) = delete;
    ~PresentChain();

    // Makes the chain for the window on this connection, at width x height; paced, a flip waits
    // for the vertical blank, otherwise each frame is copied as soon as the server gets to it.
    // A failure says why it can't be had, and then nothing is left on the server.
    Status Open(_XDisplay* display, unsigned long window, int width, int height, bool paced = true);
    // Frees the pixmaps and the shared memory; the connection stays the caller's.
    void Close();
    bool Ready() const { return display_ != nullptr; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }

    // Where to draw the next frame, in 32-bit XRGB: an idle pixmap's pixels, or the picture
    // converted at Present; the same one until Present. Empty only if the chain is not ready.
    PixelView Back() override;
    // Shows what was drawn into Back() at the next vertical blank. With wait it returns once the
    // server reports the frame shown, or when the bound has passed; false in that second case.
    bool Present(bool wait) override;

    // The refresh period as the server's completions measure it; 0 until two have come.
    std::chrono::microseconds RefreshPeriod() const { return period_; }
    // Presents that timed out since Open, for the curious.
    unsigned long Timeouts() const { return timeouts_; }

private:
    // Two do: a flip waits for its frame, by when the server has let go of the other one.
    static constexpr int kPixmaps = 2;
    struct Buffer {
        int shm_id = -1;
        void* pixels = nullptr;
        unsigned long segment = 0;
        unsigned long pixmap = 0;
        bool busy = false;
        std::uint32_t serial = 0;
    };

    // Takes every event that has come and handles the chain's own.
    void TakeEvents();
    void NoteCompletion(std::uint64_t msc, std::uint64_t ust);
    // A pixmap the server has let go of, waiting for one within the bound.
    int IdleBuffer();
    // Reads events until done() holds or the bound has passed; whether done() holds.
    template <class Done>
    bool WaitUntil(Done done);
    void Release(Buffer& buffer);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int width_ = 0;
    int height_ = 0;
    // Bytes a row of the pixmaps.
    int pitch_ = 0;
    bool paced_ = true;
    // For a visual that is not 32-bit XRGB: the frame drawn into staging_, converted at Present.
    std::optional<PixelConverter> converter_;
    std::vector<std::uint32_t> staging_;
    int present_opcode_ = -1;
    unsigned long event_id_ = 0;
    Buffer buffers_[kPixmaps];
    // The buffer the next frame is drawn into, or -1 before one is picked.
    int back_ = -1;
    std::uint32_t serial_ = 0;
    // The serial of the present a flip waits for, and whether its completion has come.
    std::uint32_t awaited_ = 0;
    bool awaited_done_ = true;
    // The last completions' vertical-blank counts and times, newest at recent_[newest_]; the
    // period is taken over all of them, as one interval of the server's clock may be off by a tick.
    static constexpr int kRecent = 16;
    struct Completion {
        std::uint64_t msc = 0;
        std::uint64_t ust = 0;
    };
    Completion recent_[kRecent];
    int newest_ = 0;
    int completions_ = 0;
    std::uint64_t last_msc_ = 0;
    std::chrono::microseconds period_{0};
    unsigned long timeouts_ = 0;
};
