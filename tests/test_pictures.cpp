// The program's own pictures: the BackDrop.bmp the build draws is a bitmap the platform can load and
// keeps all five text lines legible, and the icon's two images are what a 16-colour icon holds.
// VARNOK_BACKDROP_BMP names the file the build wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures/icon.h"

namespace {

struct Rgb {
    int r;
    int g;
    int b;
};

class Bmp {
public:
    explicit Bmp(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::size_t Size() const { return bytes_.size(); }
    std::uint32_t U16(std::size_t at) const { return bytes_.at(at) | bytes_.at(at + 1) << 8; }
    std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
    std::uint8_t Byte(std::size_t at) const { return bytes_.at(at); }

    int Width() const { return static_cast<int>(U32(18)); }
    int Height() const { return static_cast<int>(U32(22)); }
    std::size_t Stride() const { return (static_cast<std::size_t>(Width()) * 3 + 3) / 4 * 4; }

    // (x, y) from the top-left corner; the file holds its rows from the bottom up, in blue, green,
    // red order.
    Rgb Pixel(int x, int y) const {
        std::size_t at = U32(10) + static_cast<std::size_t>(Height() - 1 - y) * Stride() +
                         static_cast<std::size_t>(x) * 3;
        return {Byte(at + 2), Byte(at + 1), Byte(at)};
    }

private:
    std::vector<std::uint8_t> bytes_;
};

const Bmp& Backdrop() {
    static const Bmp bmp(VARNOK_BACKDROP_BMP);
    return bmp;
}

// Whether the file is there with all the pixels of a 640 x 480 picture, so that it can be surveyed.
bool HoldsWholePicture(const Bmp& bmp) {
    return bmp.Size() >= 54 && bmp.Width() == 640 && bmp.Height() == 480 &&
           bmp.Size() >= bmp.U32(10) + bmp.Stride() * 480;
}

double Luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// WCAG's relative luminance and contrast ratio: 1 for equal colours, 21 for black on white.
double RelativeLuminance(Rgb c) {
    auto linear = [](int v) {
        double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double Contrast(Rgb a, Rgb b) {
    double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};

// The ground behind the text: lines at x 10 reach about x 430 ("PageUp/PageDown = Alter blue channel
// (Blue = -99)" in a Verdana-like face at 16 px). Lines 1-3 (y 10, 25, 40) have their ink above
// y 58, lines 4-5 (y 55, 70) from there to about y 90.
constexpr int kTextRight = 448;
constexpr int kBlackInkBottom = 58;
constexpr int kColourInkBottom = 96;

// Walks a rectangle of the backdrop, giving its lowest and highest luma and its lowest contrast
// against a text colour.
struct Ground {
    double min_luma = 255;
    double max_luma = 0;
    double min_contrast = 21;
};

Ground Survey(int top, int bottom, Rgb text) {
    Ground ground;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < kTextRight; ++x) {
            Rgb c = Backdrop().Pixel(x, y);
            ground.min_luma = std::min(ground.min_luma, Luma(c));
            ground.max_luma = std::max(ground.max_luma, Luma(c));
            ground.min_contrast = std::min(ground.min_contrast, Contrast(c, text));
        }
    }
    return ground;
}

TEST(Backdrop, IsAnUncompressedBottomUp24BitBmpOf640By480) {
    const Bmp& bmp = Backdrop();
    ASSERT_GE(bmp.Size(), 54u) << VARNOK_BACKDROP_BMP;
    EXPECT_EQ(bmp.Byte(0), 'B');
    EXPECT_EQ(bmp.Byte(1), 'M');
    EXPECT_EQ(bmp.U32(10), 54u);  // bfOffBits: right after the two headers
    EXPECT_EQ(bmp.U32(14), 40u);  // biSize: BITMAPINFOHEADER
    EXPECT_EQ(bmp.Width(), 640);
    EXPECT_EQ(bmp.Height(), 480);  // positive: bottom-up
    EXPECT_EQ(bmp.U16(26), 1u);    // biPlanes
    EXPECT_EQ(bmp.U16(28), 24u);   // biBitCount
    EXPECT_EQ(bmp.U32(30), 0u);    // biCompression: BI_RGB
    EXPECT_EQ(bmp.U32(46), 0u);    // biClrUsed: no palette
}

TEST(Backdrop, FileHoldsTheHeadersAndEveryPaddedRow) {
    const Bmp& bmp = Backdrop();
    ASSERT_GE(bmp.Size(), 54u) << VARNOK_BACKDROP_BMP;
    std::size_t stride = bmp.Stride();
    EXPECT_EQ(stride % 4, 0u);
    std::size_t image = stride * static_cast<std::size_t>(bmp.Height());
    EXPECT_EQ(bmp.Size(), 54 + image);
    EXPECT_EQ(bmp.U32(2), bmp.Size());  // bfSize
    EXPECT_EQ(bmp.U32(34), image);      // biSizeImage
    for (int row = 0; row < bmp.Height(); ++row) {
        for (std::size_t pad = static_cast<std::size_t>(bmp.Width()) * 3; pad < stride; ++pad) {
            ASSERT_EQ(bmp.Byte(54 + row * stride + pad), 0) << "row " << row;
        }
    }
}

TEST(Backdrop, BlackLinesStandOnALightEvenGround) {
    ASSERT_TRUE(HoldsWholePicture(Backdrop())) << VARNOK_BACKDROP_BMP;
    Ground ground = Survey(0, kBlackInkBottom, kBlack);
    EXPECT_GE(ground.min_luma, 200);
    EXPECT_LE(ground.max_luma - ground.min_luma, 24);
    EXPECT_GE(ground.min_contrast, 7.0);
}

// Pure green cannot be read on a light ground (1.4:1 on white), so lines 4 and 5 stand on a dark one
// where both of their colours read.
TEST(Backdrop, RedAndGreenLinesStandOnADarkEvenGround) {
    ASSERT_TRUE(HoldsWholePicture(Backdrop())) << VARNOK_BACKDROP_BMP;
    Ground for_red = Survey(kBlackInkBottom, kColourInkBottom, kRed);
    Ground for_green = Survey(kBlackInkBottom, kColourInkBottom, kGreen);
    EXPECT_LE(for_red.max_luma, 60);
    EXPECT_LE(for_red.max_luma - for_red.min_luma, 24);
    EXPECT_GE(for_red.min_contrast, 3.0);
    EXPECT_GE(for_green.min_contrast, 3.0);
}

void ExpectIcon(const IconImage& image, int size) {
    EXPECT_EQ(image.width, size);
    EXPECT_EQ(image.height, size);
    ASSERT_EQ(image.indices.size(), static_cast<std::size_t>(size) * size);
    EXPECT_TRUE(std::all_of(image.indices.begin(), image.indices.end(),
                            [](std::uint8_t i) { return i < 16; }));

    std::vector<std::uint32_t> argb = IconArgb(image);
    ASSERT_EQ(argb.size(), image.indices.size());
    for (std::size_t i = 0; i < argb.size(); ++i) {
        std::uint8_t index = image.indices[i];
        std::uint32_t expected = index == kIconTransparentIndex
                                     ? 0x00000000u
                                     : 0xFF000000u | IconPalette()[index];
        ASSERT_EQ(argb[i], expected) << "pixel " << i;
    }
}

TEST(Icon, HasA32And16PixelImageOf16Colours) {
    ExpectIcon(IconImage32(), 32);
    ExpectIcon(IconImage16(), 16);
}

TEST(Icon, PaletteIsTheClassicVgaSixteen) {
    const std::array<std::uint32_t, 16> vga = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    EXPECT_EQ(IconPalette(), vga);
    EXPECT_EQ(IconPalette()[kIconTransparentIndex], 0xFF00FFu);
}

}  // namespace
