// What velmor-run writes in each encoding it can keep: samples beyond -1..1,
// NaN and the infinities clipped and counted in every encoding but float and
// double (by --write and by send('write') alike), PCM rounded to the nearest
// step in every container, and --dither.
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <random>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// Writes samples as a careful user of libsndfile would, clipping on, in one
// channel at rate: the reference that the runner's files are judged by.
void encode(const fs::path &path, const std::vector<float> &samples, int rate, int format) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rate;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << path << ": " << sf_strerror(nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    ASSERT_EQ(sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// A file's samples as libsndfile's ints: the steps of any PCM file exactly.
std::vector<int> read_ints(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int> out(static_cast<size_t>(info.frames * info.channels));
    out.resize(static_cast<size_t>(sf_read_int(f, out.data(), static_cast<sf_count_t>(out.size()))));
    sf_close(f);
    return out;
}

std::vector<float> read_floats(const fs::path &path) {
    Audio a;
    return read_audio(path, &a) ? a.samples : std::vector<float>{};
}

// A sine on steps of 1/128, which the rounding of PCM leaves alone; the
// script pokes holds of 40 samples of each value beyond -1..1 into it.
constexpr int kRate = 8000, kFrames = 4000, kHold = 40;
const float kBeyond[] = {2, -2, NAN, INFINITY, -INFINITY, 1e5f, -1e5f};
const char kPokes[] =
    "var s = new Buffer('s');\n"
    "[2, -2, NaN, Infinity, -Infinity, 1e5, -1e5].forEach(function (v, i) {\n"
    "  var hold = [];\n"
    "  for (var k = 0; k < 40; k++) hold.push(v);\n"
    "  s.poke(1, 1000 + 300 * i, hold);\n"
    "});\n";
constexpr int64_t kClipped = 7 * kHold;

std::vector<float> quantised_sine() {
    std::vector<float> s(kFrames);
    for (int i = 0; i < kFrames; ++i) s[i] = std::round(32 * std::sin(0.05 * i)) / 128;
    return s;
}

// Samples with the holds in, each value as given or as clip makes it.
std::vector<float> with_holds(std::vector<float> s, float (*clip)(float, float), float top) {
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < kHold; ++k) s[1000 + 300 * i + k] = clip(kBeyond[i], top);
    return s;
}
float as_given(float v, float) { return v; }
float clipped(float v, float top) { return std::isnan(v) ? 0 : v > 0 ? top : -1; }

// Every encoding the runner keeps from a loaded file (and the lossy ones it
// writes) clips what lies beyond -1..1 (NaN as 0) and counts it, by --write
// and by send('write') alike: the file decodes exactly as libsndfile's own
// encoding of the clipped samples, and each hold comes back near -1, 0 or 1
// where the encoding can follow such a step.  Unclipped, u-law and A-law
// crashed on NaN, LAME aborted, and the rest wrote a 2 as noise or -1.
TEST_F(Runner, EveryEncodingButFloatClipsAndCounts) {
    constexpr float kBelowOne = 0.99999994f, kTop16 = 32767.0f / 32768.0f;
    struct Case {
        const char *ext;
        int format;
        float top;        // what a positive hold is clipped to: just below 1 where
                          // the encoder turns 1.0 into -1 (NMS ADPCM, DWVW)
        float tolerance;  // of a hold read back; < 0: the codec does not follow such a
                          // step (GSM 6.10 and G.72x, made for speech, drop or ring on it)
    } cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 1.0f / 128},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1.0f / 32768},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 1e-6f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 1e-6f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 0.03f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 0.03f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1, 0.01f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 0.01f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, -1},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_G721_32, 1, -1},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_16, kTop16, 0.1f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_24, kTop16, 0.05f},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_32, kTop16, 0.05f},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 1, 0.01f},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_ALAW, 1, 0.03f},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 1.0f / 128},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 1, 0.01f},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, kBelowOne, 1.0f / 32768},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24, kBelowOne, 1e-6f},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ULAW, 1, 0.03f},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1, 1.0f / 32768},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_20, 1, 1e-5f},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 1, 1e-6f},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_32, 1, 1e-6f},
        {"au", SF_FORMAT_AU | SF_FORMAT_G723_24, 1, -1},
        {"au", SF_FORMAT_AU | SF_FORMAT_G723_40, 1, -1},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 1.0f / 32768},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 0.15f},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1, 0.15f},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 0.15f},
    };
    for (const Case &c : cases) {
        const std::string ext = c.ext;
        SCOPED_TRACE(ext + " " + std::to_string(c.format & SF_FORMAT_SUBMASK));
        encode(path("in." + ext), quantised_sine(), kRate, c.format);
        // The buffer holds in's samples as decoded, and the holds.
        encode(path("ref." + ext), with_holds(read_floats(path("in." + ext)), clipped, c.top),
               kRate, c.format);
        Result r = run({"-b", "s=in." + ext, "-w", "s=out." + ext, "-e",
                        kPokes + "s.send('write', 'sent."s + ext + "');"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "velmor-run: out." + ext + ": " + std::to_string(kClipped) +
                             " samples of buffer s beyond -1..1 clipped\n");
        Audio out;
        ASSERT_TRUE(read_audio(path("out." + ext), &out));
        EXPECT_EQ(out.format, c.format) << "the loaded file's encoding is kept";
        const std::vector<float> ref = read_floats(path("ref." + ext));
        EXPECT_TRUE(out.samples == ref) << "out." << ext << " decodes as libsndfile's own";
        EXPECT_TRUE(read_floats(path("sent." + ext)) == ref) << "sent." << ext;
        if (c.tolerance < 0 || out.samples.size() < static_cast<size_t>(kFrames)) continue;
        for (int i = 0; i < 7; ++i) {
            double sum = 0;  // over the hold's second half, once a codec has settled
            for (int k = kHold / 2; k < kHold; ++k) sum += out.samples[1000 + 300 * i + k];
            EXPECT_NEAR(sum / (kHold / 2), clipped(kBeyond[i], 1), c.tolerance)
                << "the hold of " << kBeyond[i];
        }
    }
}

