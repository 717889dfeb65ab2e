// The display device and surfaces: cooperative level and mode through Screen, the flip chain as a
// back buffer presented on Flip, offscreen surfaces loaded from bitmaps, copies and text.
#include "platform/sdl/graphics.h"

#include <time.h>

#include <cstddef>
#include <cstring>

#include "platform/sdl/bitmap.h"
#include "platform/sdl/surface.h"
#include "platform/sdl/text.h"

namespace {

// Implements the DirectDraw-style interfaces over one Screen, which the root object, the device,
// the surfaces and the gamma control all refer to without owning, so it must outlive them. The
// device works in order: the cooperative level, then the display mode, then the primary surface,
// whose size comes from that mode. A frame is built with BltFast and DrawText on the back buffer,
// from offscreen pictures and an opened font, and Flip on the primary hands it to Screen. The
// primary has no pixels of its own, and the back buffer draws straight into the window's picture
// when Screen offers one of its size.
constexpr Uint32 kPixelFormat = SDL_PIXELFORMAT_XRGB8888;

// Red sits in the low byte of a packed colour, the reverse of the pixel masks: 0x0000FF unpacks to
// red 255, green 0, blue 0. Alpha is set to opaque, as the packed value's top byte is ignored.
SDL_Color Unpack(std::int32_t colour) {
    return SDL_Color{static_cast<Uint8>(colour & 0xFF), static_cast<Uint8>((colour >> 8) & 0xFF),
                     static_cast<Uint8>((colour >> 16) & 0xFF), 0xFF};
}

Status Invalid(const std::string& what) { return Status{DDERR_INVALIDPARAMS, what}; }

SurfacePtr NewPixels(int width, int height) {
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, kPixelFormat));
}

// A copy between two surfaces of one pixel format that lies wholly inside the target, row by row
// with memcpy (SDL's blit streams its stores past the cache, twice as slow for a frame here). False
// when it does not apply; SDL then copies, clipping and converting.
bool CopyRows(SDL_Surface* from, const SDL_Rect& from_rect, SDL_Surface* to, int x, int y) {
    // memcpy may not be given overlapping memory, so a copy within one surface is left to SDL. The
    // offsets below count 4 bytes a pixel, hence the check on the pixel size.
    if (from == to || from->format->format != to->format->format || from->format->BytesPerPixel != 4) return false;
    // A surface that must be locked has a valid pixel pointer only while it is locked.
    if (SDL_MUSTLOCK(from) || SDL_MUSTLOCK(to)) return false;
    // Only the target is checked here; the caller must already have shown that the rectangle lies
    // inside the source. A 640-wide picture at x = 1 on a 640-wide target reaches 641, so SDL gets
    // it and clips the last column.
    if (x < 0 || y < 0 || x + from_rect.w > to->w || y + from_rect.h > to->h) return false;
    const auto* source = static_cast<const unsigned char*>(from->pixels) + static_cast<std::ptrdiff_t>(from_rect.y) * from->pitch +
                         from_rect.x * 4;
    auto* target = static_cast<unsigned char*>(to->pixels) + static_cast<std::ptrdiff_t>(y) * to->pitch + x * 4;
    const std::size_t row_bytes = static_cast<std::size_t>(from_rect.w) * 4;
    // Whole rows of equal pitch are one block.
    if (from->pitch == to->pitch && row_bytes == static_cast<std::size_t>(to->pitch)) {
        // A row as long as both pitches means the copy starts at column 0 on both sides and has no
        // gaps: for 640 x 480 with a pitch of 2560, one copy of 1,228,800 bytes.
        std::memcpy(target, source, row_bytes * static_cast<std::size_t>(from_rect.h));
        return true;
    }
    // Going row by row leaves alone the target's pixels beside the rectangle and any padding at
    // the row ends.
    for (int row = 0; row < from_rect.h; ++row)
        std::memcpy(target + static_cast<std::ptrdiff_t>(row) * to->pitch,
                    source + static_cast<std::ptrdiff_t>(row) * from->pitch, row_bytes);
    return true;
}

// The ramp of the monitor that shows the window.
class MonitorGammaControl : public DirectDrawGammaControl {
public:
    explicit MonitorGammaControl(Screen& screen) : screen_(screen) {}

