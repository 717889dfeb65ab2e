// Whether the process has run out of memory: a library that can't get memory often says something
// else (no display, an assertion, nothing at all), so the layer looks for itself.
#pragma once

#include <string>

// Whether the process could not map even a few megabytes more of address space. Async-signal-safe.
bool MemoryShort();
// Empty while MemoryShort() is false; otherwise the reason in words, with the process's limit of
// address space where it has one.
std::string MemoryShortage();
