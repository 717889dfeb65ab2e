// Writing the error report to standard error.
#include "platform/unix/report.h"

#include <unistd.h>

#include <cstdio>

std::string ErrorNumbers(std::int32_t number) {
    char numbers[64];
    // The longest result, "error -2147483648 (0x80000000)", takes 30 characters, so numbers never
    // cuts it short.
    std::snprintf(numbers, sizeof numbers, "error %d (0x%08X)", number, static_cast<unsigned>(number));
    return numbers;
}

void WriteReport(const std::string& numbers, const std::string& text) {
    std::fprintf(stderr, "varnok: %s: %s\n", numbers.c_str(), text.c_str());
    std::fflush(stderr);
}

void WriteAndEnd(std::string_view report) {
    const char* at = report.data();
    std::size_t left = report.size();
    while (left > 0) {
        const ssize_t done = write(2, at, left);
        // A write that fails, even one interrupted by a signal, is not tried again: the process
        // ends with what was written so far.
        if (done <= 0) break;
        at += done;
        left -= static_cast<std::size_t>(done);
    }
    _exit(1);
}
