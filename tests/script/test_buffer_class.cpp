// The script class Buffer: installation, the constructor, the preamble, the
// size queries and finalization.
#include <cmath>

#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

TEST_F(ScriptTest, WrongConstructorArgumentsStopTheScriptWithTheirLine) {
    const std::string count_line =
        "js: buffer requires one argument -- the name of the buffer~ to reference";
    const std::string string_line = "js: buffer requires one argument which should be a string";
    struct Case {
        const char *call;
        const std::string &line;
    } cases[] = {
        {"new Buffer()", count_line},     {"new Buffer('a', 'b')", count_line},
        {"Buffer()", count_line},         {"new Buffer(0)", string_line},
        {"new Buffer(2.5)", string_line}, {"new Buffer(true)", string_line},
        {"new Buffer(null)", string_line}, {"new Buffer(undefined)", string_line},
        {"new Buffer({})", string_line},  {"new Buffer(['a'])", string_line},
        {"new Buffer(new String('a'))", string_line},
    };
    for (const Case &c : cases) {
        vhost::console_clear();
        vhost::trace_enable(true);
        vembed::Outcome o =
            run(std::string("var caught = false; try { ") + c.call + "; } catch (e) { caught = true; }");
        Trace t = vhost::trace_take();
        vhost::trace_enable(false);
        EXPECT_EQ(kind_of(o), "stopped") << c.call;
        EXPECT_EQ(vhost::console_lines(), Trace{c.line}) << c.call;
        EXPECT_EQ(t, Trace{"object_error"}) << c.call;  // no symbol, companion or reference
        EXPECT_EQ(describe("caught"), "false") << c.call;
    }
}

TEST_F(ScriptTest, ConstructionMakesOneCompanionAndReference) {
    make_buffer("cons", 2, 10);
    EXPECT_EQ(trace_of("var b = new Buffer('cons');"),
              (Trace{"gensym cons", "object_alloc", "buffer_ref_new cons"}));
    EXPECT_EQ(vhost::live_objects("plenwick"), 1);
    // Without `new` the call makes the same kind of object.
    EXPECT_EQ(describe("var c = Buffer('cons'); [c instanceof Buffer, c.channelcount()]"),
              "array[true,int:2]");
    EXPECT_EQ(vhost::live_objects("plenwick"), 2);
    EXPECT_TRUE(vhost::console_lines().empty());
}

TEST_F(ScriptTest, NamesAreEncodedAsUtf8AndTheEmptyNameGivesNoReference) {
    make_buffer("b\xc3\xbc\x66\x66\x65r \xe2\x99\xab", 3, 1);  // "büffer ♫"
    EXPECT_EQ(describe("new Buffer('b\\u00fcffer \\u266b').channelcount()"), "int:3");
    EXPECT_EQ(trace_of("new Buffer('')"), (Trace{"gensym ", "object_alloc"}));
    EXPECT_EQ(vhost::live_buffer_refs(), 1);  // only the first
}

TEST_F(ScriptTest, ArityEnumerationAndProperties) {
    EXPECT_EQ(describe("var p = Buffer.prototype; [Buffer.length, p.peek.length, p.poke.length,"
                       " p.channelcount.length, p.framecount.length, p.length.length,"
                       " p.send.length]"),
              "array[int:0,int:3,int:3,int:0,int:0,int:0,int:5]");
    EXPECT_EQ(describe("Object.getOwnPropertyNames(Buffer.prototype).sort().join()"),
              "string:channelcount,constructor,framecount,length,peek,poke,send");
    EXPECT_EQ(describe("var b = new Buffer('x'); var seen = [];"
                       "for (var k in b) seen.push(k); seen.length"),
              "int:0");
    EXPECT_EQ(describe("Object.keys(Buffer.prototype).length"), "int:0");
    EXPECT_EQ(describe("b.gain = 0.5; b.channelcount = 7; [b.gain, b.channelcount,"
                       " Object.keys(b).join()]"),
              "array[double:0.5,int:7,string:gain,channelcount]");
}

TEST_F(ScriptTest, SizeQueries) {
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
        EXPECT_EQ(describe("b.channelcount(7)"), c.channelcount);
        EXPECT_EQ(describe("b.framecount('x', 3)"), c.framecount);
        EXPECT_EQ(describe("b.length()"), c.length) << c.frames << " at " << c.rate;
        vhost::buffer_free(b);
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

TEST_F(ScriptTest, SizeQueryHostCalls) {
    make_buffer("calls", 2, 10);
    run("var b = new Buffer('calls'), gone = new Buffer('gone');");
    EXPECT_EQ(trace_of("b.channelcount()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getchannelcount"}));
    EXPECT_EQ(trace_of("b.framecount()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getframecount"}));
    EXPECT_EQ(trace_of("b.length()"),
              (Trace{"buffer_ref_exists", "buffer_ref_getobject", "buffer_getframecount",
                     "buffer_getsamplerate"}));
    for (const char *call : {"gone.channelcount()", "gone.framecount()", "gone.length()"}) {
        EXPECT_EQ(trace_of(call), Trace{"buffer_ref_exists"}) << call;
        EXPECT_EQ(describe(call), "int:-1") << call;
    }
}

