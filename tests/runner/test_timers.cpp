// velmor-run's timers and event loop, in runs that play nothing: the web's
// setTimeout, setInterval, clearTimeout and clearInterval, the order they
// run in, promise jobs between them, and a handler that throws or is stopped.
#include <chrono>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Each test hands velmor-run a script, either inline with -e or as a script.js written beforehand,
// and judges the finished run from outside by its exit status, output, error text or the file it
// leaves. Order is tested without a clock: handlers post short marks, and the sequence of marks in
// the output shows which ran first. The table test covers ordering, delay conversion, cancelling
// and failing handlers. The two tests after it need more than a table row, one reading back an
// audio file and the other letting the script time itself.
TEST_F(Runner, TimersRunAsTheWebRunsThem) {
    const Case cases[] = {
        {"the four functions exist",
         {"-e", "post([setTimeout, setInterval, clearTimeout, clearInterval].map("
                "function (f) { return typeof f; }))"},
         "", 0, "function,function,function,function", ""},
        {"a timeout runs after the script and its jobs, with its arguments and the global",
         {"-e", "var g = this;\n"
                "setTimeout(function (a, b) { post('timer', a, b, this === g, arguments.length); },"
                " 0, 1, 'x');\n"
                "Promise.resolve().then(function () { post('job '); });\npost('script ');"},
         "", 0, "script job timer 1 x true 2", ""},
        {"ids are numbers above 0, each new",
         {"-e", "var a = setTimeout(function () {}), b = setInterval(function () {}, 5);\n"
                "clearInterval(b);\npost(typeof a, a > 0, b > a);"},
         "", 0, "number true true", ""},
        {"equal delays run in the order they were scheduled, shorter ones first",
         {"-e", "setTimeout(post, 20, 'c'); setTimeout(post, 0, 'a'); setTimeout(post, 0, 'b');"
                "setTimeout(post, 20, 'd'); setTimeout(post, 5, 'x');"},
         "", 0, "abxcd", ""},
        {"delays as the web converts them: negative, NaN, a string, modulo 2**32",
         {"-e", "setTimeout(post, 30, 'late'); setTimeout(post, -5, 'a');"
                "setTimeout(post, NaN, 'b'); setTimeout(post, '0', 'c');"
                "setTimeout(post, 4294967296, 'd'); setTimeout(post, undefined, 'e');"},
         "", 0, "abcdelate", ""},
        {"the jobs of one timer run before the next timer",
         {"-e", "setTimeout(function () { Promise.resolve().then(function () { post('job'); });"
                " post('one'); }, 0);\nsetTimeout(post, 0, 'two');"},
         "", 0, "onejobtwo", ""},
        {"a string handler runs as code in the global",
         {"-e", "var x = 2; setTimeout('post(x * 21)', 0);"}, "", 0, "42", ""},
        {"clearTimeout cancels; an unknown or missing id does nothing",
         {"-e", "var t = setTimeout(post, 0, 'never'); clearTimeout(t); clearTimeout(12345);"
                "clearTimeout(); clearTimeout('x'); setTimeout(post, 0, 'ran');"},
         "", 0, "ran", ""},
        {"clearTimeout and clearInterval cancel either kind",
         {"-e", "clearTimeout(setInterval(post, 0, 'no')); clearInterval(setTimeout(post, 0, 'no'));"
                "post('ok');"},
         "", 0, "ok", ""},
        {"an interval repeats until it clears itself",
         {"-e", "var n = 0, id = setInterval(function () { post(++n);"
                " if (n === 4) clearInterval(id); }, 1);"},
         "", 0, "1234", ""},
        {"a timeout cleared by its own handler, and one scheduled from a handler",
         {"-e", "var t = setTimeout(function () { clearTimeout(t); post('a');"
                " setTimeout(post, 0, 'b'); }, 0);"},
         "", 0, "ab", ""},
        {"promises can wait on timers",
         {"-e", "function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }\n"
                "(async function () { post(1); await sleep(10); post(2); await sleep(1);"
                " post(3); })();"},
         "", 0, "123", ""},
        {"a handler that throws ends the run with status 1 and its stack; no later timer runs",
         {"script.js"},
         "setTimeout(post, 50, 'never');\n"
         "function fail() {\n  throw new Error('late');\n}\nsetTimeout(fail, 0);\n",
         1, "", "script.js:3: Error: late\n  fail@script.js:3:9\n"},
        {"a rejection that nothing handled after a timer is an uncaught exception",
         {"script.js"},
         "setTimeout(function () {\n  Promise.reject(new Error('no'));\n}, 0);\n", 1, "",
         "script.js:2: Error: no (in a promise that nothing handled)\n  @script.js:2:11\n"},
        {"a string handler that throws: where the code ran",
         {"script.js"}, "setTimeout('\\nnull.x', 0);", 1, "",
         "script.js:2: TypeError: null has no properties\n  @script.js:2:1\n"},
        {"a handler the module stops",
         {"-n", "a=1:1", "script.js"},
         "setTimeout(function () {\n  new Buffer('a').peek();\n}, 0);", 1, "",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "script.js:2: script stopped by the module\n"},
        {"a script that throws runs no timer",
         {"-e", "setTimeout(post, 0, 'never'); throw 1;"}, "", 1, "",
         "-e:1: uncaught exception: 1\n  @-e:1:31\n"},
        {"a handler that cannot be made a string",
         {"-e", "setTimeout(Symbol())"}, "", 1, "",
         "-e:1: TypeError: can't convert symbol to string\n  @-e:1:11\n"},
    };
    for (const Case &c : cases) {
        // All rows share the lines below, so the label is what tells a failing row from the
        // others.
        SCOPED_TRACE(c.what);
        // Rows with -e leave any script.js from an earlier row in place, which is harmless because
        // their arguments do not name it.
        if (!c.script.empty()) write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

// Writes to files wait for the timers: a buffer that a timer fills is written
// as the timer left it.
TEST_F(Runner, WritesComeAfterTheLastTimer) {
    // The 20 ms delay puts the poke well after the script's last line, so a write made as soon as
    // the script ended would miss these samples.
    write_text("script.js",
               "var b = new Buffer('a');\n"
               "setTimeout(function () { b.poke(1, 0, [0.5, 0.25]); }, 20);\n");
    // The buffer has 1 channel and 2 frames, just what the poke fills. Float encoding stores 0.5
    // and 0.25 exactly, which allows the comparison below to be for equality.
    Result r = run({"-n", "a=1:2", "--encoding", "float", "-w", "a=out.wav", "script.js"});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out;
    // Stops here if the file cannot be read, since the samples would then mean nothing.
    ASSERT_TRUE(read_audio(path("out.wav"), &out));
    EXPECT_EQ(out.samples, (std::vector<float>{0.5f, 0.25f}));
}

// The web's clamp: timers set by handlers up to five timers deep run at
// once, the 18 set from deeper handlers wait 4 ms each.
// Judged by the time the script itself measures, as a floor only: a loaded
// machine may take longer, never less.
TEST_F(Runner, NestedTimersAreClampedAfterFiveLevels) {
    // The direct call makes n 1, and calls 1 to 24 each set one timer, so call 25 posts. The first
    // timer is set by the script and the next five by handlers one to five deep, which leaves 24 -
    // 6 = 18 clamped ones and a floor of 72 ms. Whole milliseconds from Date.now() do not blur
    // that floor, because rounding both readings down cannot bring a true 72 below 72.
    write_text("script.js",
               "var n = 0, start = Date.now();\n"
               "function next() {\n"
               "  if (++n < 25) return setTimeout(next, 0);\n"
               "  post(Date.now() - start >= 18 * 4 ? 'clamped' : 'not clamped');\n"
               "}\nnext();\n");
    Result r = run({"script.js"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "clamped");
}

}  // namespace
}  // namespace runner_test
