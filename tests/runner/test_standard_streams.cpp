// velmor-run's standard streams: which lines go to standard output and which
// to standard error, lines leaving through a pipe as they are posted, and
// audio read from standard input and written to standard output.
#include <chrono>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// print and console.log give a line on standard output, console.error and
// console.warn one on standard error, in the order the script made them.
TEST_F(Runner, PrintAndConsole) {
    Result r = run({"-n", "a=1:1", "-e",
                    "print('a', 1); console.log('b'); post('c'); console.error('d', [1, 2]);\n"
                    "console.warn('e'); console.info(); new Buffer('a').send('bogus'); print();"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a 1\nb\nc\n\n");
    EXPECT_EQ(r.err, "d 1,2\ne\nbuffer~ a: doesn't understand \"bogus\"\n");
}

// A line reaches a pipe when it is posted, not when the runner ends: here
// the script never ends, and the test stops it once the line arrived.
TEST_F(Runner, OutputLinesLeaveThroughAPipeAsTheyArePosted) {
    for (const char *code : {"post('first\\n'); for (;;) {}", "print('first'); for (;;) {}"}) {
        SCOPED_TRACE(code);
        test_support::Process runner = start({"-e", code});
        ASSERT_TRUE(runner.started());
        // Generous: the line is expected within moments of the start.
        std::string got = runner.read_out_until('\n', std::chrono::seconds(30));
        runner.kill();
        EXPECT_EQ(got, "first\n");
    }
}

// Standard input as a buffer's file, standard output as a write's (the type
// then named): the audio goes through whole, and what the script prints goes
// to standard error while standard output carries audio.
TEST_F(Runner, StandardInputAndOutput) {
    Audio in{2, 3, 44100, 0, {0.5f, -0.5f, 0.25f, 1, 0, -1}};
    write_wav(path("in.wav"), in);
    const char *script = "print(new Buffer('a').framecount()); new Buffer('a').poke(1, 0, 0.75)";
    for (const char *type : {"wav", "flac", "au", "caf"}) {
        SCOPED_TRACE(type);
        Result r = run_with_input({"-b", "a=-", "--type", type, "-w", "a=-", "-e", script}, "in.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "3\n");
        write_text("out.bin", r.out);
        Audio out;
        ASSERT_TRUE(read_audio(path("out.bin"), &out));
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 44100);
        const std::vector<float> want = {0.75f, -0.5f, 0.25f, 1, 0, -1};
        ASSERT_EQ(out.samples.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(out.samples[i], want[i], 1.0f / (1 << 23)) << i;
    }
    // Without a write to standard output, the script's lines stay there.
    Result r = run_with_input({"-b", "a=-", "-e", script}, "in.wav");
    EXPECT_EQ(r.out, "3\n");
    write_text("junk.txt", "not audio");
    r = run_with_input({"-b", "a=-", "-e", "1"}, "junk.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("velmor-run: cannot read -: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace runner_test
