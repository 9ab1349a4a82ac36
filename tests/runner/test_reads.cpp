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

// A header's length is a claim: a stream of unknown length loads whole, one
// that claims more than it holds loads what it holds, and a claim that memory
// cannot hold is refused with one line.
TEST_F(Runner, BufferLoadsWhatAFileHoldsWhateverItsHeaderClaims) {
    Audio in{2, 70000, 44100, 0, {}};  // more than one block of a read in blocks
    for (int64_t i = 0; i < in.frames * 2; ++i) in.samples.push_back(float(i % 64 - 32) / 64);
    const char *script =
        "var s = new Buffer('s');\n"
        "post(s.channelcount(), s.framecount(), s.peek(1, 69999), s.peek(2, 69999));";
    for (uint64_t claim : {uint64_t(0), uint64_t(140000)}) {
        SCOPED_TRACE(claim);
        write_flac_claiming(path("in.flac"), in, claim);
        expect_case(run({"-b", "s=in.flac", "-e", script}),
                    {"", {}, "", 0, "2 70000 -0.03125 -0.015625", ""});
    }
    // 2^36 - 1 frames of 8 channels: the most a FLAC header can claim.
    Audio octo{8, 10, 44100, 0, std::vector<float>(80, 0.5f)};
    write_flac_claiming(path("huge.flac"), octo, (uint64_t(1) << 36) - 1);
    Result r = run({"-b", "s=huge.flac", "-e", "post('ran')"});
    if (r.status == 0) GTEST_SKIP() << "this machine gives 2 TiB of address space";
    expect_case(r, {"", {}, "", 2, "",
                    "velmor-run: cannot read huge.flac: 68719476735 frames of 8 channels do not "
                    "fit in memory\n"});
}

}  // namespace
}  // namespace runner_test
