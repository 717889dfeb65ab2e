// The error report on standard error, as every part of the process writes it: "varnok: error N
// (0xHEX): text". WriteAndEnd is for signal handlers and Xlib's handlers, where nothing but write
// and _exit may run; ReportAndEnd for a report that ends the process even short of memory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

// "error -2147467259 (0x80004005)"
std::string ErrorNumbers(std::int32_t number);
// "varnok: numbers: text", flushed.
void WriteReport(const std::string& numbers, const std::string& text);
// Writes the whole text to standard error with write(2) alone, then ends the process with status 1.
[[noreturn]] void WriteAndEnd(std::string_view report);

// Reports a failure the process can't go on from (a lost connection) and ends it with status 1.
// The text is made here, so that where memory is too short even for that, short_report (a whole
// line, the reason without the details) is written instead, allocating nothing.
template <class MakeText>
[[noreturn]] void ReportAndEnd(std::int32_t number, MakeText make_text, std::string_view short_report) {
    try {
        WriteReport(ErrorNumbers(number), make_text());
    } catch (const std::bad_alloc&) {
        WriteAndEnd(short_report);
    }
    _exit(1);
}