    Status GetGammaRamp(std::int32_t flags, DDGAMMARAMP& ramp) override {
        if (flags != 0) return Invalid("the gamma ramp takes no flags");
        return screen_.ReadGammaRamp(ramp);
    }

    Status SetGammaRamp(std::int32_t flags, const DDGAMMARAMP& ramp) override {
        if (flags != 0) return Invalid("the gamma ramp takes no flags");
        return screen_.WriteGammaRamp(ramp);
    }

private:
    Screen& screen_;
};

// One class plays three roles, and the role decides which calls are accepted. The primary flips,
// describes itself and gives out the gamma control; drawing on it is refused. An offscreen surface
// has its pixels from the start, while a back buffer gets its own when it first needs them.
class SdlSurface : public DirectDrawSurface7 {
public:
    enum class Role { Primary, BackBuffer, Offscreen };

    SdlSurface(Screen& screen, Role role, SurfacePtr pixels, int width, int height)
        : screen_(screen), role_(role), pixels_(std::move(pixels)), width_(width), height_(height) {}

    // The primary shares ownership of its back buffer and the back buffer holds no pointer in
    // return, so the two form no cycle and are freed normally.
    void Attach(std::shared_ptr<SdlSurface> back) { back_ = std::move(back); }

    Status GetAttachedSurface(const DDSCAPS2& caps, std::shared_ptr<DirectDrawSurface7>& attached) override {
        if (!back_ || !(caps.lCaps & DDSCAPS_BACKBUFFER)) return Status{DDERR_GENERIC, "the surface has no attached back buffer"};
        attached = back_;
        return Status{};
    }

    Status GetSurfaceDesc(DDSURFACEDESC2& desc) override {
        desc = DDSURFACEDESC2{};
        desc.lFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
        desc.lWidth = width_;
        desc.lHeight = height_;
        // A back buffer without own pixels, like the primary, reports the pitch of tightly packed
        // 4-byte pixels: 2560 for a width of 640.
        desc.lPitch = pixels_ ? pixels_->pitch : width_ * 4;
        // This counts the bits of colour, 8 for each mask, and not the 32 bits a pixel is stored
        // in. Stepping along a row must use 4 bytes a pixel, in line with the pitch.
        desc.ddpfPixelFormat.lRGBBitCount = 24;
        desc.ddpfPixelFormat.lRBitMask = 0xFF0000;
        desc.ddpfPixelFormat.lGBitMask = 0x00FF00;
        desc.ddpfPixelFormat.lBBitMask = 0x0000FF;
        switch (role_) {
            case Role::Primary:
                desc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
                desc.lFlags |= DDSD_BACKBUFFERCOUNT;
                desc.lBackBufferCount = back_ ? 1 : 0;
                break;
            case Role::BackBuffer:
                desc.ddsCaps.lCaps = DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
                break;
            case Role::Offscreen:
                desc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
                break;
        }
        return Status{};
    }

    Status SetFont(const std::shared_ptr<StdFont>& font) override {
        // The cast gives null for an empty pointer as well as for another implementation's font,
        // so both are refused here.
        auto ttf = std::dynamic_pointer_cast<TtfFont>(font);
        if (!ttf) return Invalid("the font object does not come from this platform");
        // The font is opened before it is stored, so a failure shows up here and the surface keeps
        // the font it had.
        Status status = ttf->Open();
        if (status.Failed()) return status;
        font_ = std::move(ttf);
        return Status{};
    }

    Status SetFontTransparency(bool transparent) override {
        transparent_ = transparent;
        return Status{};
    }

    Status SetForeColor(std::int32_t colour) override {
        fore_ = Unpack(colour);
        return Status{};
    }

