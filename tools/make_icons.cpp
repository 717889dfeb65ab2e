// Writes the program's icon as files for the desktop: a PNG of each image (16 x 16 and 32 x 32) for
// the menu's icon theme, and one Windows-style .ico holding both in their 16 colours. The pixels come
// from platform/icon.h, the same ones the window shows. The PNGs go through libpng; the .ico, whose
// images are 4-bit bitmaps that no PNG library writes, is put together here.
// Usage: make_icons PNG16 PNG32 ICO

#include "pictures/icon.h"
#include "png_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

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

// 8-bit RGBA, straight alpha, as the icon theme wants; libpng compresses it.
bool WriteIconPng(const std::string& path, const IconImage& image) {
    Bytes rgba;
    rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (std::uint32_t p : IconArgb(image)) {
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                 static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
    }
    std::string error;
    if (!WritePngFile(path, image.width, image.height, PngPixels::kRgba, rgba, error)) {
        std::cerr << "make_icons: could not write " << path << ": " << error << "\n";
        return false;
    }
    return true;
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
    bool ok = WriteIconPng(argv[1], IconImage16());
    ok = WriteIconPng(argv[2], IconImage32()) && ok;
    ok = WriteFile(argv[3], EncodeIco({&IconImage32(), &IconImage16()})) && ok;
    return ok ? 0 : 1;
}
