// Reading and writing samples: values in buffer memory, clamps and zeros,
// conversions, the lock protocol as the host sees it, and memory.
#include <cmath>
#include <limits>

#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

// A buffer "pp" of 2 channels and 10 frames whose sample of channel ch at
// frame f is ch * 100 + f, and a Buffer `b` on it.
class PeekPokeTest : public ScriptTest {
  protected:
    // The base set-up comes first, and the host buffer exists and is filled before the script
    // makes its Buffer. No host buffer is named "absent", so calls on that object take the path
    // without a buffer. The block count is read last, so that whatever the set-up allocated
    // belongs to the baseline.
    void SetUp() override {
        ScriptTest::SetUp();
        buf = make_buffer("pp", 2, 10);
        fill();
        run("var b = new Buffer('pp'), absent = new Buffer('absent');");
        blocks = vhost::live_blocks();
    }
    // The count is compared before the base class tears down, so a difference comes from what the
    // test's own calls left allocated.
    void TearDown() override {
        EXPECT_EQ(vhost::live_blocks(), blocks);
        ScriptTest::TearDown();
    }
    // Fetches the data pointer again, since a resize may have moved the memory. Script channels
    // count from 1 and the samples are interleaved: channel 2 at frame 3 goes to s[3 * 2 + 2 - 1],
    // which is s[7], and holds 203. The buffer must have 2 channels and 10 frames when this runs,
    // so a test that resized it has to size it back first.
    void fill() {
        s = vhost::buffer_data(buf);
        for (int f = 0; f < 10; ++f)
            for (int ch = 1; ch <= 2; ++ch) s[f * 2 + ch - 1] = float(ch * 100 + f);
    }
    // A copy, so an expectation built from it stays put while later calls write to the buffer. It
    // reads 20 floats from s, which needs the original 2 by 10 layout.
    std::vector<float> samples() const { return std::vector<float>(s, s + 20); }

    // The host's buffer behind the name "pp". A test that frees it and makes another under that
    // name must store the new pointer here.
    vel_buffer *buf = nullptr;
    // Points into the memory of buf and does not own it. It is stale after a resize until fill()
    // or the test itself fetches it again.
    float *s = nullptr;
    // Live host blocks at the end of SetUp, the number to which calls must return.
    int64_t blocks = 0;
};

// Results are compared as text with their type, because the type carries meaning: int:0 is the
// answer when there is no buffer, double:0 is a frame beyond the end of an existing one. A start
// below zero moves to frame 0 without shortening the run, so a peek of 3 from -5 gives 100, 101,
// 102. A count of 1 gives a bare number and a count of 0 an empty array.
TEST_F(PeekPokeTest, PeekReadsClampsAndZeroFills) {
    struct Case {
        const char *call, *result;
    } cases[] = {
        {"b.peek(1, 0)", "double:100"},
        {"b.peek(2, 0)", "double:200"},
        {"b.peek(1, 9)", "double:109"},
        {"b.peek(1, 10)", "double:0"},  // zero bits read as the number +0
        {"b.peek(1, 1000)", "double:0"},
        {"b.peek(1, 8, 4)", "array[double:108,double:109,double:0,double:0]"},
        {"b.peek(1, -5, 3)", "array[double:100,double:101,double:102]"},
        {"b.peek(0, 3)", "double:103"},
        {"b.peek(-7, 3)", "double:103"},
        {"b.peek(5, 3)", "double:203"},
        {"b.peek(1, 0, 0)", "array[]"},
        {"b.peek(1, 0, 1)", "double:100"},
        {"b.peek(2, 0, 2)", "array[double:200,double:201]"},
        {"b.peek(1, 20, 3)", "array[double:0,double:0,double:0]"},
        {"b.peek(1, 0, 2, 99)", "array[double:100,double:101]"},
        {"b.peek(1, 0, -4)", "array[]"},
        // Other kinds go through the number conversion and are truncated
        // toward zero into the 64-bit range: nothing wraps through 32 bits.
        {"b.peek('2', 1.9)", "double:201"},
        {"b.peek(1.5, NaN)", "double:100"},
        {"b.peek(2, {valueOf() { return 4; }}, '2')", "array[double:204,double:205]"},
        {"b.peek(1, 4294967297)", "double:0"},
        {"b.peek(1, 1e300)", "double:0"},
        {"b.peek(1, -4294967295)", "double:100"},
        {"b.peek(1, -Infinity, 2)", "array[double:100,double:101]"},
        {"b.peek(4294967297, 1)", "double:201"},
        {"b.peek(-2147483649, 1)", "double:101"},
        // The infinities and the ends of the 64-bit range clamp like any
        // other number beyond the buffer.
        {"b.peek(Infinity, 3)", "double:203"},
        {"b.peek(-Infinity, 3)", "double:103"},
        {"b.peek(2 ** 63, 3)", "double:203"},
        {"b.peek(-(2 ** 63), 3)", "double:103"},
        {"b.peek(1, Infinity)", "double:0"},
        {"b.peek(2, Infinity, 3)", "array[double:0,double:0,double:0]"},
        {"b.peek(1, 2 ** 63)", "double:0"},
        {"b.peek(1, 2 ** 63 - 1024, 2)", "array[double:0,double:0]"},
        {"b.peek(2, -(2 ** 63) - 2048, 2)", "array[double:200,double:201]"},
        {"b.peek(1, 0, -Infinity)", "array[]"},
        {"b.peek(1, 0, Infinity)", "null"},
        {"b.peek(1, 0, 4294967298)", "null"},
        // More than the engine can hold in one array.
        {"b.peek(1, 0, 2147483647)", "null"},
        {"b.peek(1, 0, 268435454)", "null"},
        {"b.peek(1, 0, 2 ** 64)", "null"},
        {"absent.peek(1, 0, 4)", "int:0"},
        {"absent.peek(1, 0, 2147483647)", "int:0"},
    };
    // The call text is added to the message, since the rows share this one line and a failure
    // would not tell which of them it was.
    for (const Case &c : cases) EXPECT_EQ(describe(c.call), c.result) << c.call;
    // A count too large for an array is answered with null and nothing on the console.
    EXPECT_TRUE(vhost::console_lines().empty());
    // Reading must not mark the buffer as changed, whatever the arguments were.
    EXPECT_EQ(vhost::buffer_change_count(buf), 0);
}

