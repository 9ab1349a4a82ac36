// Many Buffers and the collector: a million of them, with and without names,
// while their buffers are freed, made again, renamed and resized, with full
// collections in between.  Every companion, reference and memory block goes
// back to the host, and nothing goes back twice (a second release of an
// object or block is a protocol error that would end this process).
#include "fixture.h"

namespace {

class CollectorStressTest : public ScriptTest {};

TEST_F(CollectorStressTest, AMillionBuffersGoBackToTheHostAcrossBufferChanges) {
    const int64_t objects = vhost::live_objects("plenwick");
    const int64_t refs = vhost::live_buffer_refs();
    const int64_t blocks = vhost::live_blocks();
    constexpr int kRounds = 20, kPerRound = 50000;

    make_buffer("stress-a", 2, 64);
    make_buffer("stress-b", 1, 16);
    // Names of buffers that exist, that come and go, that never exist, and
    // the empty name, which gives a Buffer without a reference.  About one
    // Buffer in a thousand, of every name, is kept across rounds.
    eval(R"(
        var names = ['stress-a', 'stress-b', 'stress-c', 'stress-never', ''];
        var kept = [];
        function round(n) {
            var sizes = 0;
            for (var i = 0; i < n; i++) {
                var b = new Buffer(names[i % names.length]);
                if (i % 1001 == 0) kept.push(b);
                if (i % 97 == 0) sizes += b.framecount();
            }
            return sizes;
        }
        function keptSizes() {
            var by = {};
            for (var b of kept) by[b.framecount()] = true;
            return Object.keys(by).sort().join(' ');
        }
        0)");
    for (int r = 0; r < kRounds; ++r) {
        eval("round(" + std::to_string(kPerRound) + ")");
        // Between rounds the buffers change under the Buffers, live and dead.
        if (vel_buffer *a = vhost::buffer_find("stress-a")) {
            vhost::buffer_free(a);
        } else {
            make_buffer("stress-a", 2, 64);
        }
        vel_buffer *b = vhost::buffer_find("stress-b");
        if (!b) b = vhost::buffer_find("stress-c");
        ASSERT_TRUE(b);
        ASSERT_TRUE(vhost::buffer_rename(b, r % 2 ? "stress-b" : "stress-c"));
        ASSERT_TRUE(vhost::buffer_resize(b, 16 + r, 1));
        if (r % 4 == 2) eval("kept = []");
        if (r % 2 == 1) vembed::collect(cx);
    }
    // The kept Buffers followed every change: the sizes they see now are those
    // of the buffers of their names (stress-a was made again in the last
    // round, the resized buffer is named stress-b, the others have none).
    EXPECT_EQ(describe("keptSizes()"), "string:-1 " + std::to_string(16 + kRounds - 1) + " 64");
    eval("kept = null; 0");
    vembed::collect(cx);
    EXPECT_EQ(vhost::live_objects("plenwick"), objects);
    EXPECT_EQ(vhost::live_buffer_refs(), refs);
    EXPECT_EQ(vhost::live_blocks(), blocks);
}

}  // namespace
