// Buffers that velmor-run loads from files (--buffer), as libsndfile writes
// them, honest headers and lying ones.
#include "runner_fixture.h"

namespace runner_test {
namespace {

TEST_F(Runner, BufferLoadsAFileAndWriteCanSaveItAgain) {
    Audio in{3, 2, 22050, 0, {0.5f, -0.5f, 0.25f, 1, 0, -1}};
    write_wav(path("in.wav"), in);
    Result r = run({"--buffer", "a=in.wav", "-w", "a=copy.wav", "-w", "a=copy.flac", "-e",
                    "var a = new Buffer('a');\n"
                    "post(a.channelcount(), a.framecount(), a.length(), a.peek(3, 0, 2));\n"
                    "a.poke(2, 1, 0.75);"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 2 0.09070294784580499 0.25,-1");
    EXPECT_EQ(r.err, "");
    const std::vector<float> expected = {0.5f, -0.5f, 0.25f, 1, 0.75f, -1};
    for (const char *copy : {"copy.wav", "copy.flac"}) {
        SCOPED_TRACE(copy);
        Audio out;
        ASSERT_TRUE(read_audio(path(copy), &out));
        EXPECT_EQ(out.channels, 3);
        EXPECT_EQ(out.rate, 22050);
        ASSERT_EQ(out.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)  // FLAC holds 24-bit integers
            EXPECT_NEAR(out.samples[i], expected[i], 1.0f / (1 << 23)) << "sample " << i;
    }
}

// A header's length is a claim: a stream of unknown length loads whole, and
// one that claims more than it holds, even more than memory could hold,
// loads what it holds with a note that says so.
TEST_F(Runner, BufferLoadsWhatAFileHoldsWhateverItsHeaderClaims) {
    Audio in{2, 70000, 44100, 0, {}};  // more than one block of a read in blocks
    for (int64_t i = 0; i < in.frames * 2; ++i) in.samples.push_back(float(i % 64 - 32) / 64);
    const char *script =
        "var s = new Buffer('s');\n"
        "post(s.channelcount(), s.framecount(), s.peek(1, 69999), s.peek(2, 69999));";
    const std::string out = "2 70000 -0.03125 -0.015625";
    write_flac_claiming(path("in.flac"), in, 0);
    expect_case(run({"-b", "s=in.flac", "-e", script}), {"", {}, "", 0, out, ""});
    write_flac_claiming(path("in.flac"), in, 140000);
    expect_case(run({"-b", "s=in.flac", "-e", script}),
                {"", {}, "", 0, out,
                 "velmor-run: in.flac: 70000 of 140000 frames (the file ends early)\n"});
    // 2^36 - 1 frames of 8 channels: the most a FLAC header can claim.
    Audio octo{8, 10, 44100, 0, std::vector<float>(80, 0.5f)};
    write_flac_claiming(path("huge.flac"), octo, (uint64_t(1) << 36) - 1);
    expect_case(run({"-b", "s=huge.flac", "-e",
                     "var s = new Buffer('s');\n"
                     "post(s.channelcount(), s.framecount(), s.peek(8, 9))"}),
                {"", {}, "", 0, "8 10 0.5",
                 "velmor-run: huge.flac: 10 of 68719476735 frames (the file ends early)\n"});
}

}  // namespace
}  // namespace runner_test
