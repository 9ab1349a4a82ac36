// The script class Buffer: installation, the constructor, the preamble and
// finalization.
#include <cmath>

#include "fixture.h"

namespace {

using Trace = std::vector<std::string>;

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

// The fixture runs promise jobs after the script, as the runner does.
TEST_F(ScriptTest, PromiseJobsRunAfterTheScript) {
    make_buffer("later", 1, 4);
    EXPECT_EQ(kind_of(run("var seen = [];"
                          "Promise.resolve().then(() => seen.push(new Buffer('later').framecount()));"
                          "seen.length")),
              "completed");
    EXPECT_EQ(describe("seen"), "array[int:4]");
    EXPECT_EQ(kind_of(run("Promise.reject(new Error('late'))")),
              "threw: Error: late (in a promise that nothing handled)");
    vembed::Outcome o = run("Promise.resolve().then(() => {\n  new Buffer();\n});");
    EXPECT_EQ(kind_of(o), "stopped");
    EXPECT_EQ(o.where, "test.js:2");
}

}  // namespace
