// Running a text kept compiled gives what running its source gives: the
// same outcome, value, console lines and place of a throw or a stop, on its
// first run, from the cache, and in another global.
#include <js/Realm.h>

#include "describe.h"
#include "fixture.h"

namespace {

using RunCachedTest = ScriptTest;

// Everything of a run that a caller can see, as text.
std::string seen(JSContext *cx, const vembed::Outcome &o, JS::HandleValue v) {
    std::string s = kind_of(o) + " at " + o.file + ":" + std::to_string(o.line) + " where " +
                    o.where + " stack";
    for (auto &f : o.stack) s += " " + f;
    s += " lines";
    for (auto &l : vhost::console_lines()) s += " [" + l + "]";
    vhost::console_clear();
    if (o.kind == vembed::Outcome::Completed) s += " value " + describe_value(cx, v, true);
    return s;
}

TEST_F(RunCachedTest, GivesWhatTheSourceGives) {
    make_buffer("kept", 2, 8);
    const char *const codes[] = {
        "var b = new Buffer('kept'); b.poke(1, 3, [0.5, -0]); b.peek(1, 3, 2)",
        "b.framecount() + b.channelcount()",
        "var n = 0; function f(x) { return x * 2; } [f(1), f(2.5), NaN, 'text']",
        "throw new Error('thrown')",
        "b.peek({valueOf() { throw new TypeError('inside'); }})",
        "b.poke(1, 0, 'x'); b.send('unknown'); 7",
        "\n\nnew Buffer()",
        "Promise.resolve().then(() => b.send('late')); 1",
        "Promise.reject(new Error('late'))",
        "syntax error here",
    };
    vembed::Engine &engine = testing_host::engine();
    JS::RootedValue value(cx);
    for (const char *code : codes) {
        vhost::console_clear();
        vembed::Outcome plain = engine.run(code, "cached.js", &value);
        std::string want = seen(cx, plain, value);
        for (int pass = 0; pass < 2; ++pass) {
            vembed::Outcome cached = engine.run_cached(code, "cached.js", &value);
            EXPECT_EQ(seen(cx, cached, value), want) << code << " (run " << pass << ")";
        }
    }

    // From the cache, in another global: its own Buffer and variables.
    JS::RootedObject other(cx, vembed::new_global(cx));
    ASSERT_TRUE(other);
    JSAutoRealm realm(cx, other);
    ASSERT_TRUE(testing_host::module().install(cx, other));
    vembed::Outcome o = engine.run_cached(codes[0], "cached.js", &value);
    EXPECT_EQ(seen(cx, o, value), "completed at :0 where  stack lines value "
              "array[double:0.5(3fe0000000000000),double:-0(8000000000000000)]");
    EXPECT_EQ(kind_of(engine.run_cached(codes[1], "cached.js", &value)), "completed");
    EXPECT_EQ(describe_value(cx, value), "int:10");
}

}  // namespace
