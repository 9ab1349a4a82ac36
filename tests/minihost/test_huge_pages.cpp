// The span of a sample block asked for huge pages: only whole 2 MiB pages
// that lie inside the block, and nothing for small blocks, so that no memory
// beyond the block is advised, touched or kept.
#include <gtest/gtest.h>

#include <cstdint>

#include "huge_pages.h"

namespace {

using vhost_internal::huge_page_span;
using vhost_internal::kHugePagesFrom;

constexpr uintptr_t kMiB = uintptr_t(1) << 20;
constexpr uintptr_t kHuge = 2 * kMiB;

TEST(HugePages, TheSpanIsTheWholePagesInsideTheBlock) {
    struct Case {
        uintptr_t block;
        size_t bytes;
        uintptr_t start, end;  // start == end: nothing asked for
    } cases[] = {
        {0, 64 * kMiB, 0, 0},                                      // no block
        {100 * kHuge, kHugePagesFrom - 1, 0, 0},                   // below the size
        {100 * kHuge, kHugePagesFrom, 100 * kHuge, 116 * kHuge},   // aligned, exact
        {100 * kHuge + 16, kHugePagesFrom, 101 * kHuge, 116 * kHuge},  // start rounds up
        {100 * kHuge + 16, kHugePagesFrom + kHuge, 101 * kHuge, 117 * kHuge},
        {100 * kHuge - 16, kHugePagesFrom + 15, 100 * kHuge, 115 * kHuge},  // end rounds down
        {100 * kHuge - 16, kHugePagesFrom + 16, 100 * kHuge, 116 * kHuge},
    };
    for (const Case &c : cases) {
        const auto span = huge_page_span(c.block, c.bytes);
        EXPECT_EQ(span.start, c.start) << std::hex << c.block << " + " << c.bytes;
        EXPECT_EQ(span.end, c.end) << std::hex << c.block << " + " << c.bytes;
        if (span.end > span.start) {
            EXPECT_GE(span.start, c.block);
            EXPECT_LE(span.end, c.block + c.bytes);
            EXPECT_EQ(span.start % kHuge, 0u);
            EXPECT_EQ(span.end % kHuge, 0u);
        }
    }
}

}  // namespace
