// The example scripts under examples/, run as the README shows them.
#include <cmath>
#include <functional>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Standard error of a script that threw: the error line (or nothing, when
// none is expected), then its stack, one indented frame a line.
void expect_error_then_stack(const std::string &err, const std::string &line) {
    if (line.empty()) {
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), line);
    for (size_t at = err.find('\n') + 1; at < err.size(); at = err.find('\n', at) + 1)
        EXPECT_EQ(err.compare(at, 2, "  "), 0) << "not a frame of the stack: " << err.substr(at);
}

// Two channels of a sawtooth: peaks 0.25 and 0.125, more than two blocks.
Audio sawtooth() {
    Audio saw{2, 10001, 48000, 0, {}};
    for (int64_t f = 0; f < saw.frames; ++f) {
        float v = static_cast<float>((f % 200) - 100) / 400;
        saw.samples.push_back(v);
        saw.samples.push_back(v / 2);
    }
    return saw;
}

// Each example on a buffer of known samples: what it prints and what it
// leaves in the buffer, written out with --write.
TEST_F(Runner, Examples) {
    const Audio saw = sawtooth();
    // A mono buffer of ones whose 50 ms fades take more than two blocks.
    Audio ones{1, 30000, 192000, 0, std::vector<float>(30000, 1.0f)};
    using Expect = std::function<float(const Audio &in, int64_t frame, int channel)>;
    struct Example {
        const char *script;
        const Audio *in;  // null: a new buffer of 2 channels, 96000 frames at 48000
        std::string out;
        Expect expect;  // null: the samples are left as they were
    } examples[] = {
        {"tone.js", nullptr, "tone: 440 Hz at amplitude 0.25 on 2 channel(s), 96000 frames\n",
         [](const Audio &, int64_t f, int) {
             return static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * f / 48000));
         }},
        {"analyse.js", &saw,
         "sound: 2 channel(s), 10001 frames, 208.4 ms\n"
         "channel 1: peak 0.2500, rms 0.1444\n"
         "channel 2: peak 0.1250, rms 0.0722\n",
         nullptr},
        {"normalise.js", &saw, "normalise: peak 0.2500 -> 0.9000 (gain 3.6000)\n",
         [](const Audio &in, int64_t f, int ch) {
             return static_cast<float>(in.at(f, ch) * (0.9 / 0.25));
         }},
        {"reverse.js", &saw, "reverse: 10001 frames on 2 channel(s)\n",
         [](const Audio &in, int64_t f, int ch) { return in.at(in.frames - 1 - f, ch); }},
        {"fade.js", &ones, "fade: 9600 frames in and out on 1 channel(s)\n",
         [](const Audio &in, int64_t f, int) {
             const int64_t fade = 9600;
             if (f < fade) return static_cast<float>(static_cast<double>(f) / fade);
             if (f >= in.frames - fade)
                 return static_cast<float>(static_cast<double>(in.frames - f) / fade);
             return 1.0f;
         }},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.script);
        std::vector<std::string> args = {"-w", "sound=out.wav", EXAMPLES_DIR "/"s + e.script};
        if (e.in) {
            write_wav(path("in.wav"), *e.in);
            args.insert(args.begin(), {"-b", "sound=in.wav"});
        } else {
            args.insert(args.begin(), {"-n", "sound=2:96000"});
        }
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, "");
        Audio out;
        ASSERT_TRUE(read_audio(path("out.wav"), &out));
        const Audio &in = e.in ? *e.in : out;
        ASSERT_EQ(out.frames, e.in ? in.frames : 96000);
        ASSERT_EQ(out.channels, e.in ? in.channels : 2);
        int wrong = 0;
        for (int64_t f = 0; f < out.frames && wrong < 5; ++f) {
            for (int ch = 1; ch <= out.channels; ++ch) {
                float want = e.expect ? e.expect(in, f, ch) : in.at(f, ch);
                // The tone's rate comes back from length(), within rounding.
                float tolerance = e.in ? 0 : 1e-6f;
                if (std::fabs(out.at(f, ch) - want) > tolerance) {
                    ADD_FAILURE() << "frame " << f << " channel " << ch << ": " << out.at(f, ch)
                                  << " instead of " << want;
                    ++wrong;
                }
            }
        }
    }
}

