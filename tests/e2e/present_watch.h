// The frames a window shows through the Present extension, seen from a connection of the test's
// own: the server tells any client that asks of each present completed on the window, with the
// vertical blank's count (MSC) it was shown at.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

class PresentWatch {
public:
    // Connects and asks for the window's completions; throws if that fails or Present is missing.
    PresentWatch(const std::string& display_name, unsigned long window);
    ~PresentWatch();
    PresentWatch(const PresentWatch&) = delete;
    PresentWatch& operator=(const PresentWatch&) = delete;

    // The MSC of each frame copied to the window in the time given, in the order they came;
    // presents the server skipped (a later one took their blank) are left out.
    std::vector<std::uint64_t> CopiesFor(std::chrono::milliseconds time);

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int present_opcode_ = -1;
};