// Script code can run while arguments are converted and while array elements are read. If that
// happened under the lock, an exception would leave by a path on which the samples are still
// locked. The rows throw from a channel, a count, a start frame and an array element.
TEST_F(PeekPokeTest, ConversionsThatThrowPropagateBeforeAnyLock) {
    for (const char *call : {
             "b.peek({valueOf() { throw new Error('boom'); }}, 0)",
             "b.peek(1, 0, {valueOf() { throw new Error('boom'); }})",
             "b.poke(1, {valueOf() { throw new Error('boom'); }}, 1)",
             "var a = [1, 2]; Object.defineProperty(a, 1, {get() { throw new Error('boom'); }});"
             " b.poke(1, 0, a)",
         }) {
        // Tracing starts just before the call and is collected right after it, so the list holds
        // the host calls of this one script.
        vhost::trace_enable(true);
        vembed::Outcome o = run(call);
        Trace t = vhost::trace_take();
        EXPECT_EQ(kind_of(o), "threw: Error: boom") << call;
        EXPECT_EQ(std::count(t.begin(), t.end(), "buffer_locksamples"), 0) << call;
        // The array row throws at its second element, when the list for the values has already
        // been allocated, so this also shows that the error path frees that list.
        EXPECT_EQ(vhost::live_blocks(), blocks) << call;
    }
    // In the array row element 0 was read as 1 before element 1 threw. Frame 0 still holding 100
    // shows that values are not written as they are read.
    EXPECT_EQ(samples()[0], 100);
}

