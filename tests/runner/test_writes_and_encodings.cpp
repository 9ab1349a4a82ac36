// Buffers that velmor-run writes after the script (--write): the files
// libsndfile reads back, their encodings and the default rule, clipping,
// channel layouts, and what a write that fails leaves.
#include <sndfile.h>

#include <cmath>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// What a script writes is what libsndfile reads: layout, rate and samples,
// in each format the extension picks.
TEST_F(Runner, WriteGivesFilesThatLibsndfileReadsBack) {
    const char *poke =
        "var a = new Buffer('a');\n"
        "a.poke(1, 0, [0.5, -0.25, 0.125, 1, -1]);\n"
        "a.poke(2, 0, [0.1, 0.2, -0.3, 0, 0.75]);";
    const std::vector<float> expected = {0.5f, 0.1f, -0.25f, 0.2f, 0.125f, -0.3f, 1, 0, -1, 0.75f};
    struct Format {
        const char *file;
        int type;
        float tolerance;
    } formats[] = {
        {"out.wav", SF_FORMAT_WAV, 0},   {"OUT.WAV", SF_FORMAT_WAV, 0},
        {"out.aiff", SF_FORMAT_AIFF, 0}, {"out.aif", SF_FORMAT_AIFF, 0},
        {"out.flac", SF_FORMAT_FLAC, 1.0f / (1 << 23)},
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(f.file);
        Result r = run({"-n", "a=2:5@44100", "-w", "a="s + f.file, "-e", poke});
        ASSERT_EQ(r.status, 0) << r.err;
        Audio a;
        ASSERT_TRUE(read_audio(path(f.file), &a));
        EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, f.type);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.frames, 5);
        EXPECT_EQ(a.rate, 44100);
        ASSERT_EQ(a.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(a.samples[i], expected[i], f.tolerance) << "sample " << i;
    }
}

