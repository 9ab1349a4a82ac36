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

// The whole 2 MiB pages within [block, block + bytes): [start, end), empty
// (start == end) for a block below kHugePagesFrom or holding no whole page.
struct HugeSpan {
    uintptr_t start = 0, end = 0;
};
inline HugeSpan huge_page_span(uintptr_t block, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (!block || bytes < kHugePagesFrom) return {};
    const uintptr_t start = (block + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (block + bytes) & ~(kHuge - 1);
    return end > start ? HugeSpan{start, end} : HugeSpan{};
}

// Asks for huge pages for huge_page_span of the block, before the block is
// first written.
inline void advise_huge_pages(void *block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const HugeSpan span = huge_page_span(reinterpret_cast<uintptr_t>(block), bytes);
    if (span.end > span.start)
        (void)madvise(reinterpret_cast<void *>(span.start), span.end - span.start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace vhost_internal
