// PNG files through libpng's simplified writer: it picks the filters and deflates the rows with zlib.
#include "png_file.h"

#include <png.h>

bool WritePngFile(const std::string& path, int width, int height, PngPixels layout,
                  const std::vector<std::uint8_t>& pixels, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = layout == PngPixels::kRgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A short buffer would have libpng read past its end.
    if (pixels.size() != PNG_IMAGE_SIZE(image)) {
        error = "the pixels do not fill a " + std::to_string(width) + " x " + std::to_string(height) + " picture";
        return false;
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}
