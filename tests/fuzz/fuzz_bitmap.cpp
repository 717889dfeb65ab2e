// libFuzzer entry for the backdrop's load path: any bytes, decoded as the file BackDrop.bmp would
// be, must give a surface of the size asked for or a refusal with a reason, never a crash, a leak
// or an allocation over the picture bound.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/sdl/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Smaller than the screen, so that a run spends its time decoding rather than stretching.
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    SurfacePtr surface;
    const Status status = DecodeBitmap(data, size, "BackDrop.bmp", kWidth, kHeight, SDL_PIXELFORMAT_XRGB8888, surface);
    if (status.Failed()) {
        if (surface || status.text.find("BackDrop.bmp") == std::string::npos) std::abort();
        return 0;
    }
    if (!surface || surface->w != kWidth || surface->h != kHeight) std::abort();
    return 0;
}
