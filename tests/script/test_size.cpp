// channelcount(), framecount() and length(): what they report and the host
// calls they make.
#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

class SizeQueryTest : public ScriptTest {};

// The expected lengths are in milliseconds and pin the rounding too: 9 / 9 * 1000 and 9 * 1000 / 9
// are both exactly 1000, so either order of arithmetic fails the row that wants 999.9999999999999.
// A rate of 0 is carried through: 5 frames give Infinity, 0 frames NaN.
TEST_F(SizeQueryTest, SizeQueries) {
    struct Case {
        int64_t channels, frames;
        double rate;
        const char *channelcount, *framecount, *length;
    } cases[] = {
        {2, 10, 44100, "int:2", "int:10", "double:0.22675736961451246"},
        {1, 10, 10, "int:1", "int:10", "double:1000"},
        {1, 9, 9, "int:1", "int:9", "double:999.9999999999999"},
        {1, 11, 11, "int:1", "int:11", "double:1000.0000000000001"},
        {4, 0, 48000, "int:4", "int:0", "double:0"},
        {1, 5, 0, "int:1", "int:5", "double:Infinity"},
        {1, 0, 0, "int:1", "int:0", "double:NaN"},
    };
    for (const Case &c : cases) {
        vel_buffer *b = make_buffer("size", c.channels, c.frames, c.rate);
        run("var b = new Buffer('size');");
        // The stray arguments here and below must change nothing; the console check after the loop
        // shows that they draw no message either.
        EXPECT_EQ(describe("b.channelcount(7)"), c.channelcount);
        EXPECT_EQ(describe("b.framecount('x', 3)"), c.framecount);
        EXPECT_EQ(describe("b.length()"), c.length) << c.frames << " at " << c.rate;
        vhost::buffer_free(b);
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

TEST_F(SizeQueryTest, SizeQueryHostCalls) {
    make_buffer("calls", 2, 10);
    run("var b = new Buffer('calls');");
    // The Buffer was constructed before tracing began, so the constructor's own host calls are not
    // in these lists.
    EXPECT_EQ(trace_of("b.channelcount()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getchannelcount"}));
    EXPECT_EQ(trace_of("b.framecount()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getframecount"}));
    EXPECT_EQ(trace_of("b.length()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getframecount",
                     "buffer_getsamplerate"}));
}

// 2^31 is one more than an int32 can hold, so the count must arrive as a double; cut to 32 bits it
// would be negative. At a rate of 1000 the length equals the frame count.
TEST_F(SizeQueryTest, CountsBeyond32BitsAreReportedWhole) {
    // Zero pages cost address space only.
    vel_buffer *b = make_buffer("huge", 1, int64_t(1) << 31, 1000);
    if (!b) GTEST_SKIP() << "this machine cannot reserve 8 GiB of address space";
    run("var h = new Buffer('huge');");
    EXPECT_EQ(describe("h.framecount()"), "double:2147483648");
    EXPECT_EQ(describe("h.length()"), "double:2147483648");
    vhost::buffer_free(b);
    // h was made for the buffer just freed and must now find its successor by name. Cut to 32
    // bits, 2^32 + 5 would read as 5.
    if (!make_buffer("huge", 1, (int64_t(1) << 32) + 5, 1000))
        GTEST_SKIP() << "this machine cannot reserve 16 GiB of address space";
    EXPECT_EQ(describe("h.framecount()"), "double:4294967301");
}

}  // namespace