// The buffer is looked up again after the script: a script that resized it
// through its messages gets the new size, rate and samples written.
TEST_F(Runner, WriteSavesTheBufferAsTheScriptLeftIt) {
    Result r = run({"-n", "a=1:10", "-w", "a=out.wav", "-e",
                    "var a = new Buffer('a');\n"
                    "post(a.send('sizeinsamps', 3, 2), a.send('sr', 22050), a.send('bogus'));\n"
                    "a.poke(2, 2, 0.5);"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 0 0");
    EXPECT_EQ(r.err, "buffer~ a: doesn't understand \"bogus\"\n");
    Audio out;
    ASSERT_TRUE(read_audio(path("out.wav"), &out));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 22050);
    EXPECT_EQ(out.samples, (std::vector<float>{0, 0, 0, 0, 0, 0.5f}));
}

TEST_F(Runner, WriteHappensOnlyWhenTheScriptCompleted) {
    const char *scripts[] = {"new Buffer('a').poke(1, 0, 1); throw new Error('x')",
                             "new Buffer('a').poke(1, 0, 1); new Buffer('a').peek()",
                             "Promise.reject(new Error('x'))"};
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        Result r = run({"-n", "a=1:4", "-w", "a=out.wav", "-e", script});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// A write that fails after the script (the buffer no longer fits the
// format) leaves the earlier file of that name as it was, and no partial or
// temporary file.
TEST_F(Runner, AFailedWriteLeavesTheEarlierFileAndNoOther) {
    const Case cases[] = {
        {"9 channels to FLAC",
         {"-n", "s=1:10", "-w", "s=out.flac", "-e", "new Buffer('s').send('sizeinsamps', 10, 9)"},
         "", 2, "", "velmor-run: cannot write out.flac: FLAC (pcm24) holds at most 8 channels, "
                    "the buffer has 9\n"},
        {"a rate FLAC does not hold",
         {"-n", "s=1:10", "-w", "s=out.flac", "-e", "new Buffer('s').send('sr', 1000000)"}, "", 2,
         "", "velmor-run: cannot write out.flac: FLAC (pcm24) holds rates up to 655350 Hz, the "
             "buffer's is 1000000 Hz\n"},
        {"3 channels to MP3",
         {"-n", "s=1:10", "-w", "s=out.mp3", "-e", "new Buffer('s').send('sizeinsamps', 10, 3)"},
         "", 2, "",
         "velmor-run: cannot write out.mp3: MP3 (mp3) holds 1 or 2 channels, the buffer has 3\n"},
        {"a rate Opus does not take",
         {"-n", "s=1:10", "-w", "s=out.opus", "-e", "new Buffer('s').send('sr', 44100)"}, "", 2,
         "", "velmor-run: cannot write out.opus: Opus (opus) holds rates of 8000, 12000, 16000, "
             "24000 or 48000 Hz, the buffer's is 44100 Hz\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = c.args[3].substr(2);
        write_text(file, "earlier");
        expect_case(run(c.args), c);
        EXPECT_EQ(read_text(file), "earlier");
        EXPECT_EQ(names(), std::vector<std::string>{file});
        fs::remove(path(file));
    }
    // A write that succeeds replaces the file and keeps its mode.
    write_text("out.wav", "earlier");
    fs::permissions(path("out.wav"), fs::perms::owner_read | fs::perms::owner_write);
    Result r = run({"-n", "s=1:10", "-w", "s=out.wav", "-e", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    Audio a;
    EXPECT_TRUE(read_audio(path("out.wav"), &a));
    EXPECT_EQ(fs::status(path("out.wav")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

// Integer encodings clip what lies beyond -1..1 (NaN as 0) and say how much
// of which buffer; -q keeps that quiet.  Read back, the rest matches to
// within half a step.
TEST_F(Runner, IntegerEncodingsClipAndSaySo) {
    const char *poke = "new Buffer('s').poke(1, 0, [1.0000001, -3, NaN, 0.5, -0.25, 0.3])";
    struct Write {
        std::string file, encoding;
        float step;
    } writes[] = {{"v.flac", "", 1.0f / (1 << 23)},
                  {"v16.wav", "pcm16", 1.0f / (1 << 15)},
                  {"v8.aiff", "pcm8", 1.0f / (1 << 7)}};
    for (const Write &w : writes) {
        SCOPED_TRACE(w.file);
        for (bool quiet : {false, true}) {
            std::vector<std::string> args = {"-n", "s=1:6"};
            if (quiet) args.push_back("-q");
            if (!w.encoding.empty()) args.insert(args.end(), {"--encoding", w.encoding});
            args.insert(args.end(), {"-w", "s=" + w.file, "-e", poke});
            Result r = run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, quiet ? "" : "velmor-run: " + w.file +
                                              ": 3 samples of buffer s beyond -1..1 clipped\n");
            Audio a;
            ASSERT_TRUE(read_audio(path(w.file), &a));
            const float want[] = {1, -1, 0, 0.5f, -0.25f, 0.3f};
            ASSERT_EQ(a.samples.size(), 6u);
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.samples[i], want[i], w.step) << i;
        }
    }
    Result r = run({"-n", "s=1:2", "-w", "s=f.wav", "-e", poke});
    EXPECT_EQ(r.err, "") << "float keeps what lies beyond -1..1";
}

// Files hold whole rates: a buffer's rate with a fraction is written
// rounded to the nearest Hz, and the runner says so (-q silences it).
TEST_F(Runner, ARateWithAFractionIsRoundedWithANote) {
    const Case cases[] = {
        {"48000.5", {"-n", "s=1:10@48000.5", "-w", "s=out.wav", "-e", ""}, "", 0, "",
         "velmor-run: out.wav: written at 48001 Hz, buffer s's rate of 48000.5 Hz rounded\n"},
        {"44100.25", {"-n", "s=1:10@44100.25", "-w", "s=out.wav", "-e", ""}, "", 0, "",
         "velmor-run: out.wav: written at 44100 Hz, buffer s's rate of 44100.25 Hz rounded\n"},
        {"set by the script",
         {"-n", "s=1:10@8000", "-w", "s=out.wav", "-e", "new Buffer('s').send('sr', 22050.75)"},
         "", 0, "",
         "velmor-run: out.wav: written at 22051 Hz, buffer s's rate of 22050.75 Hz rounded\n"},
        {"quiet", {"-q", "-n", "s=1:10@48000.5", "-w", "s=out.wav", "-e", ""}, "", 0, "", ""},
        {"whole", {"-n", "s=1:10@48000", "-w", "s=out.wav", "-e", ""}, "", 0, "", ""},
    };
    const int rates[] = {48001, 44100, 22051, 48001, 48000};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        expect_case(run(cases[i].args), cases[i]);
        Audio a;
        ASSERT_TRUE(read_audio(path("out.wav"), &a));
        EXPECT_EQ(a.rate, rates[i]);
    }
}

// Each encoding, chosen per write, and the default rule: the encoding of the
// file the buffer came from where the container holds it, else float (FLAC:
// 24-bit, Ogg: Vorbis).
TEST_F(Runner, EncodingsAndTheDefaultRule) {
    Audio in{2, 4800, 48000, 0, {}};
    for (int64_t f = 0; f < in.frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
            in.samples.push_back(static_cast<float>(0.5 * std::sin(0.01 * f * (ch + 1))));
    write_audio(path("in16.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(path("in8.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    write_audio(path("inf.flac"), in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_wav(path("infloat.wav"), in);
    struct Case {
        std::vector<std::string> args;  // what precedes -w
        std::string from, to;           // from: a file to load, "" for --new
        int format;
        float tolerance;  // to the input's samples; < 0: lossy, only the size is checked
    } cases[] = {
        {{}, "", "n.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {{}, "", "n.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0},
        {{}, "", "n.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
        {{}, "in16.wav", "k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
        {{}, "in16.wav", "k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
        {{}, "in16.wav", "k.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
        {{}, "in8.wav", "k8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 0},
        {{}, "inf.flac", "k.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0},
        {{}, "infloat.wav", "k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / (1 << 23)},
        {{}, "in16.wav", "k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
        {{"--encoding", "pcm24"}, "in16.wav", "e24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0},
        {{"--encoding", "pcm32"}, "", "e32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32,
         1.0f / (1 << 24)},
        {{"--encoding", "double"}, "in16.wav", "ed.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
        {{"--encoding", "float"}, "in16.wav", "ef.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
        {{"--encoding", "pcm16"}, "", "e16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         1.0f / (1 << 15)},
        {{"--encoding", "pcm8"}, "", "e8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0f / (1 << 7)},
        {{"--type", "wav"}, "", "typed.raw", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {{"--quality", "0.2"}, "", "q.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
        {{"--encoding", "opus", "--quality", "1"}, "", "q.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS,
         -1},
        {{"--type", "opus"}, "", "t.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<std::string> args;
        if (c.from.empty()) {
            // A new buffer gets the input's samples from the script.
            args = {"-n", "s=2:4800", "-e",
                    "var s = new Buffer('s');\n"
                    "for (var ch = 1; ch <= 2; ch++) {\n"
                    "  var a = [];\n"
                    "  for (var f = 0; f < 4800; f++) a.push(0.5 * Math.sin(0.01 * f * ch));\n"
                    "  s.poke(ch, 0, a);\n"
                    "}"};
        } else {
            args = {"-b", "s=" + c.from, "-e", "1"};
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-w", "s=" + c.to});
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Audio out, ref;
        ASSERT_TRUE(read_audio(path(c.to), &out));
        EXPECT_EQ(out.format, c.format) << std::hex << out.format;
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 48000);
        if (c.tolerance < 0) {
            EXPECT_NEAR(static_cast<double>(out.frames), 4800, 1000);
            continue;
        }
        // Against the input as the source file holds it.
        if (c.from.empty()) {
            ref = in;
        } else {
            ASSERT_TRUE(read_audio(path(c.from), &ref));
        }
        ASSERT_EQ(out.samples.size(), ref.samples.size());
        int wrong = 0;
        for (size_t i = 0; i < ref.samples.size() && wrong < 5; ++i)
            if (std::fabs(out.samples[i] - ref.samples[i]) > c.tolerance + 1e-7f)
                ADD_FAILURE() << "sample " << i << ": " << out.samples[i] << " for "
                              << ref.samples[i] << (++wrong, "");
    }
}

// The layout of a loaded file's channels goes with the buffer to a container
// that stores one (WAV, then as WAVEX; CAF; AIFF; RF64), and is dropped
// where none is stored or when the script changed the channel count.
TEST_F(Runner, ChannelLayoutIsKept) {
    const std::vector<int> five_one = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    Audio in{6, 100, 48000, 0, std::vector<float>(600, 0.25f)};
    write_audio(path("in.wav"), in, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, five_one);
    ASSERT_EQ(channel_map_of(path("in.wav")), five_one);
    Result r = run({"-b", "s=in.wav", "-w", "s=o.wav", "-w", "s=o.caf", "-w", "s=o.aiff", "-w",
                    "s=o.rf64", "-w", "s=o.flac", "-e", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *kept : {"o.wav", "o.caf", "o.aiff", "o.rf64"})
        EXPECT_EQ(channel_map_of(path(kept)), five_one) << kept;
    Audio a;
    ASSERT_TRUE(read_audio(path("o.wav"), &a));
    EXPECT_EQ(a.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    ASSERT_TRUE(read_audio(path("o.flac"), &a));
    EXPECT_EQ(a.channels, 6);
    r = run({"-b", "s=in.wav", "-w", "s=two.wav", "-e", "new Buffer('s').send('samps', 100, 2)"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(channel_map_of(path("two.wav")), std::vector<int>{});
    ASSERT_TRUE(read_audio(path("two.wav"), &a));
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A file read into the buffer later replaces what the first one held.
    write_audio(path("plain.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    r = run({"-b", "s=in.wav", "-w", "s=again.wav", "-e",
             "new Buffer('s').send('read', '" + path("plain.wav").string() + "')"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(channel_map_of(path("again.wav")), std::vector<int>{});
    ASSERT_TRUE(read_audio(path("again.wav"), &a));
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

}  // namespace
}  // namespace runner_test
