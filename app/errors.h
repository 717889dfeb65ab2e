// The program's one way of failing: a failing platform status becomes a PlatformError, which leaves
// every procedure up to the window event whose handler began it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "display/platform.h"

class PlatformError : public std::runtime_error {
public:
    PlatformError(std::int32_t number, const std::string& text) : std::runtime_error(text), number_(number) {}
    std::int32_t Number() const { return number_; }

private:
    std::int32_t number_;
};

// Raises the status as an error when it reports failure.
inline void Check(const Status& status) {
    if (status.Failed()) throw PlatformError(status.code, status.text.empty() ? "the operation failed" : status.text);
}
