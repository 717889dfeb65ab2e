// The error report's text laid out for a message box of a given width in characters: lines
// wrapped at spaces, and a word longer than a line (a file's path) shortened in the middle.
//
// LIMITATIONS: widths are counted in bytes, which is characters for the ASCII the reports use; a
// UTF-8 sequence is never cut, but counts as its bytes.
#pragma once

#include <cstddef>
#include <string>

// The word shortened to at most columns bytes by putting "..." in place of its middle; as it is
// when it fits, or when columns leaves no room for both ends.
std::string ShortenInTheMiddle(const std::string& word, std::size_t columns);

// The text with each of its lines wrapped at spaces to at most columns, and each word longer than
// that shortened in the middle.
std::string WrapForBox(const std::string& text, std::size_t columns);
