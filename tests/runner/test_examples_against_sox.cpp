// The example scripts against sox: each job done by velmor-run with an
// example and by sox with the matching effect, on the same 16- and 24-bit
// files, must give the same frames and channels and every sample within one
// step of the output encoding.
#include <sndfile.h>

#include <cmath>
#include <cstdint>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Runs each example script and a matching sox command on the same generated WAV files and compares
// the two outputs sample by sample. The fixture writes the inputs for each test, in 16-bit or
// 24-bit PCM as the test parameter says. The test body then walks a table of jobs, builds both
// command lines from one row, runs them and reads both results back. The output names stay the
// same from job to job, so each comparison must finish before the next job starts.
class AgainstSox : public Runner, public ::testing::WithParamInterface<int> {
  protected:
    // Short files of every shape the jobs take, in the encoding under test:
    // a different mix of tones and noise on every channel, peaks near 0.6.
    void SetUp() override {
        Runner::SetUp();
        int format = SF_FORMAT_WAV | (GetParam() == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        // The state is captured by reference, so the noise runs on from file to file; changing the
        // order or length of the fixtures changes the samples of the later ones.
        uint32_t noise = 12345;
        auto fixture = [&](const char *name, int channels, int64_t frames) {
            Audio a{channels, frames, 48000, 0, {}};
            for (int64_t f = 0; f < frames; ++f) {
                for (int ch = 1; ch <= channels; ++ch) {
                    noise = noise * 1664525u + 1013904223u;
                    // The top 24 bits over 2^24 give 0 up to just under 1, so n lies within -0.5
                    // to 0.5 and adds at most 0.2 to a sine of at most 0.4.
                    double n = static_cast<double>(noise >> 8) / (1u << 24) - 0.5;
                    a.samples.push_back(static_cast<float>(
                        0.4 * std::sin(2 * M_PI * (110.0 * ch + 7) * f / 48000) + 0.4 * n));
                }
            }
            write_audio(path(name), a, format);
        };
        fixture("stereo.wav", 2, 48000);  // more than two blocks of the examples
        fixture("short.wav", 2, 14401);
        fixture("three.wav", 3, 20000);
        fixture("mono.wav", 1, 20000);
    }
};

TEST_P(AgainstSox, EveryJobGivesSoxsSamples) {
    ASSERT_STRNE(SOX, "") << "sox is not installed (tools/install-deps installs it)";
    const double step = 1.0 / (GetParam() == 16 ? 32768 : 8388608);
    // options: the runner's, before the first --buffer.
    struct Job {
        const char *what;
        // script is the example's file name, then its arguments; effect is sox's effect with its
        // own. A gain in dB is 20 * log10 of the wanted peak, so 0.25 becomes about -12.04.
        std::vector<std::string> inputs, script, effect, options = {};
    } jobs[] = {
        {"reverse", {"stereo.wav"}, {"reverse.js"}, {"reverse"}},
        {"fade of 50 ms", {"stereo.wav"}, {"fade.js"}, {"fade", "t", "0.05", "0", "0.05"}},
        {"fade of 123 ms", {"stereo.wav"}, {"fade.js", "123"}, {"fade", "t", "0.123", "0", "0.123"}},
        {"normalise", {"stereo.wav"}, {"normalise.js"}, {"gain", "-n", "-0.915149811213503"}},
        {"normalise to 0.25", {"stereo.wav"}, {"normalise.js", "0.25"},
         {"gain", "-n", "-12.0411998265592"}},
        {"gain of -3.5 dB", {"stereo.wav"}, {"gain.js", "--", "-3.5"}, {"gain", "-3.5"}},
        {"gain of +6 dB, clipped", {"stereo.wav"}, {"gain.js", "6"}, {"gain", "6"}},
        {"mixdown to mono", {"stereo.wav"}, {"mixdown.js"}, {"channels", "1"}},
        {"mixdown of 3 channels to 2", {"three.wav"}, {"mixdown.js", "2"}, {"channels", "2"}},
        {"mono to 3 channels", {"mono.wav"}, {"mixdown.js", "3"}, {"channels", "3"}},
        {"trim", {"stereo.wav"}, {"trim.js", "0.25", "0.5"}, {"trim", "0.25", "0.5"}},
        {"trim to the end, rounded", {"stereo.wav"}, {"trim.js", "0.123456"},
         {"trim", "0.123456"}},
        {"trim as loaded", {"stereo.wav"}, {"trim.js"}, {"trim", "0.25", "0.5"},
         {"--start", "0.25s", "--length", "500ms"}},
        {"trim as loaded to the end, rounded", {"stereo.wav"}, {"trim.js"}, {"trim", "0.123456"},
         {"--start", "0.123456s"}},
        {"trim as loaded, in frames", {"stereo.wav"}, {"trim.js"}, {"trim", "4801s", "3s"},
         {"--start", "4801", "--length", "3"}},
        {"trim as loaded past the end", {"stereo.wav"}, {"trim.js"}, {"trim", "0.75", "2"},
         {"--start", "0.75s", "--length", "2s"}},
        {"concat", {"stereo.wav", "short.wav", "stereo.wav"}, {"concat.js", "sound", "b1", "b2"},
         {}},
    };
    for (const Job &job : jobs) {
        SCOPED_TRACE(job.what);
        // Without -D sox may dither its output, and that noise would count as a difference.
        std::vector<std::string> ours = job.options, sox = {"-D", "-V1"};
        for (size_t i = 0; i < job.inputs.size(); ++i) {
            std::string name = i == 0 ? "sound" : "b" + std::to_string(i);
            ours.insert(ours.end(), {"-b", name + "=" + path(job.inputs[i]).string()});
            sox.push_back(path(job.inputs[i]).string());
        }
        ours.insert(ours.end(), {"-w", "sound=ours.wav", EXAMPLES_DIR "/" + job.script[0]});
        ours.insert(ours.end(), job.script.begin() + 1, job.script.end());
        sox.push_back(path("sox.wav").string());
        // sox takes its effect after the output file. The concat job leaves it empty, since sox
        // joins several inputs by itself.
        sox.insert(sox.end(), job.effect.begin(), job.effect.end());

        Result r = run(ours);
        ASSERT_EQ(r.status, 0) << r.err;
        Result s = test_support::run_process(SOX, sox);
        ASSERT_EQ(s.status, 0) << s.err;
        Audio a, b;
        ASSERT_TRUE(read_audio(path("ours.wav"), &a));
        ASSERT_TRUE(read_audio(path("sox.wav"), &b));
        // The loop below indexes both sample arrays by the length of a alone, so a different shape
        // must end the test here.
        ASSERT_EQ(a.channels, b.channels);
        ASSERT_EQ(a.frames, b.frames);
        EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, b.format & SF_FORMAT_SUBMASK);  // sox: WAVEX
        int wrong = 0;
        for (size_t i = 0; i < a.samples.size() && wrong < 5; ++i) {
            // The small factor lets a difference of exactly one step pass in spite of rounding,
            // while two steps still fail.
            if (std::fabs(static_cast<double>(a.samples[i]) - b.samples[i]) > step * 1.0001) {
                // Samples are interleaved: index 5 of a stereo file is frame 2, channel 2.
                ADD_FAILURE() << "frame " << i / a.channels << " channel " << i % a.channels + 1
                              << ": " << a.samples[i] * (1 / step) << " steps, sox "
                              << b.samples[i] * (1 / step);
                ++wrong;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, AgainstSox, ::testing::Values(16, 24),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return "pcm" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace runner_test
