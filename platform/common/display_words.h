// How a report words the display it is about: by its name where it has one, and without it where
// none is set (DISPLAY or WAYLAND_DISPLAY unset), so that no report says "display :" with nothing
// after it.
#pragma once

#include <string>
#include <string_view>

// words + before_name + name, or words alone where name is null or empty:
// DisplayWords("the X server", " of display ", ":1") is "the X server of display :1", and with no
// name "the X server".
std::string DisplayWords(std::string_view words, std::string_view before_name, const char* name);