TEST_F(ScriptTest, CountsBeyond32BitsAreReportedWhole) {
    // Zero pages cost address space only.
    vel_buffer *b = make_buffer("huge", 1, int64_t(1) << 31, 1000);
    if (!b) GTEST_SKIP() << "this machine cannot reserve 8 GiB of address space";
    run("var h = new Buffer('huge');");
    EXPECT_EQ(describe("h.framecount()"), "double:2147483648");
    EXPECT_EQ(describe("h.length()"), "double:2147483648");
    vhost::buffer_free(b);
    if (!make_buffer("huge", 1, (int64_t(1) << 32) + 5, 1000))
        GTEST_SKIP() << "this machine cannot reserve 16 GiB of address space";
    EXPECT_EQ(describe("h.framecount()"), "double:4294967301");
}

TEST_F(ScriptTest, ObjectFollowsItsNameAcrossMakeFreeAndRename) {
    run("var b = new Buffer('late'), twin = new Buffer('late');");
    EXPECT_EQ(describe("[b.framecount(), b.length()]"), "array[int:-1,int:-1]");
    vel_buffer *late = make_buffer("late", 1, 10, 10);
    EXPECT_EQ(describe("[b.framecount(), twin.framecount()]"), "array[int:10,int:10]");
    vhost::buffer_free(late);
    EXPECT_EQ(describe("b.framecount()"), "int:-1");
    vel_buffer *other = make_buffer("other", 3, 7);
    ASSERT_TRUE(vhost::buffer_rename(other, "late"));
    EXPECT_EQ(describe("[b.channelcount(), twin.framecount()]"), "array[int:3,int:7]");
    ASSERT_TRUE(vhost::buffer_rename(other, "elsewhere"));
    EXPECT_EQ(describe("b.channelcount()"), "int:-1");
    vhost::buffer_free(other);
    EXPECT_EQ(vhost::live_buffer_refs(), 2);
}

TEST_F(ScriptTest, MethodsOnForeignThisActOnNoBuffer) {
    make_buffer("x", 2, 10);
    run("var b = new Buffer('x');");
    for (const char *call : {
             "Buffer.prototype.channelcount()",
             "Buffer.prototype.framecount.call({})",
             "Buffer.prototype.length.call(null)",
             "Buffer.prototype.channelcount.call(5)",
             "Buffer.prototype.framecount.call('x')",
             "var f = b.framecount; f()",
             "b.channelcount.call(new Date())",
         }) {
        EXPECT_EQ(trace_of(call), Trace{"buffer_ref_exists"}) << call;
        EXPECT_EQ(describe(call), "int:-1") << call;
    }
    EXPECT_EQ(describe("b.channelcount()"), "int:2");
}

TEST_F(ScriptTest, CollectedBuffersReleaseTheirCompanions) {
    make_buffer("gc", 1, 1);
    run("var kept = new Buffer('gc'); for (var i = 0; i < 100; i++) new Buffer('gc'); 0");
    EXPECT_EQ(vhost::live_objects("plenwick"), 101);
    vembed::collect(cx);
    EXPECT_EQ(vhost::live_objects("plenwick"), 1);
    EXPECT_EQ(vhost::live_buffer_refs(), 1);
    EXPECT_EQ(describe("kept.framecount()"), "int:1");
    run("kept = null;");
    vembed::collect(cx);
    EXPECT_EQ(vhost::live_objects("plenwick"), 0);
    EXPECT_EQ(vhost::live_buffer_refs(), 0);
}

TEST_F(ScriptTest, InstallationIntoAnotherGlobalWorksAlike) {
    make_buffer("two", 2, 3);
    JS::RootedObject other(cx, vembed::new_global(cx));
    {
        JSAutoRealm in(cx, other);
        ASSERT_TRUE(testing_host::module().install(cx, other));
        JS::RootedValue v(cx);
        vembed::Outcome o = testing_host::engine().run("new Buffer('two').framecount()", "o.js", &v);
        ASSERT_EQ(kind_of(o), "completed");
        EXPECT_EQ(v.toInt32(), 3);
    }
    EXPECT_EQ(describe("new Buffer('two').channelcount()"), "int:2");
}

}  // namespace
