// The backdrop's load path: open, check the header, read, decode with SDL, convert and stretch.
#include "platform/sdl/bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/bmp_header.h"

namespace {

Status Refuse(std::int32_t code, const std::string& path, const std::string& reason) {
    return RefuseBackdrop(code, path, reason);
}

// Appends from fd until data holds size bytes.
Status ReadUpTo(int fd, const std::string& path, std::vector<unsigned char>& data, std::size_t size) {
    std::size_t done = data.size();
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return Refuse(DDERR_OUTOFMEMORY, path, "there is not enough memory to read it (" + std::to_string(size) + " bytes)");
    }
    while (done < size) {
        const ssize_t got = read(fd, data.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Refuse(DDERR_INVALIDDATA, path, got < 0 ? std::strerror(errno) : "the file ended early");
        done += static_cast<std::size_t>(got);
    }
    return Status{};
}

Status ReadBitmapFile(const std::string& path, std::vector<unsigned char>& data) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return Refuse(DDERR_FILENOTFOUND, path, "the file does not exist");
        if (error == EACCES) return Refuse(DDERR_ACCESSDENIED, path, "permission denied");
        return Refuse(DDERR_INVALIDDATA, path, std::strerror(error));
    }
    struct stat info {};
    Status status{};
    if (fstat(fd, &info) != 0) {
        status = Refuse(DDERR_INVALIDDATA, path, std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        status = Refuse(DDERR_INVALIDDATA, path, "it is a directory, not a bitmap file");
    } else if (!S_ISREG(info.st_mode)) {
        status = Refuse(DDERR_INVALIDDATA, path, "it is not a regular file");
    } else if (info.st_size == 0) {
        status = Refuse(DDERR_INVALIDDATA, path, "the file is empty");
    } else if (info.st_size > kMaxFileBytes) {
        status = Refuse(DDERR_INVALIDDATA, path,
                        "the file is larger than any backdrop (" + std::to_string(info.st_size) + " bytes)");
    } else {
        // The header first: what is no bitmap, or a picture too large, is refused before the rest is read.
        const auto size = static_cast<std::size_t>(info.st_size);
        status = ReadUpTo(fd, path, data, std::min(size, kHeaderBytes));
        if (!status.Failed()) status = CheckBmpHeader(path, data.data(), data.size(), info.st_size);
        if (!status.Failed()) status = ReadUpTo(fd, path, data, size);
    }
    close(fd);
    return status;
}

// SDL's own surface for the file's bytes.
Status DecodeToSurface(const unsigned char* data, std::size_t size, const std::string& path, SurfacePtr& loaded) {
    if (size == 0) return Refuse(DDERR_INVALIDDATA, path, "the file is empty");
    if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(kMaxFileBytes))
        return Refuse(DDERR_INVALIDDATA, path, "the file is larger than any backdrop (" + std::to_string(size) + " bytes)");
    Status status = CheckBmpHeader(path, data, size, static_cast<std::int64_t>(size));
    if (status.Failed()) return status;
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    loaded.reset(stream ? SDL_LoadBMP_RW(stream, 1) : nullptr);
    if (!loaded) {
        if (SdlOutOfMemory()) return Refuse(DDERR_OUTOFMEMORY, path, SdlReason("decode it"));
        return Refuse(DDERR_INVALIDDATA, path, std::string("it is not a bitmap that can be read (") + SDL_GetError() + ")");
    }
    return Status{};
}

// SDL's scalers take no side longer than this.
constexpr int kScalerSide = 65535;

