// The error report on standard error, as every part of the process writes it: "varnok: error N
// (0xHEX): text". WriteAndEnd is for signal handlers and Xlib's handlers, where nothing but write
// and _exit may run.
#pragma once

#include <cstdint>
#include <string>

// "error -2147467259 (0x80004005)"
std::string ErrorNumbers(std::int32_t number);
// "varnok: numbers: text", flushed.
void WriteReport(const std::string& numbers, const std::string& text);
// Writes the whole text to standard error with write(2) alone, then ends the process with status 1.
[[noreturn]] void WriteAndEnd(const std::string& report);
