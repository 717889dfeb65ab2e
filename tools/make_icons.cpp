// Writes the program's icon as files for the desktop: a PNG of each image (16 x 16 and 32 x 32) for
// the menu's icon theme, and one Windows-style .ico holding both in their 16 colours. The pixels come
// from platform/icon.h, the same ones the window shows. Standard library only.
// Usage: make_icons PNG16 PNG32 ICO

#include "platform/icon.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

void PutLe16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

// ---- PNG ----------------------------------------------------------------------------------------

// The CRC-32 of PNG chunks (and of zlib's gzip cousin): reflected polynomial 0xEDB88320.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(const Bytes& data) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) deflate blocks: an icon is a few kilobytes, so compressing
// it would save little and cost a real encoder.
Bytes ZlibStored(const Bytes& data) {
    Bytes out = {0x78, 0x01};
    constexpr std::size_t kMaxBlock = 65535;
    std::size_t at = 0;
    do {
        std::size_t length = std::min(kMaxBlock, data.size() - at);
        bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        PutLe16(out, static_cast<std::uint16_t>(length));
        PutLe16(out, static_cast<std::uint16_t>(~length & 0xFFFF));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < data.size());
    PutBe32(out, Adler32(data));
    return out;
}

void PutChunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(&out[type_at], out.size() - type_at));
}

// 8-bit RGBA, no interlace, every row with filter type 0 (none).
Bytes EncodePng(const IconImage& image) {
    const std::vector<std::uint32_t> argb = IconArgb(image);
    Bytes rows;
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t p = argb[static_cast<std::size_t>(y) * image.width + x];
            rows.push_back(static_cast<std::uint8_t>(p >> 16));
            rows.push_back(static_cast<std::uint8_t>(p >> 8));
            rows.push_back(static_cast<std::uint8_t>(p));
            rows.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    }
    Bytes header;
    PutBe32(header, static_cast<std::uint32_t>(image.width));
    PutBe32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth, RGBA, deflate, adaptive filters, no interlace

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", ZlibStored(rows));
    PutChunk(out, "IEND", {});
    return out;
}

// ---- ICO ----------------------------------------------------------------------------------------

// One image of the .ico: a BITMAPINFOHEADER of twice the height (colour rows, then mask rows), the
// 16-colour palette, 4-bit colour rows and a 1-bit mask, both bottom-up and padded to four bytes. A
// set mask bit lets the desktop show through; the colour under it is black.
Bytes EncodeIcoImage(const IconImage& image) {
    const auto& palette = IconPalette();
    const std::size_t w = static_cast<std::size_t>(image.width);
    const std::size_t colour_stride = (w * 4 + 31) / 32 * 4;
    const std::size_t mask_stride = (w + 31) / 32 * 4;
    Bytes out;
    PutLe32(out, 40);
    PutLe32(out, static_cast<std::uint32_t>(image.width));
    PutLe32(out, static_cast<std::uint32_t>(image.height * 2));
    PutLe16(out, 1);   // planes
    PutLe16(out, 4);   // bits per pixel
    PutLe32(out, 0);   // BI_RGB
    PutLe32(out, static_cast<std::uint32_t>((colour_stride + mask_stride) * image.height));
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 16);  // colours used
    PutLe32(out, 0);
    for (std::uint32_t rgb : palette) {
        out.insert(out.end(), {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                               static_cast<std::uint8_t>(rgb >> 16), 0});
    }
    auto index = [&](std::size_t x, int y) { return image.indices[static_cast<std::size_t>(y) * w + x]; };
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes row(colour_stride, 0);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t i = index(x, y) == kIconTransparentIndex ? 0 : index(x, y);
            row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? i << 4 : i);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes row(mask_stride, 0);
        for (std::size_t x = 0; x < w; ++x) {
            if (index(x, y) == kIconTransparentIndex) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// ICONDIR, one ICONDIRENTRY an image, then the images; the larger comes first.
Bytes EncodeIco(const std::vector<const IconImage*>& images) {
    Bytes out;
    PutLe16(out, 0);
    PutLe16(out, 1);  // an icon, not a cursor
    PutLe16(out, static_cast<std::uint16_t>(images.size()));
    std::vector<Bytes> bodies;
    for (const IconImage* image : images) {
        bodies.push_back(EncodeIcoImage(*image));
    }
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
        out.push_back(static_cast<std::uint8_t>(images[k]->width));
        out.push_back(static_cast<std::uint8_t>(images[k]->height));
        out.push_back(16);  // colours in the palette
        out.push_back(0);
        PutLe16(out, 1);
        PutLe16(out, 4);
        PutLe32(out, static_cast<std::uint32_t>(bodies[k].size()));
        PutLe32(out, offset);
        offset += static_cast<std::uint32_t>(bodies[k].size());
    }
    for (const Bytes& body : bodies) {
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.close();
    }
    if (!file) {
        std::cerr << "make_icons: could not write " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_icons PNG16 PNG32 ICO\n";
        return 2;
    }
    bool ok = WriteFile(argv[1], EncodePng(IconImage16()));
    ok = WriteFile(argv[2], EncodePng(IconImage32())) && ok;
    ok = WriteFile(argv[3], EncodeIco({&IconImage32(), &IconImage16()})) && ok;
    return ok ? 0 : 1;
}