// Float and double keep every sample as it is, and say nothing.
TEST_F(Runner, FloatAndDoubleKeepEverySample) {
    for (const char *encoding : {"float", "double"}) {
        SCOPED_TRACE(encoding);
        Result r = run({"-n", "s=1:4000@8000", "--encoding", encoding, "-w", "s=out.wav", "-e",
                        kPokes});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<float> want = with_holds(std::vector<float>(kFrames), as_given, 1);
        std::vector<float> got = read_floats(path("out.wav"));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))) {
                ADD_FAILURE() << "sample " << i << ": " << got[i] << " for " << want[i];
                break;
            }
    }
}

// Samples the runner has computed (from a float file here) go to PCM
// rounded to the nearest step, ties to even, a sample at 1 to the largest:
// in every container exactly what libsndfile's FLAC writer gives (its other
// PCM writers round toward minus infinity, which the runner does not follow).
TEST_F(Runner, PcmRoundsToTheNearestStepInEveryContainer) {
    std::vector<float> values = {0, 1, -1, 0.99999994f, -0.99999994f, -1e-10f, 1e-10f};
    for (int bits : {8, 16, 24})
        for (int k : {-3, -1, 0, 1, 2, 5, 100})
            for (double part : {0.25, 0.5, 0.75, 0.4999, 0.5001, -0.5, -0.25})
                values.push_back(static_cast<float>((k + part) / (1 << (bits - 1))));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> anywhere(-1, 1);
    for (int i = 0; i < 4000; ++i) values.push_back(anywhere(random));
    encode(path("in.wav"), values, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Write {
        const char *file, *encoding;
        int reference;  // libsndfile's format whose float writer rounds as wanted
    } writes[] = {
        {"p8.wav", "pcm8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        {"p8.aiff", "pcm8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        {"p16.wav", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"p16.aiff", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"p16.au", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"p16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"p24.w64", "pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"p24.caf", "pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"p24.flac", "pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"p8.flac", "pcm8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8},
        {"p32.wav", "pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"p32.aiff", "pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
    };
    std::vector<std::string> args = {"-b", "s=in.wav"};
    for (const Write &w : writes)
        args.insert(args.end(), {"--encoding", w.encoding, "-w", "s="s + w.file});
    args.insert(args.end(), {"-e", ""});
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const Write &w : writes) {
        SCOPED_TRACE(w.file);
        encode(path("ref"), values, 48000, w.reference);
        std::vector<int> got = read_ints(path(w.file)), want = read_ints(path("ref"));
        ASSERT_EQ(got.size(), values.size());
        ASSERT_EQ(want.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i)
            if (got[i] != want[i]) {
                ADD_FAILURE() << "sample " << i << " (" << values[i] << "): " << got[i]
                              << " for " << want[i];
                break;
            }
    }
}

// A quiet sine's gain through a write and the rest as noise, in dB of full
// scale.
struct Through {
    double gain, noise_db;
};
Through through(const std::vector<float> &sine, const std::vector<float> &out) {
    double cross = 0, power = 0, noise = 0;
    for (size_t i = 0; i < sine.size(); ++i) {
        cross += static_cast<double>(out[i]) * sine[i];
        power += static_cast<double>(sine[i]) * sine[i];
    }
    double gain = cross / power;
    for (size_t i = 0; i < sine.size(); ++i) {
        double e = out[i] - gain * sine[i];
        noise += e * e;
    }
    return {gain, 10 * std::log10(noise / static_cast<double>(sine.size()))};
}

// --dither: TPDF dither (+-1 step) before rounding to 8- or 16-bit PCM.  A
// sine of 0.4 step, which plain rounding wipes out, comes through whole,
// under a flat noise floor of half a step RMS (1/6 step^2 of dither and
// 1/12 of rounding): -96.3 dBFS at 16 bits, -48.2 at 8.
TEST_F(Runner, DitherKeepsAQuietSineAboveItsNoiseFloor) {
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        const double step = 1.0 / (1 << (bits - 1));
        Audio in{1, 48000, 48000, 0, {}};
        for (int i = 0; i < 48000; ++i)
            in.samples.push_back(static_cast<float>(0.4 * step * std::sin(0.0625 * i)));
        write_wav(path("quiet.wav"), in);
        const std::string encoding = "pcm" + std::to_string(bits);
        Result r = run({"-b", "s=quiet.wav", "--encoding", encoding, "-w", "s=plain.wav",
                        "--encoding", encoding, "--dither", "-w", "s=dithered.wav",
                        "--dither", "--encoding", encoding, "-w", "s=again.wav", "-e", ""});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Through plain = through(in.samples, read_floats(path("plain.wav")));
        EXPECT_EQ(plain.gain, 0) << "rounding alone wipes the sine out";
        Through dithered = through(in.samples, read_floats(path("dithered.wav")));
        EXPECT_NEAR(dithered.gain, 1, 0.03);
        EXPECT_NEAR(dithered.noise_db, 20 * std::log10(0.5 * step), 0.5);
        EXPECT_EQ(read_text("again.wav"), read_text("dithered.wav")) << "each run alike";
    }
}

// Samples already on a step are written as they are: digital silence stays
// silent, and a 16-bit file comes back bit for bit.
TEST_F(Runner, DitherLeavesSamplesOnAStepAlone) {
    Audio in{2, 4800, 48000, 0, {}};
    for (int i = 0; i < 2 * 4800; ++i)
        in.samples.push_back(i < 4800 ? 0.0f : std::round(3000 * std::sin(0.01 * i)) / 32768);
    write_audio(path("in16.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    Result r = run({"-b", "s=in16.wav", "--dither", "-w", "s=out.wav", "-e", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text("out.wav"), read_text("in16.wav"));
}

// --dither is for the write that follows, in 8- or 16-bit PCM.  A format that
// can only be something else is refused before the script; an encoding that
// the default rule picks after it is written undithered, with a note.
TEST_F(Runner, DitherIsForEightAndSixteenBitPcmOnly) {
    const Case cases[] = {
        {"pcm24 named", {"-n", "s=1:10", "--dither", "--encoding", "pcm24", "-w", "s=o.wav",
                         "-e", "print('ran')"},
         "", 2, "", "velmor-run: cannot write o.wav: dither applies to 8- and 16-bit PCM only\n"},
        {"a container of lossy encodings only",
         {"-n", "s=1:10", "--dither", "-w", "s=o.ogg", "-e", "print('ran')"}, "", 2, "",
         "velmor-run: cannot write o.ogg: dither applies to 8- and 16-bit PCM only\n"},
        {"no --write after it", {"-n", "s=1:10", "-w", "s=o.wav", "--dither", "-e", "1"}, "", 2,
         "", "velmor-run: --dither: no --write follows it\n"},
        {"float by the default rule",
         {"-n", "s=1:10", "--dither", "-w", "s=o.wav", "-e", "print('ran')"}, "", 0, "ran\n",
         "velmor-run: o.wav: not dithered: written in an encoding other than 8- or 16-bit "
         "PCM\n"},
        {"pcm16 by the default rule, for FLAC",
         {"-n", "s=1:10", "--encoding", "pcm16", "-w", "s=in.flac", "-e", "1"}, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        if (c.status == 2) {
            EXPECT_EQ(names(), std::vector<std::string>{});
        }
    }
    Result r = run({"-b", "s=in.flac", "--dither", "-w", "s=o.flac", "-e", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Reading an Ogg file that libsndfile refuses, again and again, gives the
// same line each time (and, in the sanitized runner, no report: libsndfile
// loses 5,784 bytes on the first refusal of each such file only).
TEST_F(Runner, ARefusedOggFileCanBeReadAgainAndAgain) {
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.05f * i);
    encode(path("good.ogg"), tone, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    fs::resize_file(path("good.ogg"), 100);  // the first page and a cut-off second
    fs::rename(path("good.ogg"), path("bad.ogg"));
    Result r = run({"-n", "s=1:5", "-e",
                    "var s = new Buffer('s');\n"
                    "for (var i = 0; i < 2000; i++) s.send('read', 'bad.ogg');\n"
                    "print(s.framecount());"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "5\n");
    std::string line = "buffer~ s: read: cannot read bad.ogg: Supported file format but file is "
                       "malformed.\n";
    std::string all;
    for (int i = 0; i < 2000; ++i) all += line;
    EXPECT_TRUE(r.err == all) << r.err.substr(0, 400);
}

}  // namespace
}  // namespace runner_test
