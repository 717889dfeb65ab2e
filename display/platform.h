// The graphics platform as the program sees it: the root object, the display device, surfaces, the
// gamma control and the font object, their records and named constants. The program talks to the
// screen only through these abstract classes; platform/ implements them on Linux, tests/fake/ scripts
// them for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Native window handle as the window system hands it out.
using HWND = std::intptr_t;

// The outcome of every platform operation. A negative code is a failure; its text says what failed
// and why in words a user can act on. Success carries no text, so it costs no allocation.
struct Status {
    std::int32_t code = 0;
    std::string text;

    bool Failed() const { return code < 0; }
};

// Status codes the layers hand out (the usual numbers of their kind).
inline constexpr std::int32_t DD_OK = 0;
inline constexpr std::int32_t DDERR_GENERIC = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t DDERR_UNSUPPORTED = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t DDERR_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t DDERR_INVALIDPARAMS = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t DDERR_FILENOTFOUND = static_cast<std::int32_t>(0x80070002u);
inline constexpr std::int32_t DDERR_ACCESSDENIED = static_cast<std::int32_t>(0x80070005u);
inline constexpr std::int32_t DDERR_INVALIDDATA = static_cast<std::int32_t>(0x8007000Du);
inline constexpr std::int32_t DDERR_NOEXCLUSIVEMODE = static_cast<std::int32_t>(0x887600E1u);
inline constexpr std::int32_t DDERR_UNSUPPORTEDMODE = static_cast<std::int32_t>(0x8876024Eu);
inline constexpr std::int32_t DDERR_SURFACELOST = static_cast<std::int32_t>(0x887601C2u);
inline constexpr std::int32_t DDERR_EXCLUSIVEMODEALREADYSET = static_cast<std::int32_t>(0x88760245u);

// Cooperative levels.
inline constexpr std::int32_t DDSCL_FULLSCREEN = 0x1;
inline constexpr std::int32_t DDSCL_NORMAL = 0x8;
inline constexpr std::int32_t DDSCL_EXCLUSIVE = 0x10;
inline constexpr std::int32_t DDSCL_ALLOWMODEX = 0x40;

// Surface description flags: which fields of DDSURFACEDESC2 are meaningful.
inline constexpr std::int32_t DDSD_CAPS = 0x1;
inline constexpr std::int32_t DDSD_HEIGHT = 0x2;
inline constexpr std::int32_t DDSD_WIDTH = 0x4;
inline constexpr std::int32_t DDSD_BACKBUFFERCOUNT = 0x20;

// Surface capabilities.
inline constexpr std::int32_t DDSCAPS_BACKBUFFER = 0x4;
inline constexpr std::int32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr std::int32_t DDSCAPS_FLIP = 0x10;
inline constexpr std::int32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
inline constexpr std::int32_t DDSCAPS_PRIMARYSURFACE = 0x200;

// Device capabilities.
inline constexpr std::int32_t DDCAPS2_PRIMARYGAMMA = 0x20000;

// Copy and flip flags.
inline constexpr std::int32_t DDBLTFAST_WAIT = 0x10;
inline constexpr std::int32_t DDFLIP_WAIT = 0x1;

