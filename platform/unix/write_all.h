// Writing a whole block into a file at an offset, through short writes and signals, with the reason
// in words where it could not be done.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// What writes into the file: pwrite, unless a test says otherwise.
using WriteAtFunction = ssize_t (*)(int fd, const void* data, std::size_t size, off_t offset);

// Empty once all size bytes are in the file from offset on; else why not.
std::string WriteAllAt(int fd, const void* data, std::size_t size, off_t offset, WriteAtFunction write_at = nullptr);