// The optional arguments of normalise.js (a target peak) and fade.js (a fade
// length in milliseconds); trim.js, mixdown.js and concat.js at their edges;
// and arguments that each example refuses, with its usage line.
TEST_F(Runner, ExamplesTakeOptionalArgumentsAndRefuseBadOnes) {
    const Audio saw = sawtooth();
    write_wav(path("in.wav"), saw);
    const std::string ex = EXAMPLES_DIR "/";
    auto refused = [&](const char *script, int line, const std::string &what) {
        return ex + script + ":" + std::to_string(line) + ": Error: " + what + "\n";
    };
    const Case with_args[] = {
        {"normalise to 0.5", {"-b", "sound=in.wav", ex + "normalise.js", "0.5"}, "", 0,
         "normalise: peak 0.2500 -> 0.5000 (gain 2.0000)\n", ""},
        {"a fade of 10 ms", {"-b", "sound=in.wav", ex + "fade.js", "10"}, "", 0,
         "fade: 480 frames in and out on 2 channel(s)\n", ""},
        {"a fade longer than half the buffer", {"-b", "sound=in.wav", ex + "fade.js", "1000"}, "",
         0, "fade: 5000 frames in and out on 2 channel(s)\n", ""},
        {"gain of -6 dB", {"-b", "sound=in.wav", ex + "gain.js", "--", "-6"}, "", 0,
         "gain: -6.00 dB (x0.5012), peak 0.2500 -> 0.1253\n", ""},
        {"a trim that starts past the end", {"-b", "sound=in.wav", ex + "trim.js", "1"}, "", 0,
         "trim: kept frames 10001 to 10001 of 10001 (0 frames); the buffer ends before START\n",
         ""},
        {"a trim longer than the buffer", {"-b", "sound=in.wav", ex + "trim.js", "0.2", "1"}, "",
         0,
         "trim: kept frames 9600 to 10001 of 10001 (401 frames); the buffer ends before START + "
         "LENGTH\n",
         ""},
        {"mixdown to the channels it has", {"-b", "sound=in.wav", ex + "mixdown.js", "2"}, "", 0,
         "mixdown: 2 -> 2 channel(s), 10001 frames\n", ""},
        {"concat of buffers of other channel counts",
         {"-b", "sound=in.wav", "-n", "b=1:10", ex + "concat.js", "sound", "b"}, "", 1, "",
         refused("concat.js", 8,
                 "concat: \"b\" has 1 channel(s), \"sound\" 2; usage: concat.js FIRST NEXT...")},
        {"concat of buffers of other rates",
         {"-b", "sound=in.wav", "-n", "b=2:10@44100", ex + "concat.js", "sound", "b"}, "", 1, "",
         refused("concat.js", 8,
                 "concat: \"b\" has a rate of 44100 Hz, not 48000 Hz; usage: concat.js FIRST "
                 "NEXT...")},
        {"concat of a buffer that does not exist",
         {"-b", "sound=in.wav", ex + "concat.js", "sound", "Sound"}, "", 1, "",
         refused("concat.js", 8,
                 "concat: no buffer named \"Sound\"; usage: concat.js FIRST NEXT...")},
        {"a peak that is not a number", {"-b", "sound=in.wav", ex + "normalise.js", "loud"}, "", 1,
         "",
         refused("normalise.js", 13,
                 "normalise: PEAK must be a number above 0, not \"loud\"; usage: normalise.js "
                 "[PEAK]")},
        {"a negative fade, after --", {"-b", "sound=in.wav", ex + "fade.js", "--", "-5"}, "", 1,
         "",
         refused("fade.js", 10,
                 "fade: MS must be a number of 0 or more, not \"-5\"; usage: fade.js [MS]")},
        {"gain without DB", {"-b", "sound=in.wav", ex + "gain.js"}, "", 1, "",
         refused("gain.js", 10, "gain: no DB given; usage: gain.js DB")},
        {"a gain that is no level", {"-b", "sound=in.wav", ex + "gain.js", "1e9"}, "", 1, "",
         refused("gain.js", 10,
                 "gain: DB must be a number of decibels, not \"1e9\"; usage: gain.js DB")},
        {"mixdown to 0 channels", {"-b", "sound=in.wav", ex + "mixdown.js", "0"}, "", 1, "",
         refused("mixdown.js", 9,
                 "mixdown: CHANNELS must be a whole number of 1 or more, not \"0\"; usage: "
                 "mixdown.js [CHANNELS]")},
        {"trim without arguments: the buffer as loaded", {"-b", "sound=in.wav", ex + "trim.js"},
         "", 0, "trim: kept frames 0 to 10001 of 10001 (10001 frames)\n", ""},
        {"trim of the range loaded",
         {"--start", "4800", "--length", "0.1s", "-b", "sound=in.wav", ex + "trim.js"}, "", 0,
         "trim: kept frames 0 to 4800 of 4800 (4800 frames)\n", ""},
        {"trim from a negative START, after --", {"-b", "sound=in.wav", ex + "trim.js", "--", "-1"},
         "", 1, "",
         refused("trim.js", 12,
                 "trim: START must be a number of seconds, 0 or more, not \"-1\"; usage: "
                 "trim.js [START [LENGTH]]")},
    };
    for (const Case &c : with_args) {
        SCOPED_TRACE(c.what);
        // Kept, as a user keeps what a script changed: a changed buffer
        // that nothing writes gets a note.
        std::vector<std::string> args = c.args;
        if (c.status == 0) args.insert(args.begin(), {"-w", "sound=out.wav"});
        Result r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        expect_error_then_stack(r.err, c.err);
    }
    // A buffer named twice in concat.js goes in twice, as it was.
    Result doubled = run({"-b", "sound=in.wav", "-w", "sound=out.wav", ex + "concat.js", "sound",
                          "sound"});
    EXPECT_EQ(doubled.out, "concat: 2 buffers, 20002 frames on 2 channel(s)\n") << doubled.err;
    Audio twice;
    ASSERT_TRUE(read_audio(path("out.wav"), &twice));
    std::vector<float> want = saw.samples;
    want.insert(want.end(), saw.samples.begin(), saw.samples.end());
    EXPECT_TRUE(twice.samples == want);
    Result r = run({EXAMPLES_DIR "/analyse.js"});
    EXPECT_EQ(r.status, 1);
    expect_error_then_stack(r.err, refused("analyse.js", 11,
                                           "no buffer named sound: give one with --buffer or --new"));
}