// Compares the complete ordered list of host calls for each path. A peek allocates its result
// memory between the existence check and fetching the object, while a poke of values allocates and
// fills its list before it looks for the buffer at all. Where the lock fails, neither the size
// queries nor an unlock may follow, and a poke must not mark the buffer dirty.
TEST_F(PeekPokeTest, HostCallsOfEveryPath) {
    // The channel and frame counts are asked for between lock and unlock, so clamping uses the
    // sizes of the memory being held and not those of an earlier look.
    const Trace locked_tail{"buffer_locksamples", "buffer_getchannelcount",
                            "buffer_getframecount", "buffer_unlocksamples"};
    // Joins partial traces in order, so that the rows can share their common stretches.
    auto path = [](std::initializer_list<Trace> parts) {
        Trace t;
        for (const Trace &p : parts) t.insert(t.end(), p.begin(), p.end());
        return t;
    };
    // How a poke finds its buffer once the values are ready.
    const Trace lookup{"buffer_ref_exists", "buffer_ref_getobject"};
    // An array longer than the engine's dense-element limit is read only as
    // far as the buffer reaches from the start frame, after a look without
    // the lock.
    const Trace look{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getchannelcount",
                     "buffer_getframecount"};
    // The lock is taken and released although no sample is read and nothing is allocated. That
    // keeps two answers apart: null for a count no array can hold, and int:0 when the lock fails,
    // which wins even for such a count.
    const Trace huge_count{"buffer_ref_exists", "buffer_ref_getobject", "buffer_locksamples",
                           "buffer_unlocksamples"};
    // Holes up to the length, with a first element that throws when read.
    auto throwing = [](const char *length, const char *target) {
        // The throw at the first element ends the reading at once, so the trace shows how large a
        // list was asked for without walking millions of holes. At 8 bytes a value, length
        // 268435453 asks for 2147483624 bytes. One element more and the size follows the buffer
        // instead: 10 frames from frame 0 make 80 bytes.
        return std::string("var a = []; a.length = ") + length +
               "; Object.defineProperty(a, 0, {get() { throw new Error('first'); }});"
               " try { " + target + ".poke(1, 0, a); } catch (e) {}";
    };
    // With no channels the 2^40 frames hold no samples. Going by the frame count alone, an array
    // of 4294967295 elements would seem to fit whole; the row that pokes one here expects no list
    // at all.
    make_buffer("nochannels", 0, int64_t(1) << 40);
    run("var n = new Buffer('nochannels');");
    struct Case {
        std::string call;
        Trace expected;
        // Defaults to false, so rows that leave it out run with a working lock.
        bool lock_fails = false;
    } cases[] = {
        {"b.peek(1, 2, 4)",
         path({{"buffer_ref_exists", "sysmem_newptrclear 32", "buffer_ref_getobject"},
               locked_tail,
               {"sysmem_freeptr"}})},
        {"b.peek(1, 2)",
         path({{"buffer_ref_exists", "sysmem_newptrclear 8", "buffer_ref_getobject"},
               locked_tail,
               {"sysmem_freeptr"}})},
        {"absent.peek(1, 0, 4)", {"buffer_ref_exists"}},
        {"absent.peek(1, 0, 2147483647)", {"buffer_ref_exists"}},
        {"b.peek(1, 0, 2147483647)", huge_count},
        {"b.peek(1, 0, 268435454)", huge_count},
        {"b.peek(1, 0, 2147483647)",
         {"buffer_ref_exists", "buffer_ref_getobject", "buffer_locksamples"},
         true},
        {"b.peek(1, 2, 4)",
         {"buffer_ref_exists", "sysmem_newptrclear 32", "buffer_ref_getobject",
          "buffer_locksamples", "sysmem_freeptr"},
         true},
        {"b.poke(1, 0, 0.5)",
         path({{"sysmem_newptrclear 8"}, lookup, locked_tail, {"buffer_setdirty", "sysmem_freeptr"}})},
        {"b.poke(1, 0, [1, 2])",
         path({{"sysmem_newptrclear 16"}, lookup, locked_tail,
               {"buffer_setdirty", "sysmem_freeptr"}})},
        {"b.poke(1, 8, [1, 2, 3, 4])",
         path({{"sysmem_newptrclear 32"}, lookup, locked_tail,
               {"buffer_setdirty", "sysmem_freeptr"}})},
        {"b.poke(1, 10, [1])",
         path({{"sysmem_newptrclear 8"}, lookup, locked_tail,
               {"buffer_setdirty", "sysmem_freeptr"}})},
        // Up to the dense-element limit every element is fetched first,
        // whatever the buffer; beyond it, only what the buffer can take.
        {throwing("268435453", "b"), {"sysmem_newptrclear 2147483624", "sysmem_freeptr"}},
        {throwing("268435453", "absent"), {"sysmem_newptrclear 2147483624", "sysmem_freeptr"}},
        {throwing("268435454", "b"), path({look, {"sysmem_newptrclear 80", "sysmem_freeptr"}})},
        {"var a = []; a.length = 4294967295; b.poke(1, 8, a)",
         path({look, {"sysmem_newptrclear 16"}, lookup, locked_tail,
               {"buffer_setdirty", "sysmem_freeptr"}})},
        {"var a = []; a.length = 4294967295; b.poke(1, 10, a)",
         path({look, lookup, locked_tail, {"buffer_setdirty"}})},
        {"var a = []; a.length = 4294967295; n.poke(1, 0, a)",
         path({look, lookup, locked_tail, {"buffer_setdirty"}})},
        {"var a = []; a.length = 4294967295; absent.poke(1, 0, a)", {"buffer_ref_exists"}},
        // From a start at the top of the 64-bit range the buffer takes
        // nothing: no list, whatever the length.
        {"var a = []; a.length = 4294967295; a[0] = 1; b.poke(1, 2 ** 63 - 1024, a)",
         path({look, lookup, locked_tail, {"buffer_setdirty"}})},
        {"var a = []; a.length = 4294967295; a[0] = 1; b.poke(2, Infinity, a)",
         path({look, lookup, locked_tail, {"buffer_setdirty"}})},
        {"b.poke(1, 10, 1)",
         path({{"sysmem_newptrclear 8"}, lookup, locked_tail, {"buffer_setdirty", "sysmem_freeptr"}})},
        {"b.poke(1, 0, [])", path({lookup, locked_tail, {"buffer_setdirty"}})},
        {"b.poke(1, 0, null)", path({lookup, locked_tail, {"buffer_setdirty"}})},
        {"b.poke(1, 0, {})", path({lookup, locked_tail, {"buffer_setdirty"}})},
        {"b.poke(1, 0, 'x')", {"sysmem_newptrclear 8", "object_error", "sysmem_freeptr"}},
        {"absent.poke(1, 0, 1)", {"sysmem_newptrclear 8", "buffer_ref_exists", "sysmem_freeptr"}},
        {"absent.poke(1, 0, [1, 2])",
         {"sysmem_newptrclear 16", "buffer_ref_exists", "sysmem_freeptr"}},
        {"absent.poke(1, 0, null)", {"buffer_ref_exists"}},
        {"b.poke(1, 0, 0.5)",
         {"sysmem_newptrclear 8", "buffer_ref_exists", "buffer_ref_getobject",
          "buffer_locksamples", "sysmem_freeptr"},
         true},
    };
    for (const Case &c : cases) {
        // Set for each row, also to false, so that a failing lock does not carry over into the
        // rows after it.
        vhost::buffer_set_lock_fails(buf, c.lock_fails);
        EXPECT_EQ(trace_of(c.call), c.expected) << c.call << (c.lock_fails ? " (lock fails)" : "");
        // Holds for the failing rows too: a lock that fails after the allocation must still lead
        // to the free.
        EXPECT_EQ(vhost::live_blocks(), blocks) << c.call;
        // A lock left held would show here even if the traced names happened to match.
        EXPECT_EQ(vhost::buffer_lock_users(buf), 0) << c.call;
    }
    // With the lock failing, single reads, array reads, oversized counts and writes all answer
    // int:0, the same value as for a buffer that does not exist.
    vhost::buffer_set_lock_fails(buf, true);
    EXPECT_EQ(describe("[b.peek(1, 0), b.peek(1, 0, 3), b.peek(1, 0, 2147483647), b.poke(1, 0, 1)]"),
              "array[int:0,int:0,int:0,int:0]");
}

