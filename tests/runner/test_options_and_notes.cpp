// velmor-run saying what it did with what it was given: script arguments
// spelled like its own options, two outputs to one file, names that scripts
// made a Buffer for and that no buffer had, --strict over every line that
// says a call fell short, the line of a run that stopped, and the help.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "runner_fixture.h"
#include "velmor_audio_file.h"

namespace runner_test {
namespace {

const char kArgsScript[] = "post(JSON.stringify(scriptArgs))";

std::string moved_note(const std::string &arg, const std::string &first) {
    return "velmor-run: note: " + arg + " went to the script as an argument (its arguments " +
           "begin at " + first + "); give velmor-run's options before that, or write -- " +
           "before arguments meant for the script\n";
}

// The script's arguments still begin at its first argument; one spelled
// exactly like an option of the runner's gets a note on standard error,
// unless a "--" came before it.
TEST_F(Runner, ScriptArgumentsSpelledLikeOptionsGetANote) {
    write_text("args.js", kArgsScript);
    const Case cases[] = {
        {"a --write after the first argument is the script's",
         {"-n", "sound=1:4", "args.js", "0.5", "-w", "sound=out.wav"}, "", 0,
         "[\"0.5\",\"-w\",\"sound=out.wav\"]", moved_note("-w", "0.5")},
        {"long options, with and without a value",
         {"-n", "a=1:4", "args.js", "x", "--write=a=out.wav", "--strict"}, "", 0,
         "[\"x\",\"--write=a=out.wav\",\"--strict\"]",
         moved_note("--write=a=out.wav", "x") + moved_note("--strict", "x")},
        {"after -e CODE", {"-e", kArgsScript, "x", "-b"}, "", 0, "[\"x\",\"-b\"]",
         moved_note("-b", "x")},
        {"an empty first argument is shown as \"\"", {"args.js", "", "-m"}, "", 0,
         "[\"\",\"-m\"]", moved_note("-m", "\"\"")},
        {"after -- nothing is said", {"-n", "a=1:4", "args.js", "--", "-w", "a=out.wav"}, "", 0,
         "[\"-w\",\"a=out.wav\"]", ""},
        {"nor after a -- among the script's arguments",
         {"args.js", "x", "--", "-w", "--buffer"}, "", 0, "[\"x\",\"--\",\"-w\",\"--buffer\"]",
         ""},
        {"look-alikes are the script's own", {"args.js", "x", "-5", "-wx", "--writer", "-", "-:"},
         "", 0, "[\"x\",\"-5\",\"-wx\",\"--writer\",\"-\",\"-:\"]", ""},
        {"-q before the script silences the note", {"-q", "args.js", "x", "-q"}, "", 0,
         "[\"x\",\"-q\"]", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// Two outputs to one file, however it is spelt, are refused before the
// script: status 2, one line, nothing written.
TEST_F(Runner, TwoOutputsToOneFileAreRefused) {
    fs::create_directory(path("sub"));
    write_text("earlier.wav", "earlier");
    fs::create_symlink("earlier.wav", path("link.wav"));
    ASSERT_EQ(link(path("earlier.wav").c_str(), path("hard.wav").c_str()), 0);
    const std::vector<std::string> fixtures = {"earlier.wav", "hard.wav", "link.wav", "sub"};
    const char *ran = "post('ran')";
    const Case cases[] = {
        {"the same name", {"-n", "a=1:1", "-n", "b=1:1", "-w", "a=x.wav", "-w", "b=x.wav", "-e",
         ran}, "", 2, "",
         "velmor-run: -w b=x.wav: the same file as -w a=x.wav (each file takes one output)\n"},
        {"spelt with ./", {"-n", "a=1:1", "-w", "a=x.wav", "--write", "a=./x.wav", "-e", ran}, "",
         2, "",
         "velmor-run: --write a=./x.wav: the same file as -w a=x.wav (each file takes one "
         "output)\n"},
        {"through a folder and ..", {"-n", "a=1:1", "-w", "a=x.wav", "-w", "a=sub/../x.wav", "-e",
         ran}, "", 2, "",
         "velmor-run: -w a=sub/../x.wav: the same file as -w a=x.wav (each file takes one "
         "output)\n"},
        {"by its absolute path", {"-n", "a=1:1", "-w", "a=x.wav", "-w",
         "a=" + path("x.wav").string(), "-e", ran}, "", 2, "",
         "velmor-run: -w a=" + path("x.wav").string() +
             ": the same file as -w a=x.wav (each file takes one output)\n"},
        {"a link and its target", {"-n", "a=1:1", "-w", "a=earlier.wav", "-w", "a=link.wav", "-e",
         ran}, "", 2, "",
         "velmor-run: -w a=link.wav: the same file as -w a=earlier.wav (each file takes one "
         "output)\n"},
        {"two hard links of one file", {"-n", "a=1:1", "-w", "a=earlier.wav", "-w", "a=hard.wav",
         "-e", ran}, "", 2, "",
         "velmor-run: -w a=hard.wav: the same file as -w a=earlier.wav (each file takes one "
         "output)\n"},
        {"a write and a plot", {"-n", "a=1:1", "--type", "wav", "-w", "a=p.png", "--plot",
         "a=p.png", "-e", ran}, "", 2, "",
         "velmor-run: --plot a=p.png: the same file as -w a=p.png (each file takes one "
         "output)\n"},
        {"two plots", {"-n", "a=1:1", "--plot", "a=p.svg", "--plot", "a=./p.svg", "-e", ran}, "",
         2, "",
         "velmor-run: --plot a=./p.svg: the same file as --plot a=p.svg (each file takes one "
         "output)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_EQ(names(), fixtures);
        EXPECT_EQ(read_text("earlier.wav"), "earlier");
    }
    // Different files, one of them the file read, are all written.
    write_wav(path("in.wav"), Audio{1, 2, 48000, 0, {0.25f, 0.5f}});
    Result r = run({"-b", "a=in.wav", "-w", "a=in.wav", "-w", "a=sub/in.wav", "--plot",
                    "a=in.png", "-e", ran});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *file : {"in.wav", "sub/in.wav", "in.png"})
        EXPECT_TRUE(fs::exists(path(file))) << file;
}

// A Buffer made for a name that no buffer had at any time during the run
// gives -1 and 0 everywhere, silently; once the script has completed, the
// runner names it, with the names buffers had, closest first.
TEST_F(Runner, NamesThatNoBufferHadAreNoted) {
    const Case cases[] = {
        {"another case of an existing name",
         {"-n", "sound=1:4", "-e", "var b = new Buffer('Sound'); post(b.framecount())"}, "", 0,
         "-1", "velmor-run: note: no buffer named \"Sound\" existed (buffers: sound)\n"},
        {"each name once, in order of name",
         {"-n", "sound=1:4", "-e",
          "for (var i = 0; i < 3; i++) { new Buffer('snd'); new Buffer('Sound'); }"},
         "", 0, "",
         "velmor-run: note: no buffer named \"Sound\" existed (buffers: sound)\n"
         "velmor-run: note: no buffer named \"snd\" existed (buffers: sound)\n"},
        {"closest first: the same letters, then fewest edits",
         {"-n", "left=1:1", "-n", "SOUND=1:1", "-n", "sounds=1:1", "-n", "right=1:1", "-n",
          "sund=1:1", "-n", "sound=1:1", "-e", "new Buffer('Sound')"},
         "", 0, "",
         "velmor-run: note: no buffer named \"Sound\" existed (buffers: SOUND, sound, sounds, "
         "sund and 2 more)\n"},
        {"no buffers at all", {"-e", "new Buffer('sound')"}, "", 0, "",
         "velmor-run: note: no buffer named \"sound\" existed (no buffers)\n"},
        {"names that exist say nothing",
         {"-n", "sound=1:4", "-e", "new Buffer('sound'); new Buffer('sound')"}, "", 0, "", ""},
        {"-q silences the note", {"-q", "-n", "sound=1:4", "-e", "new Buffer('Sound')"}, "", 0,
         "", ""},
        {"a script that threw has its own line",
         {"-n", "sound=1:4", "-e", "new Buffer('Sound'); throw new Error('x')"}, "", 1, "",
         "-e:1: Error: x\n  @-e:1:28\n"},
        {"many names: ten notes and a count",
         {"-e", "for (var i = 0; i < 12; i++) new Buffer('n' + (i + 10))"}, "", 0, "",
         [] {
             std::string lines;
             for (int i = 10; i < 20; ++i)
                 lines += "velmor-run: note: no buffer named \"n" + std::to_string(i) +
                          "\" existed (no buffers)\n";
             return lines + "velmor-run: note: and 2 more names that no buffer had\n";
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

// --strict fails a completed run on every line that says a call fell short:
// a buffer object's, the module's own, and the runner's notes of that kind;
// status 1, nothing written, whatever -q silenced.
TEST_F(Runner, StrictCountsTheModulesLinesAndTheRunnersNotes) {
    const Case cases[] = {
        {"a name no buffer had",
         {"--strict", "-n", "sound=1:4", "-w", "sound=o.wav", "-e", "new Buffer('Sound')"}, "", 1,
         "",
         "velmor-run: note: no buffer named \"Sound\" existed (buffers: sound)\n"
         "velmor-run: --strict: 1 note of the runner; nothing written\n"},
        {"under -q the note is silent, the verdict is not",
         {"-q", "--strict", "-n", "sound=1:4", "-w", "sound=o.wav", "-e", "new Buffer('Sound')"},
         "", 1, "", "velmor-run: --strict: 1 note of the runner; nothing written\n"},
        {"every kind at once",
         {"--strict", "-n", "sound=1:4", "-w", "sound=o.wav", "-e",
          "var b = new Buffer('sound'); b.poke(1, 0, 'x'); b.send('bogus');"
          "new Buffer('a'); new Buffer('b');"},
         "", 1, "",
         "js: Buffer poke method received invalid sample value\n"
         "buffer~ sound: doesn't understand \"bogus\"\n"
         "velmor-run: note: no buffer named \"a\" existed (buffers: sound)\n"
         "velmor-run: note: no buffer named \"b\" existed (buffers: sound)\n"
         "velmor-run: --strict: 1 console line of a buffer object, 1 console line of the "
         "module, 2 notes of the runner; nothing written\n"},
        {"a clean run writes", {"--strict", "-n", "sound=1:4", "-w", "sound=o.wav", "-e", "1"},
         "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("o.wav"));
        expect_case(run(c.args), c);
        EXPECT_EQ(fs::exists(path("o.wav")), c.status == 0);
    }
}

// A buffer loaded from a file that the script changed, and that no --write
// writes out, gets a note once the run is done: status 0 alone would hide
// that the changes are gone, unless the script wrote files itself.  The
// note is no shortfall of what was asked: --strict lets it pass, -q
// silences it.
TEST_F(Runner, ChangesThatNoWriteKeepsGetANote) {
    write_wav(path("in.wav"), Audio{1, 10, 8000, 0, std::vector<float>(10, 0.5f)});
    const std::string poke = "new Buffer('sound').poke(1, 0, 0.25)";
    auto note = [](const std::string &from) {
        return "velmor-run: note: buffer sound, loaded from " + from +
               ", was changed and no --write writes it (add -w sound=FILE to keep the changes)\n";
    };
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string input, err;
    } cases[] = {
        {"changed, not written", {"-b", "sound=in.wav", "-e", poke}, "", note("in.wav")},
        {"changed by a message",
         {"-b", "sound=in.wav", "-e", "new Buffer('sound').send('normalize', 1)"}, "",
         note("in.wav")},
        {"changed and only drawn", {"-b", "sound=in.wav", "--plot", "sound=p.png", "-e", poke}, "",
         note("in.wav")},
        {"another buffer written",
         {"-b", "sound=in.wav", "-n", "b=1:1", "-w", "b=out.wav", "-e", poke}, "", note("in.wav")},
        {"read from standard input", {"-b", "sound=-", "-e", poke}, "in.wav",
         note("standard input")},
        {"under --strict", {"--strict", "-b", "sound=in.wav", "-e", poke}, "", note("in.wav")},
        {"changed and written", {"-b", "sound=in.wav", "-w", "sound=out.wav", "-e", poke}, "", ""},
        {"only read", {"-b", "sound=in.wav", "-e", "new Buffer('sound').peek(1, 0, 10)"}, "", ""},
        {"made with --new", {"-n", "sound=1:10", "-e", poke}, "", ""},
        {"with -q", {"-q", "-b", "sound=in.wav", "-e", poke}, "", ""},
        {"written by the script itself",
         {"-b", "sound=in.wav", "-e", poke + "; new Buffer('sound').send('write', 'mine.wav')"}, "",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_with_input(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

// A script that threw or was stopped gets no outputs, and the runner says so
// once when outputs were asked for.
TEST_F(Runner, ARunThatStopsSaysNothingWasWritten) {
    const std::string nothing = "velmor-run: nothing written (the script did not complete)\n";
    const Case cases[] = {
        {"threw, with --write", {"-n", "a=1:4", "-w", "a=o.wav", "-w", "a=p.wav", "-e", "throw 1"},
         "", 1, "", "-e:1: uncaught exception: 1\n  @-e:1:1\n" + nothing},
        {"stopped by the module, with --plot",
         {"-n", "a=1:4", "--plot", "a=o.png", "-e", "new Buffer('a').peek()"}, "", 1, "",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "-e:1: script stopped by the module\n" + nothing},
        {"under --strict and -q as well",
         {"-q", "--strict", "-n", "a=1:4", "-w", "a=o.wav", "-e", "throw 1"}, "", 1, "",
         "-e:1: uncaught exception: 1\n  @-e:1:1\n" + nothing},
        {"no outputs asked for, no line", {"-n", "a=1:4", "-e", "throw 1"}, "", 1, "",
         "-e:1: uncaught exception: 1\n  @-e:1:1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

// Files the script wrote itself (send('write')) before a run failed are
// there: the line that says the outputs were not written names them, each
// once, the first five of them.
TEST_F(Runner, AFailedRunNamesTheFilesTheScriptWroteItself) {
    const std::string writes = "var a = new Buffer('a'); a.send('write', 'x.wav');"
                               "a.send('write', 'y.wav'); a.send('write', 'x.wav');"
                               "a.send('write', 'none/z.wav');";
    const std::string seven =
        "for (var i = 0; i < 7; i++) new Buffer('a').send('write', i + '.wav');";
    const Case cases[] = {
        {"threw", {"-n", "a=1:4", "-w", "a=o.wav", "-e", writes + "throw 1"}, "", 1, "",
         "buffer~ a: write: cannot write none/z.wav: no directory none\n"
         "-e:1: uncaught exception: 1\n  @-e:1:" + std::to_string(writes.size() + 1) + "\n"
         "velmor-run: nothing written but what the script wrote itself: x.wav, y.wav (the "
         "script did not complete)\n"},
        {"--strict", {"--strict", "-n", "a=1:4", "-w", "a=o.wav", "-e", writes}, "", 1, "",
         "buffer~ a: write: cannot write none/z.wav: no directory none\n"
         "velmor-run: --strict: 1 console line of a buffer object; nothing written but what "
         "the script wrote itself: x.wav, y.wav\n"},
        {"seven", {"--strict", "-n", "a=1:4", "-e", seven + "new Buffer('b')"}, "", 1, "",
         "velmor-run: note: no buffer named \"b\" existed (buffers: a)\n"
         "velmor-run: --strict: 1 note of the runner; nothing written but what the script "
         "wrote itself: 0.wav, 1.wav, 2.wav, 3.wav, 4.wav and 2 more\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_FALSE(fs::exists(path("o.wav")));
        EXPECT_TRUE(fs::exists(path(c.what == "seven"s ? "6.wav" : "y.wav")));
    }
}

// Each of --type, --encoding and --quality is given once for a --write:
// a second before the same --write is refused, not silently taken.
TEST_F(Runner, AFormatOptionGivenTwiceForOneWriteIsRefused) {
    const Case cases[] = {
        {"--type", {"-n", "a=1:4", "--type", "wav", "--type=flac", "-w", "a=o", "-e", "1"}, "",
         2, "", "velmor-run: --type flac: --type wav is given already for the next --write\n"},
        {"--encoding",
         {"-n", "a=1:4", "--encoding", "pcm16", "--type", "wav", "--encoding", "float", "-w",
          "a=o", "-e", "1"},
         "", 2, "",
         "velmor-run: --encoding float: --encoding pcm16 is given already for the next "
         "--write\n"},
        {"--quality", {"-n", "a=1:4", "--quality", "0.5", "--quality", "1", "-w", "a=o.ogg", "-e",
         "1"}, "", 2, "",
         "velmor-run: --quality 1: --quality 0.5 is given already for the next --write\n"},
        {"one for each --write",
         {"-n", "a=1:4", "--type", "wav", "-w", "a=o", "--type", "flac", "-w", "a=p", "-e", "1"},
         "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_EQ(fs::exists(path("o")), c.status == 0);
    }
}

// The help's words one space apart, however they are wrapped.
std::string words_of(const std::string &text) {
    std::istringstream in(text);
    std::string words, word;
    while (in >> word) words += (words.empty() ? "" : " ") + word;
    return words;
}

TEST_F(Runner, HelpTellsTheseRules) {
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    const std::string help = words_of(r.out);
    for (const char *rule :
         {"gets a note unless it follows \"--\"", "two outputs to one file are refused",
          "a --write that cannot hold its buffer", "that no buffer had",
          "a script that did not complete writes nothing",
          "of a buffer object or the module, or a note"})
        EXPECT_NE(help.find(rule), std::string::npos) << rule;
}

// Every line of the help fits 80 columns, but the one that names the
// examples' folder, which is as long as its path.
TEST_F(Runner, HelpFitsEightyColumns) {
    Result r = run({"--help"});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Example scripts", 0) == 0) continue;
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// Each option that the help lists is one the runner takes, with a value
// exactly when the help names one: the help and the scan agree.
TEST_F(Runner, EveryOptionTheHelpListsIsTaken) {
    Result r = run({"--help"});
    const std::regex listed(R"(^  (?:-(\w), |    )--([\w-]+)( (\S+))?  )");
    std::istringstream lines(r.out);
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, listed)) continue;
        ++options;
        const std::string name = "--" + m[2].str();
        SCOPED_TRACE(line);
        std::vector<std::string> spellings{name};
        if (m[1].matched) spellings.push_back("-" + m[1].str());
        for (const std::string &spelt : spellings) {
            Result last = run({"-e", "", spelt});
            if (m[4].matched) {
                EXPECT_EQ(last.err, "velmor-run: option " + spelt + " needs a value\n");
            } else {
                EXPECT_EQ(last.err.find("unknown option"), std::string::npos) << last.err;
            }
        }
        if (!m[4].matched) {
            EXPECT_EQ(run({"-e", "", name + "=1"}).err,
                      "velmor-run: option " + name + " takes no value\n");
        }
    }
    EXPECT_EQ(options, 31);
}

// The README shows the help's usage lines as the runner prints them, up to
// the first option (the options themselves are velmor-run(1)'s), and
// commands that run as shown.
TEST_F(Runner, TheReadmeShowsTheHelpsUsage) {
    std::ifstream in(EXAMPLES_DIR "/../README.md");
    const std::string readme{std::istreambuf_iterator<char>(in), {}};
    const std::string fence = "## velmor-run\n\n```\n";
    size_t at = readme.find(fence);
    ASSERT_NE(at, std::string::npos);
    at += fence.size();
    const std::string shown = readme.substr(at, readme.find("```\n", at) - at);
    const std::string help = run({"--help"}).out;
    EXPECT_EQ(help.substr(0, shown.size()), shown);
    EXPECT_EQ(help.compare(shown.size(), 4, "  -b"), 0) << "the README's usage ends early";

    // Its commands run as they are written, in order, from a shell with the
    // runner on PATH and ex naming the examples folder.
    const std::string block_start = "```sh\n";
    at = readme.find(block_start, at);
    ASSERT_NE(at, std::string::npos);
    at += block_start.size();
    const std::string commands = readme.substr(at, readme.find("```\n", at) - at);
    const std::string bin = fs::path(VELMOR_RUN_BUILT).parent_path().string();
    Result r = test_support::run_process(
        "/bin/sh", {"-ec", commands},
        test_support::ProcessOptions{path("").string(), "", false,
                                     {"PATH=" + bin + ":/usr/bin:/bin",
                                      "ex=" + std::string(EXAMPLES_DIR)}});
    EXPECT_EQ(r.status, 0) << commands << r.err;
    EXPECT_EQ(r.err, "") << commands;
    for (const char *made : {"tone.wav", "back.flac", "quiet.wav", "quiet.png"})
        EXPECT_TRUE(fs::is_regular_file(path(made))) << made;
}

}  // namespace
}  // namespace runner_test
