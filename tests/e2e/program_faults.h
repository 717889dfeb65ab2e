// The environment that preloads the tests' faults (program_faults.cpp) into the built program with
// one of them armed ("NAME=value"). Each test that uses it is told where the library is
// (VARNOK_FAULTS, set by varnok_e2e_faults in CMakeLists.txt).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<std::string> FaultsArmed(const std::string& armed) {
    std::vector<std::string> environment{std::string("LD_PRELOAD=") + VARNOK_FAULTS, armed};
#ifdef __SANITIZE_ADDRESS__
    // A library preloaded before the sanitizer's runtime is no fault of the program's: the runtime
    // comes after it in the list, which AddressSanitizer otherwise refuses at the start.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":verify_asan_link_order=0");
#endif
    return environment;
}