// Compares all 20 samples after each call, so a stray write shows as well as a missing one.
// Position is frame * 2 + channel - 1: a poke of two values to channel 2 from frame 3 lands at 7
// and 9. A negative start begins at frame 0 with the first value, skipping none, while values that
// would fall past the last frame are dropped.
TEST_F(PeekPokeTest, PokeWritesClampsAndDrops) {
    struct Case {
        const char *call;
        // Lists just the positions that change; the others are expected to keep what fill() put
        // there.
        std::vector<std::pair<int, float>> writes;  // position, new value
    } cases[] = {
        {"b.poke(1, 0, 0.5)", {{0, 0.5f}}},
        {"b.poke(2, 0, 0.5)", {{1, 0.5f}}},
        {"b.poke(2, 3, [0.25, 0.75])", {{7, 0.25f}, {9, 0.75f}}},
        {"b.poke(1, 8, [1, 2, 3, 4])", {{16, 1}, {18, 2}}},
        {"b.poke(1, -3, [1, 2])", {{0, 1}, {2, 2}}},
        {"b.poke(0, 0, 1)", {{0, 1}}},
        {"b.poke(9, 0, 1)", {{1, 1}}},
        {"b.poke('2', '1', 7)", {{3, 7}}},
        {"b.poke(1, 10, 1)", {}},
        {"b.poke(1, 0, [])", {}},
        {"b.poke(1, 0, null)", {}},
        {"b.poke(1, 0, {length: 2, 0: 5, 1: 6})", {}},  // not an array
        {"var a = []; a.length = 4e9; a[1] = 3; b.poke(2, 8, a)", {{17, NAN}, {19, 3}}},
        // Positions are not wrapped through 32 bits.
        {"b.poke(1, 4294967296, 7)", {}},
        {"b.poke(1, 1e300, 7)", {}},
        {"b.poke(1, -4294967294, 7)", {{0, 7}}},
        {"b.poke(4294967297, 0, 7)", {{1, 7}}},
        {"b.poke(NaN, 2.9, [7])", {{4, 7}}},
        {"b.poke(Infinity, 0, 7)", {{1, 7}}},
        {"b.poke(-Infinity, 1, 7)", {{2, 7}}},
        {"b.poke(2 ** 63, 9, 7)", {{19, 7}}},
        {"b.poke(1, Infinity, 7)", {}},
        {"b.poke(1, -Infinity, [7, 8])", {{0, 7}, {2, 8}}},
        {"b.poke(2, -(2 ** 63) - 2048, [7, 8])", {{1, 7}, {3, 8}}},
        {"b.poke(1, 2 ** 63, 7)", {}},
        // A long array (read by the element reader) from a start near 2^63:
        // the bound of what the buffer takes must not overflow.
        {"b.poke(1, 2 ** 63 - 1024, Array.from({length: 5000}, (_, i) => i))", {}},
        {"b.poke(2, Infinity, Array.from({length: 5000}, (_, i) => i))", {}},
        {"b.poke(2, 7, Array.from({length: 5000}, (_, i) => i + 1))", {{15, 1}, {17, 2}, {19, 3}}},
        {"var a = []; a.length = 4e9; a[0] = 3; b.poke(1, 2 ** 63 - 1024, a)", {}},
    };
    for (const Case &c : cases) {
        // Earlier rows have written to the buffer, so the known values are put back before the
        // expectation is copied from them.
        fill();
        std::vector<float> expected = samples();
        // Lays the row's changes over the copy. For the array of length 4e9 poked at frame 8, two
        // elements fit: the hole at index 0 gives NaN at 17 and the 3 at index 1 goes to 19.
        for (auto &w : c.writes) expected[w.first] = w.second;
        // Read per row because the count keeps growing through the loop; the check below is on the
        // difference.
        int64_t changes = vhost::buffer_change_count(buf);
        EXPECT_EQ(describe(c.call), "int:0") << c.call;
        std::vector<float> got = samples();
        // Compares bits, since a NaN is unequal to itself as a float and -0 would pass for 0.
        for (int p = 0; p < 20; ++p)
            EXPECT_EQ(bits(got[p]), bits(expected[p])) << c.call << " at position " << p;
        // A poke that reached the buffer counts as one change even when it wrote nothing, as with
        // an empty array or a start past the end.
        EXPECT_EQ(vhost::buffer_change_count(buf), changes + 1) << c.call;
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

// A script number is a double and the sample a float, so storing it rounds. 16777217 lies halfway
// between 16777216 and 16777218 and goes down to the even one; 16777219 lies between 16777218 and
// 16777220 and goes up. Integers are among the values because the engine may hold them as int32,
// which has to round the same way.
TEST_F(PeekPokeTest, PokeRoundsToNearestSingleTiesToEven) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *value;
        float stored;
    } cases[] = {
        {"16777217", 16777216.0f},  // 2^24 + 1, an integer
        {"16777219", 16777220.0f},  // a tie goes to the even neighbour
        {"2147483647", 2147483648.0f},
        {"1e40", inf},
        {"-1e40", -inf},
        {"0.1", 0.1f},
        {"-0", -0.0f},
        {"Infinity", inf},
        {"-Infinity", -inf},
        {"NaN", nan},
        {"3.4028235677973366e38", inf},  // halfway above the largest single: rounds up
        {"3.4028235677973362e38", 3.4028234663852886e38f},
    };
    for (const Case &c : cases) {
        // A bare number and a one-element array must store the same float.
        for (const char *form : {"b.poke(1, 0, %s)", "b.poke(1, 0, [%s])"}) {
            char call[128];
            std::snprintf(call, sizeof call, form, c.value);
            // No row expects 1, so a call that stored nothing cannot pass on the value left by the
            // row before.
            s[0] = 1;
            run(call);
            // For NaN the kind is enough here; the other values are compared by bits so that -0 is
            // told from 0.
            if (std::isnan(c.stored))
                EXPECT_TRUE(std::isnan(s[0])) << call;
            else
                EXPECT_EQ(bits(s[0]), bits(c.stored)) << call;
        }
    }
}

