// velmor-run and the engine around a script: the size of the script heap
// (the machine's memory, or --max-heap) and where a script ran out of it,
// the stack printed under an uncaught exception, and more than one file:
// load(PATH, ...) and --preload.
#include <sys/stat.h>
#include <unistd.h>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// A million small objects in an array, the loop at line 3; more than the
// engine's own default heap of 32 MiB holds.
const char kManyObjects[] =
    "var kept = [];\n"
    "function grow(n) {\n"
    "  for (var i = 0; i < n; i++) kept.push({i: i});\n"
    "}\n";

// Each case fills the heap from a different place: a preloaded function, a loaded file or the
// script itself. The expected message names the file whose line was running, not the one that
// called it.
TEST_F(Runner, TheScriptHeapIsTheMachinesAndMaxHeapLowersIt) {
    write_text("grow.js", kManyObjects);
    write_text("lib.js", "\n\nvar more = [];\nwhile (true) more.push({});\n");
    // A failed run still shows what it printed before memory ran out, and exits with 1. In the
    // catching case the script sets kept to null first, so the array can be collected before print
    // needs memory. A limit of 1536K is no whole number of MiB and is expected back in KiB.
    const Case cases[] = {
        {"a million objects fit by default",
         {"--preload", "grow.js", "script.js"},
         "grow(1e6);\nprint(kept.length);", 0, "1000000\n", ""},
        {"beyond --max-heap: the file and line where memory ran out, and the limit",
         {"--max-heap", "4M", "--preload", "grow.js", "script.js"},
         "print('before');\ngrow(1e6);\nprint('never');", 1, "before\n",
         "grow.js:3: out of memory (the script heap is limited to 4 MiB; --max-heap sets the "
         "limit)\n"},
        {"in a loaded file: that file and its line",
         {"--max-heap=2m", "script.js"}, "load('lib.js');", 1, "",
         "lib.js:4: out of memory (the script heap is limited to 2 MiB; --max-heap sets the "
         "limit)\n"},
        {"an out-of-memory that the script catches lets it go on",
         {"--max-heap", "4M", "--preload", "grow.js", "script.js"},
         "try { grow(1e6); } catch (e) { kept = null; print('caught:', e); }\nprint('after');",
         0, "caught: out of memory\nafter\n", ""},
        {"the limit shown as given", {"--max-heap", "1536K", "script.js"},
         "var a = [];\nfor (;;) a.push({});", 1, "",
         "script.js:2: out of memory (the script heap is limited to 1536 KiB; --max-heap sets "
         "the limit)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

// Both ends of the range are accepted, in more than one spelling: 1048576 bytes is 1M, and
// 4294967296 bytes and 4194304K are both 4G. A small letter works as a suffix too.
TEST_F(Runner, MaxHeapTakesSizesFromOneMebibyteToFourGibibytes) {
    for (const char *size : {"1M", "1048576", "64m", "2G", "4G", "4294967296", "4194304K"}) {
        SCOPED_TRACE(size);
        expect_case(run({"--max-heap", size, "-e", "print('ran')"}), {"", {}, "", 0, "ran\n", ""});
    }
    const std::string why = ": SIZE must be a whole number of bytes, or of K, M or G, from 1M "
                            "to 4G\n";
    // 1048575 and 4294967297 lie one byte outside the range. The long row of nines exceeds 64 bits
    // even before the G multiplies it, so it must be refused rather than wrap round to a size that
    // fits.
    for (const char *size : {"0", "1K", "1048575", "4097M", "5G", "4294967297", "1.5G", "-1M",
                             "+1M", " 1M", "1M ", "1MB", "1T", "M", "",
                             "99999999999999999999G"}) {
        SCOPED_TRACE(size);
        // Empty standard output shows that the code of -e did not run. The message repeats the
        // size exactly as given, blanks included.
        expect_case(run({"--max-heap", size, "-e", "print('ran')"}),
                    {"", {}, "", 2, "", "velmor-run: --max-heap " + std::string(size) + why});
    }
    // As the last word the option has no value at all, which gives another message than an empty
    // value does.
    expect_case(run({"-e", "print('ran')", "--max-heap"}),
                {"", {}, "", 2, "", "velmor-run: option --max-heap needs a value\n"});
}

TEST_F(Runner, AnUncaughtExceptionPrintsItsStack) {
    write_text("lib.js", "function check(x) {\n  if (!x) throw new TypeError('no x');\n}\n");
    // Columns count from 1. For an Error the innermost frame points at the new expression, column
    // 9 in "  throw new Error"; for a plain value it points at the throw itself. Top-level code
    // has no function name, so its frame begins with @. A syntax error comes up before any code of
    // the script runs, so no frame is printed.
    const Case cases[] = {
        {"one frame a line, innermost first, under the line of the exception",
         {"script.js"},
         "function inner(n) {\n  throw new Error('deep ' + n);\n}\n"
         "function outer() {\n  inner(2);\n}\nouter();",
         1, "",
         "script.js:2: Error: deep 2\n"
         "  inner@script.js:2:9\n"
         "  outer@script.js:5:8\n"
         "  @script.js:7:1\n"},
        {"a thrown value that is not an Error: where it was thrown",
         {"script.js"}, "var o = {\n  f() { throw 'plain'; }\n};\no.f();", 1, "",
         "script.js:2: uncaught exception: plain\n  f@script.js:2:9\n  @script.js:4:3\n"},
        {"through a loaded file: each frame in its own file",
         {"script.js"}, "load('lib.js');\n\ncheck(0);", 1, "",
         "lib.js:2: TypeError: no x\n  check@lib.js:2:17\n  @script.js:3:6\n"},
        {"in a promise job: the frames of the job",
         {"script.js"},
         "Promise.resolve().then(function later() {\n  null.x;\n});", 1, "",
         "script.js:2: TypeError: null has no properties (in a promise that nothing handled)\n"
         "  later@script.js:2:3\n"},
        {"a syntax error has no stack", {"script.js"}, "var x = 1;\nx +;", 1, "",
         "script.js:2: SyntaxError: expected expression, got ';'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, LoadRunsFilesInTheScriptsGlobal) {
    fs::create_directories(path("app/lib"));
    // b.js lies beside a.js in app/lib, so this nested load works only if the path is taken from
    // the folder of a.js and not from that of main.js.
    write_text("app/lib/a.js", "var fromA = 'a';\nload('b.js');\n");
    // A top-level let is visible to later scripts but is no property of the global object, which
    // is why typeof this.fromB is undefined while this.fromA is a.
    write_text("app/lib/b.js", "let fromB = 'b';\nfunction twice(x) { return 2 * x; }\n");
    // Calls twice from b.js, so it succeeds only when b.js has run first; afterB is then 4.
    write_text("app/lib/c.js", "var afterB = twice(2);\n");
    write_text("app/lib/throws.js", "var before = 1;\n\nthrow new RangeError('from throws');\n");
    write_text("app/lib/bad.js", "var = 1;\n");
    write_text("top.js", "var fromTop = 'top';\n");
    // In the NUL case the doubled backslash leaves the escape for the script to read. A real NUL
    // in the argument would end the command-line string there.
    const Case cases[] = {
        {"paths from the calling file's folder; var, let and functions shared",
         {"app/main.js"},
         "load('lib/a.js');\nprint(fromA, fromB, twice(21), this.fromA, typeof this.fromB);", 0,
         "a b 42 a undefined\n", ""},
        {"several files in order, and load() gives undefined",
         {"app/main.js"}, "print(load('lib/b.js', 'lib/c.js'), afterB);", 0, "undefined 4\n",
         ""},
        {"code of -e loads from the current folder", {"-e", "load('top.js'); print(fromTop)"},
         "", 0, "top\n", ""},
        {"an absolute path", {"-e", "load('" + path("top.js").string() + "'); print(fromTop)"},
         "", 0, "top\n", ""},
        {"what a loaded file throws: its own file and line, and the files after it do not run",
         {"app/main.js"}, "\nload('lib/throws.js', 'top.js');", 1, "",
         "app/lib/throws.js:3: RangeError: from throws\n"
         "  @app/lib/throws.js:3:7\n  @app/main.js:2:5\n"},
        {"a loaded file the script catches from",
         {"app/main.js"},
         "try { load('lib/throws.js'); } catch (e) { print(e.name, before); }", 0,
         "RangeError 1\n", ""},
        {"a syntax error in a loaded file names it", {"app/main.js"}, "load('lib/bad.js');", 1,
         "", "app/lib/bad.js:1: SyntaxError: missing variable name\n  @app/main.js:1:5\n"},
        {"a file that is not there is an error at the call",
         {"app/main.js"}, "\nload('lib/none.js');", 1, "",
         "app/main.js:2: Error: load: cannot read app/lib/none.js: No such file or directory\n"
         "  @app/main.js:2:5\n"},
        {"a path with a NUL is refused", {"-e", "load('top.js\\0x')"}, "", 1, "",
         "-e:1: Error: load: a file name cannot hold a NUL character\n  @-e:1:5\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that use -e have an empty script and do not run this file; the others need it
        // rewritten each time.
        write_text("app/main.js", c.script);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, PreloadRunsFilesBeforeTheScript) {
    write_text("stub.js", "var host = {name: function () { return 'stand-in'; }};\n");
    // Adds one o at each run: the first finds order undefined and makes it "o", a second makes
    // "oo". A repeated var keeps the value it finds.
    write_text("order.js", "var order = (typeof order === 'undefined' ? '' : order) + 'o';\n");
    write_text("throws.js", "\nthrow new Error('in preload');\n");
    // In the first case the --preload after -- belongs to the script: were it taken as an option,
    // order would be "oo". A preload that throws ends with status 1, one that cannot be read with
    // status 2.
    const Case cases[] = {
        {"stand-ins of host globals, in the order given, in the script's global",
         {"--preload", "stub.js", "--preload=order.js", "script.js", "--", "--preload",
          "order.js"},
         "print(host.name(), order, scriptArgs);", 0, "stand-in o --preload,order.js\n", ""},
        {"repeated", {"--preload", "order.js", "--preload", "order.js", "script.js"},
         "print(order);", 0, "oo\n", ""},
        {"a preload that throws ends the run before the script", {"--preload", "throws.js",
         "script.js"}, "print('never');", 1, "",
         "throws.js:2: Error: in preload\n  @throws.js:2:7\n"},
        {"a preload that cannot be read: status 2 before anything runs",
         {"--preload", "stub.js", "--preload", "none.js", "script.js"}, "print('never');", 2,
         "", "velmor-run: cannot read none.js: No such file or directory\n"},
        {"an empty name", {"--preload", "", "script.js"}, "", 2, "",
         "velmor-run: option --preload needs a file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

// Script text comes from regular files, or from standard input by its name
// (/dev/stdin): a device that never ends, or a named pipe that no one
// writes, as the script, a --preload file or a file of load(), is refused
// with one line rather than read into memory without end or waited on.
// So is a file longer than a script may be.
TEST_F(Runner, ScriptFilesThatNeverEndAreRefused) {
    // Opening a pipe for reading normally blocks until a writer comes, so a runner that simply
    // opened it would hang the test.
    ASSERT_EQ(mkfifo(path("fifo.js").c_str(), 0600), 0);
    // truncate needs a file that exists, so an empty one is made first.
    write_text("huge.js", "");
    // One byte more than 1024 MiB. Growing a file this way writes no data, so the test stays
    // quick.
    ASSERT_EQ(truncate(path("huge.js").c_str(), (int64_t(1) << 30) + 1), 0) << "making it";
    write_text("stdin.js", "print('from standard input');");
    const std::string refused = ": it is not a regular file (nor standard input)";
    // A refused script or preload ends the run with status 2. From load() the refusal is an
    // exception in the script, so it gives status 1 and a stack, or can be caught.
    const Case cases[] = {
        {"a device as the script", {"/dev/zero"}, "", 2, "",
         "velmor-run: cannot read /dev/zero" + refused + "\n"},
        {"another", {"/dev/urandom"}, "", 2, "",
         "velmor-run: cannot read /dev/urandom" + refused + "\n"},
        {"a named pipe no one writes", {"fifo.js"}, "", 2, "",
         "velmor-run: cannot read fifo.js" + refused + "\n"},
        {"a device preloaded", {"--preload", "/dev/zero", "-e", "print('never')"}, "", 2, "",
         "velmor-run: cannot read /dev/zero" + refused + "\n"},
        {"a device loaded", {"-e", "load('/dev/zero')"}, "", 1, "",
         "-e:1: Error: load: cannot read /dev/zero" + refused + "\n  @-e:1:5\n"},
        {"a named pipe loaded, caught", {"-e", "try { load('fifo.js') } catch (e) { print(1) }"},
         "", 0, "1\n", ""},
        {"a file longer than a script may be", {"huge.js"}, "", 2, "",
         "velmor-run: cannot read huge.js: it is longer than 1024 MiB, the most a script "
         "file may hold\n"},
        {"standard input by its name", {"/dev/stdin"}, "", 0, "from standard input\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets stdin.js as its standard input, but only the /dev/stdin case is expected
        // to print its text.
        expect_case(run_with_input(c.args, "stdin.js"), c);
    }
}

}  // namespace
}  // namespace runner_test
