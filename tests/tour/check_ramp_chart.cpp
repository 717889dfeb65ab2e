// Reads a chart of the tour's gamma ramp the way a reader's eye would: decodes the PNG, finds the
// plot's frame, and says how high the red curve crosses the middle of the plot, as a share of the
// frame's height. Usage: check_ramp_chart CHART.png WIDTH HEIGHT LOW HIGH; status 0 when the chart
// has that size and the red curve's height there lies between LOW and HIGH.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

bool Decode(const char* path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "%s does not decode: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // A white background under any transparency, as a viewer on a light page shows it.
    const png_color white{255, 255, 255};
    if (!png_image_finish_read(&image, &white, picture.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "%s does not decode: %s\n", path, image.message);
        return false;
    }
    return true;
}

// The frame's lines are the only dark ink that runs across most of the picture; the text, the tick
// marks and the coloured curves do not.
bool Dark(const std::uint8_t* p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }
bool Red(const std::uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; }

struct Frame {
    int left = -1, right = -1, top = -1, bottom = -1;
};

Frame FindFrame(const Picture& picture) {
    Frame frame;
    for (int y = 0; y < picture.height; ++y) {
        int dark = 0;
        for (int x = 0; x < picture.width; ++x) dark += Dark(picture.At(x, y));
        if (dark > picture.width / 2) {
            if (frame.top < 0) frame.top = y;
            frame.bottom = y;
        }
    }
    for (int x = 0; x < picture.width; ++x) {
        int dark = 0;
        for (int y = 0; y < picture.height; ++y) dark += Dark(picture.At(x, y));
        if (dark > picture.height / 2) {
            if (frame.left < 0) frame.left = x;
            frame.right = x;
        }
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: check_ramp_chart CHART.png WIDTH HEIGHT LOW HIGH\n");
        return 2;
    }
    Picture picture;
    if (!Decode(argv[1], picture)) return 1;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (picture.width != width || picture.height != height) {
        std::fprintf(stderr, "the chart is %d x %d, not %d x %d\n", picture.width, picture.height, width, height);
        return 1;
    }
    const Frame frame = FindFrame(picture);
    if (frame.top < 0 || frame.left < 0 || frame.bottom - frame.top < height / 4 || frame.right - frame.left < width / 4) {
        std::fprintf(stderr, "no plot frame found in the chart\n");
        return 1;
    }
    const int middle = (frame.left + frame.right) / 2;
    long sum = 0;
    int count = 0;
    for (int y = frame.top + 1; y < frame.bottom; ++y) {
        if (Red(picture.At(middle, y))) {
            sum += y;
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no red curve crosses column %d, the middle of the plot\n", middle);
        return 1;
    }
    const double y = static_cast<double>(sum) / count;
    const double share = (frame.bottom - y) / (frame.bottom - frame.top);
    const double low = std::atof(argv[4]);
    const double high = std::atof(argv[5]);
    std::printf("plot frame x %d..%d, y %d..%d; the red curve crosses its middle at %.3f of its height (%d pixels)\n",
                frame.left, frame.right, frame.top, frame.bottom, share, count);
    if (share < low || share > high) {
        std::fprintf(stderr, "the red curve crosses the middle at %.3f of the height, not between %s and %s\n", share,
                     argv[4], argv[5]);
        return 1;
    }
    return 0;
}
