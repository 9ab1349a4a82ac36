// velmor-run over many inputs in one process (--each): outputs named from
// their inputs, a failed input named while the others are done, each input
// in a fresh global with fresh buffers and counts of its own, the status,
// the refusals of the command line, and a batch that GNU parallel -X hands
// out.
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Doubles every sample of "sound" and says its shape; the samples of an
// output then tell which input it came from and that it was worked on once.
const char kDouble[] =
    "var s = new Buffer('sound'), n = s.framecount(), c = s.channelcount();\n"
    "for (var ch = 1; ch <= c; ch++) {\n"
    "    var v = s.peek(ch, 0, n);\n"
    "    for (var i = 0; i < n; i++) v[i] *= 2;\n"
    "    s.poke(ch, 0, v);\n"
    "}\n"
    "post(n + ' ' + c + '\\n');\n";

// Input `value` of a batch: every sample is value + frame / 100 + channel / 1000.
Audio input_audio(int channels, int64_t frames, double value) {
    Audio a;
    a.channels = channels;
    a.frames = frames;
    a.rate = 8000;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 1; c <= channels; ++c)
            a.samples.push_back(static_cast<float>(value + f / 100.0 + c / 1000.0));
    return a;
}

class ManyInputs : public Runner {
  protected:
    void SetUp() override {
        Runner::SetUp();
        write_text("double.js", kDouble);
    }

    // An input file of the batch, its folders made.
    void input(const std::string &name, int channels, int64_t frames, double value) {
        fs::create_directories(path(name).parent_path());
        write_wav(path(name), input_audio(channels, frames, value));
    }

    // That file holds input `value` doubled, within a 16-bit step.
    void expect_doubled(const std::string &file, int channels, int64_t frames, double value) {
        SCOPED_TRACE(file);
        Audio got;
        ASSERT_TRUE(read_audio(path(file), &got));
        ASSERT_EQ(got.channels, channels);
        ASSERT_EQ(got.frames, frames);
        const Audio in = input_audio(channels, frames, value);
        for (size_t i = 0; i < in.samples.size(); ++i)
            EXPECT_NEAR(got.samples[i], 2 * in.samples[i], 1.0 / 32768) << "sample " << i;
    }

