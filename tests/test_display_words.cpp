// How reports word a display: by name where it has one, without the name where it has none.
#include <gtest/gtest.h>

#include "platform/common/display_words.h"

namespace {

struct Worded {
    const char* words;
    // Carries its own spaces on both sides, so it has to vanish along with a missing name: " of
    // display " and ":1" give "the X server of display :1", no name gives just "the X server".
    const char* before_name;
    // Null and empty both count as having no name.
    const char* name;
    const char* worded;
};

TEST(DisplayWords, NamedWhereItHasANameAndWithoutWhereNot) {
    const Worded cases[] = {
        {"the X server", " of display ", ":1", "the X server of display :1"},
        {"the X server", " of display ", "localhost:10.0", "the X server of display localhost:10.0"},
        {"the X server", " of display ", nullptr, "the X server"},
        {"the X server", " of display ", "", "the X server"},
        {"the display", " ", ":0", "the display :0"},
        {"the display", " ", nullptr, "the display"},
        {"the Wayland compositor", " ", "wayland-1", "the Wayland compositor wayland-1"},
        {"the Wayland compositor", " ", "", "the Wayland compositor"},
    };
    // The failure message swaps in "(null)" because streaming a null char pointer is undefined.
    for (const Worded& c : cases)
        EXPECT_EQ(DisplayWords(c.words, c.before_name, c.name), c.worded) << (c.name ? c.name : "(null)");
}

}  // namespace