// The same kind of value is treated in two ways. As the sole value it refuses the whole poke with
// a console line and leaves the buffer alone; inside an array it becomes NaN in its own frame and
// the rest is still written.
TEST_F(PeekPokeTest, PokeValuesOfTheWrongKind) {
    for (const char *value : {"'x'", "true", "undefined", "Symbol()", "10n"}) {
        // Cleared for each value so that the counts below start from nothing: one line after the
        // poke to b, two after the poke to absent.
        vhost::console_clear();
        std::string call = std::string("b.poke(1, 0, ") + value + ")";
        EXPECT_EQ(describe(call), "int:0") << call;
        EXPECT_EQ(vhost::console_lines(),
                  Trace{"js: Buffer poke method received invalid sample value"})
            << call;
        // Judged before the buffer is looked up.
        EXPECT_EQ(describe(std::string("absent.poke(1, 0, ") + value + ")"), "int:0");
        // The second line comes from the poke to a buffer that does not exist, so the refusal does
        // not depend on finding one.
        EXPECT_EQ(vhost::console_lines().size(), 2u) << call;
    }
    EXPECT_EQ(samples()[0], 100);
    // Unlike a poke of an empty array, a refused one does not count as a change.
    EXPECT_EQ(vhost::buffer_change_count(buf), 0);
    // Elements of the wrong kind become NaN, with no line.
    vhost::console_clear();
    // The empty slot before the 9 is a hole. It takes up a frame like the other elements, so the 9
    // lands in frame 8.
    run("b.poke(1, 0, [1, 'x', 3, true, null, undefined, {}, , 9])");
    std::vector<float> got = samples();
    std::vector<float> want{1, NAN, 3, NAN, NAN, NAN, NAN, NAN, 9};
    // Compares text, because two NaNs would never be equal as floats.
    for (int f = 0; f < 9; ++f)
        EXPECT_EQ(std::isnan(got[f * 2]) ? "NaN" : std::to_string(got[f * 2]),
                  std::isnan(want[f]) ? "NaN" : std::to_string(want[f]))
            << "frame " << f;
    EXPECT_TRUE(vhost::console_lines().empty());
}