    Status BltFast(std::int32_t x, std::int32_t y, const std::shared_ptr<DirectDrawSurface7>& source,
                   const RECT& source_rect, std::int32_t) override {
        auto from = std::dynamic_pointer_cast<SdlSurface>(source);
        if (role_ == Role::Primary) return Status{DDERR_UNSUPPORTED, "copies go to the back buffer, not the primary surface"};
        // A null source and a surface of another class both come out of the cast as null. A
        // primary is refused because it has no pixels to copy from.
        if (!from || from->role_ == Role::Primary) return Invalid("the copy has no source surface");
        // Right and Bottom are exclusive: 0 to 640 covers a 640-wide source in full, and equal
        // edges count as empty and are refused. CopyRows relies on this check for its reads.
        if (source_rect.Left < 0 || source_rect.Top < 0 || source_rect.Right > from->width_ ||
            source_rect.Bottom > from->height_ || source_rect.Left >= source_rect.Right ||
            source_rect.Top >= source_rect.Bottom)
            return Invalid("the copy's rectangle lies outside its source");
        // On a back buffer this call also records where the frame is going, which Flip reads
        // later.
        SDL_Surface* to = Target();
        SDL_Surface* pixels_from = from->Target();
        if (!to || !pixels_from) return OutOfMemory();
        SDL_Rect from_rect{source_rect.Left, source_rect.Top, source_rect.Right - source_rect.Left,
                           source_rect.Bottom - source_rect.Top};
        if (CopyRows(pixels_from, from_rect, to, x, y)) return Status{};
        // SDL takes the position from this rectangle, ignores its size, and writes the clipped
        // result back into it.
        SDL_Rect to_rect{x, y, from_rect.w, from_rect.h};
        if (SDL_BlitSurface(pixels_from, &from_rect, to, &to_rect) != 0)
            return Status{DDERR_GENERIC, std::string("could not copy: ") + SDL_GetError()};
        return Status{};
    }

    Status DrawText(std::int32_t x, std::int32_t y, const std::string& text, bool at_pen) override {
        if (role_ == Role::Primary) return Status{DDERR_UNSUPPORTED, "text goes to the back buffer, not the primary surface"};
        if (!font_) return Status{DDERR_GENERIC, "could not draw text: the surface has no font"};
        // With at_pen set, the x and y passed in are ignored and the text continues where the last
        // successful draw on this surface ended.
        if (at_pen) {
            x = pen_x_;
            y = pen_y_;
        }
        int advance = 0;
        SDL_Surface* target = Target();
        if (!target) return OutOfMemory();
        Status status = font_->Draw(target, x, y, text, fore_, transparent_, SDL_Color{255, 255, 255, 255}, advance);
        if (status.Failed()) return status;
        // The pen moves only after a successful draw, and stays on the same line: text at x = 10
        // with an advance of 50 leaves it at 60, y unchanged.
        pen_x_ = x + advance;
        pen_y_ = y;
        return Status{};
    }

    Status Flip(const std::shared_ptr<DirectDrawSurface7>& override_surface, std::int32_t flags) override {
        if (role_ != Role::Primary || !back_) return Status{DDERR_GENERIC, "only the primary surface flips"};
        if (override_surface && override_surface != back_) return Invalid("the flip's surface is not the back buffer");
        // A frame drawn into the window's picture needs only its update; otherwise the back buffer's
        // own pixels are copied, or scaled, into it.
        if (back_->drawn_direct_ && screen_.DirectTarget(back_->width_, back_->height_))
            return screen_.PresentDirect(flags & DDFLIP_WAIT);
        // This is also reached when the last draw went to the window's picture but that picture no
        // longer has the right size. The own pixels then show whatever they last held, or black if
        // they are made just now.
        SDL_Surface* own = back_->OwnPixels();
        if (!own) return OutOfMemory();
        return screen_.Present(own, flags & DDFLIP_WAIT);
    }

    Status GetDirectDrawGammaControl(std::shared_ptr<DirectDrawGammaControl>& control) override {
        if (role_ != Role::Primary) return Status{DDERR_UNSUPPORTED, "only the primary surface has a gamma ramp"};
        if (!screen_.FindGammaRamp()) {
            const std::string_view source = screen_.RampSourceName();
            return Status{DDERR_UNSUPPORTED, "the screen has no hardware gamma ramp" +
                                                 (source.empty() ? std::string{} : " (" + std::string(source) + ")")};
        }
        // The control refers to the Screen and not to this surface, so it does not keep the
        // surface alive.
        control = std::make_shared<MonitorGammaControl>(screen_);
        return Status{};
    }

private:
    // Where this surface is drawn now. On the real mode the back buffer is the window's own picture,
    // which is what the screen shows, so no frame is copied twice; the own pixels keep the frame
    // while the window's picture has another size (a lost mode, a scaled screen).
    SDL_Surface* Target() {
        if (role_ == Role::BackBuffer) {
            if (SDL_Surface* direct = screen_.DirectTarget(width_, height_)) {
                // Each call sets the flag anew, so the most recent draw decides which picture Flip
                // presents.
                drawn_direct_ = true;
                return direct;
            }
        }
        drawn_direct_ = false;
        return OwnPixels();
    }

