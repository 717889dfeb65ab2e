// The file of an installed font face, found through fontconfig by the face's name. No toolkit
// header: the text layer opens the file with whatever renders it.
#pragma once

#include <string>

#include "display/platform.h"

// The file of the installed face that fontconfig matches best to the name.
Status MatchFontFile(const std::string& name, std::string& file, int& index);

// Starts reading fontconfig's configuration and font cache on a thread of its own, so that it is done
// by the time the first font is opened (it takes a good part of start-up otherwise). MatchFontFile
// waits for it; nothing else of fontconfig runs meanwhile.
void PrepareFontLookup();