// An option of the runner's placed after a script's first argument reaches
// the script, which refuses it with its usage line, and nothing is written.
TEST_F(Runner, ExamplesRefuseArgumentsTheyDoNotTake) {
    write_wav(path("in.wav"), Audio{1, 100, 48000, 0, std::vector<float>(100, 0.5f)});
    const std::string ex = EXAMPLES_DIR "/";
    struct Refusal {
        std::vector<std::string> script;
        int line;
        std::string message;
    } refusals[] = {
        {{"tone.js", "440"}, 6, "tone: unexpected argument \"440\"; usage: tone.js (no arguments)"},
        {{"analyse.js", "--", "-w"}, 8,
         "analyse: unexpected argument \"-w\"; usage: analyse.js (no arguments)"},
        {{"reverse.js", "x"}, 7,
         "reverse: unexpected argument \"x\"; usage: reverse.js (no arguments)"},
        {{"normalise.js", "0.5", "-w", "sound=out.wav"}, 13,
         "normalise: unexpected argument \"-w\"; usage: normalise.js [PEAK]"},
        {{"fade.js", "10", "20"}, 10, "fade: unexpected argument \"20\"; usage: fade.js [MS]"},
        {{"gain.js", "3", "dB"}, 10, "gain: unexpected argument \"dB\"; usage: gain.js DB"},
        {{"mixdown.js", "1", "2"}, 9,
         "mixdown: unexpected argument \"2\"; usage: mixdown.js [CHANNELS]"},
        {{"trim.js", "0", "1", "2"}, 12,
         "trim: unexpected argument \"2\"; usage: trim.js [START [LENGTH]]"},
        {{"concat.js", "sound"}, 8,
         "concat: give the names of at least two buffers; usage: concat.js FIRST NEXT..."},
        {{"live-tone.js", "4", "5"}, 11,
         "live-tone: unexpected argument \"5\"; usage: live-tone.js [STEPS]"},
        {{"live-tone.js", "0.5"}, 14,
         "live-tone: STEPS must be a whole number of 1 or more; usage: live-tone.js [STEPS]"},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.script[0]);
        std::vector<std::string> args = {"-b", "sound=in.wav", "-w", "sound=out.wav",
                                         ex + f.script[0]};
        args.insert(args.end(), f.script.begin() + 1, f.script.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The runner may add a note that an argument looks like its own option.
        EXPECT_NE(r.err.find(ex + f.script[0] + ":" + std::to_string(f.line) + ": Error: " +
                             f.message + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// A NaN or infinite sample neither sets the peak nor is changed: the examples
// that measure take the finite samples, say how many they skipped, and the
// ones that scale leave the others as they were.
TEST_F(Runner, ExamplesMeasureFiniteSamplesOnly) {
    const float nan = std::nanf(""), inf = INFINITY;
    Audio in{2, 4800, 48000, 0, {}};
    for (int64_t f = 0; f < in.frames; ++f) {
        float v = static_cast<float>((f % 100) - 50) / 200;  // peak 0.25
        in.samples.push_back(v);
        in.samples.push_back(v / 2);
    }
    in.samples[2 * 10] = nan;       // channel 1
    in.samples[2 * 20 + 1] = inf;   // channel 2
    in.samples[2 * 30 + 1] = -inf;  // channel 2
    write_wav(path("in.wav"), in);
    struct Example {
        std::vector<std::string> script;
        std::string out;
        double gain;  // of the finite samples; 0: the script changes nothing
    } examples[] = {
        {{"analyse.js"},
         "sound: 2 channel(s), 4800 frames, 100.0 ms\n"
         "channel 1: peak 0.2500, rms 0.1443 (skipped 1 sample that is NaN or infinite)\n"
         "channel 2: peak 0.1250, rms 0.0722 (skipped 2 samples that are NaN or infinite)\n",
         0},
        {{"normalise.js"},
         "normalise: peak 0.2500 -> 0.9000 (gain 3.6000); skipped 3 samples that are NaN or "
         "infinite, left as they are\n",
         3.6},
        {{"gain.js", "6"},
         "gain: +6.00 dB (x1.9953), peak 0.2500 -> 0.4988; skipped 3 samples that are NaN or "
         "infinite, left as they are\n",
         std::pow(10.0, 6.0 / 20)},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.script[0]);
        std::vector<std::string> args = {"-b", "sound=in.wav", "-w", "sound=out.wav",
                                         EXAMPLES_DIR "/" + e.script[0]};
        args.insert(args.end(), e.script.begin() + 1, e.script.end());
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, "");
        Audio out;
        ASSERT_TRUE(read_audio(path("out.wav"), &out));
        ASSERT_EQ(out.samples.size(), in.samples.size());
        for (size_t i = 0; i < in.samples.size(); ++i) {
            float was = in.samples[i], is = out.samples[i];
            if (std::isnan(was)) {
                EXPECT_TRUE(std::isnan(is)) << i;
            } else if (std::isinf(was)) {
                EXPECT_EQ(is, was) << i;
            } else {
                float want = e.gain == 0 ? was : static_cast<float>(was * e.gain);
                EXPECT_NEAR(is, want, 1e-6) << i;
            }
        }
    }
}

// --help names the folder of the example scripts beside the runner, which
// holds them in the build tree as in the install tree.
TEST_F(Runner, HelpNamesTheExamplesFolder) {
    Result r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    const std::string label = "Example scripts (see their first lines): ";
    size_t at = r.out.find("\n" + label);
    ASSERT_NE(at, std::string::npos) << r.out;
    at += 1 + label.size();
    fs::path folder = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(folder, (fs::path(VELMOR_RUN_BUILT).parent_path() / "../share/plenwick/examples")
                          .lexically_normal());
    for (const char *script : {"tone.js", "analyse.js", "normalise.js", "reverse.js", "fade.js",
                               "gain.js", "mixdown.js", "trim.js", "concat.js",
                               "live-tone.js"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / script)) << script;
        EXPECT_EQ(read_text((folder / script).string()),
                  read_text(fs::path(EXAMPLES_DIR) / script))
            << script;
    }
}

// The commands that the README shows and tools/demo runs, in order.
TEST_F(Runner, TheReadmeWalkthrough) {
    const std::string ex = EXAMPLES_DIR "/";
    const Case steps[] = {
        {"make a tone", {"-n", "sound=2:96000", "-w", "sound=tone.wav", ex + "tone.js"}, "", 0,
         "tone: 440 Hz at amplitude 0.25 on 2 channel(s), 96000 frames\n", ""},
        {"measure it", {"-b", "sound=tone.wav", ex + "analyse.js"}, "", 0,
         "sound: 2 channel(s), 96000 frames, 2000.0 ms\n"
         "channel 1: peak 0.2500, rms 0.1768\n"
         "channel 2: peak 0.2500, rms 0.1768\n",
         ""},
        {"normalise it",
         {"-b", "sound=tone.wav", "-w", "sound=louder.wav", ex + "normalise.js"}, "", 0,
         "normalise: peak 0.2500 -> 0.9000 (gain 3.6000)\n", ""},
        {"measure again", {"-b", "sound=louder.wav", ex + "analyse.js"}, "", 0,
         "sound: 2 channel(s), 96000 frames, 2000.0 ms\n"
         "channel 1: peak 0.9000, rms 0.6364\n"
         "channel 2: peak 0.9000, rms 0.6364\n",
         ""},
    };
    for (const Case &c : steps) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

}  // namespace
}  // namespace runner_test