    // A back buffer's own pixels are made, black, only once a frame is drawn away from the window's
    // picture: on the real mode they would only take memory.
    SDL_Surface* OwnPixels() {
        // Null pixels on a primary stay null, which is why BltFast and DrawText turn that role
        // away before asking for a target.
        if (!pixels_ && role_ == Role::BackBuffer) {
            pixels_ = NewPixels(width_, height_);
            if (pixels_) SDL_FillRect(pixels_.get(), nullptr, 0);
        }
        return pixels_.get();
    }

    static Status OutOfMemory() {
        return Status{DDERR_OUTOFMEMORY, "could not make the back buffer: " + SdlReason("hold it")};
    }

    Screen& screen_;
    Role role_;
    SurfacePtr pixels_;
    bool drawn_direct_ = false;
    // The size is fixed at creation. A back buffer keeps the size of the mode it was made under,
    // and DirectTarget is asked with that size.
    int width_;
    int height_;
    std::shared_ptr<SdlSurface> back_;
    std::shared_ptr<TtfFont> font_;
    bool transparent_ = false;
    SDL_Color fore_{0, 0, 0, 255};
    int pen_x_ = 0;
    int pen_y_ = 0;
};

class SdlDirectDraw7 : public DirectDraw7 {
public:
    explicit SdlDirectDraw7(Screen& screen) : screen_(screen) {}

    Status SetCooperativeLevel(HWND window, std::int32_t flags) override {
        if (window != screen_.Handle()) return Invalid("the window handle is not the program's window");
        // The normal level is tested first and wins over any other flag given with it.
        if (flags & DDSCL_NORMAL) return screen_.SetExclusive(false);
        // Both bits must be set; either one alone fails the comparison.
        if ((flags & (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE)) != (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE))
            return Invalid("the full-screen and exclusive levels go together");
        return screen_.SetExclusive(true);
    }

