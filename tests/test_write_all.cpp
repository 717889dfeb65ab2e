// Whole writes into a file at an offset: short writes and signals carried through, and the reason
// where a write stops, never a stale one.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unix/write_all.h"

namespace {

// At most three bytes a call, each second call broken off by a signal first.
ssize_t Dribble(int fd, const void* data, std::size_t size, off_t offset) {
    static int calls = 0;
    if (++calls % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return pwrite(fd, data, size < 3 ? size : 3, offset);
}

// Takes two bytes, then nothing more and no error, with errno left as an earlier call set it.
ssize_t Stalls(int, const void*, std::size_t size, off_t offset) {
    errno = EACCES;
    return offset == 0 ? static_cast<ssize_t>(size < 2 ? size : 2) : 0;
}

TEST(WriteAllAt, CarriesShortWritesAndSignalsThroughToTheWholeBlock) {
    const int file = memfd_create("write-all-test", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string block = "the whole block, every byte of it";
    EXPECT_EQ(WriteAllAt(file, block.data(), block.size(), 5, Dribble), "");
    std::vector<char> back(block.size());
    ASSERT_EQ(pread(file, back.data(), back.size(), 5), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(std::string(back.begin(), back.end()), block);
    close(file);
}

TEST(WriteAllAt, AWriteThatStopsSaysWhyInItsOwnWords) {
    const char bytes[10] = {};
    const std::string stalled = WriteAllAt(-1, bytes, sizeof bytes, 0, Stalls);
    EXPECT_EQ(stalled, "the file took no more of it after 2 of 10 bytes");
    EXPECT_EQ(stalled.find(std::strerror(EACCES)), std::string::npos) << stalled;
    EXPECT_EQ(WriteAllAt(-1, bytes, sizeof bytes, 0), std::strerror(EBADF));
}

}  // namespace