// A NaN of any payload must reach the engine as its one canonical NaN, or
// its bits could be read as a value of another type.
TEST_F(PeekPokeTest, SamplesReachTheEngineAsCanonicalNumbers) {
    // Quiet and signalling NaNs of both signs, with differing payload bits.
    const uint32_t payloads[] = {0x7fc00000, 0xffffffff, 0x7f800001, 0xff800001, 0xfffe1234};
    for (int i = 0; i < 5; ++i) s[i * 2] = from_bits(payloads[i]);
    // Frames 5, 6 and 7 of channel 1 take values that must keep their sign and must not be swept
    // up by the handling of NaN.
    s[10] = -0.0f;
    s[12] = std::numeric_limits<float>::infinity();
    s[14] = -std::numeric_limits<float>::infinity();
    // Asked of the engine instead of written out, so the test follows whatever pattern the linked
    // engine uses.
    const uint64_t canonical = JS::NaNValue().asRawBits();
    // Reads the samples one at a time, where peek returns a bare number; the array result is
    // checked separately below.
    for (int i = 0; i < 5; ++i) {
        JS::Value v = eval("b.peek(1, " + std::to_string(i) + ")");
        ASSERT_TRUE(v.isDouble());
        EXPECT_EQ(v.asRawBits(), canonical) << std::hex << payloads[i];
    }
    // The array and its elements are held in rooted handles because JS_GetElement can trigger a
    // garbage collection.
    JS::RootedValue array(cx, eval("b.peek(1, 0, 8)"));
    JS::RootedObject obj(cx, &array.toObject());
    JS::RootedValue e(cx);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(JS_GetElement(cx, obj, i, &e));
        EXPECT_EQ(e.asRawBits(), canonical) << std::hex << payloads[i];
    }
    // Object.is is needed for the zero: === calls -0 and 0 equal and would hide a lost sign.
    EXPECT_EQ(describe("var r = b.peek(1, 5, 3); r.concat([b.peek(1, 5), Object.is(r[0], -0)])"),
              "array[double:-0,double:Infinity,double:-Infinity,double:-0,true]");
    EXPECT_EQ(describe("[isNaN(b.peek(1, 1)), typeof b.peek(1, 1)]"), "array[true,string:number]");
}

