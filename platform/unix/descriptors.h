// Whether the process has run out of file descriptors: a library that can't open its socket or file
// often says something else (no display, no runtime directory), so the layer looks for itself.
#pragma once

#include <string>

// Empty while the process can open one more descriptor; otherwise the reason in words, with the
// process's limit where the limit is the cause.
std::string DescriptorShortage();
