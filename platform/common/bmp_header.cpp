// The BMP header read just far enough to know the picture's size, kind and the bytes it needs, so
// that a file no decoder should be handed is refused with the reason a user can act on.
#include "platform/common/bmp_header.h"

namespace {

constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kJpeg = 4;
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitFields = 6;

std::uint32_t Little32(const unsigned char* data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::uint32_t Little16(const unsigned char* data, std::size_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8;
}

Status Refuse(std::int32_t code, const std::string& path, const std::string& reason) {
    return Status{code, "could not load the backdrop '" + path + "': " + reason};
}

std::string Size(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

}  // namespace

Status RefuseBackdrop(std::int32_t code, const std::string& path, const std::string& reason) {
    return Refuse(code, path, reason);
}

Status CheckBmpHeader(const std::string& path, const unsigned char* data, std::size_t available, std::int64_t file_size) {
    if (available < 2 || data[0] != 'B' || data[1] != 'M') return Refuse(DDERR_INVALIDDATA, path, "it is not a BMP file");
    const Status too_short = Refuse(DDERR_INVALIDDATA, path, "the file is too short for a BMP header");
    if (available < 18) return too_short;
    const std::uint32_t header_size = Little32(data, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = kUncompressed;
    if (header_size == 12) {
        if (available < 26) return too_short;
        width = Little16(data, 18);
        height = Little16(data, 20);
        bits = Little16(data, 24);
    } else if (header_size >= 40) {
        if (available < 54) return too_short;
        width = static_cast<std::int32_t>(Little32(data, 18));
        height = static_cast<std::int32_t>(Little32(data, 22));
        bits = Little16(data, 28);
        compression = Little32(data, 30);
    } else {
        return Refuse(DDERR_INVALIDDATA, path, "its header is of no known kind");
    }
    // SDL's loader takes any other compression for none and would show the compressed bytes as pixels.
    if (compression == kJpeg || compression == kPng)
        return Refuse(DDERR_INVALIDDATA, path,
                      std::string("its pixels are a ") + (compression == kJpeg ? "JPEG" : "PNG") +
                          " picture inside the BMP file, which cannot be read here");
    if (compression > kAlphaBitFields)
        return Refuse(DDERR_INVALIDDATA, path, "its header names an unknown compression (" + std::to_string(compression) + ")");
    // A negative height is a top-down picture; a negative width is no picture at all.
    if (width <= 0 || height == 0) return Refuse(DDERR_INVALIDDATA, path, "the picture has no pixels (" + Size(width, height) + ")");
    const std::int64_t rows = height < 0 ? -height : height;
    // Each side on its own first, so that the product cannot overflow.
    constexpr std::int64_t kMaxPixels = kMaxPixelBytes / 4;
    if (width > kMaxPixels || rows > kMaxPixels || width * rows > kMaxPixels)
        return Refuse(DDERR_INVALIDDATA, path, "the picture is too large (" + Size(width, rows) + ")");

    // Uncompressed rows have a known length: a file that ends before its last row is cut short, and
    // is refused before the decoder makes a surface for the whole picture.
    if ((compression == kUncompressed || compression == kBitFields) &&
        (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        const std::int64_t row_bytes = (width * bits + 31) / 32 * 4;
        const std::int64_t needed = Little32(data, 10) + row_bytes * (rows - 1) + (width * bits + 7) / 8;
        if (file_size < needed)
            return Refuse(DDERR_INVALIDDATA, path,
                          "the file is cut short (it has " + std::to_string(file_size) + " bytes, its picture needs " +
                              std::to_string(needed) + ")");
    }
    return Status{};
}

