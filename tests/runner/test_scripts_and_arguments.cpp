// velmor-run running scripts: what they print and post, the console lines and
// the exit status they give, the arguments they get, --strict, the module
// they run with, and help and version.
#include <sndfile.h>

#include <algorithm>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Runs velmor-run as a user would, with small scripts and arguments, and holds its exit status,
// standard output and standard error against expected text. Scripts, audio and links are first put
// in the test's own directory, so the arguments can name them by bare file names. Where a whole
// result can be stated it is a Case (label, arguments, script text, status, output, errors), and
// run's Result goes to expect_case with it; elsewhere the Result's fields are checked directly.
// The runs of one test share that directory, so a file left by one row is still there for the
// next.
TEST_F(Runner, ScriptsGiveTheirOutputConsoleLinesAndStatus) {
    // Status 1 goes with a script that fails or is stopped, 2 with a file the runner cannot read
    // or write; what was posted before either still counts as output. The s suffix on the first
    // row's output keeps the text after its NUL, where a plain literal would end. Lengths are in
    // milliseconds: 5 frames at 22050.5 Hz are 5 / 22050.5 * 1000 = 0.2267..., and 10 frames
    // giving 0.2083... show a rate of 48000 Hz when none is given.
    const Case cases[] = {
        {"post: strings one space apart, nothing added",
         {"script.js"},
         "post('a', 1, 2.5, -0, null, undefined, true, [1, [2, 3]], {});\n"
         "post();\npost('|', '\\u00fc\\u266b', 'x\\0y');",
         0, "a 1 2.5 0 null undefined true 1,2,3 [object Object]| \xc3\xbc\xe2\x99\xab x\0y"s, ""},
        {"the source is UTF-8", {"script.js"}, "post('\xc3\xa9')", 0, "\xc3\xa9", ""},
        {"console lines go to standard error, one per line; the script goes on",
         {"-n", "a=1:1", "script.js"},
         "var b = new Buffer('a');\nb.poke(1, 0, 'x');\nb.poke(1, 0, true);\npost('done');", 0,
         "done",
         "js: Buffer poke method received invalid sample value\n"
         "js: Buffer poke method received invalid sample value\n"},
        {"an uncaught exception: file, line and message",
         {"script.js"}, "post('before');\n\nthrow new Error('boom');\npost('after');", 1,
         "before", "script.js:3: Error: boom\n  @script.js:3:7\n"},
        {"a thrown value that is not an Error", {"script.js"}, "\nthrow 5;", 1, "",
         "script.js:2: uncaught exception: 5\n  @script.js:2:1\n"},
        {"a syntax error", {"script.js"}, "post('x');\nvar = 1;", 1, "",
         "script.js:2: SyntaxError: missing variable name\n"},
        {"-e code is named -e", {"-e", "post(1 + 1); undefinedName"}, "", 1, "2",
         "-e:1: ReferenceError: undefinedName is not defined\n  @-e:1:14\n"},
        {"a script the module stops: its line, where it was stopped, status 1",
         {"-n", "a=1:4", "script.js"},
         "var b = new Buffer('a');\nfunction read() {\n  return b.peek(1);\n}\npost('x');\n"
         "try { read(); } catch (e) { post('caught'); }\npost('never');",
         1, "x",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "script.js:3: script stopped by the module\n"},
        {"a stop in the constructor", {"-e", "post('x');\nnew Buffer();"}, "", 1, "x",
         "js: buffer requires one argument -- the name of the buffer~ to reference\n"
         "-e:2: script stopped by the module\n"},
        {"no gc() without --expose-gc", {"-e", "post(typeof gc)"}, "", 0, "undefined", ""},
        {"gc() with --expose-gc runs a collection",
         {"--expose-gc", "-n", "a=1:1", "-e",
          "for (var i = 0; i < 100; i++) new Buffer('a'); gc(); post(typeof gc)"},
         "", 0, "function", ""},
        {"--new: zero-filled buffers of the given size and rate",
         {"-n", "a=2:10", "--new", "b=1:0@44100", "--new=c=3:5@22050.5", "-nd=1:3", "script.js"},
         "var a = new Buffer('a'), b = new Buffer('b'), c = new Buffer('c');\n"
         "post([a.channelcount(), a.framecount(), a.length()],\n"
         "     [b.channelcount(), b.framecount(), b.length()],\n"
         "     [c.channelcount(), c.framecount(), c.length()], new Buffer('d').framecount(),\n"
         "     a.peek(2, 0, 10).every(function (v) { return v === 0; }));",
         0, "2,10,0.20833333333333334 1,0,0 3,5,0.22675222784063853 3 true", ""},
        {"options may follow the script", {"script.js", "-n", "a=1:3"},
         "post(new Buffer('a').framecount())", 0, "3", ""},
        {"after --, an argument is the script even when it looks like an option",
         {"--", "-script.js"}, "", 2, "",
         "velmor-run: cannot read -script.js: No such file or directory\n"},
        {"promise jobs run after the script",
         {"-e", "Promise.resolve().then(function () { post('job'); }); post('script');"}, "",
         0, "scriptjob", ""},
        {"a rejection that something handles",
         {"-e", "Promise.reject(new Error('x')).catch(function (e) { post(e.message); });"},
         "", 0, "x", ""},
        {"a rejection that nothing handles is an uncaught exception",
         {"script.js"},
         "async function main() {\n  post('main');\n  await null;\n  throw new Error('late');\n}\n"
         "main();",
         1, "main",
         "script.js:4: Error: late (in a promise that nothing handled)\n"
         "  main@script.js:4:9\n  async*@script.js:6:1\n"},
        {"a stop inside a promise job ends the script",
         {"-n", "a=1:1", "script.js"},
         "Promise.resolve().then(function () {\n  new Buffer('a').peek();\n})"
         ".then(function () { post('never'); });",
         1, "",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "script.js:2: script stopped by the module\n"},
        {"--write that fails after the script completed: status 2",
         {"-n", "a=1:1", "-w", "a=out.flac", "-e", "post('ran'); new Buffer('a').send('sr', 1e6)"},
         "", 2, "ran",
         "velmor-run: cannot write out.flac: FLAC (pcm24) holds rates up to 655350 Hz, the "
         "buffer's is 1000000 Hz\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty script field means that the row brings its code with -e or, in the row after
        // --, that -script.js must not exist. A script.js from an earlier row may still lie there,
        // so a row that names script.js has to bring its own text.
        if (!c.script.empty()) write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

// Script arguments: whatever follows the script (or -e CODE) from its first
// argument on, or after "--", is scriptArgs; options before it stay options.
TEST_F(Runner, ScriptArguments) {
    // JSON shows where each argument begins and ends. The frame count tells which -n took effect:
    // with a=1:2 before the script and a=1:5 after --, a 2 proves that the second went to the
    // script and not to the runner.
    write_text("show.js", "post(JSON.stringify(scriptArgs), new Buffer('a').framecount())");
    // The first argument that is not an option, here x, ends the runner's options: -n a=1:3 before
    // x still makes the buffer, while -n after x is passed on with a note. A -- that comes before
    // the script's arguments is dropped, but one after x is an argument like the others. With -e
    // the code is the script already, so a.js is an argument, and the empty one shows as nothing
    // between two bars.
    const Case cases[] = {
        {"none", {"-n", "a=1:2", "show.js"}, "", 0, "[] 2", ""},
        {"after the script", {"-n", "a=1:2", "show.js", "x", "-n", "b=1:1", "--", "-e"}, "", 0,
         "[\"x\",\"-n\",\"b=1:1\",\"--\",\"-e\"] 2",
         "velmor-run: note: -n went to the script as an argument (its arguments begin at x); give "
         "velmor-run's options before that, or write -- before arguments meant for the script\n"},
        {"options between the script and its first argument",
         {"show.js", "-n", "a=1:3", "x"}, "", 0, "[\"x\"] 3", ""},
        {"after --", {"-n", "a=1:2", "show.js", "--", "-n", "a=1:5"}, "", 0,
         "[\"-n\",\"a=1:5\"] 2", ""},
        {"-- before the script", {"-n", "a=1:2", "--", "show.js", "-q"}, "", 0, "[\"-q\"] 2", ""},
        {"with -e", {"-n", "a=1:2", "-e", "post(scriptArgs.join('|'))", "a.js", "", "\xc3\xa9"}, "",
         0, "a.js||\xc3\xa9", ""},
        {"a second -e is still a second script", {"show.js", "-e", "1"}, "", 2, "",
         "velmor-run: more than one script given: -e 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

// --strict: a console line of a buffer object (a refused message, such as a
// read that failed) makes the run end with status 1 and nothing written.
TEST_F(Runner, StrictFailsTheRunOnAnyBufferObjectLine) {
    // No test file is named missing.wav, so the read fails, yet send returns 0 and the buffer
    // keeps its 2 frames. The script cannot tell from these; only the console line shows the
    // failure, which is what --strict acts on.
    const char *failed_read =
        "var a = new Buffer('a'); post(a.send('read', 'missing.wav'), a.framecount())";
    // The * that ends the first row's errors stands for the rest of the line, which the second row
    // spells out. The verdict counts lines, so a refused message and a refused rate make 2, and it
    // names their source: a buffer object or the module.
    const Case cases[] = {
        {"without --strict the read only posts", {"-n", "a=1:2", "-w", "a=o.wav", "-e", failed_read},
         "", 0, "0 2", "buffer~ a: read: cannot read missing.wav: *"},
        {"with --strict",
         {"--strict", "-n", "a=1:2", "-w", "a=o.wav", "-e", failed_read}, "", 1, "0 2",
         "buffer~ a: read: cannot read missing.wav: No such file or directory\n"
         "velmor-run: --strict: 1 console line of a buffer object; nothing written\n"},
        {"two lines",
         {"--strict", "-n", "a=1:2", "-e",
          "var a = new Buffer('a'); a.send('bogus'); a.send('sr', -1)"},
         "", 1, "",
         "buffer~ a: doesn't understand \"bogus\"\n"
         "buffer~ a: sr: RATE must be a number above 0, not -1\n"
         "velmor-run: --strict: 2 console lines of a buffer object; nothing written\n"},
        {"the module's own lines count too",
         {"--strict", "-n", "a=1:2", "-e", "new Buffer('a').poke(1, 0, 'x')"}, "", 1, "",
         "js: Buffer poke method received invalid sample value\n"
         "velmor-run: --strict: 1 console line of the module; nothing written\n"},
        {"a file name holding NUL: the module refuses the message, nothing is written",
         {"--strict", "-n", "a=1:2", "-e", "post(new Buffer('a').send('write', 'o.wav\\0.txt'))"},
         "", 1, "-1",
         "js: buffer send() cannot carry a NUL character in a string\n"
         "velmor-run: --strict: 1 console line of the module; nothing written\n"},
        {"a clean run", {"--strict", "-n", "a=1:2", "-w", "a=o.wav", "-e", "1"}, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first row succeeds and writes o.wav; left in place, it would make the next row,
        // which must write nothing, look as if it had. Removing a file that is not there is no
        // error, so the first row passes here too.
        fs::remove(path("o.wav"));
        expect_case(run(c.args), c);
        // This finds -w only as an argument of its own, so a row that used --write or joined the
        // name to -w would be taken for one that writes nothing.
        bool writes = std::find(c.args.begin(), c.args.end(), "-w") != c.args.end();
        // The file must exist exactly when the row asks for it and succeeds. This also covers the
        // row with NUL in its file name: cut at the NUL, that name would be o.wav, and the file
        // would turn up here.
        EXPECT_EQ(fs::exists(path("o.wav")), writes && c.status == 0);
    }
}

// The default module is found from the runner's own location; --module takes
// a path as given, a bare file name meaning a file in this directory.
TEST_F(Runner, ModuleOption) {
    fs::create_symlink(PLENWICK_MODULE, path("plenwick.so"));
    // The empty list is the run with the default module; the others give the path as a separate
    // argument, after = and joined to -m. The first element spells out its type because the
    // compiler cannot deduce the list's element type from bare braces.
    for (const std::vector<std::string> &module :
         {std::vector<std::string>{}, {"-m", PLENWICK_MODULE}, {"--module=plenwick.so"},
          {"-mplenwick.so"}}) {
        std::vector<std::string> args = module;
        args.insert(args.end(), {"-n", "a=1:3", "-e", "post(new Buffer('a').framecount())"});
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The 3 is the frame count of a=1:3 read back through a Buffer, so it shows that the
        // module was loaded and works, not just that its path was accepted.
        EXPECT_EQ(r.out, "3");
    }
}

TEST_F(Runner, HelpAndVersionGoToStandardOutput) {
    for (const char *help : {"-h", "--help"}) {
        // Help is asked for after a valid option and before an unknown one: status 0 and an empty
        // standard error show that --bogus is not complained of once help is given.
        Result r = run({"-n", "a=1:1", help, "--bogus"});
        EXPECT_EQ(r.status, 0);
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the output begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: velmor-run [options] SCRIPT.js [ARG...]\n", 0), 0u) << r.out;
        for (const char *option :
             {"--buffer NAME=FILE", "--new NAME=CHANNELS:FRAMES[@RATE]", "--write NAME=FILE",
              "--type TYPE", "--encoding ENC", "--quality Q", "--plot NAME=FILE",
              "--module PATH", "--strict", "--progress", "-q, --quiet", "--expose-gc",
              "--version", "-e CODE [ARG...]", "scriptArgs"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.err, "");
    }
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "velmor-run "s + VELMOR_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// An audio file given where the script belongs ("velmor-run in.wav
// normalise.js") fails as a syntax error, and a line after it says what the
// file looks like and how to load it; a script with a syntax error of its
// own gets no such line.
TEST_F(Runner, AudioGivenAsAScriptIsCalledAudio) {
    const Audio tone{1, 100, 8000, 0, std::vector<float>(100, 0.5f)};
    write_wav(path("in.wav"), tone);
    write_audio(path("in.flac"), tone, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(path("in.aiff"), tone, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    write_text("bad.js", "var = 1;\n");
    // An empty container marks the control row, a script with a syntax error of its own, which
    // must not get the line about audio. In the first row in.wav takes the script's place and
    // normalise.js becomes its argument; the --preload row expects the same help for a file loaded
    // ahead of the script.
    const struct {
        std::vector<std::string> args;
        std::string file, container;
    } cases[] = {
        {{"in.wav", EXAMPLES_DIR "/normalise.js"}, "in.wav", "WAV"},
        {{"in.flac"}, "in.flac", "FLAC"},
        {{"-n", "sound=1:1", "in.aiff", "0.5"}, "in.aiff", "AIFF"},
        {{"--preload", "in.wav", "-e", ""}, "in.wav", "WAV"},
        {{"bad.js"}, "bad.js", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        // Only the start is compared, since what follows SyntaxError depends on the bytes the
        // parser met.
        EXPECT_EQ(r.err.rfind(c.file + ":1: SyntaxError: ", 0), 0u) << r.err;
        const std::string line = "velmor-run: " + c.file + " looks like audio (" + c.container +
                                 "), not a script; load it into a buffer with -b NAME=" + c.file +
                                 "\n";
        EXPECT_EQ(r.err.find("looks like audio") != std::string::npos, !c.container.empty())
            << r.err;
        if (!c.container.empty()) {
            // Without this check, an error text shorter than the line would make the unsigned
            // subtraction below wrap round, and substr would throw instead of the test failing
            // with a message.
            ASSERT_GE(r.err.size(), line.size());
            EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
        }
    }
}

// A script that cannot be found, named as an example script is, gets the
// example's place in the line: the examples lie in a folder of their own.
TEST_F(Runner, AMissingScriptThatIsAnExampleIsShownWhereItIs) {
    // Normalising works on the text alone: a runner at /x/bin/velmor-run gives
    // /x/share/plenwick/examples. The message is compared as text, so a path still holding bin/..
    // would not match.
    const std::string examples =
        (fs::path(VELMOR_RUN_BUILT).parent_path() / "../share/plenwick/examples")
            .lexically_normal()
            .string();
    // Neither name exists in the test's directory yet. The message repeats the name as typed, but
    // both forms point to the same example, found by its last part.
    for (const char *script : {"normalise.js", "examples/normalise.js"}) {
        expect_case(run({"-n", "sound=1:1", script}),
                    Case{script, {}, "", 2, "",
                         "velmor-run: cannot read "s + script +
                             ": No such file or directory; the example script of that name is " +
                             examples + "/normalise.js\n"});
    }
    // This has to follow the loop, whose runs need the name to be missing. Now a file of that name
    // is there and is run with no mention of the example; its output ends in a newline because
    // print adds one, as post does not.
    write_text("normalise.js", "print('mine')");
    expect_case(run({"-n", "sound=1:1", "normalise.js"}), Case{"", {}, "", 0, "mine\n", ""});
}

}  // namespace
}  // namespace runner_test