// A buffer that exists but holds no samples is not treated as absent. Peeks give double:0 and
// zero-filled arrays instead of int:0, and clamping a channel or frame into an empty range must
// not touch memory.
TEST_F(PeekPokeTest, BuffersWithoutFramesOrChannels) {
    vel_buffer *empty = make_buffer("empty", 2, 0);
    vel_buffer *silent = make_buffer("nochannels", 0, 10);
    run("var e = new Buffer('empty'), n = new Buffer('nochannels');");
    EXPECT_EQ(describe("[e.peek(1, 0), e.peek(1, 0, 2), n.peek(1, 3), n.peek(2, 0, 2)]"),
              "array[double:0,array[double:0,double:0],double:0,array[double:0,double:0]]");
    EXPECT_EQ(describe("[e.poke(1, 0, 1), e.poke(1, 0, [1, 2]), n.poke(1, 0, [1, 2]), n.poke(1, 0, 1)]"),
              "array[int:0,int:0,int:0,int:0]");
    // Two pokes went to each buffer and both count as changes, although there was no sample to
    // write.
    EXPECT_EQ(vhost::buffer_change_count(empty), 2);
    EXPECT_EQ(vhost::buffer_change_count(silent), 2);
    // However many frames, a buffer without channels holds no samples, and
    // an array of any length costs it nothing.
    EXPECT_EQ(describe("n.send('sizeinsamps', 2 ** 40, 0)"), "int:0");
    EXPECT_EQ(describe("var a = []; a.length = 2 ** 32 - 1; a[5] = 1;"
                       " [n.poke(1, 0, a), n.poke(1, 2 ** 39, a), n.peek(1, 2 ** 39), n.framecount()]"),
              "array[int:0,int:0,double:0,double:1099511627776]");
    // Up from 2: one change for the resize and one for each of the two pokes.
    EXPECT_EQ(vhost::buffer_change_count(silent), 5);
}

// The buffer has one channel, so a frame number is also a position, and its last frame is
// 2147483655. The first row starts at frame 2147483646 with 5000 values; ten frames are left, so
// 10 is the last value stored.
TEST_F(PeekPokeTest, PositionsPast32BitsAreRealPositions) {
    // Zero pages cost address space only.
    vel_buffer *big = make_buffer("long", 1, (int64_t(1) << 31) + 8);
    if (!big) GTEST_SKIP() << "this machine cannot reserve 8 GiB of address space";
    run("var l = new Buffer('long');");
    float *m = vhost::buffer_data(big);
    struct Case {
        const char *call;
        std::vector<std::pair<int64_t, float>> writes;  // frame, new value
    } cases[] = {
        // A long array across the 2^31 edge, cut at the end of the buffer.
        {"l.poke(1, 2 ** 31 - 2, Array.from({length: 5000}, (_, i) => i + 1))",
         {{2147483646, 1}, {2147483647, 2}, {2147483648, 3}, {2147483655, 10}}},
        {"l.poke(1, 2147483650, 0.5)", {{2147483650, 0.5f}}},
        {"l.poke(1, 2 ** 31 + 6, [1, 2, 3])", {{2147483654, 1}, {2147483655, 2}}},
        {"l.poke(1, 2 ** 31 + 8, 9)", {}},
        {"l.poke(1, 2 ** 63 - 1024, Array.from({length: 5000}, (_, i) => i + 1))", {}},
        {"l.poke(1, Infinity, [1, 2])", {}},
    };
    // The buffer is not reset between rows, and the peeks after the loop rely on that: they find
    // the 0.5 of the second row and the 1 and 2 of the third.
    for (const Case &c : cases) {
        EXPECT_EQ(describe(c.call), "int:0") << c.call;
        // Looks at the listed frames alone, since comparing the whole buffer would touch all 8 GiB
        // of it.
        for (auto &w : c.writes) EXPECT_EQ(m[w.first], w.second) << c.call << " at " << w.first;
        // Where the positions would land wrapped through 32 bits.
        EXPECT_EQ(m[0], 0) << c.call;
        EXPECT_EQ(m[2], 0) << c.call;
    }
    EXPECT_EQ(describe("[l.peek(1, 2147483650), l.peek(1, 2 ** 31 + 6, 3), l.peek(1, 2 ** 32 + 2)]"),
              "array[double:0.5,array[double:1,double:2,double:0],double:0]");
}

