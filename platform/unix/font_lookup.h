// The file of an installed font face, found through fontconfig by the face's name. No toolkit
// header: the text layer opens the file with whatever renders it.
//
// LIMITATIONS: fontconfig's messages reach standard error when a match is asked for, not as they
// are written; a lookup begun in a process that already has threads runs in the program itself.
#pragma once

#include <string>

#include "display/platform.h"

// The file of the installed face that fontconfig matches best to the name. Where fontconfig ran
// out of memory reading its configuration, or crashed, that is the failure.
Status MatchFontFile(const std::string& name, std::string& file, int& index);

// Forks the process that runs fontconfig, which reads its configuration and font cache at once,
// so that it is done by the time the first font is opened (it takes a good part of start-up
// otherwise). To be called while the process has one thread: forked later, the copy could start
// with a lock of some thread's held. It ends with the program. Where it can't be forked, or the
// process has threads already, MatchFontFile runs fontconfig in the program instead.
void PrepareFontLookup();
