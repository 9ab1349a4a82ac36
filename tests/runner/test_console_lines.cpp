// What velmor-run shows on standard error for console lines and for its own
// notes and errors: one line each, whatever they name, with control
// characters shown as escapes.
#include <algorithm>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// A message name, a file name or an option's value that holds a newline, a
// carriage return, a tab or a terminal escape prints one line, escaped, and
// never a line that passes for another.
TEST_F(Runner, ConsoleAndRunnerLinesAreOneLineEach) {
    const Case cases[] = {
        {"a message name with a newline",
         {"-n", "s=1:1", "-e", "new Buffer('s').send('x\\nvelmor-run: fake')"}, "", 0, "",
         "buffer~ s: doesn't understand \"x\\nvelmor-run: fake\"\n"},
        {"tab, carriage return, escape, DEL, C1; a backslash and UTF-8 kept",
         {"-n", "s=1:1", "-e", "new Buffer('s').send('a\\tb\\rc\\x1b[2Jd\\x7f\\u009be\\\\n\\u00e9')"},
         "", 0, "", "buffer~ s: doesn't understand \"a\\tb\\rc\\x1b[2Jd\\x7f\\u009be\\n\xc3\xa9\"\n"},
        {"--strict counts the line as the module posted it",
         {"--strict", "-n", "s=1:1", "-e", "new Buffer('s').send('x\\ny')"}, "", 1, "",
         "buffer~ s: doesn't understand \"x\\ny\"\n"
         "velmor-run: --strict: 1 console line of a buffer object; nothing written\n"},
        {"an error naming a file", {"-n", "s=1:1", "-w", "s=no\nvelmor-run: fake/x.wav", "-e", ""},
         "", 2, "", "velmor-run: cannot write no\\nvelmor-run: fake/x.wav: no directory no\\nvelmor-run: fake\n"},
        {"an option's value", {"-n", "s\x1b[31m=1", "-e", ""}, "", 2, "",
         "velmor-run: -n s\\x1b[31m=1: expected NAME=CHANNELS:FRAMES[@RATE]\n"},
        {"a note naming a file",
         {"-n", "s=1:2", "--encoding", "pcm16", "-w", "s=a\rb.wav", "-e", "new Buffer('s').poke(1, 0, 2)"},
         "", 0, "", "velmor-run: a\\rb.wav: 1 sample of buffer s beyond -1..1 clipped\n"},
        {"an uncaught exception's message and its stack",
         {"-e", "var g = {['f\\ny']: function () { throw new Error('a\\nvelmor-run: x'); }}; g['f\\ny']()"},
         "", 1, "", "-e:1: Error: a\\nvelmor-run: x\n  f\\ny@-e:1:40\n  @-e:1:77\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

// The progress bar names the file escaped as well.
TEST_F(Runner, ProgressNamesTheFileEscaped) {
    write_wav(path("a\nb.wav"), Audio{1, 100, 48000, 0, std::vector<float>(100, 0.1f)});
    Result r = run({"--progress", "-b", "s=a\nb.wav", "-e", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\rvelmor-run: reading a\\nb.wav ["), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace runner_test