// The script's Buffer keeps a name and no fixed size or memory. After the resize to mono, channel
// 2 clamps to channel 1, and a poke of two values at frame 2 stores the 7 and drops the 8.
TEST_F(PeekPokeTest, EveryCallLooksTheBufferUpAgain) {
    ASSERT_TRUE(vhost::buffer_resize(buf, 3, 1));  // mono now: 100, 101, 102
    EXPECT_EQ(describe("b.peek(2, 0, 4)"), "array[double:100,double:101,double:102,double:0]");
    run("b.poke(2, 2, [7, 8])");
    s = vhost::buffer_data(buf);
    EXPECT_EQ((std::vector<float>(s, s + 3)), (std::vector<float>{100, 101, 7}));
    // The script object outlives the host's buffer; its calls then answer int:0 like those on a
    // name that never existed.
    vhost::buffer_free(buf);
    EXPECT_EQ(describe("[b.peek(1, 0), b.peek(1, 0, 2), b.poke(1, 0, 1)]"), "array[int:0,int:0,int:0]");
    // A new buffer under the old name is reached through the same b, with no new Buffer made in
    // the script.
    buf = make_buffer("pp", 1, 2);
    EXPECT_EQ(describe("b.poke(1, 0, [5, 6, 7]), b.peek(1, 0, 2)"), "array[double:5,double:6]");
}

// Every element is fetched before the buffer is looked at: what an element's
// getter does to the buffer decides where the values land.
TEST_F(PeekPokeTest, ElementReadsThatResizeTheBufferAreSeenUnderTheLock) {
    struct Case {
        const char *script;
        // The size the buffer must have after the script, which shows that the getter really ran
        // its resize.
        int64_t frames, channels;
        // Frames on both sides of the written run are listed too. In the second row frame 7 keeps
        // 107 and frame 12 stays 0, while frames 10 and 11, which did not exist when the poke
        // began, receive 3 and 4.
        std::vector<std::pair<int64_t, float>> channel1;  // frame, value
    } cases[] = {
        {"var a = [1, 2, 3]; Object.defineProperty(a, 1, {get() {"
         " b.send('sizeinsamps', 2, 1); return 2; }}); b.poke(1, 0, a);",
         2, 1, {{0, 1}, {1, 2}}},
        {"var a = [1, 2, 3, 4]; Object.defineProperty(a, 0, {get() {"
         " b.send('sizeinsamps', 20); return 1; }}); b.poke(1, 8, a);",
         20, 2, {{7, 107}, {8, 1}, {9, 2}, {10, 3}, {11, 4}, {12, 0}}},
        {"b.send('sizeinsamps', 20); var a = [5, 6]; Object.defineProperty(a, 0, {get() {"
         " b.send('sizeinsamps', 30); return 5; }}); b.poke(1, 25, a);",
         30, 2, {{24, 0}, {25, 5}, {26, 6}, {27, 0}}},
    };
    for (const Case &c : cases) {
        // The row before left the buffer in another size, and fill() needs 2 channels and 10
        // frames.
        ASSERT_TRUE(vhost::buffer_resize(buf, 10, 2));
        fill();
        run(c.script);
        // Fatal on a mismatch, because the indexing below relies on these two sizes.
        ASSERT_EQ(vhost::buffer_frames(buf), c.frames) << c.script;
        ASSERT_EQ(vhost::buffer_channels(buf), c.channels) << c.script;
        // The script resized the buffer, so the pointer from fill() may no longer be valid.
        s = vhost::buffer_data(buf);
        for (auto &f : c.channel1)
            EXPECT_EQ(s[f.first * c.channels], f.second) << c.script << " frame " << f.first;
        EXPECT_EQ(vhost::buffer_lock_users(buf), 0) << c.script;
    }
    // With no buffer to write, the elements are fetched all the same.
    EXPECT_EQ(describe("var ran = 0, a = [1, 2, 3]; Object.defineProperty(a, 1, {get() {"
                       " ran++; return 2; }}); [absent.poke(1, 0, a), ran]"),
              "array[int:0,int:1]");
}

}  // namespace
