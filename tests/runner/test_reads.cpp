// Buffers that velmor-run loads from files (--buffer), as libsndfile writes
// them, honest headers and lying ones.
#include <charconv>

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

// --start and --length load a range of the next --buffer's file, in frames,
// seconds or milliseconds; a range past the end loads what is there with a
// note, which --strict fails the run on.
TEST_F(Runner, StartAndLengthLoadARangeOfTheNextBuffer) {
    Audio in{2, 48000, 8000, 0, {}};  // 6 seconds
    for (int64_t i = 0; i < in.frames * 2; ++i) in.samples.push_back(float(i % 512) / 1024);
    write_wav(path("in.wav"), in);
    write_wav(path("other.wav"), in);
    const char *shape =
        "var s = new Buffer('s');\n"
        "post(s.channelcount(), s.framecount(), s.peek(1, 0), s.peek(2, s.framecount() - 1));";
    // The first and last samples of frames first to end (exclusive).
    auto shape_of = [&](int64_t first, int64_t end) {
        auto text = [](double v) {  // as the script prints a number
            char digits[32];
            return std::string(digits, std::to_chars(digits, digits + 32, v).ptr);
        };
        return "2 " + std::to_string(end - first) + " " + text(in.at(first, 1)) + " " +
               text(in.at(end - 1, 2));
    };
    const Case cases[] = {
        {"frames", {"--start", "100", "--length", "2000", "-b", "s=in.wav", "-e", shape}, "", 0,
         shape_of(100, 2100), ""},
        {"seconds and milliseconds",
         {"--start", "1.5s", "--length", "250ms", "-b", "s=in.wav", "-e", shape}, "", 0,
         shape_of(12000, 14000), ""},
        {"to the end", {"--start=5s", "-b", "s=in.wav", "-e", shape}, "", 0,
         shape_of(40000, 48000), ""},
        {"a --new between stays as it was",
         {"--length", "10", "-n", "n=1:5", "-b", "s=in.wav", "-e", shape}, "", 0,
         shape_of(0, 10), ""},
        {"for the next --buffer only",
         {"--start", "47990", "-b", "s=in.wav", "-b", "t=other.wav", "-e",
          std::string(shape) + "post(new Buffer('t').framecount());"},
         "", 0, shape_of(47990, 48000) + "48000", ""},
        {"past the end", {"--start", "47000", "--length", "5s", "-b", "s=in.wav", "-e", shape},
         "", 0, shape_of(47000, 48000),
         "velmor-run: in.wav: frames 47000 to 48000 of the frames 47000 to 87000 asked (the "
         "file ends at frame 48000)\n"},
        {"past the end, --strict",
         {"--strict", "--start", "47000", "--length", "5s", "-b", "s=in.wav", "-w", "s=o.wav",
          "-e", shape},
         "", 1, shape_of(47000, 48000),
         "velmor-run: in.wav: frames 47000 to 48000 of the frames 47000 to 87000 asked (the "
         "file ends at frame 48000)\n"
         "velmor-run: --strict: 1 note of the runner; nothing written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_FALSE(fs::exists(path("o.wav")));
    }
    // From standard input too, which is kept in a temporary file first.
    expect_case(run_with_input({"--start", "3s", "--length", "1s", "-b", "s=-", "-e", shape},
                               "in.wav"),
                {"", {}, "", 0, shape_of(24000, 32000), ""});
}

// A TIME is a whole number of frames or a decimal of seconds with its unit,
// each of --start and --length once for a --buffer, and a --buffer follows.
TEST_F(Runner, StartAndLengthRefuseWhatTheyDoNotTake) {
    const std::string frames_or_seconds =
        ": TIME must be a whole number of frames, or seconds such as 90s, 1.5s or 250ms\n";
    const Case cases[] = {
        {"a decimal without its unit", {"--start", "1.5", "-b", "s=in.wav", "-e", ""}, "", 2, "",
         "velmor-run: --start 1.5" + frames_or_seconds},
        {"a sign", {"--length", "-1s", "-b", "s=in.wav", "-e", ""}, "", 2, "",
         "velmor-run: --length -1s" + frames_or_seconds},
        {"a unit of its own", {"--length", "2m", "-b", "s=in.wav", "-e", ""}, "", 2, "",
         "velmor-run: --length 2m" + frames_or_seconds},
        {"a unit alone", {"--start", "ms", "-b", "s=in.wav", "-e", ""}, "", 2, "",
         "velmor-run: --start ms" + frames_or_seconds},
        {"too many frames", {"--start", "99999999999999999999", "-b", "s=in.wav", "-e", ""}, "",
         2, "", "velmor-run: --start 99999999999999999999: TIME is too large\n"},
        {"twice", {"--start", "1s", "--start", "2s", "-b", "s=in.wav", "-e", ""}, "", 2, "",
         "velmor-run: --start 2s: --start 1s is given already for the next --buffer\n"},
        {"no --buffer follows", {"-b", "s=in.wav", "--length", "10", "-e", ""}, "", 2, "",
         "velmor-run: --length 10: no --buffer follows it\n"},
        {"before --new alone", {"--start", "10", "-n", "s=1:10", "-e", ""}, "", 2, "",
         "velmor-run: --start 10: no --buffer follows it\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

}  // namespace
}  // namespace runner_test
