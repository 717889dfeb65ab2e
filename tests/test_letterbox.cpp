// The letterbox placing of the frame on a screen of another size: bars on the sides or above and
// below as the aspects differ, sides truncated to whole pixels, and sizes whose products pass 32 bits.
#include <gtest/gtest.h>

#include "platform/common/letterbox.h"

namespace {

TEST(Letterbox, PlacesTheLargestCentredRectangleOfThePicturesAspect) {
    const struct {
        const char* name;
        int picture_width, picture_height, target_width, target_height;
        PlaceRect expected;
    } cases[] = {
        {"same aspect, larger: the whole target", 640, 480, 1024, 768, {0, 0, 1024, 768}},
        {"same size: the whole target", 640, 480, 640, 480, {0, 0, 640, 480}},
        {"wider target: bars left and right", 640, 480, 1920, 1080, {240, 0, 1440, 1080}},
        {"taller target: bars above and below", 640, 480, 1280, 1024, {0, 32, 1280, 960}},
        {"smaller target: the scaled side truncated", 1024, 768, 640, 400, {53, 0, 533, 400}},
        {"an odd margin: the spare pixel below", 3, 2, 100, 101, {0, 17, 100, 66}},
        {"products past 32 bits", 100000, 50000, 50000, 50000, {0, 12500, 50000, 25000}},
        {"products past 32 bits, the other way", 50000, 100000, 60000, 50000, {17500, 0, 25000, 50000}},
    };
    for (const auto& c : cases) {
        const PlaceRect got = LetterboxRect(c.picture_width, c.picture_height, c.target_width, c.target_height);
        EXPECT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_EQ(got.w, c.expected.w) << c.name;
        EXPECT_EQ(got.h, c.expected.h) << c.name;
    }
}

}  // namespace
