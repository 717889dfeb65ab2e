// Draws the program's backdrop, a picture made to show what the gamma ramp does, and writes it as an
// uncompressed 24-bit bottom-up Windows BMP of 640 x 480. Standard library only.
// Usage: make_backdrop OUTPUT_PATH
//
// Layout (x and y from the top-left corner, half-open ranges):
//   caption     x 0..448,   y 0..58     light paper behind text lines 1-3 (black)
//   night sky   x 0..448,   y 58..96    deep, even navy behind lines 4-5 (red or green)
//   bars        x 448..640, y 0..58     eight colour bars, 75% above y 38 and 100% below
//   landscape   x 0..640,   y 58..344   sunset over mountains and a lake, with pines and the moon
//   step wedge  x 0..640,   y 344..384  32 grey steps of 20 px, level round(i * 255 / 31)
//   ramps       x 0..640,   y 384..480  smooth 0..255 ramps of grey, red, green and blue, 24 px each
// Lines 4 and 5 sit on the dark top of the sky because pure green text cannot be read on a light
// ground, while black text needs one: the caption ends where line 3's ink ends.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

constexpr int kCaptionRight = 448;
constexpr int kCaptionBottom = 58;
constexpr int kBarsSplit = 38;
constexpr int kSceneTop = kCaptionBottom;
constexpr int kSceneBottom = 344;
constexpr int kWedgeBottom = 384;
constexpr int kRampHeight = 24;

// The water line of the lake and the setting sun just above it.
constexpr double kHorizon = 262.0;
constexpr double kSunX = 548.0;
constexpr double kSunY = 226.0;
constexpr double kSunRadius = 19.0;

struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scale(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }

Rgb Add(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

double Clamp01(double t) { return std::clamp(t, 0.0, 1.0); }

double SmoothStep(double edge0, double edge1, double x) {
    double t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// A picture held top row first, three bytes (red, green, blue) per pixel.
class Picture {
public:
    Picture(int width, int height)
        : width_(width), height_(height), rgb_(static_cast<std::size_t>(width) * height * 3) {}

    int Width() const { return width_; }
    int Height() const { return height_; }

    void Set(int x, int y, Rgb c) {
        std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 3;
        rgb_[at] = ToByte(c.r);
        rgb_[at + 1] = ToByte(c.g);
        rgb_[at + 2] = ToByte(c.b);
    }

    const std::uint8_t* Pixel(int x, int y) const {
        return &rgb_[(static_cast<std::size_t>(y) * width_ + x) * 3];
    }

private:
    static std::uint8_t ToByte(double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
};

// ---- The landscape ------------------------------------------------------------------------------

// The sky from the zenith at the top of the landscape down to the horizon: a smooth curve through
// colour stops, spaced so that the first forty rows stay deep navy.
Rgb SkyGradient(double y) {
    struct Stop {
        double t;
        Rgb c;
    };
    static constexpr std::array<Stop, 7> stops = {{
        {0.00, {12, 17, 44}},
        {0.20, {20, 28, 70}},
        {0.44, {60, 56, 116}},
        {0.64, {130, 78, 124}},
        {0.80, {208, 110, 100}},
        {0.92, {246, 162, 92}},
        {1.00, {252, 210, 140}},
    }};
    double t = Clamp01((y - kSceneTop) / (kHorizon - kSceneTop));
    std::size_t i = 1;
    while (i + 1 < stops.size() && t > stops[i].t) {
        ++i;
    }
    // Cubic Hermite between stops i-1 and i, with tangents from the neighbouring stops, so that the
    // gradient has no visible band at a stop.
    auto slope = [&](std::size_t k, double Rgb::*channel) {
        std::size_t a = k == 0 ? 0 : k - 1;
        std::size_t b = k + 1 < stops.size() ? k + 1 : k;
        return (stops[b].c.*channel - stops[a].c.*channel) / (stops[b].t - stops[a].t);
    };
    double h = stops[i].t - stops[i - 1].t;
    double u = (t - stops[i - 1].t) / h;
    double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
    double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    auto channel = [&](double Rgb::*c) {
        return h00 * (stops[i - 1].c.*c) + h10 * h * slope(i - 1, c) + h01 * (stops[i].c.*c) +
               h11 * h * slope(i, c);
    };
    return {channel(&Rgb::r), channel(&Rgb::g), channel(&Rgb::b)};
}

// The warm haze around the sun, wide along the horizon and shallow above it.
double SunGlow(double x, double y) {
    double dx = (x - kSunX) / 170.0;
    double dy = (y - kSunY) / 62.0;
    return std::exp(-(dx * dx + dy * dy));
}

// A thin crescent, lit from the sun below it: the disc less a disc shifted up and away.
bool InMoon(double x, double y) {
    constexpr double cx = 488, cy = 96, r = 11;
    double lit = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    double shade = (x - cx + 5) * (x - cx + 5) + (y - cy + 3) * (y - cy + 3);
    return lit < r * r && shade > r * r;
}

// A few soft stars, only in the upper right, well away from the text.
double StarLight(double x, double y) {
    static constexpr std::array<std::array<double, 3>, 12> stars = {{
        {468, 70, 0.8}, {521, 118, 0.5}, {540, 68, 1.0}, {566, 104, 0.45}, {583, 78, 0.7},
        {612, 66, 0.9}, {628, 112, 0.5}, {511, 84, 0.4}, {474, 136, 0.35}, {604, 140, 0.3},
        {462, 108, 0.45}, {598, 96, 0.55},
    }};
    if (x < 455 || y > 165) {
        return 0;
    }
    double light = 0;
    for (const auto& s : stars) {
        double d2 = (x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1]);
        light += s[2] * std::exp(-d2 / 0.9);
    }
    return light;
}

// Ridge lines: the y of the top of each range at x, built from a few slow waves.
double FarRidge(double x) {
    return 214 + 13 * std::sin(x * 0.0125 + 1.1) + 8 * std::sin(x * 0.031 + 2.3) +
           3 * std::sin(x * 0.083 + 0.4);
}

double NearRidge(double x) {
    return 240 + 10 * std::sin(x * 0.019 + 4.0) + 6 * std::sin(x * 0.047 + 1.3) +
           2 * std::sin(x * 0.11 + 2.0);
}

// The bank in the foreground on the left, falling into the water.
double LeftBank(double x) {
    return 300 + 50 * std::pow(std::max(x, 0.0) / 280.0, 2) + 3 * std::sin(x * 0.045);
}

// Sky, moon, stars, sun and the two mountain ranges at a point above the water line.
Rgb SkyAndMountains(double x, double y) {
    double glow = SunGlow(x, y);
    Rgb c = Add(SkyGradient(y), Scale(Rgb{90, 52, 10}, glow));
    double star = StarLight(x, y);
    c = Mix(c, Rgb{235, 235, 250}, Clamp01(star));
    if (InMoon(x, y)) {
        c = Rgb{236, 230, 206};
    }
    double sun_d = std::hypot(x - kSunX, y - kSunY);
    c = Mix(c, Rgb{255, 240, 196}, 1 - SmoothStep(kSunRadius - 1.5, kSunRadius + 1.5, sun_d));

    // Far range: hazy, taking on the glow of the sky behind it, lost in mist toward its foot.
    if (y > FarRidge(x)) {
        double mist = SmoothStep(200, kHorizon + 4, y);
        Rgb far = Mix(Rgb{122, 80, 118}, Rgb{214, 128, 110}, mist * 0.7);
        c = Add(far, Scale(Rgb{70, 40, 10}, glow));
    }
    // Near range: darker and cooler.
    if (y > NearRidge(x)) {
        double mist = SmoothStep(225, kHorizon + 4, y);
        c = Add(Mix(Rgb{58, 44, 84}, Rgb{112, 70, 96}, mist * 0.6), Scale(Rgb{30, 16, 4}, glow));
    }
    return c;
}

// A pine: stacked tiers narrowing to the top, on a short trunk.
bool InPine(double x, double y, double base_x, double base_y, double height) {
    double top = base_y - height;
    if (y < top || y > base_y) {
        return false;
    }
    double f = (y - top) / height;
    if (f > 0.9) {
        return std::abs(x - base_x) < 1.6;
    }
    double tier = std::fmod(f * 5.0, 1.0);
    double half_width = height * 0.22 * f * (0.7 + 0.3 * tier) / 0.9;
    return std::abs(x - base_x) < half_width + 0.6;
}

bool InPines(double x, double y) {
    static constexpr std::array<std::array<double, 2>, 8> pines = {{
        {22, 84}, {48, 104}, {74, 76}, {103, 92}, {139, 66}, {168, 74}, {199, 48}, {226, 38},
    }};
    for (const auto& p : pines) {
        if (InPine(x, y, p[0], LeftBank(p[0]) + 2, p[1])) {
            return true;
        }
    }
    return false;
}

// The whole landscape at one point.
Rgb Landscape(double x, double y) {
    Rgb c;
    if (y < kHorizon) {
        c = SkyAndMountains(x, y);
    } else {
        // The lake mirrors what stands above it, with a gentle ripple, and deepens toward the viewer.
        double below = y - kHorizon;
        double ripple = 1.2 * std::sin(x * 0.045 + y * 0.9) * Clamp01(below / 20);
        Rgb mirrored = SkyAndMountains(x + ripple, kHorizon - below - 0.5 + ripple * 0.5);
        double deep = Clamp01(below / 90);
        c = Mix(Scale(mirrored, 0.9), Rgb{24, 32, 62}, 0.12 + 0.4 * deep);
        // The sun's path on the water: soft streaks that widen toward the viewer.
        double spread = 6 + 0.55 * below;
        double path = std::exp(-std::pow((x - kSunX) / spread, 2));
        double streaks = 0.55 + 0.45 * std::sin(below * 1.15);
        c = Mix(c, Rgb{255, 214, 150}, Clamp01(path * streaks * (1 - 0.7 * deep)));
    }
    if (y > LeftBank(x) || InPines(x, y)) {
        c = Mix(Rgb{26, 30, 42}, Rgb{12, 16, 22}, Clamp01((y - 200) / 140));
    }
    return c;
}

// ---- The panels ---------------------------------------------------------------------------------

void DrawCaption(Picture& picture) {
    for (int y = 0; y < kCaptionBottom; ++y) {
        // Warm paper, a shade darker toward its lower edge.
        Rgb paper = Mix(Rgb{246, 244, 238}, Rgb{234, 232, 226}, y / double(kCaptionBottom - 1));
        for (int x = 0; x < kCaptionRight; ++x) {
            picture.Set(x, y, paper);
        }
    }
}

void DrawBars(Picture& picture) {
    // White, yellow, cyan, green, magenta, red, blue, black.
    static constexpr std::array<std::array<int, 3>, 8> bars = {{
        {1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0},
    }};
    int bar_width = (kWidth - kCaptionRight) / static_cast<int>(bars.size());
    for (int y = 0; y < kCaptionBottom; ++y) {
        double level = y < kBarsSplit ? 191 : 255;
        for (int x = kCaptionRight; x < kWidth; ++x) {
            const auto& bar = bars[static_cast<std::size_t>((x - kCaptionRight) / bar_width)];
            picture.Set(x, y, Rgb{bar[0] * level, bar[1] * level, bar[2] * level});
        }
    }
}

void DrawLandscape(Picture& picture) {
    // Four by four samples a pixel, so that every edge is smooth.
    constexpr int n = 4;
    for (int y = kSceneTop; y < kSceneBottom; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb sum;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    sum = Add(sum, Landscape(x + (i + 0.5) / n, y + (j + 0.5) / n));
                }
            }
            picture.Set(x, y, Scale(sum, 1.0 / (n * n)));
        }
    }
}

