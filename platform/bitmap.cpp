// The backdrop's load path: open, check, decode with SDL, convert and stretch.
#include "platform/bitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

// 256 MiB is 268435456 bytes, well below 2147483647, so the file's size still fits the int that
// SDL_RWFromConstMem takes.
constexpr std::int64_t kMaxFileBytes = 256ll << 20;
// Counted at 4 bytes per pixel whatever the file's own depth: 4096 x 4096 comes to exactly
// 67108864 and is still accepted.
constexpr std::int64_t kMaxPixelBytes = 64ll << 20;

// Joins the bytes as unsigned, so the top one can shift into the sign bit; FF FF FF FF comes out
// as -1. The caller must have made sure that at + 3 lies inside data.
std::int32_t ReadLittle32(const std::vector<unsigned char>& data, size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// The result is 0 to 65535, so sizes read this way are never negative.
std::int32_t ReadLittle16(const std::vector<unsigned char>& data, size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8);
}

Status Refuse(std::int32_t code, const std::string& path, const std::string& reason) {
    return Status{code, "could not load the backdrop '" + path + "': " + reason};
}

Status ReadWholeFile(const std::string& path, std::vector<unsigned char>& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        if (error == ENOENT) return Refuse(DDERR_FILENOTFOUND, path, "the file does not exist");
        if (error == EACCES) return Refuse(DDERR_ACCESSDENIED, path, "permission denied");
        return Refuse(DDERR_INVALIDDATA, path, std::strerror(error));
    }
    struct stat info {};
    Status status{};
    // Asks the open descriptor, not the path, so the file examined is the very one read below.
    if (fstat(fd, &info) != 0) {
        status = Refuse(DDERR_INVALIDDATA, path, std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        status = Refuse(DDERR_INVALIDDATA, path, "it is a directory, not a bitmap file");
    } else if (!S_ISREG(info.st_mode)) {
        status = Refuse(DDERR_INVALIDDATA, path, "it is not a regular file");
    } else if (info.st_size == 0) {
        status = Refuse(DDERR_INVALIDDATA, path, "the file is empty");
    } else if (info.st_size > kMaxFileBytes) {
        status = Refuse(DDERR_INVALIDDATA, path, "the file is larger than 256 MiB");
    } else {
        data.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // read may deliver less than asked for, so each pass continues at done. A signal's
        // interruption is retried; 0 bytes before the measured size means the file shrank
        // meanwhile.
        while (done < data.size()) {
            const ssize_t got = read(fd, data.data() + done, data.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                status = Refuse(DDERR_INVALIDDATA, path, got < 0 ? std::strerror(errno) : "the file ended early");
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    // The branches after the open set status instead of returning, so they all reach this one
    // close.
    close(fd);
    return status;
}

// The sizes in the header, checked before the decoder trusts them.
Status CheckHeader(const std::string& path, const std::vector<unsigned char>& data) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return Refuse(DDERR_INVALIDDATA, path, "it is not a BMP file");
    // 26 bytes reach to the end of the 32-bit height at offset 22, the furthest field read here.
    if (data.size() < 26) return Refuse(DDERR_INVALIDDATA, path, "the file is too short for a BMP header");
    // Signed: a size with the top bit set turns negative and is refused with the unknown kinds.
    const std::int32_t header_size = ReadLittle32(data, 14);
    std::int64_t width = 0, height = 0;
    // The 12-byte header stores width and height in 16 bits each, the later ones in 32.
    if (header_size == 12) {
        width = ReadLittle16(data, 18);
        height = ReadLittle16(data, 20);
    } else if (header_size >= 40) {
        width = ReadLittle32(data, 18);
        height = ReadLittle32(data, 22);
    } else {
        return Refuse(DDERR_INVALIDDATA, path, "its header is of no known kind");
    }
    // A negative height is a top-down picture; a negative width is no picture at all.
    if (width <= 0 || height == 0) return Refuse(DDERR_INVALIDDATA, path, "the picture has no pixels");
    if (width * std::llabs(height) * 4 > kMaxPixelBytes)
        return Refuse(DDERR_INVALIDDATA, path,
                      "the picture is too large (" + std::to_string(width) + " x " + std::to_string(std::llabs(height)) +
                          " pixels)");
    return Status{};
}

}  // namespace

// Sets surface only on success, and the caller then has to free it; on failure it is left
// untouched.
Status LoadBitmapFile(const std::string& path, int width, int height, Uint32 format, SDL_Surface*& surface) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return Refuse(DDERR_INVALIDPARAMS, path, "the surface size asked for is out of range");
    std::vector<unsigned char> data;
    Status status = ReadWholeFile(path, data);
    if (status.Failed()) return status;
    status = CheckHeader(path, data);
    if (status.Failed()) return status;

    // The stream reads straight from data without a copy, so data must outlive the decoding.
    SDL_RWops* stream = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
    // The 1 makes SDL close the stream, whether or not the decoding succeeds.
    SDL_Surface* loaded = stream ? SDL_LoadBMP_RW(stream, 1) : nullptr;
    if (!loaded) return Refuse(DDERR_INVALIDDATA, path, std::string("it is not a bitmap that can be read (") + SDL_GetError() + ")");
    // Converting before stretching gives both surfaces of the stretch the same format, which SDL's
    // soft stretch requires.
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, format, 0);
    SDL_FreeSurface(loaded);
    if (!converted) return Refuse(DDERR_OUTOFMEMORY, path, SDL_GetError());
    // A picture already of the right size is handed over as it is, with no second surface.
    if (converted->w == width && converted->h == height) {
        surface = converted;
        return Status{};
    }
    SDL_Surface* stretched = SDL_CreateRGBSurfaceWithFormat(0, width, height, SDL_BITSPERPIXEL(format), format);
    if (!stretched) {
        SDL_FreeSurface(converted);
        return Refuse(DDERR_OUTOFMEMORY, path, SDL_GetError());
    }
    // Null rectangles stretch the whole picture over the whole surface without keeping its
    // proportions: 100 x 100 into 200 x 100 doubles only the width. The scaled blit runs only if
    // the linear stretch fails, and only both failing is an error.
    if (SDL_SoftStretchLinear(converted, nullptr, stretched, nullptr) != 0 &&
        SDL_BlitScaled(converted, nullptr, stretched, nullptr) != 0) {
        // Copied before the surfaces are freed, since SDL's error text lives in a buffer that
        // later calls may overwrite.
        const std::string reason = SDL_GetError();
        SDL_FreeSurface(converted);
        SDL_FreeSurface(stretched);
        return Refuse(DDERR_GENERIC, path, "could not stretch the picture (" + reason + ")");
    }
    SDL_FreeSurface(converted);
    surface = stretched;
    return Status{};
}