struct RECT {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

struct DDSCAPS2 {
    std::int32_t lCaps = 0;
    std::int32_t lCaps2 = 0;
    std::int32_t lCaps3 = 0;
    std::int32_t lCaps4 = 0;
};

struct DDPIXELFORMAT {
    std::int32_t lFlags = 0;
    std::int32_t lRGBBitCount = 0;
    std::int32_t lRBitMask = 0;
    std::int32_t lGBitMask = 0;
    std::int32_t lBBitMask = 0;
};

struct DDSURFACEDESC2 {
    std::int32_t lFlags = 0;
    std::int32_t lHeight = 0;
    std::int32_t lWidth = 0;
    std::int32_t lPitch = 0;
    std::int32_t lBackBufferCount = 0;
    std::int32_t lRefreshRate = 0;
    DDSCAPS2 ddsCaps;
    DDPIXELFORMAT ddpfPixelFormat;
};

struct DDCAPS {
    std::int32_t lCaps = 0;
    std::int32_t lCaps2 = 0;
    std::int32_t lCKeyCaps = 0;
    std::int32_t lFXCaps = 0;
    std::int32_t lPalCaps = 0;
    std::int32_t lVidMemTotal = 0;
    std::int32_t lVidMemFree = 0;
};

// Three arrays of 256 output levels, red, green, blue; 0 is no intensity, 65535 full intensity.
struct DDGAMMARAMP {
    std::uint16_t red[256] = {};
    std::uint16_t green[256] = {};
    std::uint16_t blue[256] = {};
};

// The font object: a point size and a face name, handed to a surface for its text.
class StdFont {
public:
    virtual ~StdFont() = default;
    // Point size of later text.
    virtual Status SetSize(std::int16_t points) = 0;
    // Face name; the layer picks the best installed match.
    virtual Status SetName(const std::string& name) = 0;
};

class DirectDrawGammaControl;

class DirectDrawSurface7 {
public:
    virtual ~DirectDrawSurface7() = default;
    // The surface attached to this one with the capabilities asked for (the back buffer of a primary).
    virtual Status GetAttachedSurface(const DDSCAPS2& caps, std::shared_ptr<DirectDrawSurface7>& attached) = 0;
    // This surface's description: size in pixels, pixel format, capabilities.
    virtual Status GetSurfaceDesc(DDSURFACEDESC2& desc) = 0;
    // Font of later text.
    virtual Status SetFont(const std::shared_ptr<StdFont>& font) = 0;
    // True: text is drawn with no background.
    virtual Status SetFontTransparency(bool transparent) = 0;
    // Colour of later text, packed as red + 256 * green + 65536 * blue.
    virtual Status SetForeColor(std::int32_t colour) = 0;
    // Copies the rectangle of the source to (x, y) of this surface.
    virtual Status BltFast(std::int32_t x, std::int32_t y, const std::shared_ptr<DirectDrawSurface7>& source,
                           const RECT& source_rect, std::int32_t flags) = 0;
    // Draws text with its top-left corner at (x, y); true instead continues where the last text ended.
    virtual Status DrawText(std::int32_t x, std::int32_t y, const std::string& text, bool at_pen) = 0;
    // Shows the back buffer (an empty override means the attached one).
    virtual Status Flip(const std::shared_ptr<DirectDrawSurface7>& override_surface, std::int32_t flags) = 0;
    // The gamma control of this (primary) surface.
    virtual Status GetDirectDrawGammaControl(std::shared_ptr<DirectDrawGammaControl>& control) = 0;
};

class DirectDrawGammaControl {
public:
    virtual ~DirectDrawGammaControl() = default;
    // Reads the ramp in force.
    virtual Status GetGammaRamp(std::int32_t flags, DDGAMMARAMP& ramp) = 0;
    // Sets the ramp; it takes effect on the display.
    virtual Status SetGammaRamp(std::int32_t flags, const DDGAMMARAMP& ramp) = 0;
};

class DirectDraw7 {
public:
    virtual ~DirectDraw7() = default;
    // DDSCL_* flags for the window: exclusive full screen, or back to normal.
    virtual Status SetCooperativeLevel(HWND window, std::int32_t flags) = 0;
    // Switches the screen to this mode.
    virtual Status SetDisplayMode(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                                  std::int32_t refresh_rate, std::int32_t flags) = 0;
    // Makes a surface from its description (the primary with its back buffer).
    virtual Status CreateSurface(const DDSURFACEDESC2& desc, std::shared_ptr<DirectDrawSurface7>& surface) = 0;
    // Makes an offscreen surface of the described size holding the bitmap in the file.
    virtual Status CreateSurfaceFromFile(const std::string& path, const DDSURFACEDESC2& desc,
                                         std::shared_ptr<DirectDrawSurface7>& surface) = 0;
    // Capabilities of the hardware driver and of the software emulation.
    virtual Status GetCaps(DDCAPS& hardware, DDCAPS& emulation) = 0;
    // result is 0 while the exclusive mode is held, non-zero while it is lost; the call succeeds either way.
    virtual Status TestCooperativeLevel(std::int32_t& result) = 0;
    // Makes every surface usable again after a loss; their contents must be drawn anew.
    virtual Status RestoreAllSurfaces() = 0;
    // Puts back the mode the screen had before SetDisplayMode.
    virtual Status RestoreDisplayMode() = 0;
};

class DirectX7 {
public:
    virtual ~DirectX7() = default;
    // The display device; an empty identifier means the primary display.
    virtual Status DirectDrawCreate(const std::string& driver, std::shared_ptr<DirectDraw7>& dd) = 0;
    // Milliseconds from a monotonic clock, wrapping as a signed 32-bit number.
    virtual Status TickCount(std::int32_t& ticks) = 0;
};

// Makes the platform's root object and font objects, which the program creates when first used.
class Platform {
public:
    virtual ~Platform() = default;
    // A new root object.
    virtual Status CreateDirectX7(std::shared_ptr<DirectX7>& dx) = 0;
    // A new font object.
    virtual Status CreateStdFont(std::shared_ptr<StdFont>& font) = 0;
};
