// Looking for a shortage of memory by asking for a little more address space, as a library's
// allocator would when its heap is full.
#include "platform/unix/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

namespace {

// An allocator that fails a small request has less than a megabyte or two of address space left
// (glibc's heap grows by at least one); a few more than that, and the shortage is past doubt
// without mistaking a process that is merely near its limit for one that has reached it.
constexpr std::size_t kProbeBytes = 8u << 20;

}  // namespace

bool MemoryShort() {
    // Reserved, never touched: it counts against the address-space limit and costs no memory.
    void* probe = mmap(nullptr, kProbeBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return true;
    munmap(probe, kProbeBytes);
    return false;
}

std::string MemoryShortage() {
    if (!MemoryShort()) return {};
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return "there is not enough memory (this process may use " + std::to_string(limit.rlim_cur >> 20) +
               " MiB of address space)";
    return "there is not enough memory";
}
