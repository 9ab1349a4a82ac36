// Input that holds less than it claims, and input that comes through a pipe:
// velmor-run loads what a file holds and says when it ends early (--strict
// fails on it), and standard input reads in every container a file may be.
#include <sndfile.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// 1000 frames of 2 channels, exact in 16 bits; frame f holds (f % 256 - 128)
// / 256 and its negation.
Audio ramp() {
    Audio a{2, 1000, 44100, 0, {}};
    for (int64_t f = 0; f < a.frames; ++f) {
        float v = float(f % 256 - 128) / 256;
        a.samples.push_back(v);
        a.samples.push_back(-v);
    }
    return a;
}

// The script of these tests: the shape of buffer s and its last frame.
const char *const kShape =
    "var s = new Buffer('s'), n = s.framecount();\n"
    "post(s.channelcount(), n, s.peek(1, n - 1), s.peek(2, n - 1));";
// What kShape prints for the first `frames` frames of ramp().
std::string shape_of_ramp(int64_t frames) {
    double v = double((frames - 1) % 256 - 128) / 256;
    auto shown = [](double d) {  // as a script prints it: the fewest digits
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, d).ptr);
    };
    return "2 " + std::to_string(frames) + " " + shown(v) + " " + shown(-v);
}

// The containers whose headers state a data size, in 16-bit PCM: 4 bytes a
// frame, so a file cut short by 1200 bytes holds 300 frames fewer.  (Each
// puts its samples last.)
struct Container {
    const char *ext;
    int format;
};
const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
};