void DrawWedgeAndRamps(Picture& picture) {
    for (int y = kSceneBottom; y < kWedgeBottom; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double level = std::round((x / 20) * 255.0 / 31.0);
            picture.Set(x, y, Rgb{level, level, level});
        }
    }
    static constexpr std::array<std::array<int, 3>, 4> channels = {{
        {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
    }};
    for (std::size_t k = 0; k < channels.size(); ++k) {
        int top = kWedgeBottom + static_cast<int>(k) * kRampHeight;
        for (int y = top; y < top + kRampHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                double level = std::round(x * 255.0 / (kWidth - 1));
                const auto& m = channels[k];
                picture.Set(x, y, Rgb{m[0] * level, m[1] * level, m[2] * level});
            }
        }
    }
}

// ---- The file -----------------------------------------------------------------------------------

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}

// BITMAPFILEHEADER and BITMAPINFOHEADER, then the rows from the bottom up, each in blue, green,
// red order and padded with zeros to a multiple of four bytes.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
    const std::uint32_t stride = (static_cast<std::uint32_t>(picture.Width()) * 3 + 3) / 4 * 4;
    const std::uint32_t image_size = stride * static_cast<std::uint32_t>(picture.Height());
    const std::uint32_t offset = 14 + 40;
    std::vector<std::uint8_t> out;
    out.reserve(offset + image_size);

    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + image_size);  // bfSize
    Put16(out, 0);                    // bfReserved1
    Put16(out, 0);                    // bfReserved2
    Put32(out, offset);               // bfOffBits

    Put32(out, 40);                                          // biSize
    Put32(out, static_cast<std::uint32_t>(picture.Width()));   // biWidth
    Put32(out, static_cast<std::uint32_t>(picture.Height()));  // biHeight: positive, bottom-up
    Put16(out, 1);                                           // biPlanes
    Put16(out, 24);                                          // biBitCount
    Put32(out, 0);                                           // biCompression: BI_RGB
    Put32(out, image_size);                                  // biSizeImage
    Put32(out, 3780);                                        // biXPelsPerMeter: 96 dpi
    Put32(out, 3780);                                        // biYPelsPerMeter
    Put32(out, 0);                                           // biClrUsed
    Put32(out, 0);                                           // biClrImportant

    for (int y = picture.Height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint8_t* p = picture.Pixel(x, y);
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(picture.Width()) * 3; pad < stride; ++pad) {
            out.push_back(0);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_backdrop OUTPUT_PATH\n";
        return 2;
    }
    const std::string path = argv[1];

    Picture picture(kWidth, kHeight);
    DrawCaption(picture);
    DrawBars(picture);
    DrawLandscape(picture);
    DrawWedgeAndRamps(picture);
    const std::vector<std::uint8_t> bytes = EncodeBmp(picture);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.close();
    }
    if (!file) {
        std::cerr << "make_backdrop: could not write " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
