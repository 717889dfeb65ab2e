// Pictures for the end-to-end tests: RGB images, BMP files in and out, and reading a line of text
// off the screen by comparing it with the same font rendered here (fontconfig's match for
// "Verdana", 12 points at 96 dots per inch) over the known backdrop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};
// Largest difference of one channel.
int Distance(Rgb a, Rgb b);
std::string Describe(Rgb colour);

class RgbImage {
public:
    RgbImage() = default;
    RgbImage(int width, int height) : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return pixels_.empty(); }
    Rgb At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    void Set(int x, int y, Rgb colour) { pixels_[static_cast<std::size_t>(y) * width_ + x] = colour; }
    bool operator==(const RgbImage& other) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};

// Any BMP that SDL reads; throws when it cannot.
RgbImage LoadBmp(const std::string& path);
// A binary PPM (P6, 8 bits a channel), as grim writes it; throws when it is none.
RgbImage ParsePpm(const std::string& data);
// An uncompressed 24-bit BMP; throws when the file cannot be written.
void SaveBmp(const RgbImage& image, const std::string& path);

// Alpha of rendered text, 0 to 255, with the text's top-left corner at (0, 0).
struct Coverage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> alpha;
    std::uint8_t At(int x, int y) const { return alpha[static_cast<std::size_t>(y) * width + x]; }
};

class ReferenceFont {
public:
    ReferenceFont();
    ~ReferenceFont();
    ReferenceFont(const ReferenceFont&) = delete;
    ReferenceFont& operator=(const ReferenceFont&) = delete;
    const std::string& File() const { return file_; }
    Coverage Render(const std::string& text);
    int Width(const std::string& text);

private:
    std::string file_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct LineMatch {
    std::string text;
    // Overlap of the ink on screen with the candidate's ink (intersection over union), 0 to 1.
    double score = 0;
    // Where the candidate fits best, relative to the position asked about.
    int dx = 0;
    int dy = 0;
    // Pixels that the candidate covers fully, and how many of them show the pure ink colour.
    int solid_pixels = 0;
    int solid_in_ink = 0;
};

// How many pixels of the rectangle show ink of this colour over backdrop, at least half covered.
int InkPixels(const RgbImage& screen, const RgbImage& backdrop, Rgb ink, int left, int top, int width, int height);

// Which candidate is drawn in ink with its top-left corner near (x, y) on screen, whose picture
// without text is backdrop. The first few candidates fix the text's exact offset, so put the
// likeliest first; the rest are judged at that offset.
LineMatch RecogniseLine(ReferenceFont& font, const RgbImage& screen, const RgbImage& backdrop, Rgb ink, int x,
                        int y, const std::vector<std::string>& candidates);
