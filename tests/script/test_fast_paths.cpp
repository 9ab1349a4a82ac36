// The fast paths keep the plain paths' meaning exactly: peek's vector fill
// against the value each sample must give, and poke's compiled element reader
// against the one-call-per-element loop, on the same inputs, bit for bit,
// host call for host call, getter for getter.
#include <js/Array.h>
#include <js/GCAPI.h>

#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

// Samples that a careless widening gets wrong: NaNs with payloads and signs
// (which must all read as the engine's one NaN), zeros of both signs,
// infinities, subnormals, the extremes.
const uint32_t kSpecial[] = {
    0x7fc00000, 0xffc00000, 0x7f800001, 0xff812345, 0x7fffffff, 0x00000000, 0x80000000,
    0x7f800000, 0xff800000, 0x00000001, 0x807fffff, 0x7f7fffff, 0x3dcccccd, 0xbf800000,
};

TEST_F(ScriptTest, PeekGivesEverySampleAsTheEngineHoldsItWhateverTheStride) {
    for (int64_t channels : {1, 2, 3}) {
        const int64_t frames = 41;
        vel_buffer *buf = make_buffer("wide", channels, frames);
        float *s = vhost::buffer_data(buf);
        for (int64_t i = 0; i < frames * channels; ++i)
            s[i] = i % 3 ? from_bits(kSpecial[i % std::size(kSpecial)]) : float(i) / 7;
        run("var w = new Buffer('wide');");
        for (int64_t ch = 1; ch <= channels; ++ch) {
            for (int64_t start = 0; start < 6; ++start) {
                for (int64_t count : {2, 3, 4, 5, 7, 8, 9, 16, 33, 36, 37, 41, 50}) {
                    std::string call = "w.peek(" + std::to_string(ch) + ", " +
                                       std::to_string(start) + ", " + std::to_string(count) + ")";
                    JS::RootedValue v(cx, eval(call));
                    ASSERT_TRUE(v.isObject()) << call;
                    JS::RootedObject array(cx, &v.toObject());
                    JS::RootedValue e(cx);
                    for (int64_t i = 0; i < count; ++i) {
                        ASSERT_TRUE(JS_GetElement(cx, array, uint32_t(i), &e));
                        int64_t frame = start + i;
                        JS::Value want = frame < frames
                                             ? JS::CanonicalizedDoubleValue(
                                                   s[frame * channels + ch - 1])
                                             : JS::DoubleValue(0);
                        ASSERT_EQ(e.asRawBits(), want.asRawBits())
                            << call << " at " << i << ": sample bits " << std::hex
                            << (frame < frames ? bits(s[frame * channels + ch - 1]) : 0);
                    }
                }
            }
        }
        vhost::buffer_free(buf);
    }
}

// A single peek sets its one value itself, without the fill: at every frame
// and past the end it gives what a run of one at that place holds (the
// widened sample, the engine's one NaN, the list's 0 past the end), whether
// the count is left out or given as 1.
TEST_F(ScriptTest, ASinglePeekGivesWhatARunHoldsAtThatPlace) {
    const int64_t channels = 2, frames = 2 * int64_t(std::size(kSpecial));
    vel_buffer *buf = make_buffer("one", channels, frames);
    float *s = vhost::buffer_data(buf);
    for (int64_t i = 0; i < frames * channels; ++i)
        s[i] = from_bits(kSpecial[i % std::size(kSpecial)]);
    run("var o = new Buffer('one');");
    for (int64_t ch = 1; ch <= channels; ++ch) {
        for (int64_t frame = 0; frame < frames + 3; ++frame) {
            const std::string at = std::to_string(ch) + ", " + std::to_string(frame);
            JS::RootedValue run_of_two(cx, eval("o.peek(" + at + ", 2)"));
            ASSERT_TRUE(run_of_two.isObject()) << at;
            JS::RootedObject array(cx, &run_of_two.toObject());
            JS::RootedValue want(cx);
            ASSERT_TRUE(JS_GetElement(cx, array, 0, &want));
            for (const char *count : {"", ", 1"}) {
                const std::string call = "o.peek(" + at + count + ")";
                JS::Value got = eval(call);
                ASSERT_EQ(got.asRawBits(), want.asRawBits()) << call;
            }
        }
    }
    vhost::buffer_free(buf);
}