    // No hidden temporary file left anywhere in the run's directory.
    void expect_no_temporary_files() {
        for (const auto &entry : fs::recursive_directory_iterator(path(".")))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
};

// What run gives when started from a thread that may use one processor
// alone, the first of this thread's: the runner inherits that.
template <typename Run>
Result on_one_processor(Run run) {
    Result r;
    std::thread t([&] {
        cpu_set_t mine, one;
        CPU_ZERO(&mine);
        CPU_ZERO(&one);
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        r = run();
    });
    t.join();
    return r;
}

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each pattern names every input's outputs from the input's path, and each
// output holds its own input's samples, worked on once.
TEST_F(ManyInputs, OutputsAreNamedFromTheirInputs) {
    input("in/a.wav", 2, 4, 0.1);
    input("in/b c.wav", 1, 3, 0.2);
    input("other/x.y.wav", 1, 5, 0.3);
    fs::create_directory(path("out"));
    const std::vector<std::string> inputs = {"in/a.wav", "in/b c.wav", "other/x.y.wav"};
    struct Pattern {
        const char *what;
        std::vector<std::string> options;
        std::vector<std::string> files;  // one for each input, in order
    } patterns[] = {
        {"the file name", {"-w", "sound=out/{name}"}, {"out/a.wav", "out/b c.wav", "out/x.y.wav"}},
        {"the stem with another container", {"-w", "sound=out/{stem}.flac"},
         {"out/a.flac", "out/b c.flac", "out/x.y.flac"}},
        {"beside the input, with its extension", {"--write=sound={dir}/{stem}-2{ext}"},
         {"in/a-2.wav", "in/b c-2.wav", "other/x.y-2.wav"}},
        {"a brace as {{", {"-w", "sound=out/{{{stem}}.wav"},
         {"out/{a}.wav", "out/{b c}.wav", "out/{x.y}.wav"}},
    };
    for (const Pattern &p : patterns) {
        SCOPED_TRACE(p.what);
        std::vector<std::string> args = {"-q", "--each", "sound"};
        args.insert(args.end(), p.options.begin(), p.options.end());
        args.push_back("double.js");
        args.insert(args.end(), inputs.begin(), inputs.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "4 2\n3 1\n5 1\n");
        EXPECT_EQ(r.err, "");
        expect_doubled(p.files[0], 2, 4, 0.1);
        expect_doubled(p.files[1], 1, 3, 0.2);
        expect_doubled(p.files[2], 1, 5, 0.3);
    }
    // A picture's name is a pattern too, and several outputs of one input
    // go out together.
    Result r = run({"-q", "--each", "sound", "-w", "sound=out/{stem}.p.wav", "--plot",
                    "sound=out/{stem}.png", "double.js", "in/a.wav", "other/x.y.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *file : {"out/a.p.wav", "out/a.png", "out/x.y.p.wav", "out/x.y.png"})
        EXPECT_TRUE(fs::exists(path(file))) << file;
    expect_no_temporary_files();
}

// One bad input among good ones: its failure is named in a line of its own
// and in the last line, nothing is written for it, and every other input is
// done in full.  The status is the worst of the inputs': 2 for one that
// could not be read or written, else 1 for one whose script failed.
TEST_F(ManyInputs, AFailedInputIsNamedAndTheOthersAreDone) {
    input("a.wav", 2, 4, 0.1);
    input("c.wav", 2, 6, 0.2);
    input("mono.wav", 1, 3, 0.3);
    input("five.wav", 2, 5, 0.4);
    input("h/b.wav", 1, 3, 0.3);
    write_text("text.wav", "not audio");
    // Throws on a property of its buffer (one channel) or on a frame count
    // that its argument names.
    write_text("picky.js", std::string(kDouble) +
                               "if (c === 1 && scriptArgs[0] === 'mono') throw new Error('mono');\n"
                               "if (n === Number(scriptArgs[0])) throw new Error(n + ' frames');\n");
    const struct {
        const char *what;
        std::vector<std::string> options;  // before the inputs
        std::vector<std::string> bad;      // the inputs that fail, in order
        int status;
        std::string err;  // what standard error holds, besides the last lines
    } cases[] = {
        {"not an audio file", {"-w", "sound=out/{name}", "double.js"}, {"text.wav"}, 2,
         "velmor-run: cannot read text.wav: "},
        {"no such file", {"-w", "sound=out/{name}", "double.js"}, {"gone.wav"}, 2,
         "velmor-run: cannot read gone.wav: "},
        {"a script that throws on a property of its buffer",
         {"-w", "sound=out/{name}", "picky.js", "--arg", "mono"}, {"mono.wav"}, 1,
         "picky.js:8: Error: mono\n"},
        {"a script that throws on its argument",
         {"-w", "sound=out/{name}", "--arg", "5", "picky.js"}, {"five.wav"}, 1,
         "picky.js:9: Error: 5 frames\n"},
        {"an output that cannot be written", {"-w", "sound={dir}/out/{name}", "double.js"},
         {"h/b.wav"}, 2, "velmor-run: cannot write h/out/b.wav: "},
        {"one of each: the worst status", {"-w", "sound=out/{name}", "picky.js", "--arg", "mono"},
         {"text.wav", "mono.wav"}, 2, "velmor-run: cannot read text.wav: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool beside = c.options[1].find("{dir}") != std::string::npos;
        for (const char *folder : {"out", "g/out"}) {
            fs::remove_all(path(folder));
            fs::create_directories(path(folder));
        }
        if (beside) {
            fs::copy_file(path("a.wav"), path("g/a.wav"), fs::copy_options::overwrite_existing);
            fs::copy_file(path("c.wav"), path("g/c.wav"), fs::copy_options::overwrite_existing);
        }
        const std::string good_a = beside ? "g/a.wav" : "a.wav";
        const std::string good_c = beside ? "g/c.wav" : "c.wav";
        // The bad inputs between and after the good ones.
        std::vector<std::string> inputs = {good_a, c.bad[0], good_c};
        for (size_t i = 1; i < c.bad.size(); ++i) inputs.push_back(c.bad[i]);
        std::vector<std::string> args = {"-q", "--each", "sound"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        Result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        std::string named;
        for (const std::string &bad : c.bad) {
            const int status = bad == "mono.wav" || bad == "five.wav" ? 1 : 2;
            EXPECT_NE(r.err.find("velmor-run: input " + bad + " failed (status " +
                                 std::to_string(status) + ")\n"),
                      std::string::npos)
                << r.err;
            named += (named.empty() ? "" : ", ") + bad;
        }
        EXPECT_TRUE(ends_with(r.err, "velmor-run: " + std::to_string(c.bad.size()) + " of " +
                                         std::to_string(inputs.size()) +
                                         " inputs failed: " + named + "\n"))
            << r.err;
        const std::string out = beside ? "g/out/" : "out/";
        expect_doubled(out + "a.wav", 2, 4, 0.1);
        expect_doubled(out + "c.wav", 2, 6, 0.2);
        for (const std::string &bad : c.bad) {
            EXPECT_FALSE(fs::exists(path(out + fs::path(bad).filename().string()))) << bad;
            EXPECT_FALSE(fs::exists(path("h/out")));
        }
    }
    expect_no_temporary_files();
}

// An input's outputs are written all or none, as a run of one writes its
// own: the second output of the long input cut short (files are limited to
// 12 KiB) leaves its first unwritten too, and the other input's both.
TEST_F(ManyInputs, AnInputsOutputsAreWrittenAllOrNone) {
    input("a.wav", 1, 4, 0.1);
    input("long.wav", 1, 8000, -40);  // a ramp: small as FLAC, 16 KB as 16-bit WAV
    fs::create_directory(path("out"));
    Result r = run_with_file_limit({"-q", "--each", "sound", "-w", "sound=out/{stem}.1.flac",
                                    "--encoding", "pcm16", "-w", "sound=out/{stem}.2.wav",
                                    "double.js", "long.wav", "a.wav"},
                                   12288);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "velmor-run: cannot write out/long.2.wav: File too large; no output of the run was "
              "written\n"
              "velmor-run: input long.wav failed (status 2)\n"
              "velmor-run: 1 of 2 inputs failed: long.wav\n");
    EXPECT_FALSE(fs::exists(path("out/long.1.flac")));
    expect_doubled("out/a.1.flac", 1, 4, 0.1);
    EXPECT_TRUE(fs::exists(path("out/a.2.wav")));
    expect_no_temporary_files();
}

// Nothing of one input reaches the next: not a global its script set, not
// a buffer as the script left it (each input's buffers are made anew, its
// own file in "sound"), not the names its scripts used (a note for each
// input that used a name no buffer had, listing that input's buffers), not
// what --strict counted.  The same on one processor, where the engine
// works with no helper thread, and with Buffers made and dropped enough to
// be collected while the script runs.
TEST_F(ManyInputs, EachInputStartsClean) {
    input("a.wav", 2, 4, 0.1);
    input("m.wav", 1, 3, 0.2);
    input("b.wav", 2, 5, 0.3);
    write_text("clean.js",
               "if (typeof seen !== 'undefined') throw new Error('a global of an earlier "
               "input');\n"
               "globalThis.seen = true;\n"
               "var scratch = new Buffer('scratch');\n"
               "var before = scratch.framecount() + ':' + scratch.peek(1, 0, 4).join(',');\n"
               "scratch.send('sizeinsamps', 100);\n"
               "scratch.poke(1, 0, [0.5, 0.5]);\n"
               "for (var i = 0; i < 50000; i++) new Buffer('sound').framecount();\n"
               "var s = new Buffer('sound');\n"
               "post(before + ' ' + s.framecount() + 'x' + s.channelcount() + '\\n');\n"
               "if (s.channelcount() === 1) new Buffer('ghost').framecount();\n");
    const std::string fresh = "4:0,0,0,0 4x2\n4:0,0,0,0 3x1\n4:0,0,0,0 5x2\n";
    const std::string ghost =
        "velmor-run: note: no buffer named \"ghost\" existed (buffers: sound, scratch)\n";
    const std::vector<std::string> args = {"-n",       "scratch=1:4", "--each", "sound",
                                            "clean.js", "a.wav",       "m.wav",  "b.wav"};
    Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fresh);
    EXPECT_EQ(r.err, ghost);
    r = on_one_processor([&] { return run(args); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fresh);
    EXPECT_EQ(r.err, ghost);

    // --strict fails the input whose note it counted, and that one alone.
    fs::create_directory(path("out"));
    r = run({"--strict", "-n", "scratch=1:4", "--each", "sound", "-w", "sound=out/{name}",
             "clean.js", "a.wav", "m.wav", "b.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fresh);
    EXPECT_EQ(r.err, ghost +
                         "velmor-run: --strict: 1 note of the runner; nothing written\n"
                         "velmor-run: input m.wav failed (status 1)\n"
                         "velmor-run: 1 of 3 inputs failed: m.wav\n");
    EXPECT_TRUE(fs::exists(path("out/a.wav")));
    EXPECT_FALSE(fs::exists(path("out/m.wav")));
    EXPECT_TRUE(fs::exists(path("out/b.wav")));
}

// What --each cannot take is refused before any input runs: status 2, one
// line, nothing written.
TEST_F(ManyInputs, TheCommandLineIsCheckedFirst) {
    input("a.wav", 1, 4, 0.1);
    input("b.wav", 1, 4, 0.2);
    input("sub/a.wav", 1, 4, 0.3);
    const Case cases[] = {
        {"no inputs", {"--each", "sound", "double.js"}, "", 2, "",
         "velmor-run: --each sound: no inputs given (the files follow the script)\n"},
        {"standard input as an input", {"--each", "sound", "double.js", "a.wav", "-"}, "", 2, "",
         "velmor-run: --each sound: standard input (-) cannot be an input\n"},
        {"standard input for another buffer",
         {"-b", "ir=-", "--each", "sound", "double.js", "a.wav"}, "", 2, "",
         "velmor-run: -b ir=-: standard input can be read once, not for each input of --each "
         "sound\n"},
        {"standard output",
         {"--each", "sound", "--type", "wav", "-w", "sound=-", "double.js", "a.wav"}, "", 2, "",
         "velmor-run: -w sound=-: standard output cannot take the output of each input of "
         "--each sound\n"},
        {"an unknown placeholder", {"--each", "sound", "-w", "sound=out/{base}.wav", "double.js",
         "a.wav"}, "", 2, "",
         "velmor-run: -w sound=out/{base}.wav: unknown placeholder {base} (the placeholders are "
         "{name}, {stem}, {ext} or {dir}; a brace is written {{)\n"},
        {"a brace left open", {"--each", "sound", "--plot", "sound={stem.png", "double.js",
         "a.wav"}, "", 2, "",
         "velmor-run: --plot sound={stem.png: a { that no } closes (a brace is written {{)\n"},
        {"two inputs, one output", {"--each", "sound", "-w", "sound=out.wav", "double.js",
         "a.wav", "b.wav"}, "", 2, "",
         "velmor-run: -w sound=out.wav: out.wav, an output of b.wav, is an output of a.wav too "
         "(-w sound=out.wav); each input needs outputs of its own\n"},
        {"two inputs of one name", {"--each", "sound", "-w", "sound={name}.x.wav", "double.js",
         "a.wav", "sub/a.wav"}, "", 2, "",
         "velmor-run: -w sound={name}.x.wav: a.wav.x.wav, an output of sub/a.wav, is an output "
         "of a.wav too (-w sound={name}.x.wav); each input needs outputs of its own\n"},
        {"an output that is another input", {"--each", "sound", "-w", "sound=b.wav", "double.js",
         "a.wav", "b.wav"}, "", 2, "",
         "velmor-run: -w sound=b.wav: b.wav, the output of a.wav, is the input b.wav; each "
         "input needs outputs of its own\n"},
        {"--each twice", {"--each", "sound", "--each", "other", "double.js", "a.wav"}, "", 2, "",
         "velmor-run: --each other: --each sound is given already\n"},
        {"a name given already", {"-b", "sound=a.wav", "--each", "sound", "double.js", "b.wav"},
         "", 2, "", "velmor-run: --each sound: a buffer named sound is already given\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.wav", "double.js", "sub"}));
}

// Beside the refusals, what the command line takes: an input that is its
// own output is replaced as a run of one replaces it; options after the
// script up to the first input, and inputs spelled like options noted;
// --arg's values, which without --each come before the script's other
// arguments; and braces that are only text in a run of one.
TEST_F(ManyInputs, WhatTheCommandLineTakes) {
    input("a.wav", 1, 4, 0.1);
    input("b.wav", 2, 3, 0.2);
    Result r = run({"--each", "sound", "double.js", "-q", "-w", "sound={dir}/{name}", "a.wav",
                    "b.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_doubled("a.wav", 1, 4, 0.1);
    expect_doubled("b.wav", 2, 3, 0.2);

    const char *args_script = "post(JSON.stringify(scriptArgs))";
    const Case cases[] = {
        {"--arg under --each: the script's only arguments",
         {"--each", "sound", "--arg", "-3", "-e", args_script, "--arg=x", "a.wav", "b.wav"}, "",
         0, "[\"-3\",\"x\"][\"-3\",\"x\"]", ""},
        {"--arg before the words after the script",
         {"--arg", "1", "-e", args_script, "--arg", "2", "y", "--arg", "3"}, "", 0,
         "[\"1\",\"2\",\"y\",\"--arg\",\"3\"]",
         "velmor-run: note: --arg went to the script as an argument (its arguments begin at y); "
         "give velmor-run's options before that, or write -- before arguments meant for the "
         "script\n"},
        {"an input spelled like an option",
         {"--each", "sound", "-e", "", "a.wav", "-q"}, "", 2, "",
         "velmor-run: note: -q was taken as an input (the inputs begin at a.wav); give "
         "velmor-run's options before that, or write -- before the inputs\n"
         "velmor-run: cannot read -q: No such file or directory\n"
         "velmor-run: input -q failed (status 2)\n"
         "velmor-run: 1 of 2 inputs failed: -q\n"},
        {"-- before the inputs, or among them, ends the notes",
         {"--each", "sound", "-e", "", "--", "a.wav", "--", "b.wav"}, "", 0, "", ""},
        {"a range of each input",
         {"--start", "1", "--length", "2", "--each", "sound", "-e",
          "post(new Buffer('sound').framecount())", "a.wav", "b.wav"},
         "", 0, "22", ""},
        {"an input's timers run before the next input starts",
         {"--each", "sound", "-e",
          "var c = new Buffer('sound').channelcount(); post('now ' + c + ';');"
          "setTimeout(function () { post('later ' + c + ';'); }, 30)",
          "a.wav", "b.wav"},
         "", 0, "now 1;later 1;now 2;later 2;", ""},
        {"no playing", {"--play", "sound", "--each", "sound", "-e", "", "a.wav"}, "", 2, "",
         "velmor-run: --each sound: --play and --record are for a run of one, not one for each "
         "input\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }

    r = run({"-q", "-b", "sound=a.wav", "-w", "sound={stem}.wav", "double.js"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("{stem}.wav")));
}

// GNU parallel -X hands each velmor-run as many files as fit: the patterns
// pass through its command line untouched, and every file is done once.
TEST_F(ManyInputs, UnderParallelX) {
    ASSERT_STRNE(PARALLEL, "") << "GNU parallel is not installed (tools/install-deps installs it)";
    std::vector<std::string> args = {"--will-cite", "-X", "-j", "2", velmor_run(), "-q", "--each",
                                     "sound", "-w", "sound=out/{stem}.flac", "double.js", ":::"};
    for (int i = 0; i < 6; ++i) {
        input("in/" + std::to_string(i) + ".wav", 1, 4, i / 20.0);
        args.push_back("in/" + std::to_string(i) + ".wav");
    }
    fs::create_directory(path("out"));
    test_support::ProcessOptions options{path(".").string(), ""};
    Result r = test_support::run_process(PARALLEL, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4 1\n4 1\n4 1\n4 1\n4 1\n4 1\n");
    for (int i = 0; i < 6; ++i)
        expect_doubled("out/" + std::to_string(i) + ".flac", 1, 4, i / 20.0);
}

}  // namespace
}  // namespace runner_test
