// The sanity bounds on a backdrop file and the check of its BMP header against them, made before
// anything is allocated for the picture or the decoder trusts a size. Pure C++: the decoder itself
// is the toolkit's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/platform.h"

inline constexpr std::int64_t kMaxPixelBytes = 64ll << 20;
// The largest picture the bound lets through needs 64 MiB of rows at most (a 1-pixel-wide 1-bit
// picture pads every row to 4 bytes); headers, palette and masks fit in the rest.
inline constexpr std::int64_t kMaxFileBytes = kMaxPixelBytes + (64ll << 10);
// The longest header SDL reads (BITMAPV5HEADER) after the 14-byte file header.
inline constexpr std::size_t kHeaderBytes = 14 + 124;

// A failure to load the backdrop at path, in the words every refusal of it uses.
Status RefuseBackdrop(std::int32_t code, const std::string& path, const std::string& reason);

// The sizes in the header, checked before the decoder trusts them. available bytes of the file's
// start are at data; file_size is the whole file's.
Status CheckBmpHeader(const std::string& path, const unsigned char* data, std::size_t available, std::int64_t file_size);