// Runs long enough to be made in the tenured heap, and longer ones whose
// list is written with stores around the caches, of a mono buffer and of
// the second channel of a stereo one: each holds what a short run does at
// each place (the samples, the zeros past the end), survives a collection,
// and leaves the nursery on for what the script makes next.
TEST_F(ScriptTest, PeekMakesALongRunAsAShortOneWhereverTheEngineKeepsIt) {
    struct Case {
        int64_t frames, channels, channel;
    };
    const Case cases[] = {
        {(int64_t(1) << 21) + 3, 2, 2},
        {(int64_t(1) << 23) + 3, 1, 1},
        {(int64_t(1) << 23) + 1, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.channels));
        const int64_t frames = c.frames, channels = c.channels;
        vel_buffer *buf = make_buffer("long", channels, frames);
        float *s = vhost::buffer_data(buf);
        for (int64_t i = 0; i < channels * frames; ++i)
            s[i] = i % 5 == 1 ? from_bits(kSpecial[i % std::size(kSpecial)])
                              : float(i % 1000) / 8;
        const int64_t count = frames + 5;  // five past the end
        const std::string ch = std::to_string(c.channel);
        run("var l = new Buffer('long'); var runs = [l.peek(" + ch + ", 0, " +
            std::to_string(count) + "), l.peek(" + ch + ", " + std::to_string(frames - 9) +
            ", 14)];");
        JSRuntime *rt = JS_GetRuntime(cx);
        EXPECT_TRUE(JS::IsGenerationalGCEnabled(rt));
        JS_GC(cx);
        JS::RootedValue v(cx, eval("runs[0]"));
        ASSERT_TRUE(v.isObject());
        JS::RootedObject array(cx, &v.toObject());
        uint32_t length = 0;
        ASSERT_TRUE(JS::GetArrayLength(cx, array, &length));
        ASSERT_EQ(length, uint64_t(count));
        JS::RootedValue e(cx);
        for (int64_t i = 0; i < count; ++i) {
            ASSERT_TRUE(JS_GetElement(cx, array, uint32_t(i), &e));
            JS::Value want = i < frames
                                 ? JS::CanonicalizedDoubleValue(s[channels * i + c.channel - 1])
                                 : JS::DoubleValue(0);
            ASSERT_EQ(e.asRawBits(), want.asRawBits()) << "at " << i;
        }
        EXPECT_EQ(describe("runs[0].slice(-14).join() === runs[1].join()"), "true");
        run("runs = null;");
        vhost::buffer_free(buf);
    }
}

// Two buffers alike; `fast` is poked through a Buffer as made, `plain`
// through one whose prototype is not Buffer's own, which takes the plain
// loop.  Each case makes its array twice, once for each, from a function of
// the log that its getters write and of the Buffer being poked.
class PokeEquivalenceTest : public ScriptTest {
  protected:
    void SetUp() override {
        ScriptTest::SetUp();
        for (const char *name : {"fast", "plain"}) {
            vel_buffer *b = make_buffer(name, 2, 64);
            float *s = vhost::buffer_data(b);
            for (int i = 0; i < 128; ++i) s[i] = float(i) + 0.5f;
            bufs.push_back(b);
        }
        run("var fast = new Buffer('fast'), plain = new Buffer('plain');"
            "Object.setPrototypeOf(plain, Object.create(Buffer.prototype));");
    }

    struct Side {
        std::string outcome;
        Trace trace;
        std::string log;
        std::vector<uint32_t> samples;
    };

    Side poke(const char *which, const std::string &make, const std::string &args) {
        run(std::string("var log = []; var arr = (") + make + ")(log, " + which + ");");
        vhost::console_clear();
        vhost::trace_enable(true);
        vembed::Outcome o = run(std::string(which) + ".poke(" + args + ", arr)");
        Side side;
        side.trace = vhost::trace_take();
        vhost::trace_enable(false);
        side.outcome = kind_of(o);
        side.log = describe("JSON.stringify(log)");
        vel_buffer *b = vhost::buffer_find(which);
        float *s = vhost::buffer_data(b);
        for (int64_t i = 0; i < vhost::buffer_frames(b) * vhost::buffer_channels(b); ++i)
            side.samples.push_back(bits(s[i]));
        return side;
    }

