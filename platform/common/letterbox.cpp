// The letterbox placing of a picture on a screen of another size or aspect. The products are taken
// in 64 bits: a side times a side passes 32 bits well before the sizes a screen can have.
#include "platform/common/letterbox.h"

PlaceRect LetterboxRect(int picture_width, int picture_height, int target_width, int target_height) {
    PlaceRect place;
    if (static_cast<long long>(target_width) * picture_height <= static_cast<long long>(target_height) * picture_width) {
        place.w = target_width;
        place.h = static_cast<int>(static_cast<long long>(target_width) * picture_height / picture_width);
    } else {
        place.h = target_height;
        place.w = static_cast<int>(static_cast<long long>(target_height) * picture_width / picture_height);
    }
    place.x = (target_width - place.w) / 2;
    place.y = (target_height - place.h) / 2;
    return place;
}