    Status SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel, std::int32_t,
                          std::int32_t) override {
        if (!screen_.Exclusive())
            return Status{DDERR_NOEXCLUSIVEMODE, "could not set the display mode: the program does not hold the screen"};
        return screen_.TakeMode(width, height, bits_per_pixel);
    }

    Status CreateSurface(const DDSURFACEDESC2& desc, std::shared_ptr<DirectDrawSurface7>& surface) override {
        if (!(desc.lFlags & DDSD_CAPS)) return Invalid("a surface description needs its capabilities");
        if (desc.ddsCaps.lCaps & DDSCAPS_PRIMARYSURFACE) {
            const int mode_width = screen_.ModeWidth();
            const int mode_height = screen_.ModeHeight();
            // A mode width of 0 means there is no mode to take the size from, so SetDisplayMode
            // has to succeed before this call.
            if (mode_width == 0) return Status{DDERR_NOEXCLUSIVEMODE, "the primary surface needs a display mode first"};
            const bool flips = desc.ddsCaps.lCaps & DDSCAPS_FLIP;
            // The count is trusted only when its flag marks it as filled in, and since Attach
            // holds a single back buffer, any count but 1 is refused.
            if (flips && (!(desc.lFlags & DDSD_BACKBUFFERCOUNT) || desc.lBackBufferCount != 1))
                return Invalid("the flip chain has exactly one back buffer here");
            auto primary = std::make_shared<SdlSurface>(screen_, SdlSurface::Role::Primary, SurfacePtr(), mode_width, mode_height);
            if (flips)
                primary->Attach(std::make_shared<SdlSurface>(screen_, SdlSurface::Role::BackBuffer, SurfacePtr(), mode_width,
                                                             mode_height));
            surface = primary;
            return Status{};
        }
        if (desc.ddsCaps.lCaps & DDSCAPS_OFFSCREENPLAIN) {
            if ((desc.lFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || desc.lWidth <= 0 ||
                desc.lHeight <= 0 || desc.lWidth > 16384 || desc.lHeight > 16384)
                return Invalid("an offscreen surface needs a width and height from 1 to 16384");
            SurfacePtr pixels = NewPixels(desc.lWidth, desc.lHeight);
            // The largest size allowed, 16384 x 16384 at 4 bytes a pixel, is 1 GiB, so running out
            // of memory is a real outcome here.
            if (!pixels) return Status{DDERR_OUTOFMEMORY, "could not make a surface: " + SdlReason("hold it")};
            surface = std::make_shared<SdlSurface>(screen_, SdlSurface::Role::Offscreen, std::move(pixels), desc.lWidth, desc.lHeight);
            return Status{};
        }
        return Invalid("this kind of surface is not offered");
    }

    Status CreateSurfaceFromFile(const std::string& path, const DDSURFACEDESC2& desc,
                                 std::shared_ptr<DirectDrawSurface7>& surface) override {
        // Only the presence of the size is checked here; LoadBitmapFile refuses sides outside 1 to
        // 16384.
        if ((desc.lFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT))
            return Invalid("could not load the backdrop '" + path + "': the description has no size");
        SurfacePtr pixels;
        Status status = LoadBitmapFile(path, desc.lWidth, desc.lHeight, kPixelFormat, pixels);
        if (status.Failed()) return status;
        // The size is read out first because the pointer is moved away in the call below, where
        // the order in which arguments are evaluated is not fixed.
        const int width = pixels->w, height = pixels->h;
        surface = std::make_shared<SdlSurface>(screen_, SdlSurface::Role::Offscreen, std::move(pixels), width, height);
        return Status{};
    }

    // The hardware can set the primary surface's ramp where the monitor under the window has one;
    // nothing is emulated.
    Status GetCaps(DDCAPS& hardware, DDCAPS& emulation) override {
        hardware = DDCAPS{};
        emulation = DDCAPS{};
        if (screen_.FindGammaRamp()) hardware.lCaps2 |= DDCAPS2_PRIMARYGAMMA;
        return Status{};
    }

    Status TestCooperativeLevel(std::int32_t& result) override {
        // The call itself succeeds even when the screen was lost; the loss is reported through
        // result, so a caller has to look at both.
        result = screen_.HeldSinceLastAsked() ? DD_OK : DDERR_NOEXCLUSIVEMODE;
        return Status{};
    }

    // The surfaces keep their memory through a loss, so there is nothing to make again; what they
    // hold is drawn anew by the program.
    Status RestoreAllSurfaces() override { return Status{}; }

    Status RestoreDisplayMode() override { return screen_.GiveModeBack(); }

private:
    Screen& screen_;
};

}  // namespace

Status SdlDirectX7::DirectDrawCreate(const std::string& driver, std::shared_ptr<DirectDraw7>& dd) {
    // A screen that failed to open is reported here with its own status, so no device is made on
    // top of it.
    if (screen_.OpenStatus().Failed()) return screen_.OpenStatus();
    if (!driver.empty()) return Invalid("there is no display device called '" + driver + "'");
    dd = std::make_shared<SdlDirectDraw7>(screen_);
    return Status{};
}

Status SdlDirectX7::TickCount(std::int32_t& ticks) {
    // The monotonic clock does not jump when the system's time is set, so differences between two
    // ticks stay meaningful.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // The count is cut to 32 bits and then read as signed: 3 s and 250,000,000 ns give 3250, but
    // after 2,147,483,647 (about 24.8 days) it turns negative. Intervals across that point come
    // out right when subtracted as unsigned 32-bit values.
    ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(milliseconds));
    return Status{};
}

Status SdlPlatform::CreateDirectX7(std::shared_ptr<DirectX7>& dx) {
    dx = std::make_shared<SdlDirectX7>(screen_);
    return Status{};
}

Status SdlPlatform::CreateStdFont(std::shared_ptr<StdFont>& font) {
    // The font is not opened here; that happens when SetFont receives it, and SetFont accepts no
    // other class of font.
    font = std::make_shared<TtfFont>();
    return Status{};
}