    std::vector<vel_buffer *> bufs;
};

TEST_F(PokeEquivalenceTest, TheElementReaderReadsAsTheEngineLoopDoes) {
    struct Case {
        const char *what, *make, *args;
    } cases[] = {
        {"doubles, integers, rounding and non-numbers",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i / 3);"
         " a[1] = 16777217; a[2] = -0; a[3] = NaN; a[4] = 1e40; a[5] = -1e40; a[6] = 'x';"
         " a[7] = null; a[8] = undefined; a[9] = {}; a[10] = true; a[11] = 10n; a[12] = [1];"
         " a[13] = 2147483647; a[14] = -2147483648; a[15] = 0.1; a[16] = 5e-324; return a; }",
         "1, 3"},
        {"holes, some filled through the prototype, which logs",
         "(log, self) => { var a = new Array(48); a[0] = 1; a[47] = 2;"
         " Object.setPrototypeOf(a, Object.create(Array.prototype, {"
         " 3: {value: 0.5}, 9: {get() { log.push('p9'); return 9; }}})); return a; }",
         "2, 0"},
        {"getters with side effects, in order",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i);"
         " [5, 2, 30].forEach(k => Object.defineProperty(a, k,"
         " {get() { log.push('g' + k); return k * 10; }})); return a; }",
         "1, 10"},
        {"a proxy that logs every read",
         "(log, self) => { var t = []; for (var i = 0; i < 36; i++) t.push(i + 0.25);"
         " return new Proxy(t, {get(o, k, r) { log.push(String(k)); return o[k]; }}); }",
         "2, 5"},
        {"a getter that throws half way",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i);"
         " Object.defineProperty(a, 20, {get() { log.push('boom'); throw new Error('boom'); }});"
         " return a; }",
         "1, 0"},
        {"a getter that stops the script",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i);"
         " Object.defineProperty(a, 7, {get() { log.push('stop'); new Buffer(); }}); return a; }",
         "1, 0"},
        {"the array changed while it is read",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i);"
         " Object.defineProperty(a, 4, {get() { a[30] = 'late'; a.length = 35; a[12] = 1.5;"
         " log.push(a.length); return 4; }}); return a; }",
         "1, 0"},
        {"a nested poke from a getter, into the same buffer",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(-i);"
         " Object.defineProperty(a, 3, {get() { var inner = [];"
         " for (var j = 0; j < 50; j++) inner.push(j * 2);"
         " log.push(self.poke(2, 0, inner)); log.push(self.peek(2, 49)); return 3; }});"
         " return a; }",
         "1, 0"},
        {"a getter that grows the buffer",
         "(log, self) => { var a = []; for (var i = 0; i < 40; i++) a.push(i + 1);"
         " Object.defineProperty(a, 0, {get() { log.push(self.send('sizeinsamps', 100));"
         " return 1; }}); return a; }",
         "1, 50"},
        {"a long array, mostly past the end",
         "(log, self) => { var a = new Array(100000).fill(0.75); a[63] = 0.125; return a; }",
         "2, 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Side f = poke("fast", c.make, c.args);
        Side p = poke("plain", c.make, c.args);
        EXPECT_EQ(f.outcome, p.outcome);
        EXPECT_EQ(f.trace, p.trace);
        EXPECT_EQ(f.log, p.log);
        EXPECT_EQ(f.samples, p.samples);
    }
    // The reader does run for `fast`: its frame is on the stack of a getter.
    const char *seen =
        "(log, self) => { var a = new Array(40).fill(1); Object.defineProperty(a, 1,"
        " {get() { log.push(new Error().stack.includes('read_elements')); return 1; }});"
        " return a; }";
    EXPECT_EQ(poke("fast", seen, "1, 0").log, "string:[true]");
    EXPECT_EQ(poke("plain", seen, "1, 0").log, "string:[false]");
}

}  // namespace
