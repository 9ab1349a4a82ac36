// The example scripts under examples/, run as the README shows them.
#include <cmath>
#include <functional>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Each example on a buffer of known samples: what it prints and what it
// leaves in the buffer, written out with --write.
TEST_F(Runner, Examples) {
    // Two channels of a sawtooth: peaks 0.25 and 0.125, more than two blocks.
    Audio saw{2, 10001, 48000, 0, {}};
    for (int64_t f = 0; f < saw.frames; ++f) {
        float v = static_cast<float>((f % 200) - 100) / 400;
        saw.samples.push_back(v);
        saw.samples.push_back(v / 2);
    }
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
                 return static_cast<float>(static_cast<double>(in.frames - 1 - f) / fade);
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
    // The optional arguments of normalise.js (a target peak) and fade.js (a
    // fade length in milliseconds), and arguments they refuse.
    write_wav(path("in.wav"), saw);
    const Case with_args[] = {
        {"normalise to 0.5", {"-b", "sound=in.wav", EXAMPLES_DIR "/normalise.js", "0.5"}, "", 0,
         "normalise: peak 0.2500 -> 0.5000 (gain 2.0000)\n", ""},
        {"a fade of 10 ms", {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "10"}, "", 0,
         "fade: 480 frames in and out on 2 channel(s)\n", ""},
        {"a fade longer than half the buffer",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "1000"}, "", 0,
         "fade: 5000 frames in and out on 2 channel(s)\n", ""},
        {"a peak that is not a number",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/normalise.js", "loud"}, "", 1, "",
         EXAMPLES_DIR "/normalise.js:9: Error: normalise: PEAK must be a number above 0, not "
                      "\"loud\"\n"},
        {"a negative fade, after --",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "--", "-5"}, "", 1, "",
         EXAMPLES_DIR "/fade.js:9: Error: fade: MS must be a number of 0 or more, not \"-5\"\n"},
    };
    for (const Case &c : with_args) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
    Result r = run({EXAMPLES_DIR "/analyse.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, EXAMPLES_DIR "/analyse.js:6: Error: no buffer named sound: give one with "
                                  "--buffer or --new\n");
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
