// The icon files the build writes for the desktop, read back by an independent decoder (ImageMagick's
// convert): each image of each file must hold exactly the pixels of the window's icon.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pictures/icon.h"

namespace {

// The file's pixels as 0xAARRGGBB, decoded by ImageMagick, which checks the PNG's CRCs and zlib's
// Adler-32 on the way.
std::vector<std::uint32_t> DecodeArgb(const std::string& file) {
    std::string command = "convert '" + file + "' -depth 8 rgba:- 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << " failed: " << std::string(bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::uint32_t> argb;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        argb.push_back(std::uint32_t{bytes[i + 3]} << 24 | std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 |
                       bytes[i + 2]);
    }
    return argb;
}

// A transparent pixel's colour does not show, so only its alpha is compared.
std::vector<std::uint32_t> Visible(std::vector<std::uint32_t> argb) {
    for (std::uint32_t& p : argb) {
        if ((p >> 24) == 0) p = 0;
    }
    return argb;
}

struct IconFile {
    const char* path;  // under the build's icon directory; [n] picks an image of an .ico
    const IconImage& (*image)();
};

const IconFile kIconFiles[] = {
    {"16x16/apps/varnok.png", IconImage16},
    {"32x32/apps/varnok.png", IconImage32},
    {"varnok.ico[0]", IconImage32},
    {"varnok.ico[1]", IconImage16},
};

TEST(IconFiles, EachImageHoldsTheWindowIconsPixels) {
    for (const IconFile& file : kIconFiles) {
        SCOPED_TRACE(file.path);
        const std::vector<std::uint32_t> decoded = DecodeArgb(std::string(VARNOK_ICON_DIR) + "/" + file.path);
        const IconImage& image = file.image();
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(image.width) * image.height);
        EXPECT_EQ(Visible(decoded), IconArgb(image));
    }
}

}  // namespace
