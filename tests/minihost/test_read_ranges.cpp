// Reading a range of a file: the frames a range gives are exactly those that
// a read of the whole file has there, in every container and encoding,
// whether the read seeks or reads and drops up to the start; memory holds
// the range alone; and a range that reaches past what a file holds says so.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files.h"
#include "velmor_audio_file.h"
#include "velmor_host_testing.h"
#include "temp_dir.h"

namespace {

using Samples = std::vector<float>;

vhost::ReadRange frames(int64_t start, int64_t length = -1) {
    vhost::ReadRange r;
    r.start.frames = start;
    r.to_end = length < 0;
    r.length.frames = length < 0 ? 0 : length;
    return r;
}

Samples samples_of(vel_buffer *b) {
    float *s = vhost::buffer_data(b);
    return Samples(s, s + vhost::buffer_frames(b) * vhost::buffer_channels(b));
}

// Loads path, or a range of it, and gives its samples; a failure is a fatal
// failure of the test.
Samples load(const std::string &path, const vhost::ReadRange &range,
             vhost::ReadResult *result = nullptr) {
    std::string error;
    vel_buffer *b = vhost::buffer_load("range", path.c_str(), &error, result, range);
    EXPECT_TRUE(b) << error;
    if (!b) return {};
    Samples s = samples_of(b);
    vhost::buffer_free(b);
    return s;
}

class ReadRanges : public ::testing::Test {
  protected:
    // Three channels, a different mix of tones and noise on each, at 48000
    // Hz: longer than a block of the reads (65536 frames).
    void SetUp() override {
        uint32_t noise = 4711;
        audio_ = {3, kFrames, 48000, 0, {}};
        for (int64_t f = 0; f < kFrames; ++f)
            for (int ch = 1; ch <= 3; ++ch) {
                noise = noise * 1664525u + 1013904223u;
                audio_.samples.push_back(static_cast<float>(
                    0.4 * std::sin(2 * M_PI * (220.0 * ch + 3) * f / 48000) +
                    0.2 * (static_cast<double>(noise >> 8) / (1u << 24) - 0.5)));
            }
    }
    std::string path(const std::string &name) const {
        return test_support::program_temp_dir() + "/plenwick-range-" + name;
    }
    static constexpr int64_t kFrames = 150000;
    test_support::Audio audio_;
};

// Every range lands where a whole read has the same frames, in the formats
// whose reads seek (PCM, float, the ADPCMs, ALAC, FLAC) and in those that
// read up to the start (Vorbis, Opus, MP3), whose decoders' seeks are their
// own reckoning: a Vorbis seek into the last page lands frames away.
TEST_F(ReadRanges, GiveTheFramesAWholeReadHasThere) {
    struct Format {
        const char *file;
        int format;
    } formats[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
        {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW},
        {"pcm32.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32},
        {"alac.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16},
        {"double.w64", SF_FORMAT_W64 | SF_FORMAT_DOUBLE},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // Starts inside the first block and across it, at an odd frame, at the
    // end; lengths shorter than a block, longer, and past the end.
    const int64_t cases[][2] = {{0, 1000},     {1, -1},      {4095, 70001}, {65536, 65536},
                                {99999, 3},    {123457, -1}, {149000, 5000}, {kFrames, 10},
                                {kFrames - 1, -1}};
    for (const Format &f : formats) {
        SCOPED_TRACE(f.file);
        // Stereo for the codecs that take at most two channels.
        test_support::Audio a = audio_;
        const int sub = f.format & SF_FORMAT_SUBMASK;
        if (sub == SF_FORMAT_IMA_ADPCM || sub == SF_FORMAT_MS_ADPCM ||
            (f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
            a.channels = 2, a.samples.resize(kFrames * 2);
        const std::string file = path(f.file);
        test_support::write_audio(file, a, f.format);
        vhost::ReadResult whole_result;
        const Samples whole = load(file, vhost::ReadRange(), &whole_result);
        const int64_t held = whole_result.frames, ch = a.channels;
        ASSERT_GT(held, 0);
        for (const auto &c : cases) {
            const int64_t start = std::min(c[0], held), length = c[1];
            SCOPED_TRACE("from " + std::to_string(start) + ", " + std::to_string(length));
            vhost::ReadResult result;
            const Samples got = load(file, frames(start, length), &result);
            const int64_t end = length < 0 ? held : std::min(held, start + length);
            const Samples expected(whole.begin() + start * ch, whole.begin() + end * ch);
            ASSERT_EQ(got.size(), expected.size());
            int wrong = 0;
            for (size_t i = 0; i < got.size() && wrong < 3; ++i)
                if (got[i] != expected[i]) {
                    ADD_FAILURE() << "frame " << start + int64_t(i) / ch << ": " << got[i]
                                  << ", a whole read " << expected[i];
                    ++wrong;
                }
            EXPECT_EQ(result.frames, end - start);
            EXPECT_EQ(result.start, start);
            EXPECT_EQ(result.fell_short(), length >= 0 && start + length > held);
        }
        std::remove(file.c_str());
    }
}

// Seconds are frames at the file's rate, rounded to the nearest frame, as
// sox's trim rounds them.
TEST_F(ReadRanges, SecondsAreRoundedToTheNearestFrame) {
    const std::string file = path("seconds.wav");
    test_support::write_audio(file, audio_, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    vhost::ReadRange r;
    r.start.seconds = 0.123456;  // 5925.888 frames
    r.to_end = false;
    r.length.seconds = 1.00001;  // 48000.48 frames
    vhost::ReadResult result;
    const Samples got = load(file, r, &result);
    EXPECT_EQ(result.start, 5926);
    EXPECT_EQ(result.frames, 48000);
    ASSERT_EQ(got.size(), 48000u * 3);
    EXPECT_EQ(got.front(), audio_.samples[5926 * 3]);
    EXPECT_EQ(got.back(), audio_.samples[(5926 + 48000) * 3 - 1]);
    // A time beyond any file is its end.
    r.start.seconds = 1e300;
    EXPECT_EQ(load(file, r, &result).size(), 0u);
    EXPECT_EQ(result.start, INT64_MAX);
    EXPECT_TRUE(result.fell_short());
    std::remove(file.c_str());
}

// A range that reaches past what the file holds gets what there is and says
// so; within a file cut short, a range short of the cut loses nothing and
// says nothing, one that reaches past it says that the file ends early.
TEST_F(ReadRanges, SayWhenTheyFallShortAndWhy) {
    const std::string whole = path("whole.wav"), cut = path("cut.wav");
    test_support::write_audio(whole, audio_, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    test_support::write_audio(cut, audio_, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 100000 of the 150000 frames: 3 channels of 2 bytes, after a 44-byte header.
    std::filesystem::resize_file(cut, 44 + 100000 * 6);
    struct Case {
        std::string what, file;
        vhost::ReadRange range;
        int64_t frames;
        std::string text;  // "" for no shortfall
    } cases[] = {
        {"within a whole file", whole, frames(1000, 2000), 2000, ""},
        {"to the end of a whole file", whole, frames(149000), 1000, ""},
        {"past the end", whole, frames(140000, 20000), 10000,
         ": frames 140000 to 150000 of the frames 140000 to 160000 asked (the file ends at "
         "frame 150000)"},
        {"from past the end", whole, frames(200000, 10), 0,
         ": no frames of the frames 200000 to 200010 asked (the file ends at frame 150000)"},
        {"from past the end, to the end", whole, frames(200000), 0,
         ": no frames of the frames from 200000 on asked (the file ends at frame 150000)"},
        {"short of the cut", cut, frames(1000, 99000), 99000, ""},
        {"up to the cut", cut, frames(50000, 50000), 50000, ""},
        {"past the cut", cut, frames(90000, 20000), 10000,
         ": frames 90000 to 100000 of the frames 90000 to 110000 asked (the file ends early: "
         "it holds 100000 of the 150000 frames it claims)"},
        {"to the end of a cut file", cut, frames(90000), 10000,
         ": frames 90000 to 100000 of the frames from 90000 on asked (the file ends early: it "
         "holds 100000 of the 150000 frames it claims)"},
        {"the whole of a cut file", cut, vhost::ReadRange(), 100000,
         ": 100000 of 150000 frames (the file ends early)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vhost::ReadResult result;
        EXPECT_EQ(load(c.file, c.range, &result).size(), size_t(c.frames) * 3);
        EXPECT_EQ(result.fell_short(), !c.text.empty());
        if (result.fell_short()) {
            EXPECT_EQ(vhost::short_read_text(c.file.c_str(), result), c.file + c.text);
        }
    }
    std::remove(whole.c_str());
    std::remove(cut.c_str());
}

// A 16-bit PCM file is read as shorts and widened by the file library's own
// conversion where libsndfile's PCM code reads the container: every step,
// in either byte order, at every lane and round of the widening, whole or
// from a range, gives the bits of libsndfile's own float read; the
// containers it leaves to that read (FLAC) give them too.
TEST(Pcm16Reads, GiveTheFloatsOfLibsndfilesFloatReadForEveryStep) {
    const int channels = 3;
    std::vector<short> steps;
    for (int v = -32768; v <= 32767; ++v) steps.push_back(static_cast<short>(v));
    for (int v = 0; v < 1000; ++v) steps.push_back(static_cast<short>(v * 65));
    while (steps.size() % channels) steps.push_back(-1);
    const sf_count_t count = static_cast<sf_count_t>(steps.size() / channels);
    const struct {
        const char *file;
        int format;
    } formats[] = {
        {"steps.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"steps.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"steps-le.au", SF_FORMAT_AU | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
        {"steps-be.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
        {"steps.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"steps.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.file);
        const std::string file =
            test_support::program_temp_dir() + "/plenwick-pcm16-" + f.file;
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = channels;
        info.format = f.format;
        SNDFILE *out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_TRUE(out) << sf_strerror(nullptr);
        ASSERT_EQ(sf_writef_short(out, steps.data(), count), count);
        sf_close(out);

        SF_INFO in_info{};
        SNDFILE *in = sf_open(file.c_str(), SFM_READ, &in_info);
        ASSERT_TRUE(in) << sf_strerror(nullptr);
        Samples expected(steps.size());
        ASSERT_EQ(sf_readf_float(in, expected.data(), count), count);
        sf_close(in);

        for (int64_t start : {0, 1, 5461, 21000}) {
            SCOPED_TRACE("from frame " + std::to_string(start));
            const Samples got = load(file, frames(start));
            ASSERT_EQ(got.size(), expected.size() - start * channels);
            for (size_t i = 0; i < got.size(); ++i) {
                uint32_t a, b;
                std::memcpy(&a, &got[i], sizeof a);
                std::memcpy(&b, &expected[start * channels + i], sizeof b);
                ASSERT_EQ(a, b) << "sample " << i;
            }
        }
        std::remove(file.c_str());
    }
}

}  // namespace