TEST_F(Runner, AFileCutShortLoadsWhatItHoldsWithANote) {
    for (const Container &c : kContainers) {
        SCOPED_TRACE(c.ext);
        const std::string name = std::string("cut.") + c.ext;
        write_audio(path(name), ramp(), c.format);
        fs::resize_file(path(name), fs::file_size(path(name)) - 1200);
        expect_case(run({"-b", "s=" + name, "-e", kShape}),
                    {"", {}, "", 0, shape_of_ramp(700),
                     "velmor-run: " + name + ": 700 of 1000 frames (the file ends early)\n"});
    }
    // A FLAC stream cut short, and an honest file, which loads with no note.
    write_audio(path("cut.flac"), ramp(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    fs::resize_file(path("cut.flac"), fs::file_size(path("cut.flac")) / 2);
    Result r = run({"-b", "s=cut.flac", "-e", "post(new Buffer('s').framecount())"});
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(std::stoll(r.out), 1000);
    EXPECT_EQ(r.err, "velmor-run: cut.flac: " + r.out + " of 1000 frames (the file ends early)\n");
    write_audio(path("whole.wav"), ramp(), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    expect_case(run({"-b", "s=whole.wav", "-e", kShape}), {"", {}, "", 0, shape_of_ramp(1000), ""});
}

// 3 seconds of mono noise at 8 kHz, which no codec squeezes into a few
// blocks or pages.
Audio noise() {
    Audio a{1, 24000, 8000, 0, {}};
    uint32_t x = 12345;
    for (int64_t f = 0; f < a.frames; ++f) {
        x = x * 1664525 + 1013904223;
        a.samples.push_back(float(int32_t(x) >> 8) / float(1 << 24));
    }
    return a;
}

class Loads : public Runner {
  protected:
    // The frames velmor-run loads into buffer s with these options, and
    // what it says.
    Result frames_loaded(const std::vector<std::string> &options) const {
        std::vector<std::string> args = options;
        for (const char *a : {"-e", "post(new Buffer('s').framecount())"}) args.push_back(a);
        return run(args);
    }
};

// In an encoding of blocks (ADPCM, GSM, G.72x) a header gives no frame
// count, only a data size, which libsndfile trims to the file: a file cut
// short claims the frames a file of its data size holds.  An Ogg stream
// ends with a page that says so; cut inside a page or after one, it has not
// ended.  Each cut file loads what it holds with a note, --strict fails on
// it, and the whole file loads with none.
TEST_F(Loads, ACompressedFileCutShortSaysSo) {
    struct Cut {
        const char *name;
        int format;
    };
    const Cut cuts[] = {
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610},
        {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32},
        {"nms.wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_16},
        {"ima.w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM},
        {"ms.w64", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM},
        {"gsm.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610},
        {"ima.aiff", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM},
        {"gsm.aiff", SF_FORMAT_AIFF | SF_FORMAT_GSM610},
        {"g721.au", SF_FORMAT_AU | SF_FORMAT_G721_32},
        {"g723-24.au", SF_FORMAT_AU | SF_FORMAT_G723_24},
        {"g723-40.au", SF_FORMAT_AU | SF_FORMAT_G723_40},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        const bool ogg = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
        write_audio(path(c.name), noise(), c.format);
        Result whole = frames_loaded({"--strict", "-b", "s="s + c.name});
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.err, "");
        // Ogg: cut inside a page, and where the last page begins (the pages
        // before it whole, the last of them not ending the stream).
        const std::string bytes = read_text(c.name);
        std::vector<uintmax_t> sizes = {bytes.size() * 2 / 3};
        if (ogg) sizes.push_back(bytes.rfind("OggS"));
        for (uintmax_t size : sizes) {
            SCOPED_TRACE(size);
            const std::string cut = "cut-"s + c.name;
            write_text(cut, bytes.substr(0, size));
            Result r = frames_loaded({"-b", "s=" + cut});
            EXPECT_EQ(r.status, 0);
            ASSERT_LT(std::stoll(r.out), std::stoll(whole.out));
            EXPECT_EQ(r.err, "velmor-run: " + cut + ": " + r.out +
                                 (ogg ? " frames (the file ends early: its Ogg stream does not end)"
                                      : " of " + whole.out + " frames (the file ends early)") +
                                 "\n");
            EXPECT_EQ(frames_loaded({"--strict", "-q", "-b", "s=" + cut}).status, 1);
        }
    }
}

// A count in a header that says less than the file holds (a FLAC
// STREAMINFO's, an RF64 "ds64" chunk's) does not hide the rest: the file
// loads whole, with a note; a count that says more is a file that ends
// early.
TEST_F(Loads, AHeaderCountBelowWhatTheFileHoldsIsSaid) {
    const Audio a = noise();
    write_audio(path("less.flac"), a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(path("whole.flac"), a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    test_support::claim_flac_frames(path("less.flac"), 3000);
    // An RF64 file's "ds64" chunk: its size, then the RIFF size, the data
    // size and the frame count, 8 bytes each.
    auto rf64_claiming = [&](const std::string &name, uint32_t frames) {
        write_audio(path(name), a, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
        ASSERT_EQ(read_text(name).substr(12, 4), "ds64");
        test_support::patch_file(path(name), 12 + 8 + 16,
                                 {static_cast<unsigned char>(frames), static_cast<unsigned char>(frames >> 8),
                                  static_cast<unsigned char>(frames >> 16), 0});
    };
    rf64_claiming("less.rf64", 3000);
    rf64_claiming("more.rf64", 30000);
    const Case cases[] = {
        {"FLAC", {"-b", "s=less.flac"}, "", 0, "24000",
         "velmor-run: less.flac: 24000 frames, more than the 3000 its header claims\n"},
        {"RF64", {"-b", "s=less.rf64"}, "", 0, "24000",
         "velmor-run: less.rf64: 24000 frames, more than the 3000 its header claims\n"},
        {"RF64 claiming more", {"-b", "s=more.rf64"}, "", 0, "24000",
         "velmor-run: more.rf64: 24000 of 30000 frames (the file ends early)\n"},
        {"strict", {"--strict", "-q", "-b", "s=less.flac"}, "", 1, "24000",
         "velmor-run: --strict: 1 note of the runner; nothing written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(frames_loaded(c.args), c);
    }
    // What is loaded past the count is the file's own.
    const char *const kLast = "var s = new Buffer('s'); post(s.peek(1, 23990, 10))";
    EXPECT_EQ(run({"-q", "-b", "s=less.flac", "-e", kLast}).out,
              run({"-b", "s=whole.flac", "-e", kLast}).out);
}

// Where libsndfile's reason for refusing a file tells a user nothing (a
// pipe for a file it did not recognise, an incomplete structure for a rate
// of 0), the line gives the runner's own.
TEST_F(Runner, RefusedFilesGetReasonsThatSaySomething) {
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 37) % 251);
    write_text("noise.mp3", noise);
    write_wav(path("rate0.wav"), Audio{1, 10, 48000, 0, std::vector<float>(10, 0.0f)});
    // An AIFF file's rate is an 80-bit number, which libsndfile reads as 1
    // Hz when it is 0 and as 67108864 Hz when it is infinite or not a number.
    for (const char *rate : {"0", "inf", "nan"}) {
        const std::string name = "rate"s + rate + ".aiff";
        write_audio(path(name), Audio{1, 10, 48000, 0, std::vector<float>(10, 0.0f)},
                    SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
        const size_t comm = read_text(name).find("COMM");
        ASSERT_NE(comm, std::string::npos);
        // Sign and exponent (2 bytes), then the mantissa: 0, or all ones
        // in the exponent with a fraction of 0 (infinite) or not.
        const unsigned char high = rate == "0"s ? 0 : 0x7f, low = high ? 0xff : 0;
        const unsigned char mantissa = rate == "0"s ? 0 : rate == "inf"s ? 0x80 : 0xc0;
        test_support::patch_file(path(name), static_cast<std::streamoff>(comm + 16),
                                 {high, low, mantissa, 0, 0, 0, 0, 0, 0, 0});
    }
    {
        std::fstream f(path("rate0.wav"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24);
        f.write("\0\0\0\0", 4);  // the fmt chunk's sample rate
    }
    const Case cases[] = {
        {"not audio", {"-b", "s=noise.mp3", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read noise.mp3: it is not audio in a format read here\n"},
        {"a rate of 0", {"-b", "s=rate0.wav", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read rate0.wav: its header gives no usable sample rate, channel "
         "count or format (such as a rate of 0)\n"},
        {"an AIFF rate of 0", {"-b", "s=rate0.aiff", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read rate0.aiff: its header gives no usable sample rate (it gives "
         "0)\n"},
        {"an infinite AIFF rate", {"-b", "s=rateinf.aiff", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read rateinf.aiff: its header gives no usable sample rate (it gives "
         "inf)\n"},
        {"an AIFF rate not a number", {"-b", "s=ratenan.aiff", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read ratenan.aiff: its header gives no usable sample rate (it gives "
         "nan)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // mpg123 may say what it tried first, on lines of its own.
        const size_t last = r.err.rfind('\n', r.err.size() - 2);
        EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1), c.err);
    }
}

// What the MPEG decoder (mpg123) writes on standard error as it meets
// damage comes out as the runner's notes: named, escaped, silenced by -q,
// counted by --strict, at most 10 lines and one for the rest; a script's
// read posts them as the buffer's lines.  Nothing reaches standard error raw.
TEST_F(Loads, WhatTheDecoderSaysFollowsTheConsoleRules) {
    Audio a{2, 100000, 8000, 0, {}};
    for (int64_t i = 0; i < 2 * a.frames; ++i) a.samples.push_back(0.5f * float(std::sin(i * 0.01)));
    write_audio(path("damaged.mp3"), a, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    std::string bytes = read_text("damaged.mp3");
    const size_t size = bytes.size();
    for (size_t k = 0; k < 20; ++k) bytes.replace(2000 + k * size / 25, 200, 200, '\0');
    write_text("damaged.mp3", bytes);
    std::string not_audio;
    for (int i = 0; i < 3000; ++i) not_audio += static_cast<char>((i * 37) % 251);
    write_text("noise.mp3", not_audio);
    const std::string says = "velmor-run: damaged.mp3: the decoder says: ";
    auto lines_of = [](const std::string &err) {
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < err.size(); at = end + 1)
            lines.push_back(err.substr(at, (end = err.find('\n', at)) - at));
        return lines;
    };

    Result r = frames_loaded({"-b", "s=damaged.mp3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(std::stoll(r.out), 0);
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 12u) << r.err;
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(lines[i].rfind(says, 0), 0u) << lines[i];
    EXPECT_EQ(lines[0].rfind(says + "Note: Illegal Audio-MPEG-Header 0x00000000 at offset ", 0), 0u);
    EXPECT_EQ(lines[10].rfind(says + "and ", 0), 0u) << lines[10];
    EXPECT_NE(lines[10].find(" more lines"), std::string::npos) << lines[10];
    for (size_t i = 11; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("the decoder says"), std::string::npos) << lines[i];

    const Case cases[] = {
        {"quiet", {"-q", "-b", "s=damaged.mp3"}, "", 0, r.out, ""},
        {"strict and quiet", {"--strict", "-q", "-b", "s=damaged.mp3"}, "", 1, r.out,
         "velmor-run: --strict: " + std::to_string(lines.size()) +
             " notes of the runner; nothing written\n"},
        {"refused and quiet", {"-q", "-b", "s=noise.mp3"}, "", 2, "",
         "velmor-run: cannot read noise.mp3: it is not audio in a format read here\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(frames_loaded(c.args), c);
    }
    r = run({"-b", "s=noise.mp3", "-e", "1"});
    lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("velmor-run: noise.mp3: the decoder says: Note: ", 0), 0u)
            << lines[i];
    r = run({"-n", "s=1:1", "-e", "new Buffer('s').send('read', 'damaged.mp3')"});
    lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 11u) << r.err;
    EXPECT_EQ(lines[0].rfind("buffer~ s: read: damaged.mp3: the decoder says: Note: ", 0), 0u)
        << lines[0];
}

// Audio comes from regular files and standard input: a device given by its
// path never ends and would be copied until the disk is full, so it is
// refused; a named pipe that no one writes is empty, not waited on.
TEST_F(Runner, DevicesAndPipesWithoutAWriterAreRefused) {
    ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0600), 0);
    const Case cases[] = {
        {"-b of a device", {"-b", "s=/dev/zero", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read /dev/zero: it is a device, not a file\n"},
        {"-b of another", {"-b", "s=/dev/urandom", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read /dev/urandom: it is a device, not a file\n"},
        {"-b of a named pipe no one writes", {"-b", "s=fifo.wav", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read fifo.wav: it is empty\n"},
        {"the message read", {"-n", "s=1:1", "-e", "new Buffer('s').send('read', '/dev/zero')"},
         "", 0, "", "buffer~ s: read: cannot read /dev/zero: it is a device, not a file\n"},
        {"the message read of the pipe",
         {"-n", "s=1:1", "-e", "new Buffer('s').send('read', 'fifo.wav')"}, "", 0, "",
         "buffer~ s: read: cannot read fifo.wav: it is empty\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

// A file with no header that libsndfile knows by its extension (raw GSM
// 6.10 as .gsm) still loads: a regular file is opened by its name.
TEST_F(Runner, AHeaderlessFileKnownByItsExtensionLoads) {
    Audio a{1, 1600, 8000, 0, std::vector<float>(1600, 0.25f)};
    write_audio(path("raw.gsm"), a, SF_FORMAT_RAW | SF_FORMAT_GSM610);
    expect_case(run({"-b", "s=raw.gsm", "-e",
                     "var s = new Buffer('s'); post(s.channelcount(), s.framecount())"}),
                {"", {}, "", 0, "1 1600", ""});
}

// An MP3 file states its length only in a Xing or Info tag; without one,
// libsndfile estimates it from the file's size, and a stream that holds less
// than that estimate has not ended early.  One with the tag, cut short, has.
TEST_F(Runner, AnMp3StreamEndsEarlyOnlyAgainstTheLengthItStates) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE *f = sf_open(path("tagged.mp3").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    std::vector<float> tone(2 * 100000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(double(i / 2) * 0.05));
    ASSERT_EQ(sf_writef_float(f, tone.data(), 100000), 100000);
    sf_close(f);
    // The first frame holds the tag: MPEG-1 layer III at 44.1 kHz, its size
    // from its bit rate and padding bit.
    std::string bytes = read_text("tagged.mp3");
    ASSERT_NE(bytes.find("Info", 0), std::string::npos);
    const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const unsigned char b2 = static_cast<unsigned char>(bytes[2]);
    const size_t first = 144000 * size_t(kbps[b2 >> 4]) / 44100 + (b2 >> 1 & 1);
    write_text("untagged.mp3", bytes.substr(first));
    Result r = run({"-b", "s=untagged.mp3", "-e", "post(new Buffer('s').framecount())"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(std::stoll(r.out), 90000) << "the stream was read to its end";
    fs::resize_file(path("tagged.mp3"), fs::file_size(path("tagged.mp3")) / 2);
    r = run({"-b", "s=tagged.mp3", "-e", "post(new Buffer('s').framecount())"});
    EXPECT_EQ(r.status, 0);
    const std::string note =
        "velmor-run: tagged.mp3: " + r.out + " of 100000 frames (the file ends early)\n";
    EXPECT_NE(r.err.find(note), std::string::npos)
        << r.err;  // after what the decoder itself may say of the cut
}

// --strict fails a run that loaded a file that ends early, once the script
// has completed, with nothing written; -q silences the note but not the
// verdict.  A read that a script makes of such a file posts the buffer's
// line, which --strict counts as it counts every line of a buffer object.
TEST_F(Runner, StrictFailsOnAFileThatEndsEarly) {
    write_audio(path("cut.wav"), ramp(), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::resize_file(path("cut.wav"), fs::file_size(path("cut.wav")) - 1200);
    const std::string note = "velmor-run: cut.wav: 700 of 1000 frames (the file ends early)\n";
    const std::string verdict = "velmor-run: --strict: 1 note of the runner; nothing written\n";
    const Case cases[] = {
        {"strict", {"--strict", "-b", "s=cut.wav", "-w", "s=out.wav", "-e", "post('ran')"}, "", 1,
         "ran", note + verdict},
        {"strict and quiet",
         {"-q", "--strict", "-b", "s=cut.wav", "-w", "s=out.wav", "-e", "post('ran')"}, "", 1,
         "ran", verdict},
        {"quiet", {"-q", "-b", "s=cut.wav", "-w", "s=out.wav", "-e", "post('ran')"}, "", 0, "ran",
         ""},
        {"read by the script, strict",
         {"--strict", "-n", "s=1:1", "-w", "s=out.wav", "-e",
          "var s = new Buffer('s'); post(s.send('read', 'cut.wav'), s.framecount())"},
         "", 1, "0 700",
         "buffer~ s: read: cut.wav: 700 of 1000 frames (the file ends early)\n"
         "velmor-run: --strict: 1 console line of a buffer object; nothing written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        EXPECT_EQ(fs::exists(path("out.wav")), c.status == 0);
        fs::remove(path("out.wav"));
    }
}

// Standard input through a pipe, with the scratch files in a folder of the
// test's own ($TMPDIR), which the run must leave empty.
class PipedRunner : public Runner {
  protected:
    Result run_piped(const std::string &input, const std::vector<std::string> &args) {
        fs::create_directory(path("tmp"));
        std::vector<std::string> sh = {
            "-c", "f=$1; shift; cat \"$f\" | TMPDIR=\"$PWD/tmp\" \"$0\" \"$@\"", velmor_run(), input};
        sh.insert(sh.end(), args.begin(), args.end());
        Result r = test_support::run_process("/bin/sh", sh, {path("").string(), ""});
        EXPECT_TRUE(fs::is_empty(path("tmp"))) << "a scratch file was left behind";
        return r;
    }
};

// Every container a file may be reads alike from a pipe: the whole of it,
// with the same note when it ends early, and an empty pipe is refused.
TEST_F(PipedRunner, StandardInputReadsEveryContainerAsAFile) {
    struct Piped {
        const char *ext;
        int format;
    };
    const Piped piped[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16}, {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},     {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    for (const Piped &p : piped) {
        SCOPED_TRACE(p.ext);
        const std::string name = std::string("in.") + p.ext;
        write_audio(path(name), ramp(), p.format);
        expect_case(run_piped(name, {"-b", "s=-", "-e", kShape}),
                    {"", {}, "", 0, shape_of_ramp(1000), ""});
    }
    for (const char *name : {"in.wav", "in.caf"}) {
        SCOPED_TRACE(name);
        fs::resize_file(path(name), fs::file_size(path(name)) - 1200);
        expect_case(run_piped(name, {"-b", "s=-", "-e", kShape}),
                    {"", {}, "", 0, shape_of_ramp(700),
                     "velmor-run: -: 700 of 1000 frames (the file ends early)\n"});
    }
    // What a writer to a stream (sox) leaves as the length when it cannot go
    // back to set it: a WAV data size of 0x7ffff000, an AIFF "SSND" size of
    // 0x7f000008 with a frame count to match.  The stream holds what it
    // holds, and has not ended early.
    write_audio(path("stream.wav"), ramp(), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    test_support::claim_wav_data_bytes(path("stream.wav"), 0x7ffff000);
    write_audio(path("stream.aiff"), ramp(), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const std::string aiff = read_text("stream.aiff");
    ASSERT_NE(aiff.find("COMM"), std::string::npos);
    ASSERT_NE(aiff.find("SSND"), std::string::npos);
    test_support::patch_file(path("stream.aiff"), std::streamoff(aiff.find("COMM") + 10),
                             {0x1f, 0xc0, 0, 0});
    test_support::patch_file(path("stream.aiff"), std::streamoff(aiff.find("SSND") + 4),
                             {0x7f, 0, 0, 8});
    for (const char *name : {"stream.wav", "stream.aiff"}) {
        SCOPED_TRACE(name);
        expect_case(run_piped(name, {"-b", "s=-", "-e", kShape}),
                    {"", {}, "", 0, shape_of_ramp(1000), ""});
    }
    write_text("empty", "");
    expect_case(run_piped("empty", {"-b", "s=-", "-e", "post('ran')"}),
                {"", {}, "", 2, "", "velmor-run: cannot read -: it is empty\n"});
    write_text("junk", "not audio");
    expect_case(run_piped("junk", {"-b", "s=-", "-e", "post('ran')"}),
                {"", {}, "", 2, "", "velmor-run: cannot read -: *"});
}

// A file without a header (VOX ADPCM, raw GSM 6.10) is known by its name's
// extension, which a stream does not have: --input-type names its type for
// the next --buffer, and it then loads the frames it does by name; without
// one, the line says to give it.  A named pipe (here a link to the standard
// input) is known by its name's extension as a file is.
TEST_F(PipedRunner, AHeaderlessStreamLoadsAsItsTypeSays) {
    Audio tone{1, 4000, 8000, 0, {}};
    for (int64_t f = 0; f < tone.frames; ++f)
        tone.samples.push_back(0.5f * float(std::sin(double(f) * 0.07)));
    write_audio(path("in.vox"), tone, SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM);
    tone.frames = 1600;
    tone.samples.resize(1600);
    write_audio(path("in.gsm"), tone, SF_FORMAT_RAW | SF_FORMAT_GSM610);
    fs::copy_file(path("in.vox"), path("in.bin"));
    fs::create_symlink("/dev/stdin", path("pipe.vox"));
    // The shape, the length in milliseconds and a sum that every sample
    // counts in, at its place.
    const std::string digest =
        "var s = new Buffer('s'), n = s.framecount(), sum = 0;\n"
        "for (var i = 0; i < n; ++i) sum += s.peek(1, i) * (i % 97 + 1);\n"
        "post(s.channelcount(), n, s.length(), sum);";
    auto by_name = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"-e", digest});
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    };
    const std::string vox = by_name({"-b", "s=in.vox"});
    ASSERT_EQ(vox.rfind("1 4000 500 ", 0), 0u) << vox;  // 2 samples a byte, at 8000 Hz
    const std::string gsm = by_name({"-b", "s=in.gsm"});
    ASSERT_EQ(gsm.rfind("1 1600 200 ", 0), 0u) << gsm;
    const std::string range = by_name({"--start", "100", "--length", "50", "-b", "s=in.vox"});
    ASSERT_EQ(range.rfind("1 50 6.25 ", 0), 0u) << range;
    // vox6: the same samples at 6000 Hz.
    const std::string vox6 = "1 4000 666.6666666666666 " + vox.substr(vox.rfind(' ') + 1);

    const std::string give_it =
        "velmor-run: cannot read -: it is in no format known by its content, and a stream "
        "without a header needs its type named: --input-type vox, vox6, vox8 or gsm before "
        "-b s=-\n";
    const std::string types = ": TYPE must be vox, vox6, vox8 or gsm, a file without a header "
                              "(one with a header is known by its content)\n";
    struct Piped {
        const char *what, *input;
        bool piped;  // through a pipe, else from the regular file
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Piped cases[] = {
        {"vox through a pipe", "in.vox", true, {"--input-type", "vox", "-b", "s=-"}, 0, vox, ""},
        {"vox from the file", "in.vox", false, {"--input-type", "vox", "-b", "s=-"}, 0, vox, ""},
        {"vox8", "in.vox", true, {"--input-type", "vox8", "-b", "s=-"}, 0, vox, ""},
        {"vox6", "in.vox", true, {"--input-type", "vox6", "-b", "s=-"}, 0, vox6, ""},
        {"gsm", "in.gsm", true, {"--input-type", "gsm", "-b", "s=-"}, 0, gsm, ""},
        {"a range", "in.vox", true,
         {"--start", "100", "--input-type", "vox", "--length", "50", "-b", "s=-"}, 0, range, ""},
        {"a name without the extension", "in.vox", false,
         {"--input-type", "vox", "-b", "s=in.bin"}, 0, vox, ""},
        {"a named pipe by its extension", "in.vox", true, {"-b", "s=pipe.vox"}, 0, vox, ""},
        {"no type through a pipe", "in.vox", true, {"-b", "s=-"}, 2, "", give_it},
        {"no type from the file", "in.vox", false, {"-b", "s=-"}, 2, "", give_it},
        {"a type with a header", "in.vox", true, {"--input-type", "wav", "-b", "s=-"}, 2, "",
         "velmor-run: --input-type wav" + types},
        {"raw PCM, which has no rate or channels", "in.vox", true,
         {"--input-type", "raw", "-b", "s=-"}, 2, "", "velmor-run: --input-type raw" + types},
        {"twice", "in.vox", true, {"--input-type", "vox", "--input-type", "gsm", "-b", "s=-"},
         2, "",
         "velmor-run: --input-type gsm: --input-type vox is given already for the next "
         "--buffer\n"},
        {"no --buffer follows", "in.vox", true, {"-b", "s=-", "--input-type", "vox"}, 2, "",
         "velmor-run: --input-type vox: no --buffer follows it\n"},
    };
    for (const Piped &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-e", digest});
        Result r = c.piped ? run_piped(c.input, args) : run_with_input(args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace runner_test