// A copy of a 32-bit picture whose sides SDL's scalers take, each side longer than theirs shrunk
// by a whole factor, every pixel the mean of the block it stands for; null when no side is longer,
// or there is no memory for the copy.
SurfacePtr ShrinkForScaler(SDL_Surface* from) {
    const int factor_x = (from->w + kScalerSide - 1) / kScalerSide;
    const int factor_y = (from->h + kScalerSide - 1) / kScalerSide;
    if ((factor_x == 1 && factor_y == 1) || from->format->BytesPerPixel != 4) return nullptr;
    const int width = (from->w + factor_x - 1) / factor_x;
    const int height = (from->h + factor_y - 1) / factor_y;
    SurfacePtr shrunk(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, from->format->format));
    if (!shrunk) return nullptr;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int first_row = y * factor_y;
        const int rows = std::min(factor_y, from->h - first_row);
        for (int row = first_row; row < first_row + rows; ++row) {
            const auto* pixel = static_cast<const unsigned char*>(from->pixels) + static_cast<std::ptrdiff_t>(row) * from->pitch;
            for (int x = 0; x < from->w; ++x, pixel += 4)
                for (int byte = 0; byte < 4; ++byte) sums[static_cast<std::size_t>(x / factor_x) * 4 + byte] += pixel[byte];
        }
        auto* target = static_cast<unsigned char*>(shrunk->pixels) + static_cast<std::ptrdiff_t>(y) * shrunk->pitch;
        for (int x = 0; x < width; ++x) {
            const std::uint64_t count = static_cast<std::uint64_t>(std::min(factor_x, from->w - x * factor_x)) * rows;
            for (int byte = 0; byte < 4; ++byte)
                target[x * 4 + byte] = static_cast<unsigned char>((sums[static_cast<std::size_t>(x) * 4 + byte] + count / 2) / count);
        }
    }
    return shrunk;
}

// Converts the decoded picture to the format and stretches it to the size; loaded is let go of
// as soon as its converted copy exists.
Status FitToSurface(SurfacePtr loaded, const std::string& path, int width, int height, Uint32 format,
                    SurfacePtr& surface) {
    SurfacePtr converted(SDL_ConvertSurfaceFormat(loaded.get(), format, 0));
    loaded.reset();
    // The picture in the screen's own format is what decoding it gives, as the user sees it.
    if (!converted)
        return Refuse(SdlOutOfMemory() ? DDERR_OUTOFMEMORY : DDERR_GENERIC, path, SdlReason("decode it"));
    if (converted->w == width && converted->h == height) {
        surface = std::move(converted);
        return Status{};
    }
    if (SurfacePtr shrunk = ShrinkForScaler(converted.get())) converted = std::move(shrunk);
    SurfacePtr stretched(SDL_CreateRGBSurfaceWithFormat(0, width, height, SDL_BITSPERPIXEL(format), format));
    if (!stretched)
        return Refuse(SdlOutOfMemory() ? DDERR_OUTOFMEMORY : DDERR_GENERIC, path, SdlReason("stretch it to the screen"));
    if (SDL_SoftStretchLinear(converted.get(), nullptr, stretched.get(), nullptr) != 0 &&
        SDL_BlitScaled(converted.get(), nullptr, stretched.get(), nullptr) != 0)
        return Refuse(DDERR_GENERIC, path, "could not stretch the picture (" + std::string(SDL_GetError()) + ")");
    surface = std::move(stretched);
    return Status{};
}

Status CheckAskedSize(const std::string& path, int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return Refuse(DDERR_INVALIDPARAMS, path, "the surface size asked for is out of range");
    return Status{};
}

}  // namespace

Status DecodeBitmap(const unsigned char* data, std::size_t size, const std::string& path, int width, int height,
                    Uint32 format, SurfacePtr& surface) {
    Status status = CheckAskedSize(path, width, height);
    SurfacePtr loaded;
    if (!status.Failed()) status = DecodeToSurface(data, size, path, loaded);
    if (status.Failed()) return status;
    return FitToSurface(std::move(loaded), path, width, height, format, surface);
}

Status LoadBitmapFile(const std::string& path, int width, int height, Uint32 format, SurfacePtr& surface) {
    Status status = CheckAskedSize(path, width, height);
    if (status.Failed()) return status;
    SurfacePtr loaded;
    {
        std::vector<unsigned char> data;
        status = ReadBitmapFile(path, data);
        if (!status.Failed()) status = DecodeToSurface(data.data(), data.size(), path, loaded);
        // The file's bytes go before the converted copy is made.
    }
    if (status.Failed()) return status;
    return FitToSurface(std::move(loaded), path, width, height, format, surface);
}
