// Large sample blocks on huge pages where the system offers them on request
// (transparent huge pages in "madvise" mode): a block of a gigabyte written
// from end to end then costs one fault each 2 MiB rather than each 4 KiB.
// Only whole huge pages inside the block are asked for, so no memory beyond
// the block is touched or kept; where there is no such request, or the
// system refuses it, the block stays on ordinary pages as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vhost_internal {

// Blocks below this many bytes are left as they are: their faults cost little
// next to their use.
constexpr size_t kHugePagesFrom = size_t(32) << 20;

// Asks for huge pages for the whole 2 MiB pages within [block, block + bytes),
// before the block is first written.
inline void advise_huge_pages(void *block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (!block || bytes < kHugePagesFrom) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > start) (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace vhost_internal
